/*
 * Holds the state the test server answers from: users with their file and upload trees, share
 * mounts, capabilities, canned routes and an adjustable clock. Paths are normalized before they
 * are compared with mounts, and filesAt() uses those mounts to lead a recipient's path to the
 * owner's tree. Here only advanceClock() and bodyBytesInMemory() take the mutex themselves; the
 * other methods leave locking to the caller, as the server and the second origin do when they look
 * up users, secrets or capabilities.
 */
#include "servermodel.h"

#include "e2eefolderendpoints.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSet>

namespace HKV::TestServer {

namespace {

// The text has to stay valid JSON with an object at the top: a parse error gives an empty
// document, and thus an empty object, without any message.
QJsonObject defaultCapabilities()
{
    return QJsonDocument::fromJson(R"({
        "core": { "pollinterval": 60, "webdav-root": "remote.php/webdav" },
        "dav": { "chunking": "1.0", "bulkupload": "1.0" },
        "files": {
            "bigfilechunking": true,
            "locking": "1.0",
            "api-feature-lock-type": "1.0",
            "chunked_upload": { "max_size": 104857600, "max_parallel_count": 5 },
            "blacklisted_files": [ ".htaccess" ],
            "forbidden_filenames": [ ".htaccess" ],
            "forbidden_filename_characters": [],
            "forbidden_filename_basenames": [],
            "forbidden_filename_extensions": []
        },
        "checksums": { "supportedTypes": [ "SHA1", "MD5" ], "preferredUploadType": "SHA1" },
        "files_sharing": {
            "api_enabled": true,
            "resharing": true,
            "default_permissions": 31,
            "public": { "enabled": true, "password": { "enforced": false, "askForOptionalPassword": false },
                        "expire_date": { "enabled": false } }
        },
        "user_status": { "enabled": true, "supports_emoji": true, "supports_busy": true },
        "activity": { "apiv2": [ "filters", "filters-api", "previews", "rich-strings" ] },
        "notifications": { "ocs-endpoints": [ "list", "get", "delete", "delete-all", "icons", "rich-strings",
                                              "action-web", "user-status" ] },
        "groupfolders": { "appVersion": "18.0.0", "hasGroupFolders": true },
        "theming": { "name": "Parvell Test Server", "color": "#00679e", "color-text": "#ffffff" }
    })")
            .object();
}

QJsonObject defaultStatus()
{
    return QJsonDocument::fromJson(R"({
        "installed": true, "maintenance": false, "needsDbUpgrade": false,
        "version": "30.0.0.0", "versionstring": "30.0.0", "edition": "",
        "productname": "Parvell Test Server", "extendedSupport": false
    })")
            .object();
}

QJsonArray defaultPredefinedStatuses()
{
    // The top level is an array here, so it is read with array(); object() would return an empty
    // object.
    return QJsonDocument::fromJson(R"([
        { "id": "meeting", "icon": "📅", "message": "In a meeting", "clearAt": { "type": "period", "time": 3600 } },
        { "id": "commuting", "icon": "🚌", "message": "Commuting", "clearAt": { "type": "period", "time": 1800 } },
        { "id": "remote-work", "icon": "🏡", "message": "Working remotely",
          "clearAt": { "type": "end-of", "time": "day" } },
        { "id": "vacationing", "icon": "🌴", "message": "Vacationing", "clearAt": null }
    ])")
            .array();
}

