/*
 * Answers the OCS requests for file sharing: finding recipients and listing, creating, changing
 * and removing shares. sharingEndpoint() is the way in and picks a handler by path and verb; the
 * handlers read and change the shares in ServerModel::sharing and wrap their result with answer().
 * What a client sees of a share comes from recordOf(), to which listing and creating add the URL
 * of a link. A share with a user also has a mount in the model, made when a request creates the
 * share and lifted before it is removed, so both sides have to change together.
 */
#include "shareendpoints.h"

#include "ocsresponse.h"
#include "remotetree.h"
#include "servermodel.h"

#include <QDate>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace HKV::TestServer {

namespace {

// Both are compared with the OCS path, which has no leading slash; sharesPath plus "/" and an id
// names a single share.
const QString sharesPath = QStringLiteral("apps/files_sharing/api/v1/shares");
const QString shareesPath = QStringLiteral("apps/files_sharing/api/v1/sharees");

// The values are the numbers clients send as "shareType" and get back as "share_type", and Share
// keeps them as a plain int, so they cannot be renumbered. createShare() refuses a number that is
// not listed here.
enum ShareType {
    TypeUser = 0,
    TypeGroup = 1,
    TypeLink = 3,
    TypeEmail = 4,
    TypeRemote = 6,
    TypeTeam = 7,
    TypeRoom = 10
};

// Takes an HTTP status and derives the OCS one. Version 1 answers HTTP 200 even for a failure and
// tells it by the OCS status: 200 becomes 100, 404 becomes 998, the rest 996. A 403 is thus HTTP
// 200 with OCS 996 in version 1, but 403 in both places in version 2.
ServerResponse answer(bool v1, int status, const QJsonValue &data = QJsonArray(), const QString &message = {})
{
    const int ocsStatus = status == 200 ? (v1 ? 100 : 200) : (v1 ? (status == 404 ? 998 : 996) : status);
    return ocsResponse(v1, v1 ? 200 : status, ocsStatus, data, message);
}

// An id without a user is shown as it is. The cast is there because user() is not const; nothing
// is changed through it.
QString displayNameOf(const ServerModel &model, const QString &userId)
{
    auto *user = const_cast<ServerModel &>(model).user(userId);
    return user ? user->displayName : userId;
}

// The pointer leads into sharing.groups and holds only until that list changes; null when no group
// has the id.
const SharingEndpoint::Group *groupOf(const SharingEndpoint &sharing, const QString &id)
{
    for (const SharingEndpoint::Group &group : sharing.groups) {
        if (group.id == id)
            return &group;
    }
    return nullptr;
}

// True for the named user or a member of the named group. The other share types name nobody among
// the server's users, so they do not turn up under "shared_with_me".
bool isRecipient(const SharingEndpoint &sharing, const SharingEndpoint::Share &share, const QString &userId)
{
    if (share.shareType == TypeUser)
        return share.shareWith == userId;
    if (share.shareType == TypeGroup) {
        const SharingEndpoint::Group *group = groupOf(sharing, share.shareWith);
        return group && group->members.contains(userId);
    }
    return false;
}

// The alphabet leaves out l, o, I, O, 0 and 1, which are easily misread for one another.
QString newToken()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString token;
    // sizeof counts the terminating zero as well, hence the - 1; bounded() excludes its limit, so
    // the index stays within the 56 characters.
    for (int i = 0; i < 15; ++i)
        token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return token;
}

// Accepts what the server accepts: a real date that is not in the past; empty removes it.
std::optional<QString> parsedExpiration(const QString &text)
{
    // An empty string inside the optional means "no expiration" and is a valid result; a refusal
    // is nullopt. Callers have to test the optional, not the text.
    if (text.isEmpty())
        return QString();
    // The pattern checks the form and QDate the calendar: "2030-02-30" fits the pattern but is no
    // date, while Qt's ISO parsing alone would also take other separators than "-".
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // Today still passes, as only earlier days are refused. The day is the system's, which
    // ServerModel::advanceClock() does not move.
    if (!form.match(text).hasMatch() || !date.isValid() || date < QDate::currentDate())
        return std::nullopt;
    return text;
}

// An empty search would match everything, so sharees() skips the matching altogether for one.
bool matchesSearch(const QString &search, const QString &id, const QString &displayName)
{
    return id.contains(search, Qt::CaseInsensitive) || displayName.contains(search, Qt::CaseInsensitive);
}