// One SVG per file-type icon the theming app serves, each of its own colour so that a test
// tells them apart.
QMap<QString, QByteArray> defaultFileTypeIcons()
{
    // Colours in "#rrggbb": the client's SVG renderer reads no "hsl()" and draws such a fill black.
    static const struct
    {
        const char *name;
        const char *colour;
    } types[] = {{"file", "#cc3333"},
                 {"text", "#cc8f33"},
                 {"image", "#a3cc33"},
                 {"audio", "#47cc33"},
                 {"video", "#33cc6b"},
                 {"x-office-document", "#33cccc"},
                 {"x-office-drawing", "#336bcc"},
                 {"x-office-presentation", "#4733cc"},
                 {"application-pdf", "#a333cc"},
                 {"folder", "#cc338f"}};
    QMap<QString, QByteArray> icons;
    for (const auto &type : types) {
        // The map key carries the suffix, so "folder" is stored as "folder.svg".
        icons.insert(QLatin1String(type.name) + QStringLiteral(".svg"),
                     QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\"><rect "
                                "width=\"32\" height=\"32\" fill=\"")
                             + type.colour + "\"/></svg>\n");
    }
    return icons;
}

// Returns a changed copy of the node. JSON objects are values, so every level on the way down is
// copied, altered and inserted again into its parent. The key list must not be empty, since the
// first key is taken unconditionally. For "a/b" and value 1, an empty node becomes {"a": {"b":
// 1}}.
QJsonValue setPath(QJsonValue node, QStringList keys, const QJsonValue &value)
{
    // A missing node or one that is not an object becomes an empty object, so a plain value in the
    // middle of the path is replaced.
    QJsonObject object = node.toObject();
    const QString key = keys.takeFirst();
    if (keys.isEmpty()) {
        // Null stands for removal, so a null cannot be stored this way. The levels above the
        // removed key remain, even if they end up empty.
        if (value.isNull() || value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
    } else {
        object.insert(key, setPath(object.value(key), keys, value));
    }
    return object;
}

} // namespace

ServerModel::ServerModel()
    : capabilities(defaultCapabilities())
    , status(defaultStatus())
    , predefinedStatuses(defaultPredefinedStatuses())
    , fileTypeIcons(defaultFileTypeIcons())
{
    addUser(defaultUserId, QStringLiteral("secret"), QStringLiteral("Alice Example"));
}

// Creates the user, or updates the one already stored under this id, whose files and app passwords
// are kept. The count already includes a new user when the id range is reserved: the first user
// gets offset 0, the second 1000000000.
ServerModel::User &ServerModel::addUser(const QString &id, const QString &password, const QString &displayName)
{
    User &u = _users[id];
    u.id = id;
    u.password = password;
    u.displayName = displayName.isEmpty() ? id : displayName;
    u.email = id + QStringLiteral("@example.invalid");
    // File ids are unique across users, as a share shows one user's items in another's tree.
    u.files.reserveFileIds(qint64(_users.size() - 1) * 1000000000);
    return u;
}

// Matches the id exactly and returns null for an unknown one. An empty id does not mean the
// default user here, unlike in files() and uploads().
ServerModel::User *ServerModel::user(const QString &id)
{
    auto it = _users.find(id);
    return it == _users.end() ? nullptr : &it.value();
}

// Returns the id in its stored spelling, or an empty string when nobody matches. An exact match
// wins over a loose one, so two ids that differ only in case can both still be reached by their
// own spelling.
QString ServerModel::storedUserId(const QString &named) const
{
    if (_users.contains(named))
        return named;
    if (!looseUserIds)
        return {};
    // Case folding makes "ALICE" equal "alice"; normalizing to form C makes an "é" typed as one
    // character equal one made of a letter and a combining accent.
    const auto loose = [](const QString &id) { return id.toCaseFolded().normalized(QString::NormalizationForm_C); };
    const QString wanted = loose(named);
    for (auto it = _users.cbegin(); it != _users.cend(); ++it) {
        if (loose(it.key()) == wanted)
            return it.key();
    }
    return {};
}

// Takes no lock, so the caller holds the mutex while the list is built. The result is a copy and
// may be used after unlocking.
QList<QByteArray> ServerModel::secrets() const
{
    QList<QByteArray> secrets;
    for (const User &u : _users) {
        secrets.append(u.password.toUtf8());
        for (const QString &appPassword : u.appPasswords)
            secrets.append(appPassword.toUtf8());
    }
    return secrets;
}