// Whatever is exact also passes matchesSearch(); this only decides which list the entry goes to.
// For the user "alice", "ali" puts her in "users" and "ALICE" in "exact".
bool isExact(const QString &search, const QString &id, const QString &displayName)
{
    return id.compare(search, Qt::CaseInsensitive) == 0 || displayName.compare(search, Qt::CaseInsensitive) == 0;
}

// The recipient's type and id sit one level down, in "value"; createShare() takes the same two as
// its "shareType" and "shareWith".
QJsonObject shareeEntry(const QString &label, int shareType, const QString &shareWith, const QString &additional = {})
{
    QJsonObject value{{QStringLiteral("shareType"), shareType}, {QStringLiteral("shareWith"), shareWith}};
    if (!additional.isEmpty())
        value.insert(QStringLiteral("shareWithAdditionalInfo"), additional);
    return QJsonObject{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// Sorts matches into exact and other ones, and only the other ones are cut to the page size. The
// searching user is left out. Kinds of recipients the model has no data for are still listed, as
// empty arrays, so the answer keeps its shape.
ServerResponse sharees(ServerModel &model, const QString &userId, const ServerRequest &request, bool v1)
{
    const QUrlQuery query(request.url);
    // Full decoding turns "%40" into "@", which the email check below looks for. After trimming, a
    // search of blanks counts as empty and gets empty lists.
    const QString search = query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded).trimmed();
    const bool lookup = query.queryItemValue(QStringLiteral("lookup")) == QLatin1String("true");
    // Without the parameter the limit is 200. Text that is not a number converts to 0, which
    // page() takes as no limit.
    const int perPage = query.hasQueryItem(QStringLiteral("perPage"))
            ? query.queryItemValue(QStringLiteral("perPage")).toInt()
            : 200;

    QJsonArray users, groups, emails, exactUsers, exactGroups, exactEmails, lookupEntries;
    if (!search.isEmpty()) {
        for (const QString &id : model.userIds()) {
            const ServerModel::User *user = model.user(id);
            if (id == userId || !matchesSearch(search, id, user->displayName))
                continue;
            // The email address tells users of the same name apart; shareeEntry() drops the key
            // when it is empty.
            const QJsonObject entry = shareeEntry(user->displayName, TypeUser, id, user->email);
            (isExact(search, id, user->displayName) ? exactUsers : users).append(entry);
        }
        for (const SharingEndpoint::Group &group : model.sharing.groups) {
            if (!matchesSearch(search, group.id, group.displayName))
                continue;
            const QJsonObject entry = shareeEntry(group.displayName, TypeGroup, group.id);
            (isExact(search, group.id, group.displayName) ? exactGroups : groups).append(entry);
        }
        // An address needs no directory entry: "bob@example" is offered just as typed. A leading
        // "@", as in "@alice", does not make an address.
        if (search.contains(QLatin1Char('@')) && !search.startsWith(QLatin1Char('@')))
            exactEmails.append(shareeEntry(search, TypeEmail, search));
        if (lookup) {
            // Directory entries are stored in the form shareeEntry() builds, so they are matched
            // by the same two fields and passed on unchanged.
            for (const QJsonValue &entry : model.sharing.lookupDirectory) {
                const QJsonObject object = entry.toObject();
                if (matchesSearch(search, object.value(QLatin1String("value")).toObject().value("shareWith").toString(),
                                  object.value(QLatin1String("label")).toString()))
                    lookupEntries.append(object);
            }
        }
    }
    // Keeps the first perPage entries, or all of them when perPage is zero or negative.
    const auto page = [perPage](const QJsonArray &all) {
        QJsonArray out;
        for (int i = 0; i < all.size() && (perPage <= 0 || i < perPage); ++i)
            out.append(all.at(i));
        return out;
    };
    const QJsonObject exact{{QStringLiteral("users"), exactUsers},     {QStringLiteral("groups"), exactGroups},
                            {QStringLiteral("remotes"), QJsonArray()}, {QStringLiteral("emails"), exactEmails},
                            {QStringLiteral("circles"), QJsonArray()}, {QStringLiteral("rooms"), QJsonArray()}};
    const QJsonObject data{{QStringLiteral("exact"), exact},
                           {QStringLiteral("users"), page(users)},
                           {QStringLiteral("groups"), page(groups)},
                           {QStringLiteral("remotes"), QJsonArray()},
                           {QStringLiteral("remote_groups"), QJsonArray()},
                           {QStringLiteral("emails"), page(emails)},
                           {QStringLiteral("circles"), QJsonArray()},
                           {QStringLiteral("rooms"), QJsonArray()},
                           {QStringLiteral("lookup"), lookupEntries},
                           {QStringLiteral("lookupEnabled"), true}};
    return answer(v1, 200, data);
}

// Scheme, host and port as the client addressed them, so that a link's URL leads back to the same
// server address.
QString origin(const ServerRequest &request)
{
    return request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// "path" has two meanings here. For shares with the user it is compared as text with
// "file_target", the item's name at the root; for the user's own shares it is a path in their
// tree. A share of "/Docs/Plan" is thus found by "/Plan" on the recipient's side and by
// "/Docs/Plan" on the owner's.
ServerResponse listShares(ServerModel &model, const QString &userId, const ServerRequest &request, bool v1)
{
    const QUrlQuery query(request.url);
    const bool withPath = query.hasQueryItem(QStringLiteral("path"));
    const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const bool sharedWithMe = query.queryItemValue(QStringLiteral("shared_with_me")) == QLatin1String("true");
    SharingEndpoint &sharing = model.sharing;
    const QString base = origin(request) + model.basePath;

    QJsonArray records;
    if (sharedWithMe) {
        for (const SharingEndpoint::Share &share : sharing.shares) {
            if (!isRecipient(sharing, share, userId))
                continue;
            const QJsonObject record = sharing.recordOf(model, share, userId);
            if (!withPath || record.value(QLatin1String("file_target")).toString() == path)
                records.append(record);
        }
        return answer(v1, 200, records);
    }
    // Only the owner's listing tells a missing path from an unshared one: the first gets 404, the
    // second an empty list.
    if (withPath && !model.files(userId).contains(path))
        return answer(v1, 404, QJsonArray(), QStringLiteral("Wrong path, file/folder doesn't exist"));
    // Both paths are normalized before they are compared, so the stored leading slash does not
    // decide the match.
    for (const SharingEndpoint::Share &share : sharing.shares) {
        if (share.owner != userId || (withPath && RemoteTree::normalize(share.path) != RemoteTree::normalize(path)))
            continue;
        QJsonObject record = sharing.recordOf(model, share, userId);
        // The URL depends on the address of this request, which recordOf() does not get, so it is
        // added here.
        if (share.shareType == TypeLink)
            record.insert(QStringLiteral("url"), QString(base + QStringLiteral("/index.php/s/") + share.token));
        records.append(record);
    }
    return answer(v1, 200, records);
}

// Every check runs before addShare(), so a refused request leaves no share and no mount behind.
// The order of the checks decides which error a request with several mistakes gets: path,
// permissions, type and recipient, duplicate, then date.
ServerResponse createShare(ServerModel &model, const QString &userId, const ServerRequest &request, bool v1)
{
    SharingEndpoint &sharing = model.sharing;
    const QString path = ocsParameter(request, "path").value_or(QString());
    // Points into the user's tree, so it is used only before mountShare() below.
    const RemoteItem *item = model.files(userId).find(path);
    if (path.isEmpty() || !item)
        return answer(v1, 404, QJsonArray(), QStringLiteral("Wrong path, file/folder doesn't exist"));
    bool typeOk = false;
    // Text that is not a number, or no parameter, converts to 0, which is TypeUser; typeOk keeps
    // such a request from passing as a share with a user.
    const int shareType = ocsParameter(request, "shareType").value_or(QString()).toInt(&typeOk);
    const QString shareWith = ocsParameter(request, "shareWith").value_or(QString());
    const QString password = ocsParameter(request, "password").value_or(QString());
    const std::optional<QString> permissionText = ocsParameter(request, "permissions");
    // The default comes from the capability, or is 31 without one; a link starts with 1 instead.
    // Permissions in the request replace either.
    int permissions = model.capability(QStringLiteral("files_sharing/default_permissions")).toInt(31);
    if (shareType == TypeLink)
        permissions = 1;
    if (permissionText) {
        bool ok = false;
        permissions = permissionText->toInt(&ok);
        if (!ok || permissions < 0 || permissions > 31)
            return answer(v1, 400, QJsonArray(), QStringLiteral("Invalid permissions"));
    }
    // Applied after default and requested permissions alike: 31 on a file becomes 19.
    if (!item->isDirectory)
        permissions &= ~(4 | 8); // files cannot be created in or deleted from a file

    if (!typeOk)
        return answer(v1, 400, QJsonArray(), QStringLiteral("Unknown share type"));
    // Users and groups must exist in the model and an email address needs an "@". The types
    // handled elsewhere only need some recipient, as there is nothing here to look them up in.
    switch (shareType) {
    case TypeUser:
        if (shareWith == userId)
            return answer(v1, 403, QJsonArray(), QStringLiteral("Cannot share with yourself"));
        if (!model.user(shareWith))
            return answer(v1, 404, QJsonArray(), QStringLiteral("Please specify a valid user"));
        break;
    case TypeGroup:
        if (!groupOf(sharing, shareWith))
            return answer(v1, 404, QJsonArray(), QStringLiteral("Please specify a valid group"));
        break;
    case TypeLink:
        // A capability that is not set reads as false, so passwords are optional until a test
        // turns the switch on.
        if (password.isEmpty() && model.capability(QStringLiteral("files_sharing/public/password/enforced")).toBool())
            return answer(v1, 403, QJsonArray(), QStringLiteral("Passwords are enforced for link and mail shares"));
        break;
    case TypeEmail:
        if (!shareWith.contains(QLatin1Char('@')))
            return answer(v1, 400, QJsonArray(), QStringLiteral("Please specify a valid email address"));
        if (password.isEmpty()
            && model.capability(QStringLiteral("files_sharing/sharebymail/password/enforced")).toBool())
            return answer(v1, 403, QJsonArray(), QStringLiteral("Passwords are enforced for link and mail shares"));
        break;
    case TypeRemote:
    case TypeTeam:
    case TypeRoom:
        if (shareWith.isEmpty())
            return answer(v1, 400, QJsonArray(), QStringLiteral("Please specify a recipient"));
        break;
    default:
        return answer(v1, 400, QJsonArray(), QStringLiteral("Unknown share type"));
    }
    // A path may have several links, but only one share for each pair of type and recipient. The
    // same folder can still go to another user, or to a group.
    if (shareType != TypeLink) {
        for (const SharingEndpoint::Share &share : sharing.shares) {
            if (share.owner == userId && RemoteTree::normalize(share.path) == RemoteTree::normalize(path)
                && share.shareType == shareType && share.shareWith == shareWith)
                return answer(v1, 403, QJsonArray(), QStringLiteral("Path is already shared with this recipient"));
        }
    }
    // Stays unset when the request has no date; that and an empty date are both stored as an empty
    // string.
    std::optional<QString> expiration;
    if (const auto expireDate = ocsParameter(request, "expireDate")) {
        expiration = parsedExpiration(*expireDate);
        if (!expiration)
            return answer(v1, 400, QJsonArray(), QStringLiteral("Invalid date. Format must be YYYY-MM-DD"));
    }

    // The reference leads into sharing.shares, and the lines below fill in the rest through it, so
    // nothing may add or remove shares before the record is made.
    SharingEndpoint::Share &share = sharing.addShare(userId, QLatin1Char('/') + RemoteTree::normalize(path), shareType,
                                                     shareType == TypeLink ? QString() : shareWith, permissions);
    share.password = password;
    share.expiration = expiration.value_or(QString());
    // A folder shared with a user shows in their files, at the path it has in the owner's.
    if (shareType == TypeUser)
        model.mountShare(userId, share.path, shareWith);
    // The label of a new link arrives as "name"; updateShare() reads it as "label".
    if (shareType == TypeLink)
        share.label = ocsParameter(request, "name").value_or(QString());
    // Made last, so that the record already has the expiration and the label.
    QJsonObject record = sharing.recordOf(model, share, userId);
    if (shareType == TypeLink)
        record.insert(QStringLiteral("url"),
                      QString(origin(request) + model.basePath + QStringLiteral("/index.php/s/") + share.token));
    return answer(v1, 200, record);
}

// Changes the stored share in place, through the caller's reference. A parameter that is absent
// leaves its field alone, while an empty one clears a password, expiration, note or label.
ServerResponse updateShare(ServerModel &model, SharingEndpoint::Share &share, const QString &userId,
                           const ServerRequest &request, bool v1)
{
    // Records that a known parameter was present, not that its value differs: sending the current
    // note again still succeeds.
    bool any = false;
    if (const auto text = ocsParameter(request, "permissions")) {
        bool ok = false;
        const int permissions = text->toInt(&ok);
        // A link must keep at least one permission; other shares may be set to 0.
        if (!ok || permissions < 0 || permissions > 31 || (share.shareType == TypeLink && permissions == 0))
            return answer(v1, 400, QJsonArray(), QStringLiteral("Invalid permissions"));
        share.permissions = permissions;
        any = true;
    }
    if (const auto password = ocsParameter(request, "password")) {
        // An empty password would remove the protection, so it is refused for a link while
        // passwords are enforced.
        if (password->isEmpty() && share.shareType == TypeLink
            && model.capability(QStringLiteral("files_sharing/public/password/enforced")).toBool())
            return answer(v1, 403, QJsonArray(), QStringLiteral("Passwords are enforced for link and mail shares"));
        share.password = *password;
        any = true;
    }
    if (const auto expireDate = ocsParameter(request, "expireDate")) {
        // Empty text gives an optional that holds an empty string, which passes the check and
        // removes the expiration.
        const std::optional<QString> expiration = parsedExpiration(*expireDate);
        if (!expiration)
            return answer(v1, 400, QJsonArray(), QStringLiteral("Invalid date. Format must be YYYY-MM-DD"));
        share.expiration = *expiration;
        any = true;
    }
    if (const auto note = ocsParameter(request, "note")) {
        share.note = *note;
        any = true;
    }
    if (const auto label = ocsParameter(request, "label")) {
        share.label = *label;
        any = true;
    }
    if (const auto hide = ocsParameter(request, "hideDownload")) {
        // Only the exact text "true" turns this on; other text, "1" included, turns it off.
        share.hideDownload = *hide == QLatin1String("true");
        any = true;
    }
    if (!any)
        return answer(v1, 400, QJsonArray(), QStringLiteral("Wrong or no update parameter given"));
    return answer(v1, 200, model.sharing.recordOf(model, share, userId));
}

} // namespace

// Stores a share without checking it and without mounting it for the recipient; createShare() does
// both itself. The returned reference is for filling in the remaining fields and holds until the
// list of shares changes.
SharingEndpoint::Share &SharingEndpoint::addShare(const QString &owner, const QString &path, int shareType,
                                                  const QString &shareWith, int permissions)
{
    Share share;
    // The counter only goes up here, so the id of a removed share is not given out again.
    share.id = nextId++;
    share.owner = owner;
    share.path = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    share.shareType = shareType;
    share.shareWith = shareWith;
    share.permissions = permissions;
    // Only links get a token; for the others it stays empty and recordOf() answers null.
    if (shareType == TypeLink)
        share.token = newToken();
    shares.append(share);
    return shares.last();
}

// The pointer leads into the list and ends with its next change; null when no share has the id.
SharingEndpoint::Share *SharingEndpoint::share(qint64 id)
{
    for (Share &share : shares) {
        if (share.id == id)
            return &share;
    }
    return nullptr;
}

// The viewer decides "path": the owner of "/Docs/Plan" sees just that, anyone else "/Plan". The
// cast is needed because files() is not const; the tree is only read.
QJsonObject SharingEndpoint::recordOf(const ServerModel &model, const Share &share, const QString &viewer) const
{
    auto &files = const_cast<ServerModel &>(model).files(share.owner);
    // Null once the owner has removed or moved the item; the record then says "file" with the id 0
    // instead of failing.
    const RemoteItem *item = files.find(share.path);
    const QString name = RemoteTree::nameOf(RemoteTree::normalize(share.path));
    const bool isOwner = viewer == share.owner;

    // Dates are stored as the client sends them and answered with a time: "2030-01-31" becomes
    // "2030-01-31 00:00:00". An empty expiration or token is answered as null, not as an empty
    // string.
    QJsonObject record{
            {QStringLiteral("id"), QString::number(share.id)},
            {QStringLiteral("share_type"), share.shareType},
            {QStringLiteral("uid_owner"), share.owner},
            {QStringLiteral("displayname_owner"), displayNameOf(model, share.owner)},
            {QStringLiteral("uid_file_owner"), share.owner},
            {QStringLiteral("displayname_file_owner"), displayNameOf(model, share.owner)},
            {QStringLiteral("permissions"), share.permissions},
            {QStringLiteral("stime"), 1700000000},
            {QStringLiteral("path"), isOwner ? share.path : QString(QLatin1Char('/') + name)},
            {QStringLiteral("item_type"), item && item->isDirectory ? "folder" : "file"},
            {QStringLiteral("item_source"), item ? item->fileId : 0},
            {QStringLiteral("file_source"), item ? item->fileId : 0},
            {QStringLiteral("file_target"), QString(QLatin1Char('/') + name)},
            {QStringLiteral("note"), share.note},
            {QStringLiteral("label"), share.label},
            {QStringLiteral("hide_download"), share.hideDownload ? 1 : 0},
            {QStringLiteral("expiration"),
             share.expiration.isEmpty() ? QJsonValue(QJsonValue::Null)
                                        : QJsonValue(QString(share.expiration + QStringLiteral(" 00:00:00")))},
            {QStringLiteral("token"), share.token.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(share.token)},
    };
    // A password itself is never answered: a fixed text says that one is set, null or an empty
    // string that there is none.
    switch (share.shareType) {
    case TypeLink:
        // The server names a link's password hash where other shares name their recipient.
        record.insert(QStringLiteral("share_with"),
                      share.password.isEmpty() ? QJsonValue(QJsonValue::Null)
                                               : QJsonValue(QStringLiteral("$2y$10$hashed")));
        record.insert(QStringLiteral("share_with_displayname"), QJsonValue::Null);
        break;
    case TypeUser:
        record.insert(QStringLiteral("share_with"), share.shareWith);
        record.insert(QStringLiteral("share_with_displayname"), displayNameOf(model, share.shareWith));
        break;
    case TypeGroup: {
        // A group that is no longer in the list is shown by its id.
        const Group *group = groupOf(*this, share.shareWith);
        record.insert(QStringLiteral("share_with"), share.shareWith);
        record.insert(QStringLiteral("share_with_displayname"), group ? group->displayName : share.shareWith);
        break;
    }
    default:
        record.insert(QStringLiteral("share_with"), share.shareWith);
        record.insert(QStringLiteral("share_with_displayname"), share.shareWith);
        // Here "share_with" holds the address, so the mark for a password needs a key of its own,
        // unlike for a link.
        if (share.shareType == TypeEmail)
            record.insert(QStringLiteral("password"),
                          share.password.isEmpty() ? QString() : QStringLiteral("$2y$10$hashed"));
        break;
    }
    return record;
}

// Returns nullopt for a path or verb that is not handled here, which is different from an error
// answer such as the 404 for an unknown share.
std::optional<ServerResponse> sharingEndpoint(ServerModel &model, const QString &userId, const ServerRequest &request,
                                              const QString &ocsPath, bool v1)
{
    if (ocsPath == shareesPath)
        return request.verb == "GET" ? std::make_optional(sharees(model, userId, request, v1)) : std::nullopt;
    if (ocsPath == sharesPath) {
        if (request.verb == "GET")
            return listShares(model, userId, request, v1);
        if (request.verb == "POST")
            return createShare(model, userId, request, v1);
        return std::nullopt;
    }
    // The "/" belongs to the prefix, so that a longer name starting with "shares" is not taken for
    // a share's path.
    if (!ocsPath.startsWith(sharesPath + QLatin1Char('/')))
        return std::nullopt;

    // The id is one path segment of digits; anything else, an encoded "/" included, names no share.
    const QStringList segments = request.pathSegments();
    const QString idText = segments.isEmpty() ? QString() : segments.last();
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    // The path has to end in the same digits as the segment. Digits beyond the range of qint64
    // convert to 0.
    SharingEndpoint::Share *share = digits.match(idText).hasMatch() && ocsPath.endsWith(QLatin1Char('/') + idText)
            ? model.sharing.share(idText.toLongLong())
            : nullptr;
    // Only the owner reaches a share by its id. Its recipient gets the same answer as for an id
    // that does not exist.
    if (!share || share->owner != userId)
        return answer(v1, 404, QJsonArray(), QStringLiteral("Wrong share ID, share does not exist"));
    if (request.verb == "PUT")
        return updateShare(model, *share, userId, request, v1);
    if (request.verb == "DELETE") {
        // Copied because removeIf() moves the list's elements while it compares, and the pointer
        // must not be used afterwards.
        const qint64 id = share->id;
        // Comes before the removal, as it still reads the recipient and path from the share. Only
        // shares with a user are mounted by createShare().
        if (share->shareType == TypeUser)
            model.unmountShare(share->shareWith, share->path);
        model.sharing.shares.removeIf([id](const SharingEndpoint::Share &s) { return s.id == id; });
        return answer(v1, 200);
    }
    return std::nullopt;
}

// A web page where a client expects JSON or XML, as a network that asks for a sign-in first sends
// it in the server's place.
QByteArray htmlPortalPage()
{
    return "<!DOCTYPE html>\n<html><head><title>Sign in to the network</title></head>"
           "<body><form action=\"/login\">Accept the terms to go on.</form></body></html>\n";
}

} // namespace HKV::TestServer