qint64 ServerModel::clockSecs() const
{
    return QDateTime::currentSecsSinceEpoch() + _clockOffsetSecs;
}

void ServerModel::advanceClock(qint64 seconds)
{
    QMutexLocker lock(&_mutex);
    // The offset has to change before the loop, because clockSecs() reads it. If the clock then
    // shows 1000 and the lifetime were 100, the cut-off passed on would be 900.
    _clockOffsetSecs += seconds;
    for (User &user : _users)
        e2eeExpireLocks(user.files, clockSecs() - e2eeLockLifetimeSecs);
}

// An empty id means the default user. Any other id must belong to an existing user, as the result
// is a reference and cannot express "none"; user() is the way to ask first.
RemoteTree &ServerModel::files(const QString &userId)
{
    return user(userId.isEmpty() ? defaultUserId : userId)->files;
}

// Shares a folder of the owner with the recipient under the same path in both trees. That equality
// is what lets filesAt() swap the tree and keep the path. Both ids must be given in full, as empty
// ones are not replaced by the default user.
bool ServerModel::mountShare(const QString &owner, const QString &path, const QString &recipient)
{
    const QString normalized = RemoteTree::normalize(path);
    User *from = user(owner);
    User *to = user(recipient);
    // Refused are the root (an empty normalized path), anything but a directory, a path the
    // recipient already uses, and a path that lies within a share mounted for either side. The
    // last rule means a received folder cannot be passed on to a third user.
    if (!from || !to || owner == recipient || normalized.isEmpty() || !from->files.isDirectory(normalized)
        || to->files.contains(normalized) || mountAt(recipient, normalized) || mountAt(owner, normalized))
        return false;
    // A folder of the recipient's tree stands for the share, so that its parent lists it.
    to->files.insertDirectory(normalized);
    // The item exists, since isDirectory() held above. The share type is added and the folder
    // touched for the first recipient only; sharing it with a second one leaves the item as it is.
    RemoteItem *shared = from->files.find(normalized);
    if (!shared->shareTypes.contains(0)) {
        shared->shareTypes.append(0);
        from->files.touch(normalized);
    }
    _mounts.append({owner, normalized, recipient});
    return true;
}

// Finds the mount that covers a path: the mount point itself or anything beneath it. The result
// points into the mount list, so it must not be kept across mountShare() or unmountShare().
const ServerModel::ShareMount *ServerModel::mountAt(const QString &userId, const QString &path) const
{
    const QString id = userId.isEmpty() ? defaultUserId : userId;
    const QString normalized = RemoteTree::normalize(path);
    for (const ShareMount &mount : _mounts) {
        // The appended slash keeps siblings apart: a mount at "Photos" covers "Photos/a.jpg" but
        // not "Photos2".
        if (mount.recipient == id && (normalized == mount.path || normalized.startsWith(mount.path + QLatin1Char('/'))))
            return &mount;
    }
    return nullptr;
}

// The mount point itself also leads to the owner's tree; the recipient's own folder there is
// reached through files().
RemoteTree &ServerModel::filesAt(const QString &userId, const QString &path)
{
    const ShareMount *mount = mountAt(userId, path);
    return files(mount ? mount->owner : userId);
}

// Takes the exact mount point; a path inside the share returns false and changes nothing. The
// recipient's placeholder folder goes with the mount, while the owner's item keeps its share type.
bool ServerModel::unmountShare(const QString &recipient, const QString &path)
{
    const QString normalized = RemoteTree::normalize(path);
    for (qsizetype i = 0; i < _mounts.size(); ++i) {
        if (_mounts[i].recipient != recipient || _mounts[i].path != normalized)
            continue;
        _mounts.removeAt(i);
        files(recipient).remove(normalized);
        return true;
    }
    return false;
}

// Lists mounts at any depth strictly below the path, leaving out one at the path itself. For "A",
// a mount at "A/B/C" is included and one at "A" is not; the root, an empty path, gives all mounts
// of the user.
QList<ServerModel::ShareMount> ServerModel::mountsBelow(const QString &userId, const QString &path) const
{
    const QString id = userId.isEmpty() ? defaultUserId : userId;
    const QString normalized = RemoteTree::normalize(path);
    QList<ShareMount> below;
    for (const ShareMount &mount : _mounts) {
        if (mount.recipient == id && mount.path != normalized
            && (normalized.isEmpty() || mount.path.startsWith(normalized + QLatin1Char('/'))))
            below.append(mount);
    }
    return below;
}

RemoteTree &ServerModel::uploads(const QString &userId)
{
    return user(userId.isEmpty() ? defaultUserId : userId)->uploads;
}

qint64 ServerModel::bodyBytesInMemory()
{
    QMutexLocker lock(&_mutex);
    QSet<const char *> seen;
    qint64 total = 0;
    // Copies of a QByteArray share one buffer, so buffers are told apart by address: two items
    // sharing 10 bytes add 10, not 20. Mapped items are left out, as their bytes come from a file.
    const auto count = [&](const RemoteItem &item) {
        if (!item.mapping && !item.content.isEmpty() && !seen.contains(item.content.constData())) {
            seen.insert(item.content.constData());
            total += item.content.size();
        }
    };
    for (const User &u : std::as_const(_users)) {
        for (const RemoteTree *tree : {&u.files, &u.uploads}) {
            for (const QString &path : tree->allPaths())
                count(*tree->find(path));
        }
        for (const auto &entry : u.trashBin)
            count(entry.second);
    }
    return total;
}

// The path names nested keys separated by "/" and needs at least one; missing levels are created
// on the way. A null or undefined value removes the last key.
void ServerModel::setCapability(const QString &path, const QJsonValue &value)
{
    capabilities = setPath(capabilities, path.split(QLatin1Char('/'), Qt::SkipEmptyParts), value).toObject();
}

// A missing key, or a step through something that is not an object, ends in an undefined value
// rather than an error. An empty path returns the whole set.
QJsonValue ServerModel::capability(const QString &path) const
{
    QJsonValue node = capabilities;
    for (const QString &key : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        node = node.toObject().value(key);
    return node;
}

// An empty version removes the capability altogether; otherwise its whole object is replaced.
void ServerModel::setEndToEndEncryption(const QString &apiVersion)
{
    setCapability(QStringLiteral("end-to-end-encryption"),
                  apiVersion.isEmpty() ? QJsonValue()
                                       : QJsonObject{{QStringLiteral("enabled"), true},
                                                     {QStringLiteral("api-version"), apiVersion}});
}

void ServerModel::addRoute(const QByteArray &verb, const QString &pathPrefix, const Route &route)
{
    _routes.append({verb, pathPrefix, route});
}

// Registers the same data below both OCS versions, whose success codes differ: with ocsStatus 0,
// version 1 reports 100 and version 2 reports 200. Any other ocsStatus is used for both.
void ServerModel::setOcsData(const QByteArray &verb, const QString &ocsPath, const QJsonValue &data, int ocsStatus)
{
    for (const char *version : {"1", "2"}) {
        const bool v1 = version[0] == '1';
        const int code = ocsStatus ? ocsStatus : (v1 ? 100 : 200);
        // Data and code are captured by value because the route outlives this call. The code
        // appears in the body's meta part only; the HTTP status stays at its default of 200.
        addRoute(verb, QStringLiteral("/ocs/v") + QLatin1String(version) + QStringLiteral(".php/") + ocsPath,
                 [data, code](const ServerRequest &, ServerModel &) {
                     QJsonObject meta{{QStringLiteral("status"), code == 100 || code == 200 ? "ok" : "failure"},
                                      {QStringLiteral("statuscode"), code},
                                      {QStringLiteral("message"), "OK"}};
                     QJsonObject ocs{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}};
                     ServerResponse response;
                     response.setBody(
                             QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact),
                             "application/json; charset=utf-8");
                     return response;
                 });
    }
}

} // namespace HKV::TestServer
