/*
 * Turns one HTTP request into one answer from the ServerModel. handle() holds the model's mutex
 * throughout, logs the request, lets a fault or a refused address answer first, and otherwise
 * calls dispatch(), which strips the base path, tries the endpoints without login, checks the
 * credentials and picks ocs(), dav(), bulkUpload() or pollJob(). dav() chooses the tree, a share
 * owner's where a share is mounted, and then the method for the verb. Plain, chunked and bulk
 * uploads all end in writeFile(), which checks the preconditions before it changes the tree. The
 * helpers at the top write the WebDAV XML.
 */
#include "protocolhandler.h"

#include "activityendpoints.h"
#include "assistantendpoints.h"
#include "chatendpoints.h"
#include "davnamespaces.h"
#include "e2eefolderendpoints.h"
#include "e2eekeyendpoints.h"
#include "editlocallyendpoints.h"
#include "faulttable.h"
#include "folderheadendpoint.h"
#include "governanceendpoints.h"
#include "groupfolderendpoints.h"
#include "hovercardendpoints.h"
#include "imageendpoints.h"
#include "loginflowendpoints.h"
#include "navigationendpoints.h"
#include "notificationendpoints.h"
#include "ocsresponse.h"
#include "remotetree.h"
#include "requestlog.h"
#include "searchendpoints.h"
#include "servermodel.h"
#include "unifiedsharingendpoints.h"
#include "userstatusendpoints.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>
#include <vector>

namespace HKV::TestServer {

namespace {

constexpr char xmlContentType[] = "application/xml; charset=utf-8";
// Marks what mkcol() notes on an upload folder for the server's own use. It ends in a colon, so
// that the name appended to it gives a key of the same "namespace:name" form as the other extra
// properties.
constexpr char internalNamespace[] = "x-parvell-testserver-internal:";
const QString davPrefix = QStringLiteral("/remote.php/dav");

// A property name as XML means it: the namespace and the local name must both be equal, whatever
// prefix the client chose for the namespace.
struct PropName
{
    PropName(const QByteArray &n, const QByteArray &l)
        : ns(n)
        , local(l)
    { }
    QByteArray ns;
    QByteArray local;
    bool operator==(const PropName &o) const { return ns == o.ns && local == o.local; }
};

// The ampersand is replaced first, since the other two replacements insert ampersands of their
// own.
QByteArray xmlEscape(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return out;
}

// HTTP dates have English day and month names and are in GMT, so the C locale is used instead of
// the machine's. 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
QByteArray httpDate(qint64 secs)
{
    return QLocale::c()
                   .toString(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                   .toLatin1()
            + " GMT";
}

QByteArray quoted(const QByteArray &etag)
{
    return '"' + etag + '"';
}

// An empty result says that the namespace has no prefix declared on the document's root;
// ElementTags then declares it on the element itself.
QByteArray prefixFor(const QByteArray &ns)
{
    if (ns == DavNamespaces::dav)
        return "d";
    if (ns == DavNamespaces::server)
        return DavNamespaces::serverPrefix;
    if (ns == DavNamespaces::maker)
        return DavNamespaces::makerPrefix;
    return {};
}

// The start and end tags of a property's element, without their angle brackets.
struct ElementTags
{
    // The two strings differ only for a namespace without a prefix: the name "color" in "urn:x"
    // opens with an xmlns attribute for "urn:x" but closes as plain "color", since an end tag
    // takes no attributes. A name with the prefix "d" gives "d:getetag" for both.
    explicit ElementTags(const PropName &name)
    {
        const QByteArray prefix = prefixFor(name.ns);
        tag = prefix.isEmpty() ? name.local : prefix + ':' + name.local;
        open = prefix.isEmpty() ? tag + " xmlns=\"" + xmlEscape(QString::fromUtf8(name.ns)) + '"' : tag;
    }
    QByteArray open;
    QByteArray tag;
};

// The value goes in as it is, because it may itself be markup, such as the collection element of a
// folder. Text has to be escaped by the caller.
QByteArray element(const PropName &name, const QByteArray &value)
{
    const ElementTags tags(name);
    if (value.isEmpty())
        return '<' + tags.open + "/>";
    return '<' + tags.open + '>' + value + "</" + tags.tag + '>';
}

// Declares the prefixes that prefixFor() hands out. The two must stay in step: a prefix used in an
// element but not declared here makes the whole document invalid for a namespace-aware parser.
QByteArray namespaceDeclarations()
{
    return QByteArray("xmlns:d=\"DAV:\" xmlns:") + DavNamespaces::serverPrefix + "=\"" + DavNamespaces::server
            + "\" xmlns:" + DavNamespaces::makerPrefix + "=\"" + DavNamespaces::maker + '"';
}

// The message is escaped, since it often carries a path from the request; the exception name is
// not, so it has to be a plain word like the ones the callers pass.
ServerResponse errorResponse(int status, const QByteArray &exception, const QString &message)
{
    ServerResponse r;
    r.status = status;
    r.setBody("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
              "xmlns:s=\"http://parvell.invalid/ns/exception\">\n  <s:exception>"
                      + exception + "</s:exception>\n  <s:message>" + xmlEscape(message) + "</s:message>\n</d:error>\n",
              xmlContentType);
    return r;
}

// Entity tags of an If-Match style list, without quotes or weak markers.
QList<QByteArray> etagList(const QByteArray &header)
{
    QList<QByteArray> result;
    for (QByteArray tag : header.split(',')) {
        tag = tag.trimmed();
        // The weak marker goes before the quotes, which only then stand at the start: W/"a1", "b2"
        // gives a1 and b2. A bare * has no quotes and stays as it is, so callers can look for it.
        if (tag.startsWith("W/"))
            tag = tag.mid(2);
        if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
            tag = tag.mid(1, tag.size() - 2);
        // Empty pieces are dropped, so a missing header gives an empty list, which the callers
        // take as no condition at all.
        if (!tag.isEmpty())
            result.append(tag);
    }
    return result;
}

// The names listed when the client names none. Checksums, share types, the owner and the details
// of a lock are left out here and appear only when asked for by name. Folders and files differ in
// their last two names, so the list has to be made per item.
QList<PropName> allProperties(const RemoteItem &item, bool isRoot)
{
    using namespace DavNamespaces;
    QList<PropName> names{{dav, "resourcetype"}, {dav, "getlastmodified"}, {dav, "getetag"},
                          {server, "id"},        {server, "fileid"},       {server, "permissions"},
                          {server, "size"},      {maker, "is-encrypted"},  {maker, "lock"}};
    if (item.isDirectory) {
        names += {{dav, "quota-available-bytes"}, {dav, "quota-used-bytes"}};
    } else {
        names += {{dav, "getcontentlength"}, {dav, "getcontenttype"}};
    }
    if (isRoot)
        names.append(PropName(server, "data-fingerprint"));
    return names;
}

// What one entry of a listing would otherwise work out again for every property that needs
// it, and the date that most entries of a listing share.
struct ListingCache
{
    std::optional<qint64> usedBytes; // of the current entry
    // Only means something while date is not null; see httpDateOf().
    qint64 dateSecs = 0;
    QByteArray date;
};

// A folder's total is needed for both the used quota and the size. With a cache it is worked out
// once per entry, but the cache does not know which path it belongs to: propfind() has to reset it
// before each entry, or a folder would show the total of the one before.
qint64 usedBytesOf(const RemoteTree &tree, const QString &path, ListingCache *cache)
{
    if (!cache)
        return tree.usedBytes(path);
    if (!cache->usedBytes)
        cache->usedBytes = tree.usedBytes(path);
    return *cache->usedBytes;
}

QByteArray httpDateOf(qint64 secs, ListingCache *cache)
{
    if (!cache)
        return httpDate(secs);
    // The null test covers the first use: dateSecs starts at 0, which is also a valid time, and an
    // item with mtime 0 would otherwise get an empty date.
    if (cache->date.isNull() || cache->dateSecs != secs) {
        cache->dateSecs = secs;
        cache->date = httpDate(secs);
    }
    return cache->date;
}

// The properties the server knows, told apart once per requested name rather than by comparing
// names again for every entry of a listing.
enum class Property {
    // Only an item's extra properties can give such a name a value.
    Unknown,
    ResourceType,
    LastModified,
    Etag,
    DisplayName,
    ContentLength,
    ContentType,
    QuotaAvailable,
    QuotaUsed,
    Id,
    FileId,
    Permissions,
    Size,
    Checksums,
    ShareTypes,
    DataFingerprint,
    OwnerId,
    OwnerDisplayName,
    IsEncrypted,
    IsMountRoot,
    Lock,
    LockOwnerType,
    LockOwner,
    LockOwnerDisplayName,
    LockOwnerEditor,
    LockTime,
    LockTimeout,
    LockToken,
};

// The namespace counts as well as the name, so "lock" in the DAV namespace stays Unknown while
// "lock" in the maker namespace is found. A new property needs its enumerator, a row in this table
// and a case in propertyValue().
Property propertyOf(const PropName &name)
{
    using namespace DavNamespaces;
    struct Known
    {
        const char *ns;
        const char *local;
        Property property;
    };
    static const Known known[] = {
            {dav, "resourcetype", Property::ResourceType},
            {dav, "getlastmodified", Property::LastModified},
            {dav, "getetag", Property::Etag},
            {dav, "displayname", Property::DisplayName},
            {dav, "getcontentlength", Property::ContentLength},
            {dav, "getcontenttype", Property::ContentType},
            {dav, "quota-available-bytes", Property::QuotaAvailable},
            {dav, "quota-used-bytes", Property::QuotaUsed},
            {server, "id", Property::Id},
            {server, "fileid", Property::FileId},
            {server, "permissions", Property::Permissions},
            {server, "size", Property::Size},
            {server, "checksums", Property::Checksums},
            {server, "share-types", Property::ShareTypes},
            {server, "data-fingerprint", Property::DataFingerprint},
            {server, "owner-id", Property::OwnerId},
            {server, "owner-display-name", Property::OwnerDisplayName},
            {maker, "is-encrypted", Property::IsEncrypted},
            {maker, "is-mount-root", Property::IsMountRoot},
            {maker, "lock", Property::Lock},
            {maker, "lock-owner-type", Property::LockOwnerType},
            {maker, "lock-owner", Property::LockOwner},
            {maker, "lock-owner-displayname", Property::LockOwnerDisplayName},
            {maker, "lock-owner-editor", Property::LockOwnerEditor},
            {maker, "lock-time", Property::LockTime},
            {maker, "lock-timeout", Property::LockTimeout},
            {maker, "lock-token", Property::LockToken},
    };
    for (const Known &k : known) {
        if (name.ns == k.ns && name.local == k.local)
            return k.property;
    }
    return Property::Unknown;
}

// Gives the value ready to be put into XML. No value means that the item lacks the property, and a
// listing puts it under status 404; an empty value means that it is there but empty, and it goes
// under 200. The caller passes the property already resolved from the name, so a long listing does
// not search the table again for every entry.
std::optional<QByteArray> propertyValue(Property property, const PropName &name, const RemoteItem &item,
                                        const QString &path, const RemoteTree &tree, const ServerModel::User *owner,
                                        ListingCache *cache)
{
    // Extra properties come before the computed ones, so a value stored by proppatch() under a
    // known name, for example "displayname", replaces what the switch would answer.
    if (!item.extraProperties.isEmpty()) {
        if (auto extra = item.extraProperties.constFind(name.ns + ':' + name.local);
            extra != item.extraProperties.cend())
            return *extra;
    }
    const bool locked = item.lock.locked;
    switch (property) {
    case Property::Unknown:
        return std::nullopt;
    case Property::ResourceType:
        // A file has the property too, with an empty value; that is how a client tells it from a
        // folder.
        return item.isDirectory ? QByteArray("<d:collection/>") : QByteArray();
    case Property::LastModified:
        return httpDateOf(item.mtime, cache);
    case Property::Etag:
        return xmlEscape(QString::fromUtf8(quoted(item.etag)));
    case Property::DisplayName:
        return xmlEscape(RemoteTree::nameOf(path));
    case Property::ContentLength:
        return item.isDirectory ? std::nullopt : std::optional(QByteArray::number(item.size()));
    case Property::ContentType:
        return item.isDirectory ? std::nullopt : std::optional(QByteArray("application/octet-stream"));
    case Property::QuotaAvailable:
        return item.isDirectory ? std::optional(QByteArray::number(tree.availableBytes())) : std::nullopt;
    case Property::QuotaUsed:
        return item.isDirectory ? std::optional(QByteArray::number(usedBytesOf(tree, path, cache))) : std::nullopt;
    case Property::Id:
        return item.ocId();
    case Property::FileId:
        return QByteArray::number(item.fileId);
    case Property::Permissions:
        // Null permissions leave the property out, while an empty string that is not null is
        // answered as an empty element.
        return item.permissions.isNull() ? std::nullopt : std::optional(item.permissions.toUtf8());
    case Property::Size:
        // For a folder this is the total of what it holds, the same number as its used quota; for
        // a file it is the size of its content.
        return QByteArray::number(item.isDirectory ? usedBytesOf(tree, path, cache) : item.size());
    case Property::Checksums:
        if (item.checksum.isEmpty())
            return std::nullopt;
        return "<qm:checksum>" + xmlEscape(QString::fromUtf8(item.checksum)) + "</qm:checksum>";
    case Property::ShareTypes: {
        // An item without shares gives an empty value and not a missing one. Share types 0 and 3
        // give two elements in the order of the list.
        QByteArray value;
        for (int type : item.shareTypes)
            value += "<qm:share-type>" + QByteArray::number(type) + "</qm:share-type>";
        return value;
    }
    case Property::DataFingerprint:
        // A null fingerprint: a server without the property.
        if (!path.isEmpty() || tree.dataFingerprint.isNull())
            return std::nullopt;
        return xmlEscape(QString::fromUtf8(tree.dataFingerprint));
    case Property::OwnerId:
        return owner ? std::optional(xmlEscape(owner->id)) : std::nullopt;
    case Property::OwnerDisplayName:
        return owner ? std::optional(xmlEscape(owner->displayName)) : std::nullopt;
    case Property::IsEncrypted:
        return QByteArray(item.encrypted ? "1" : "0");
    case Property::IsMountRoot:
        return QByteArray("false");
    case Property::Lock:
        // This one is answered for every item, as 1 or 0. The cases that follow have a value only
        // while the lock is held, so on an unlocked item they are reported missing.
        return QByteArray(locked ? "1" : "0");
    case Property::LockOwnerType:
        return locked ? std::optional(QByteArray::number(item.lock.ownerType)) : std::nullopt;
    case Property::LockOwner:
        return locked ? std::optional(xmlEscape(item.lock.owner)) : std::nullopt;
    case Property::LockOwnerDisplayName:
        return locked ? std::optional(xmlEscape(item.lock.ownerDisplayName)) : std::nullopt;
    case Property::LockOwnerEditor:
        return locked ? std::optional(xmlEscape(item.lock.editor)) : std::nullopt;
    case Property::LockTime:
        return locked ? std::optional(QByteArray::number(item.lock.time)) : std::nullopt;
    case Property::LockTimeout:
        return locked ? std::optional(QByteArray::number(item.lock.timeout)) : std::nullopt;
    case Property::LockToken:
        return locked ? std::optional(xmlEscape(item.lock.token)) : std::nullopt;
    }
    return std::nullopt;
}

// For a single item outside a listing: resolves the name on each call and works everything out
// without a cache.
std::optional<QByteArray> propertyValue(const PropName &name, const RemoteItem &item, const QString &path,
                                        const RemoteTree &tree, const ServerModel::User *owner)
{
    return propertyValue(propertyOf(name), name, item, path, tree, owner, nullptr);
}

// One property's lines in a listing, made once per listing: "    <tag/>" when it is empty or
// missing, else "    <tag>" value "</tag>", each ending its line.
struct ListingLine
{
    // Resolves the name and builds the tags once, so that append() only joins ready strings.
    // Missing and empty values look the same here; the status of the section that the line is put
    // into tells them apart.
    explicit ListingLine(const PropName &name)
        : property(propertyOf(name))
    {
        const ElementTags tags(name);
        empty = "    <" + tags.open + "/>\n";
        start = "    <" + tags.open + '>';
        end = "</" + tags.tag + ">\n";
    }
    void append(QByteArray &out, const QByteArray &value) const
    {
        if (value.isEmpty()) {
            out += empty;
            return;
        }
        out += start;
        out += value;
        out += end;
    }
    Property property;
    QByteArray empty;
    QByteArray start;
    QByteArray end;
};

// The body of every lock() answer. The lock properties are read from the item alone, which is why
// an empty path, a temporary tree and no owner will do. Those without a value are skipped, so an
// unlocked item shows just "lock" with 0 and its etag.
QByteArray lockPropertiesBody(const RemoteItem &item)
{
    using namespace DavNamespaces;
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:prop " + namespaceDeclarations() + ">\n";
    for (const char *local : {"lock", "lock-owner-type", "lock-owner", "lock-owner-displayname", "lock-owner-editor",
                              "lock-time", "lock-timeout", "lock-token"}) {
        const PropName name{maker, local};
        if (auto value = propertyValue(name, item, QString(), RemoteTree(), nullptr))
            body += "  " + element(name, *value) + '\n';
    }
    body += "  <d:getetag>" + xmlEscape(QString::fromUtf8(quoted(item.etag))) + "</d:getetag>\n</d:prop>\n";
    return body;
}

// Shared by the methods that change a tree, for when e2eeLockAllows() says no. The status is the
// same as for a locked file, but the message tells the two cases apart in a test's output.
ServerResponse e2eeLocked()
{
    return errorResponse(423, "FileLocked",
                         QStringLiteral("The encrypted folder is locked; the request holds no lock"));
}

// Slashes stay, since they separate the folders: "a b/c#1" becomes "a%20b/c%231".
QByteArray encodedPath(const QString &path)
{
    return QUrl::toPercentEncoding(path, "/");
}

// Fractions are cut off, so "1700000000.5" gives 1700000000. A missing or unreadable value gives
// 0: writeFile() then uses the current time, and proppatch() goes on to try the text as a date.
qint64 parseMtime(const QByteArray &value)
{
    bool ok = false;
    const double seconds = value.trimmed().toDouble(&ok);
    return ok ? qint64(seconds) : 0;
}

// What the trash bin keeps of a deleted item. No request reads a body back from it, so one kept
// there would be held for good: the item keeps its name and state, not its bytes. An encrypted
// folder's items keep theirs, since what a client leaves there unencrypted must show (a client
// that deletes there skips the trash bin, so nothing large is kept).
RemoteItem trashed(RemoteItem item)
{
    // The parameter is a copy, so clearing it leaves the item in the tree as it is.
    if (!item.encrypted) {
        item.content.clear();
        item.mapping.reset();
    }
    return item;
}

} // namespace

// What is known about one request while it is handled. The user stays empty until the credentials
// fit, the address names one or the default user is filled in, so a set user does not mean a
// login; only the flag says that. The request is held by reference and has to outlive this object.
struct ProtocolHandler::Context
{
    const ServerRequest &request;
    QString user;
    QString appPassword; // the app password the request authenticated with
    bool authenticated = false;
};

// What writeFile() needs, gathered from the headers of a PUT, of the MOVE that ends a chunked
// upload, or of one part of a bulk upload. An mtime of 0 means now, and an empty ifMatch or
// checksum means that the client sent none. The checksum has the form "type:value".
struct ProtocolHandler::WriteRequest
{
    QString path;
    QByteArray content;
    qint64 mtime = 0;
    QList<QByteArray> ifMatch;
    bool ifNoneMatchAny = false;
    QByteArray checksum;
};

ProtocolHandler::ProtocolHandler(ServerModel &model, RequestLog &log, FaultTable &faults)
    : _model(model)
    , _log(log)
    , _faults(faults)
{ }

ServerResponse ProtocolHandler::ocsAnswer(bool v1, int httpStatus, int ocsStatus, const QJsonValue &data,
                                          const QString &message)
{
    return ocsResponse(v1, httpStatus, ocsStatus, data, message);
}

// The address of a user's files as clients see it, base path included: with base path "/cloud" and
// user "alice" it is "/cloud/remote.php/dav/files/alice".
QString ProtocolHandler::davRoot(const QString &user) const
{
    return _model.basePath + davPrefix + QStringLiteral("/files/") + user;
}

// Run before a body reaches the XML reader: it refuses one that is too long or that has a
// declaration anywhere. This is a plain text search and no parsing, so a document type written
// inside an XML comment is refused as well.
bool ProtocolHandler::isSafeXml(const QByteArray &body, qint64 maxSize)
{
    if (body.size() > maxSize)
        return false;
    // "<!" opens only comments and character data in the bodies we accept; anything else is a
    // document type or entity declaration.
    for (qsizetype at = body.indexOf("<!"); at >= 0; at = body.indexOf("<!", at + 2)) {
        // Seven characters are enough for the longer of the two openings, "[CDATA[". At the end of
        // the body mid() gives fewer, which then match neither and refuse the body.
        const QByteArray rest = body.mid(at + 2, 7);
        if (!rest.startsWith("--") && !rest.startsWith("[CDATA["))
            return false;
    }
    return true;
}

// Closes the log entry that handle() opened; the id is the one that handle() left in the response.
void ProtocolHandler::finished(int logId, int status)
{
    _log.finish(logId, status);
}

bool ProtocolHandler::watchesBodyPieces()
{
    QMutexLocker lock(&_model.mutex());
    return bool(_model.bodyPieceArrived);
}

void ProtocolHandler::bodyPieceArrived(const ServerRequest &request)
{
    // The hook is copied under the mutex and called after it is released, so a slow hook does not
    // hold up other requests, and the copy stays valid if the model's hook is replaced meanwhile.
    std::function<void(const ServerRequest &)> hook;
    {
        QMutexLocker lock(&_model.mutex());
        hook = _model.bodyPieceArrived;
    }
    if (hook)
        hook(request);
}

ServerResponse ProtocolHandler::handle(const ServerRequest &request)
{
    // Held until the answer is complete. The methods below keep plain pointers and references into
    // the model's trees and users and depend on no other request changing them; they run with the
    // mutex already taken, as do the custom routes and the afterRequest hook.
    QMutexLocker lock(&_model.mutex());
    const int logId = _log.start(request);
    const std::optional<Fault> fault = _faults.take(request);
    // A fault with a status is the whole answer, and the request does not touch the trees. Then
    // come the two refusals for addresses that the server's form settings do not accept, and only
    // then the real work.
    ServerResponse response = fault && fault->status ? FaultTable::responseFor(*fault)
            : _model.davForms.refusesTarget(request.url)
            ? errorResponse(400, "BadRequest", QStringLiteral("Invalid character found in the request target"))
            : _model.davForms.refusesDestination(request)
            ? errorResponse(400, "BadRequest", QStringLiteral("The Destination header is not a valid URI"))
            : dispatch(request);
    if (!fault || !fault->status)
        _model.davForms.apply(request, response);
    // A fault without a status lets the request take its full effect and then changes the answer,
    // for example for an upload that was stored although the client sees something go wrong.
    if (fault && !fault->status)
        FaultTable::apply(*fault, response);
    // Runs when the request has had its effect but before its answer is handed back, so a change
    // made here falls between this request and the client's next one.
    if (_model.afterRequest)
        _model.afterRequest();
    if (response.reason.isEmpty())
        response.reason = ServerResponse::reasonPhrase(response.status);
    // The answer is built as for GET, headers and all; the flag marks it as one to send without
    // the body.
    if (request.verb == "HEAD")
        response.headOnly = true;
    // Added only when nothing before has set one, so a date put in by an endpoint, the forms or a
    // fault stays.
    if (!hasHeader(response.headers, "Date"))
        response.headers.append({"Date", httpDate(QDateTime::currentSecsSinceEpoch())});
    if (const QByteArray id = request.header("X-Request-ID"); !id.isEmpty())
        response.headers.append({"X-Request-ID", id});
    // A HEAD answer has no body that could be split into chunks.
    if (_model.chunkedResponses && !response.headOnly)
        response.chunked = true;
    response.logId = logId;
    return response;
}

// The order of the steps matters: custom routes can replace anything, the endpoints before the
// login check answer without credentials, and those after it see the user in ctx. The first step
// that answers ends the search.
ServerResponse ProtocolHandler::dispatch(const ServerRequest &request)
{
    QString path = request.path();
    if (!_model.basePath.isEmpty()) {
        // The slash belongs to the test: with base path "/cloud", "/cloudy/status.php" is outside
        // the server, while "/cloud/status.php" goes on as "/status.php".
        if (path != _model.basePath && !path.startsWith(_model.basePath + QLatin1Char('/')))
            return errorResponse(404, "NotFound", QStringLiteral("Outside the server"));
        path = path.mid(_model.basePath.size());
    }
    // Taken in the order of the list, an empty verb matching any. They run before the login check,
    // so a route that needs a user has to look at the credentials itself.
    for (const auto &route : _model._routes) {
        if ((route.verb.isEmpty() || route.verb == request.verb) && path.startsWith(route.prefix))
            return route.route(request, _model);
    }
    if (auto answer = iconEndpoint(_model, request))
        return *answer;
    if (auto answer = fileTypeIconEndpoint(_model, request))
        return *answer;
    if (auto answer = loginFlowEndpoint(_model, request, path))
        return *answer;
    if (auto answer = remoteWipeEndpoint(_model, request, path))
        return *answer;
    if (path == QLatin1String("/status.php"))
        return jsonResponse(QJsonDocument(_model.status));
    if (path == QLatin1String("/index.php/204")) {
        ServerResponse r;
        r.status = 204;
        return r;
    }

    Context ctx{request, {}, {}, false};
    const QByteArray authorization = request.header("Authorization");
    if (authorization.startsWith("Basic ")) {
        const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
        // The first colon separates the two, so a password may contain colons: "alice:a:b" is user
        // "alice" with password "a:b". Without a colon, or with an empty user name, the position
        // is not above 0 and the login fails.
        const qsizetype colon = decoded.indexOf(':');
        const QString user = QString::fromUtf8(decoded.left(colon));
        const QString password = QString::fromUtf8(decoded.mid(colon + 1));
        if (const ServerModel::User *u = _model.user(user); u && colon > 0) {
            // Both kinds of password log the user in, but only an app password is remembered in
            // ctx. ocs() needs that to refuse a second app password and to know which one to
            // delete.
            if (u->password == password) {
                ctx.authenticated = true;
            } else if (u->appPasswords.contains(password)) {
                ctx.authenticated = true;
                ctx.appPassword = password;
            }
            if (ctx.authenticated)
                ctx.user = user;
        }
    }
    // When the model does not require a login, missing or wrong credentials are let through as an
    // unauthenticated request, and the code below takes the user from the address or uses the
    // default user.
    if (!ctx.authenticated && _model.requireAuthentication) {
        ServerResponse r = errorResponse(401, "NotAuthenticated", QStringLiteral("No valid credentials"));
        r.headers.append(
                {QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"Parvell Test Server\", charset=\"UTF-8\"")});
        return r;
    }

    if (auto answer = avatarEndpoint(_model, request))
        return *answer;
    // Asked before the OCS branch, because an action's path may lie below "/ocs/", where ocs()
    // would answer it as an invalid query.
    if (ServerModel::User *user = _model.user(ctx.user.isEmpty() ? _model.defaultUserId : ctx.user)) {
        if (auto answer = notificationActionEndpoint(_model, *user, request, path))
            return *answer;
        if (auto answer = groupFolderEndpoint(_model, *user, request, path))
            return *answer;
    }
    if (path.startsWith(QLatin1String("/ocs/v1.php/")) || path.startsWith(QLatin1String("/ocs/v2.php/"))) {
        if (ctx.user.isEmpty())
            ctx.user = _model.defaultUserId;
        // "/ocs/v1.php/" has 12 characters and the version digit is at index 6, so
        // "/ocs/v2.php/cloud/user" becomes "cloud/user" with v1 false.
        return ocs(ctx, path.mid(12), path[6] == QLatin1Char('1'));
    }
    if (path == davPrefix + QStringLiteral("/bulk")) {
        if (ctx.user.isEmpty())
            ctx.user = _model.defaultUserId;
        return request.verb == "POST" ? bulkUpload(ctx) : errorResponse(405, "MethodNotAllowed", QString());
    }
    // "/jobs/" adds 6 characters to the prefix; what follows them is the job's id.
    if (path.startsWith(davPrefix + QStringLiteral("/jobs/")))
        return pollJob(ctx, path.mid(davPrefix.size() + 6));

    // Captures the area, the user and the path below, which is empty when the address ends with
    // the user. A user name ends at the next slash.
    static const QRegularExpression davPath(QStringLiteral("^/remote\\.php/dav/(files|uploads)/([^/]+)(/.*)?$"));
    const auto m = davPath.match(path);
    if (m.hasMatch()) {
        QString user = m.captured(2);
        // The id that the model stores replaces the one written in the address, before it is
        // compared with the login and used to find the trees. destinationPath() does the same with
        // its header, so the two agree.
        if (const QString stored = _model.storedUserId(user); !stored.isEmpty())
            user = stored;
        // Only a logged-in request is held to its own folder. Without a login, which gets this far
        // only when none is required, the user named in the address is taken.
        if (ctx.authenticated && user != ctx.user)
            return errorResponse(403, "Forbidden", QStringLiteral("Not your folder"));
        ServerModel::User *u = _model.user(user);
        if (!u)
            return errorResponse(404, "NotFound", QStringLiteral("No such user"));
        ctx.user = user;
        const bool uploads = m.captured(1) == QLatin1String("uploads");
        // Goes into the hrefs of the listings, so it has to carry the base path that was cut off
        // above.
        const QString root = _model.basePath + davPrefix + QLatin1Char('/') + m.captured(1) + QLatin1Char('/') + user;
        return this->dav(ctx, uploads ? u->uploads : u->files, root, RemoteTree::normalize(m.captured(3)), uploads);
    }
    // The address without a user in it: the login or the default user decides whose files are
    // meant. Its prefix is 18 characters long, so "/remote.php/webdav/a/b" leaves "/a/b".
    if (path == QLatin1String("/remote.php/webdav") || path.startsWith(QLatin1String("/remote.php/webdav/"))) {
        if (ctx.user.isEmpty())
            ctx.user = _model.defaultUserId;
        return this->dav(ctx, _model.files(ctx.user), _model.basePath + QStringLiteral("/remote.php/webdav"),
                         RemoteTree::normalize(path.mid(18)), false);
    }
    return errorResponse(404, "NotFound", QStringLiteral("Nothing here"));
}

// Answers the few simple calls itself and then asks the endpoint groups one after the other. Each
// returns nothing for a path that is not its own, so the first answer wins and a new group only
// needs a line in this chain. The path arrives without the "ocs/v1.php/" or "ocs/v2.php/" in
// front.
ServerResponse ProtocolHandler::ocs(Context &ctx, const QString &rest, bool v1)
{
    const ServerRequest &req = ctx.request;
    // Checked before the path is looked at, so a client that forgets the header fails on every
    // call and not just on some.
    if (_model.requireOcsApiHeader && req.header("OCS-APIREQUEST") != "true") {
        return jsonResponse(QJsonDocument(QJsonObject{{QStringLiteral("message"), "CSRF check failed"}}), 412);
    }
    ServerModel::User *user = _model.user(ctx.user);
    const int ok = v1 ? 100 : 200;
    if (rest == QLatin1String("cloud/user") && req.verb == "GET") {
        const qint64 used = user->files.usedBytes();
        const qint64 quota = user->files.quotaBytes;
        // A negative quota has no total, so the used bytes stand in for it and the percentage is
        // 0. With a quota of 200 and 50 bytes used, "relative" is 25.
        QJsonObject quotaObject{{"free", user->files.availableBytes()},
                                {"used", used},
                                {"total", quota < 0 ? used : quota},
                                {"quota", quota},
                                {"relative", quota > 0 ? double(used) * 100 / quota : 0.0}};
        return ocsResponse(v1, 200, ok,
                           QJsonObject{{"id", user->id},
                                       {"display-name", user->displayName},
                                       {"displayname", user->displayName},
                                       {"email", user->email},
                                       {"quota", quotaObject}});
    }
    if (rest == QLatin1String("cloud/capabilities") && req.verb == "GET") {
        QJsonObject version{{"major", 30},        {"minor", 0},    {"micro", 0},
                            {"string", "30.0.0"}, {"edition", ""}, {"extendedSupport", false}};
        return ocsResponse(v1, 200, ok, QJsonObject{{"version", version}, {"capabilities", _model.capabilities}});
    }
    if (rest == QLatin1String("core/getapppassword") && req.verb == "GET") {
        // An app password cannot be traded for another one; only a login with the account's
        // password, or a request without a login where that is allowed, gets a new one.
        if (!ctx.appPassword.isEmpty())
            return ocsResponse(v1, 403, v1 ? 997 : 403, QJsonArray(), QStringLiteral("Already an app password"));
        QString password;
        // The alphabet has 26 + 26 + 10 = 62 characters and bounded(62) gives 0 to 61, so the
        // index stays inside it and does not reach the closing zero.
        for (int i = 0; i < 72; ++i)
            password += QLatin1Char(
                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[QRandomGenerator::global()
                                                                                             ->bounded(62)]);
        user->appPasswords.append(password);
        return ocsResponse(v1, 200, ok, QJsonObject{{"apppassword", password}});
    }
    if (rest == QLatin1String("core/apppassword") && req.verb == "DELETE") {
        if (ctx.appPassword.isEmpty())
            return ocsResponse(v1, 403, v1 ? 997 : 403, QJsonArray(), QStringLiteral("Not an app password"));
        // Removes just the password that this request logged in with; the user's other app
        // passwords go on working.
        user->appPasswords.removeAll(ctx.appPassword);
        return ocsResponse(v1, 200, ok, QJsonArray());
    }
    // The groups that work on a user are passed over when the model has none with this id, and the
    // search goes on to those that do not need one.
    if (auto answer = user ? userStatusEndpoint(_model, *user, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = user ? e2eeKeyEndpoint(_model, *user, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = user ? e2eeFolderEndpoint(_model, *user, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = hovercardEndpoint(_model, req, rest, v1))
        return *answer;
    if (auto answer = user ? editLocallyEndpoint(*user, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = navigationAppsEndpoint(_model, req, rest, v1))
        return *answer;
    if (auto answer = user ? activityEndpoint(*user, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = user ? governanceEndpoint(_model.governanceLabels, user->files, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = user ? notificationEndpoint(_model, *user, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = user ? chatEndpoint(_model, *user, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = searchEndpoint(_model, req, rest, v1))
        return *answer;
    if (auto answer = user ? unifiedSharingEndpoint(_model, *user, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = user ? sharingEndpoint(_model, user->id, req, rest, v1) : std::nullopt)
        return *answer;
    if (auto answer = user ? assistantEndpoint(*user, req, rest, v1) : std::nullopt)
        return *answer;
    // Exists in version 2 only; below version 1 the same path falls through to the error at the
    // end.
    if (rest == QLatin1String("apps/security_guard/diagnostics") && !v1)
        return _model.diagnostics.handle(req, ctx.user);
    return ocsResponse(v1, 404, v1 ? 998 : 404, QJsonArray(), QStringLiteral("Invalid query"));
}

// Finds the tree that a path really belongs to and calls the method for the verb. rootPath is used
// for the hrefs in listings; path is already normalized and relative to the tree, with the empty
// string for its root.
ServerResponse ProtocolHandler::dav(Context &ctx, RemoteTree &tree, const QString &rootPath, const QString &path,
                                    bool uploads)
{
    const QByteArray &verb = ctx.request.verb;
    // Compares addresses to see whether this is the user's own files tree, the only one where
    // shares are mounted. The call further down passes the owner's tree instead, with the path
    // unchanged, since a share has the same path on both sides. The hrefs keep the root of the
    // user who asked.
    if (!uploads && &tree == &_model.files(ctx.user)) {
        if (const ServerModel::ShareMount *mount = _model.mountAt(ctx.user, path)) {
            // Deleting the share's folder leaves the share; the owner keeps the folder.
            if (verb == "DELETE" && path == mount->path) {
                _model.unmountShare(ctx.user, path);
                ServerResponse r;
                r.status = 204;
                return r;
            }
            return dav(ctx, _model.files(mount->owner), rootPath, path, false);
        }
    }
    // Comes before the verbs because get() answers 405 for any folder, so what it has to say about
    // a HEAD on a folder must be said here.
    if (auto answer = folderHeadEndpoint(tree, ctx.request, path))
        return *answer;
    if (verb == "PROPFIND")
        return propfind(ctx, tree, rootPath, path);
    if (verb == "PROPPATCH")
        return proppatch(ctx, tree, rootPath, path);
    if (verb == "GET" || verb == "HEAD")
        return get(ctx, tree, path);
    if (verb == "PUT")
        return put(ctx, tree, path, uploads);
    if (verb == "MKCOL")
        return mkcol(ctx, tree, path, uploads);
    if (verb == "DELETE")
        return remove(ctx, tree, path);
    if (verb == "MOVE" || verb == "COPY")
        return moveOrCopy(ctx, tree, path, uploads);
    if (verb == "LOCK" || verb == "UNLOCK")
        return lock(ctx, tree, path, verb == "LOCK");
    if (verb == "PATCH" && !uploads)
        return recalculateChecksum(ctx, tree, path);
    // The Allow list is fixed text; a verb added above has to be added to it by hand.
    if (verb == "OPTIONS") {
        ServerResponse r;
        r.headers
                = {{"DAV", "1, 2"},
                   {"Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, PROPPATCH, MKCOL, MOVE, COPY, LOCK, UNLOCK"}};
        return r;
    }
    return errorResponse(501, "NotImplemented", QStringLiteral("Unknown method"));
}

// Lists an item, and depending on the depth what is below it, as a multistatus document. It reads
// the wanted names from the body, collects the paths, and then writes one response per path with
// the values found under status 200 and the others under 404. Entries inside a mounted share are
// read from the owner's tree.
ServerResponse ProtocolHandler::propfind(Context &ctx, RemoteTree &tree, const QString &rootPath, const QString &path)
{
    const QByteArray &body = ctx.request.body;
    if (!isSafeXml(body, _model.maxXmlBodySize))
        return errorResponse(400, "BadRequest", QStringLiteral("Refused XML body"));
    const RemoteItem *item = tree.find(path);
    if (!item)
        return errorResponse(404, "NotFound", QStringLiteral("File not found: ") + path);
    // With this setting a folder's address without the closing slash is answered with a redirect
    // to the one that has it. The encoded path is used, so the client gets its own spelling back.
    if (_model.davForms.redirectFolderWithoutSlash && item->isDirectory
        && !ctx.request.url.path(QUrl::FullyEncoded).endsWith('/')) {
        ServerResponse r = errorResponse(301, "MovedPermanently", QStringLiteral("A collection's address ends with /"));
        r.headers.append({"Location", ctx.request.url.path(QUrl::FullyEncoded).toUtf8() + '/'});
        return r;
    }

    QList<PropName> requested;
    // A request without a body asks for the standard set of properties.
    bool allProps = body.trimmed().isEmpty();
    if (!allProps) {
        QXmlStreamReader reader(body);
        bool inProp = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                const bool isDav = reader.namespaceUri() == QLatin1String("DAV:");
                // Inside "prop" each element is a wanted name. Its content is skipped together
                // with its end tag, so nothing nested in it is taken for a name and its end does
                // not reach the branch below, even if it is called "prop" itself.
                if (inProp) {
                    requested.append({reader.namespaceUri().toUtf8(), reader.name().toUtf8()});
                    reader.skipCurrentElement();
                } else if (isDav && reader.name() == QLatin1String("prop")) {
                    inProp = true;
                } else if (isDav
                           && (reader.name() == QLatin1String("allprop")
                               || reader.name() == QLatin1String("propname"))) {
                    // "propname" is treated like "allprop", so it gets the values along with the
                    // names.
                    allProps = true;
                }
            } else if (reader.isEndElement() && reader.name() == QLatin1String("prop")) {
                inProp = false;
            }
        }
        // atEnd() also becomes true on an error, so the loop stops there and the error is found
        // only by asking for it.
        if (reader.hasError())
            return errorResponse(400, "BadRequest", QStringLiteral("Invalid XML: ") + reader.errorString());
    }

    const QByteArray depth = ctx.request.header("Depth").trimmed().toLower();
    QStringList paths{path};
    // Shares mounted below the listed folder show the owner's items, and their folder's
    // etag changes with them up to the listed folder, as the user's own folders do.
    const bool ownTree = &tree == &_model.files(ctx.user);
    const QList<ServerModel::ShareMount> mounts
            = ownTree ? _model.mountsBelow(ctx.user, path) : QList<ServerModel::ShareMount>();
    if (item->isDirectory) {
        // Depth 0 is the item alone, 1 adds its children, and anything else, a missing header
        // included, adds everything below. Below a share's folder that is what the owner's tree
        // holds. For a file the depth makes no difference.
        if (depth == "1") {
            // A child of the root has no folder in front: "b" stays "b", while in folder "a" it
            // becomes "a/b".
            for (const QString &child : tree.children(path))
                paths.append(path.isEmpty() ? child : path + QLatin1Char('/') + child);
        } else if (depth != "0") {
            paths += tree.descendants(path);
            for (const ServerModel::ShareMount &mount : mounts)
                paths += _model.files(mount.owner).descendants(mount.path);
        }
        // Moves the listed folder from the first place to the last, for tests of clients that
        // should go by the href and not by the position.
        if (_model.listFolderLast)
            paths.move(0, paths.size() - 1);
    }

    const ServerModel::User *owner = _model.user(ctx.user);
    QByteArray out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus " + namespaceDeclarations() + ">\n";
    const QByteArray hrefRoot = encodedPath(rootPath) + '/';
    // One ready line per wanted name, at the same index as in requested; the loop over the names
    // below relies on that.
    const std::vector<ListingLine> requestedLines(requested.cbegin(), requested.cend());
    ListingCache cache;
    QByteArray found;
    QByteArray missing;
    for (const QString &p : paths) {
        // A null mount means that the entry comes from the listed tree. When the listed folder
        // lies inside a share, dav() has already passed the owner's tree, so no lookup is made.
        const ServerModel::ShareMount *mount = ownTree ? _model.mountAt(ctx.user, p) : nullptr;
        const RemoteTree &holder = mount ? _model.files(mount->owner) : tree;
        const RemoteItem *stored = holder.find(p);
        // Copied only where a share changes what the entry shows.
        std::optional<RemoteItem> shown;
        if (mount && p == mount->path && !stored->permissions.isNull()
            && !stored->permissions.contains(QLatin1Char('S'))) {
            // The folder where a share is mounted gets an "S" in front of its permissions unless
            // they contain one, so "RGD" shows as "SRGD". The owner's item stays unchanged, as
            // only the copy is altered.
            shown = *stored;
            shown->permissions.prepend(QLatin1Char('S'));
        }
        for (const ServerModel::ShareMount &below : mounts) {
            // A folder above a mount gets the etag of the share's folder added: "a1" and "m7" show
            // as "a1-m7". Without this a change by the owner would leave the user's own folders
            // looking unchanged, and a client that compares etags would not go down to find it.
            // The slash keeps "doc" from counting as a parent of "docs/x".
            if (!mount && (p.isEmpty() || below.path.startsWith(p + QLatin1Char('/')))) {
                if (!shown)
                    shown = *stored;
                shown->etag += '-' + _model.files(below.owner).find(below.path)->etag;
            }
        }
        const RemoteItem &entry = shown ? *shown : *stored;
        QByteArray href = hrefRoot + encodedPath(p);
        if (entry.isDirectory && !p.isEmpty())
            href += '/';
        // These three carry over from the entry before and have to be emptied, or its properties
        // and its folder total would show up in this one.
        found.truncate(0);
        missing.truncate(0);
        cache.usedBytes.reset();
        // Sorts one property into the two sections: a present value, even an empty one, goes to
        // found, and no value at all goes to missing.
        const auto add = [&](const PropName &name, const ListingLine &line) {
            const auto value = propertyValue(line.property, name, entry, p, holder, owner, &cache);
            line.append(value ? found : missing, value ? *value : QByteArray());
        };
        if (allProps) {
            // The lines are made anew for every entry here, as files, folders and the root have
            // different standard names.
            for (const PropName &name : allProperties(entry, p.isEmpty()))
                add(name, ListingLine(name));
        } else {
            for (qsizetype i = 0; i < requested.size(); ++i)
                add(requested.at(i), requestedLines[size_t(i)]);
        }
        out += " <d:response>\n  <d:href>";
        out += href;
        out += "</d:href>\n";
        // The 200 section is also written when both are empty, as for a request that names no
        // property, so that each response has at least one status.
        if (!found.isEmpty() || missing.isEmpty()) {
            out += "  <d:propstat>\n   <d:prop>\n";
            out += found;
            out += "   </d:prop>\n   <d:status>HTTP/1.1 200 OK</d:status>\n  </d:propstat>\n";
        }
        if (!missing.isEmpty()) {
            out += "  <d:propstat>\n   <d:prop>\n";
            out += missing;
            out += "   </d:prop>\n   <d:status>HTTP/1.1 404 Not Found</d:status>\n  </d:propstat>\n";
        }
        out += " </d:response>\n";
    }
    out += "</d:multistatus>\n";
    ServerResponse r;
    r.status = 207;
    r.setBody(out, xmlContentType);
    return r;
}

// Sets and removes properties in the order of the body. A time is written to the item itself,
// anything else goes to its extra properties, where propertyValue() finds it. The answer lists
// each name that was handled, without values and under status 200.
ServerResponse ProtocolHandler::proppatch(Context &ctx, RemoteTree &tree, const QString &rootPath, const QString &path)
{
    const QByteArray &body = ctx.request.body;
    if (!isSafeXml(body, _model.maxXmlBodySize))
        return errorResponse(400, "BadRequest", QStringLiteral("Refused XML body"));
    RemoteItem *item = tree.find(path);
    if (!item)
        return errorResponse(404, "NotFound", QStringLiteral("File not found: ") + path);
    if (!lockAllows(ctx, *item))
        return errorResponse(423, "FileLocked", QStringLiteral("The file is locked"));

    QXmlStreamReader reader(body);
    enum { None, Set, Remove } mode = None;
    bool inProp = false;
    QList<PropName> changed;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const bool isDav = reader.namespaceUri() == QLatin1String("DAV:");
            if (inProp && mode != None) {
                const PropName name{reader.namespaceUri().toUtf8(), reader.name().toUtf8()};
                // Reads up to and including the property's end tag, so the branch for end elements
                // sees only the outer ones. Markup inside the value is reduced to its text.
                const QString value = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                const QByteArray key = name.ns + ':' + name.local;
                if (mode == Remove) {
                    item->extraProperties.remove(key);
                } else if (name.local == "lastmodified" || name.local == "getlastmodified") {
                    const qint64 mtime = parseMtime(value.toUtf8());
                    // A positive number of seconds is taken as it is. Anything else is read as an
                    // HTTP date, with its last four characters, " GMT", cut off because the format
                    // has no place for them; the minimum keeps chopped() from being asked for more
                    // characters than there are.
                    item->mtime = mtime > 0 ? mtime
                                            : QLocale::c()
                                                      .toDateTime(value.chopped(qMin<qsizetype>(4, value.size())),
                                                                  QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                                                      .toSecsSinceEpoch();
                } else {
                    // Escaped when it is stored, since propertyValue() returns extra properties
                    // just as they are.
                    item->extraProperties.insert(key, xmlEscape(value));
                }
                changed.append(name);
            } else if (isDav && reader.name() == QLatin1String("set")) {
                mode = Set;
            } else if (isDav && reader.name() == QLatin1String("remove")) {
                // Removing a property that the item does not have changes nothing, and its name is
                // still listed as done.
                mode = Remove;
            } else if (isDav && reader.name() == QLatin1String("prop")) {
                inProp = true;
            }
        } else if (reader.isEndElement() && reader.namespaceUri() == QLatin1String("DAV:")) {
            if (reader.name() == QLatin1String("prop"))
                inProp = false;
            else if (reader.name() == QLatin1String("set") || reader.name() == QLatin1String("remove"))
                mode = None;
        }
    }
    if (reader.hasError())
        return errorResponse(400, "BadRequest", QStringLiteral("Invalid XML: ") + reader.errorString());
    tree.touch(path);

    QByteArray props;
    for (const PropName &name : changed)
        props += "    " + element(name, {}) + '\n';
    QByteArray href
            = encodedPath(rootPath) + '/' + encodedPath(path) + (item->isDirectory && !path.isEmpty() ? "/" : "");
    ServerResponse r;
    r.status = 207;
    r.setBody("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus " + namespaceDeclarations()
                      + ">\n <d:response>\n  <d:href>" + href + "</d:href>\n  <d:propstat>\n   <d:prop>\n" + props
                      + "   </d:prop>\n   <d:status>HTTP/1.1 200 OK</d:status>\n  </d:propstat>\n </d:response>\n"
                        "</d:multistatus>\n",
              xmlContentType);
    return r;
}

// Serves GET and HEAD for files. The body is not cut for a range; the offset and length in the
// response say which part of it to send.
ServerResponse ProtocolHandler::get(Context &ctx, RemoteTree &tree, const QString &path)
{
    const RemoteItem *item = tree.find(path);
    if (!item)
        return errorResponse(404, "NotFound", QStringLiteral("File not found: ") + path);
    if (item->isDirectory)
        return errorResponse(405, "MethodNotAllowed", QStringLiteral("A folder has no content"));

    ServerResponse r;
    // The bytes are in one of the item's two holders, the content or the mapping, and both are
    // handed on. Whoever sends the body takes them from there.
    r.bodyData = item->content;
    r.bodyMapping = item->mapping;
    r.headers = {{"Content-Type", "application/octet-stream"},
                 {"ETag", quoted(item->etag)},
                 {"QM-ETag", quoted(item->etag)},
                 {"QM-FileId", item->ocId()},
                 {"Last-Modified", httpDate(item->mtime)},
                 {"Accept-Ranges", "bytes"}};
    if (!item->checksum.isEmpty())
        r.headers.append({"QM-Checksum", item->checksum});

    // One range of the forms "a-b", "a-" and "-n"; other forms are answered in full.
    static const QRegularExpression single(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto m = single.match(QString::fromLatin1(ctx.request.header("Range").trimmed()));
    const qint64 size = item->size();
    // "bytes=-" fits the pattern but names neither end, so it is treated like a missing header.
    if (m.hasMatch() && !(m.captured(1).isEmpty() && m.captured(2).isEmpty())) {
        qint64 first;
        qint64 last;
        if (m.captured(1).isEmpty()) {
            // The last n bytes: "-30" of a 100-byte file is 70 to 99. A number larger than the
            // file gives the whole file, because the start does not go below 0.
            const qint64 suffix = m.captured(2).toLongLong();
            first = qMax<qint64>(0, size - suffix);
            last = size - 1;
        } else {
            first = m.captured(1).toLongLong();
            // An end beyond the file is pulled back to its last byte, so "90-500" of 100 bytes is
            // 90 to 99.
            last = m.captured(2).isEmpty() ? size - 1 : qMin(size - 1, m.captured(2).toLongLong());
        }
        // Refuses "100-" on a 100-byte file, a reversed range such as "20-10", and the suffix
        // "-0". On an empty file every range ends here, since 0 is already not below its size.
        if (first >= size || last < first) {
            ServerResponse refused
                    = errorResponse(416, "RangeNotSatisfiable", QStringLiteral("Range outside the file"));
            refused.headers.append({"Content-Range", QByteArray("bytes */" + QByteArray::number(size))});
            return refused;
        }
        r.status = 206;
        r.bodyOffset = first;
        // Both ends are inclusive: 90 to 99 is 10 bytes.
        r.bodyLength = last - first + 1;
        r.headers.append({"Content-Range",
                          QByteArray("bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                     + QByteArray::number(size))});
    }
    return r;
}

// Says whether this request may change an item despite its lock. An app's lock stops everyone. A
// token lock asks for the token and not for the user, so even the one who took it has to send it.
// Any other lock lets its owner through.
bool ProtocolHandler::lockAllows(Context &ctx, const RemoteItem &item) const
{
    if (!item.lock.locked)
        return true;
    switch (item.lock.ownerType) {
    case RemoteLock::AppLock:
        return false;
    case RemoteLock::TokenLock:
        // The header wraps the token in brackets and may hold more conditions, so the token is
        // looked for anywhere inside it.
        return ctx.request.header("If").contains(QByteArray("opaquelocktoken:" + item.lock.token.toUtf8()));
    default:
        return item.lock.owner == ctx.user;
    }
}

// Only an outright refusal blocks the request; each other outcome of the check lets it go on.
bool ProtocolHandler::e2eeLockAllows(Context &ctx, RemoteTree &tree, const QString &path) const
{
    const QByteArray token = ctx.request.header("e2e-token").trimmed();
    return e2eeLockCheck(tree, path, token) != E2eeLockCheck::Refused;
}

// The one place where a file of the user's is written. Everything that can be refused is checked
// before the first change, so a failed write leaves the tree as it was and an upload can be tried
// again. The order of the checks decides which error a client sees when several apply.
ServerResponse ProtocolHandler::writeFile(Context &ctx, const WriteRequest &write)
{
    // Looked up from the path and not passed in, because a chunked or bulk upload can name a
    // target inside a share, which belongs to the owner's tree.
    RemoteTree &tree = _model.filesAt(ctx.user, write.path);
    if (write.path.isEmpty() || !tree.isDirectory(RemoteTree::parentOf(write.path)))
        return errorResponse(409, "Conflict", QStringLiteral("The parent folder does not exist"));
    RemoteItem *existing = tree.find(write.path);
    if (existing && existing->isDirectory)
        return errorResponse(409, "Conflict", QStringLiteral("A folder is in the way"));
    // A condition on a file that does not exist fails, also with "*", which matches any existing
    // version. So an upload meant to replace a file does not recreate one that was deleted
    // meanwhile.
    if (!write.ifMatch.isEmpty()
        && (!existing || !(write.ifMatch.contains("*") || write.ifMatch.contains(existing->etag))))
        return errorResponse(412, "PreconditionFailed", QStringLiteral("An If-Match header doesn't match"));
    if (write.ifNoneMatchAny && existing)
        return errorResponse(412, "PreconditionFailed", QStringLiteral("The file exists"));
    if (existing && !lockAllows(ctx, *existing))
        return errorResponse(423, "FileLocked", QStringLiteral("The file is locked"));
    if (!e2eeLockAllows(ctx, tree, write.path))
        return e2eeLocked();
    const qint64 available = tree.availableBytes();
    // A negative number of free bytes means no limit. Only the growth has to fit: replacing 100
    // bytes with 150 needs 50 free bytes, and a smaller file can be written even when nothing is
    // left.
    if (available >= 0 && write.content.size() - (existing ? existing->size() : 0) > available)
        return errorResponse(507, "InsufficientStorage", QStringLiteral("Insufficient space"));
    if (!write.checksum.isEmpty() && _model.verifyChecksums) {
        const qsizetype colon = write.checksum.indexOf(':');
        const QByteArray computed = RemoteTree::checksumOf(write.content, write.checksum.left(colon));
        // "MD5:abc" is compared as the type "MD5" and the value "abc", in either letter case. A
        // type for which nothing could be computed, or a value without a type, is not compared but
        // stored below like the others.
        if (colon > 0 && !computed.isEmpty()
            && computed.compare(write.checksum.mid(colon + 1), Qt::CaseInsensitive) != 0)
            return errorResponse(400, "BadRequest", QStringLiteral("The checksum does not match the content"));
    }
    const qint64 mtime = write.mtime > 0 ? write.mtime : QDateTime::currentSecsSinceEpoch();
    // Decided here because the pointer is not null any more once a new file has been inserted.
    const int status = existing ? 204 : 201;
    if (existing) {
        existing->content = write.content;
        // get() hands out the mapping along with the content, so one left over from the earlier
        // version has to go.
        existing->mapping.reset();
        existing->mtime = mtime;
        tree.touch(write.path);
    } else {
        existing = &tree.insertFile(write.path, write.content, mtime);
        // A new file takes over the encrypted state of its folder; an existing one keeps its own.
        existing->encrypted = tree.find(RemoteTree::parentOf(write.path))->encrypted;
    }
    // Replaced even when the client sent none, since a checksum of the earlier content would not
    // fit the new one.
    existing->checksum = write.checksum;
    return writtenAnswer(ctx, status, *existing, write.path);
}

// Answers a write that has already taken place. In the asynchronous mode the file is in the tree
// as well, but the client gets 202 and the address of a job and learns the etag and id from
// pollJob(); otherwise they are in the headers here.
ServerResponse ProtocolHandler::writtenAnswer(Context &ctx, int status, const RemoteItem &item, const QString &path)
{
    ServerResponse r;
    r.status = status;
    if (_model.asyncUploads) {
        const QString id = QString::number(++_jobCounter);
        _model.uploadJobs.insert(id, {ctx.user, path, _model.asyncPendingPolls, {}, 0});
        r.status = 202;
        r.headers.append({"QM-JobStatus-Location",
                          QString(_model.basePath + davPrefix + QStringLiteral("/jobs/") + id).toUtf8()});
        return r;
    }
    r.headers = {{"ETag", quoted(item.etag)},
                 {"QM-ETag", quoted(item.etag)},
                 {"QM-FileId", item.ocId()},
                 {"X-QM-MTime", "accepted"}};
    return r;
}

// Handles three kinds of PUT: a chunk stored in an upload folder, a chunk of the older kind that
// is named after its target, and a whole file. The first kind does not go through writeFile(): the
// preconditions, the space and the checksum concern the whole file and are checked when it is
// assembled.
ServerResponse ProtocolHandler::put(Context &ctx, RemoteTree &tree, const QString &path, bool uploads)
{
    const ServerRequest &req = ctx.request;
    if (uploads) {
        // A chunk of a chunked upload; its folder must exist.
        if (!tree.isDirectory(RemoteTree::parentOf(path)) || RemoteTree::parentOf(path).isEmpty())
            return errorResponse(409, "Conflict", QStringLiteral("No upload folder"));
        if (tree.isDirectory(path))
            return errorResponse(409, "Conflict", QStringLiteral("A folder is in the way"));
        // Asked before the insertion, after which the answer would be yes for new chunks too.
        const bool existed = tree.contains(path);
        RemoteItem &chunk = tree.insertFile(path, req.body);
        ServerResponse r;
        r.status = existed ? 204 : 201;
        r.headers.append({"ETag", quoted(chunk.etag)});
        return r;
    }

    WriteRequest write;
    write.path = path;
    write.content = req.body;
    write.mtime = parseMtime(req.header("X-QM-Mtime"));
    write.ifMatch = etagList(req.header("If-Match"));
    // Only "*" is understood here, and it means that the upload must create the file; other values
    // are ignored.
    write.ifNoneMatchAny = req.header("If-None-Match").trimmed() == "*";
    write.checksum = req.header("QM-Checksum").trimmed();

    // The older chunked upload: "<name>-chunking-<transfer id>-<count>-<index>", assembled when
    // every chunk is there.
    static const QRegularExpression chunkName(QStringLiteral("^(.+)-chunking-(\\d+)-(\\d+)-(\\d+)$"));
    // "a/photo.jpg-chunking-12-3-0" gives the target "a/photo.jpg", transfer 12, 3 chunks in all
    // and index 0. The first group is greedy, so a target that itself contains "-chunking-" is
    // split at its last one.
    const auto m = chunkName.match(path);
    // The header is needed as well as the name, so a file that just happens to be called like a
    // chunk is stored as it is.
    if (m.hasMatch() && req.header("QM-Chunked") == "1") {
        const int count = m.captured(3).toInt();
        const int index = m.captured(4).toInt();
        // Indexes start at 0, so with 3 chunks the last is 2 and 3 is refused.
        if (count <= 0 || index >= count)
            return errorResponse(400, "BadRequest", QStringLiteral("Invalid chunk name"));
        if (!_model.filesAt(ctx.user, m.captured(1)).isDirectory(RemoteTree::parentOf(m.captured(1))))
            return errorResponse(409, "Conflict", QStringLiteral("The parent folder does not exist"));
        RemoteTree &chunks = _model.uploads(ctx.user);
        const QString folder = QStringLiteral("chunking-") + m.captured(2);
        chunks.insertFile(folder + QLatin1Char('/') + QString::number(index), req.body);
        QByteArray content;
        // After each chunk the whole row is looked for again. The first gap ends the request with
        // 201 and the chunk stays stored, so the order of arrival does not matter. The request
        // that fills the last gap writes the file, and its headers supply the time, the conditions
        // and the checksum.
        for (int i = 0; i < count; ++i) {
            const RemoteItem *piece = chunks.find(folder + QLatin1Char('/') + QString::number(i));
            if (!piece) {
                ServerResponse r;
                r.status = 201;
                return r;
            }
            content += piece->content;
        }
        write.path = m.captured(1);
        write.content = content;
        ServerResponse r = writeFile(ctx, write);
        // The chunks stay after a failed write, so sending one of them again is enough for another
        // attempt.
        if (r.status < 300)
            chunks.remove(folder);
        return r;
    }
    return writeFile(ctx, write);
}

// Creates a folder in the files or, as the first step of a chunked upload, in the uploads area.
// There the headers announce the size and the target of the file to come.
ServerResponse ProtocolHandler::mkcol(Context &ctx, RemoteTree &tree, const QString &path, bool uploads)
{
    if (path.isEmpty() || tree.contains(path))
        return errorResponse(405, "MethodNotAllowed",
                             QStringLiteral("The resource you tried to create already exists"));
    if (!tree.isDirectory(RemoteTree::parentOf(path)))
        return errorResponse(409, "Conflict", QStringLiteral("Parent node does not exist"));
    if (!ctx.request.body.isEmpty())
        return errorResponse(415, "UnsupportedMediaType", QStringLiteral("No body expected"));
    if (!e2eeLockAllows(ctx, tree, path))
        return e2eeLocked();
    if (uploads) {
        // The announced size is held against the space in the user's files, not in the uploads
        // area, so a client learns that the file is too large before it has sent any chunk. A
        // missing header reads as 0 and passes; writeFile() checks the real size at the end.
        const qint64 total = ctx.request.header("QM-Total-Length").toLongLong();
        const qint64 available = _model.files(ctx.user).availableBytes();
        if (available >= 0 && total > available)
            return errorResponse(507, "InsufficientStorage", QStringLiteral("Insufficient space"));
    }
    RemoteItem &item = tree.insertDirectory(path);
    // A folder made inside an encrypted one is encrypted too.
    item.encrypted = tree.find(RemoteTree::parentOf(path))->encrypted;
    if (uploads) {
        item.extraProperties.insert(QByteArray(internalNamespace) + "total-length",
                                    ctx.request.header("QM-Total-Length"));
        item.extraProperties.insert(QByteArray(internalNamespace) + "destination", ctx.request.header("Destination"));
    }
    ServerResponse r;
    r.status = 201;
    r.headers = {{"QM-FileId", item.ocId()}, {"ETag", quoted(item.etag)}};
    return r;
}

// Deletes an item with all that is below it. Deleting the folder of a share itself does not come
// here for the user it is shared with, as dav() handles that; an item inside a share arrives with
// the owner's tree.
ServerResponse ProtocolHandler::remove(Context &ctx, RemoteTree &tree, const QString &path)
{
    RemoteItem *item = tree.find(path);
    if (!item)
        return errorResponse(404, "NotFound", QStringLiteral("File not found: ") + path);
    if (path.isEmpty())
        return errorResponse(403, "Forbidden", QStringLiteral("The root cannot be deleted"));
    const QList<QByteArray> ifMatch = etagList(ctx.request.header("If-Match"));
    if (!ifMatch.isEmpty() && !ifMatch.contains("*") && !ifMatch.contains(item->etag))
        return errorResponse(412, "PreconditionFailed", QStringLiteral("An If-Match header doesn't match"));
    if (!lockAllows(ctx, *item))
        return errorResponse(423, "FileLocked", QStringLiteral("The file is locked"));
    if (!e2eeLockAllows(ctx, tree, path))
        return e2eeLocked();
    const ServerModel::ShareMount *mount = _model.mountAt(ctx.user, path);
    // The comparison is false for the uploads tree, so a cancelled upload leaves nothing in the
    // trash bin. For files the deleted items go to the bin of the share's owner or, outside a
    // share, to the user's own.
    if (&tree == &_model.filesAt(ctx.user, path) && ctx.request.header("X-BW-Skip-Trashbin").trimmed() != "true") {
        auto &trash = _model.user(mount ? mount->owner : ctx.user)->trashBin;
        trash.append({path, trashed(*item)});
        // Every item below gets an entry with its own full path. This has to come before the
        // removal, after which the items can no longer be found.
        for (const QString &below : tree.descendants(path))
            trash.append({below, trashed(*tree.find(below))});
    }
    tree.remove(path);
    ServerResponse r;
    r.status = 204;
    return r;
}

// Brings the header into the form that dispatch() uses for the address: decoded, without the base
// path and with the stored user id. Both a full URL and a bare path are accepted. A missing header
// gives an empty path, which moveOrCopy() refuses because it does not start with the user's root.
QString ProtocolHandler::destinationPath(Context &ctx, QString *) const
{
    const QByteArray destination = ctx.request.header("Destination").trimmed();
    QString path = destination.startsWith('/') ? QUrl::fromPercentEncoding(destination)
                                               : QUrl::fromEncoded(destination).path(QUrl::FullyDecoded);
    if (!_model.basePath.isEmpty() && path.startsWith(_model.basePath + QLatin1Char('/')))
        path = path.mid(_model.basePath.size());
    static const QRegularExpression davUser(QStringLiteral("^/remote\\.php/dav/(?:files|uploads)/([^/]+)"));
    if (const auto m = davUser.match(path); m.hasMatch()) {
        if (const QString stored = _model.storedUserId(m.captured(1)); !stored.isEmpty())
            path.replace(m.capturedStart(1), m.capturedLength(1), stored);
    }
    return path;
}

ServerResponse ProtocolHandler::moveOrCopy(Context &ctx, RemoteTree &tree, const QString &path, bool uploads)
{
    const QString destination = destinationPath(ctx, nullptr);
    const QString filesRoot = davPrefix + QStringLiteral("/files/") + ctx.user;
    // Moving the name ".file" out of an upload folder is the request to put the chunks together.
    // Nothing of that name has to be stored, so this is handled before the source is looked up.
    if (uploads && RemoteTree::nameOf(path) == QLatin1String(".file") && ctx.request.verb == "MOVE") {
        if (!destination.startsWith(filesRoot + QLatin1Char('/')))
            return errorResponse(502, "BadGateway", QStringLiteral("The destination is not in the user's files"));
        return assembleChunks(ctx, tree, RemoteTree::parentOf(path),
                              RemoteTree::normalize(destination.mid(filesRoot.size())));
    }
    const QString root = davPrefix + (uploads ? QStringLiteral("/uploads/") : QStringLiteral("/files/")) + ctx.user;
    if (!destination.startsWith(root + QLatin1Char('/')))
        return errorResponse(502, "BadGateway", QStringLiteral("The destination is outside this folder"));
    const QString target = RemoteTree::normalize(destination.mid(root.size()));

    RemoteItem *source = tree.find(path);
    if (!source)
        return errorResponse(404, "NotFound", QStringLiteral("File not found: ") + path);
    // A folder cannot go into itself: "a" to "a/b" is refused. With the slash in the test, "a" to
    // "ab" is still allowed.
    if (path.isEmpty() || target.isEmpty() || target == path || target.startsWith(path + QLatin1Char('/')))
        return errorResponse(403, "Forbidden", QStringLiteral("Source and destination overlap"));
    // Compares addresses: the target has to be in the same tree as the source, as a rename works
    // within one tree only.
    if (!uploads && &_model.filesAt(ctx.user, target) != &tree)
        return errorResponse(403, "Forbidden", QStringLiteral("Moving into or out of a share is not supported"));
    if (!tree.isDirectory(RemoteTree::parentOf(target)))
        return errorResponse(409, "Conflict", QStringLiteral("The destination folder does not exist"));
    RemoteItem *existing = tree.find(target);
    // Only an explicit "F" protects the target; without the header it is replaced.
    if (existing && ctx.request.header("Overwrite").trimmed().toUpper() == "F")
        return errorResponse(412, "PreconditionFailed", QStringLiteral("The destination exists"));
    const bool isMove = ctx.request.verb == "MOVE";
    // A copy leaves its source as it was, so the source's lock counts only for a move. The lock of
    // a target that is to be replaced counts for both.
    if ((isMove && !lockAllows(ctx, *source)) || (existing && !lockAllows(ctx, *existing)))
        return errorResponse(423, "FileLocked", QStringLiteral("The file is locked"));
    if ((isMove && !e2eeLockAllows(ctx, tree, path)) || !e2eeLockAllows(ctx, tree, target))
        return e2eeLocked();
    const int status = existing ? 204 : 201;
    if (isMove ? !tree.rename(path, target) : !tree.copy(path, target))
        return errorResponse(500, "InternalError", QStringLiteral("Could not move"));
    // Looked up anew under the target's path and not through the pointers taken before the tree
    // changed.
    const RemoteItem &moved = *tree.find(target);
    ServerResponse r;
    r.status = status;
    r.headers = {{"QM-FileId", moved.ocId()}, {"ETag", quoted(moved.etag)}, {"QM-ETag", quoted(moved.etag)}};
    return r;
}

// Joins the chunks of an upload folder into one file and writes it like a plain PUT, with the
// conditions and the checksum taken from the headers of the MOVE.
ServerResponse ProtocolHandler::assembleChunks(Context &ctx, RemoteTree &uploadsTree, const QString &folder,
                                               const QString &destination)
{
    const RemoteItem *folderItem = uploadsTree.find(folder);
    if (folder.isEmpty() || !folderItem || !folderItem->isDirectory)
        return errorResponse(404, "NotFound", QStringLiteral("No such upload"));

    // Pairs of number and name, so the sort goes by number: chunk "9" comes before "10", which as
    // text would come first. The name is kept to find the item again, since "00001" and "1" are
    // the same number. Names that are not numbers are left out.
    QList<QPair<qint64, QString>> chunks;
    for (const QString &name : uploadsTree.children(folder)) {
        bool numeric = false;
        const qint64 number = name.toLongLong(&numeric);
        if (numeric)
            chunks.append({number, name});
    }
    std::sort(chunks.begin(), chunks.end());
    qint64 total = 0;
    for (const auto &chunk : chunks)
        total += uploadsTree.find(folder + QLatin1Char('/') + chunk.second)->size();
    const QByteArray expected = ctx.request.header("QM-Total-Length");
    // Finds a missing or short chunk: 5, 5 and 3 bytes make 13, so an announced 14 is refused. The
    // chunks remain for another attempt.
    if (!expected.isEmpty() && expected.toLongLong() != total)
        return errorResponse(
                400, "BadRequest",
                QStringLiteral("Chunks add up to %1 bytes, expected %2").arg(total).arg(QString::fromLatin1(expected)));
    QByteArray content;
    content.reserve(total);
    for (const auto &chunk : chunks)
        content += uploadsTree.find(folder + QLatin1Char('/') + chunk.second)->content;

    WriteRequest write;
    write.path = destination;
    write.content = content;
    // The array shares its bytes with write.content; after this only the write holds them.
    content.clear();
    write.mtime = parseMtime(ctx.request.header("X-QM-Mtime"));
    write.checksum = ctx.request.header("QM-Checksum").trimmed();
    // "If: <path> ([etag])" carries the precondition the plain PUT puts into If-Match.
    static const QRegularExpression etagCondition(QStringLiteral("\\(\\[([^\\]]*)\\]\\)"));
    // The etag stands in round and square brackets after the target's address, and etagList()
    // takes off its quotes. When the header has one, If-Match is not looked at.
    const auto m = etagCondition.match(QString::fromUtf8(ctx.request.header("If")));
    if (m.hasMatch())
        write.ifMatch = etagList(m.captured(1).toUtf8());
    else
        write.ifMatch = etagList(ctx.request.header("If-Match"));
    ServerResponse r = writeFile(ctx, write);
    // Only a successful write clears the upload; after 412 or 507, for example, the client can
    // repeat the MOVE without sending the chunks again.
    if (r.status < 300)
        uploadsTree.remove(folder);
    return r;
}

// Takes or releases a lock. The status starts out as success, and the branches only change it when
// they refuse. Whatever the outcome, the body shows the state of the lock afterwards, so a refused
// client learns who holds it.
ServerResponse ProtocolHandler::lock(Context &ctx, RemoteTree &tree, const QString &path, bool lock)
{
    RemoteItem *item = tree.find(path);
    if (!item)
        return errorResponse(404, "NotFound", QStringLiteral("File not found: ") + path);
    ServerResponse r;
    RemoteLock &current = item->lock;
    // An app's lock does not count as the user's own, even under the same name, so it can be
    // neither confirmed nor released here.
    const bool mine = current.locked && current.owner == ctx.user && current.ownerType != RemoteLock::AppLock;
    if (lock) {
        // Without the lock-type feature every lock is the user's; app locks are taken by apps
        // on the server, never over WebDAV.
        const QJsonValue typeFeature = _model.capability(QStringLiteral("files/api-feature-lock-type"));
        // The feature may be given as a version in a string, where "1.0" and above switch it on,
        // or as a plain boolean. Without the feature the type header is ignored and not refused.
        const bool typed = typeFeature.isString() ? typeFeature.toString().toDouble() >= 1.0 : typeFeature.toBool();
        const QByteArray requestedType = ctx.request.header("X-User-Lock-Type").trimmed();
        int ownerType = RemoteLock::UserLock;
        if (typed && !requestedType.isEmpty()) {
            if (requestedType != "0" && requestedType != "2")
                return errorResponse(400, "BadRequest", QStringLiteral("Unknown lock type"));
            ownerType = requestedType.toInt();
        }
        const QList<QByteArray> ifMatch = etagList(ctx.request.header("If-Match"));
        if (!ifMatch.isEmpty() && !ifMatch.contains(item->etag) && !ifMatch.contains("*")) {
            r.status = 412;
        } else if (current.locked && !mine) {
            r.status = 423;
        } else if (!current.locked) {
            current.locked = true;
            current.ownerType = ownerType;
            current.owner = ctx.user;
            current.ownerDisplayName = _model.user(ctx.user)->displayName;
            current.editor.clear();
            current.time = QDateTime::currentSecsSinceEpoch();
            current.timeout = _model.lockTimeout;
            current.token = QString::number(QRandomGenerator::global()->generate64(), 16);
        }
        // A client that sends X-User-Lock reads the lock from the body; others get the token in
        // the header, as WebDAV has it.
        if (r.status == 200 && ctx.request.header("X-User-Lock").isEmpty())
            r.headers.append({"Lock-Token", QByteArray("<opaquelocktoken:" + current.token.toUtf8() + '>')});
    } else {
        // Releasing what is not locked is an error of its own. Someone other than the owner can
        // still release a token lock by sending its token, which is what lockAllows() checks.
        if (!current.locked)
            r.status = 412;
        else if (!mine && !lockAllows(ctx, *item))
            r.status = 423;
        else
            current = RemoteLock();
    }
    r.setBody(lockPropertiesBody(*item), xmlContentType);
    return r;
}

// Computes the checksum of the stored content on request and keeps it: asked for "MD5", the item
// gets "MD5:" and the value, which later downloads and listings show. A folder is answered like a
// missing file.
ServerResponse ProtocolHandler::recalculateChecksum(Context &ctx, RemoteTree &tree, const QString &path)
{
    RemoteItem *item = tree.find(path);
    if (!item || item->isDirectory)
        return errorResponse(404, "NotFound", QStringLiteral("File not found: ") + path);
    const QByteArray type = ctx.request.header("X-Recalculate-Hash").trimmed();
    const QByteArray value = RemoteTree::checksumOf(item->content, type);
    if (value.isEmpty())
        return errorResponse(400, "BadRequest", QStringLiteral("Unknown checksum type"));
    item->checksum = type + ':' + value;
    ServerResponse r;
    r.headers.append({"QM-Checksum", item->checksum});
    return r;
}

// Takes many small files in one multipart body. A part that cannot be stored gets an error under
// its path in the JSON answer, which itself is still a success, and the parts after it are handled
// as usual; only a body whose structure is broken ends the request.
ServerResponse ProtocolHandler::bulkUpload(Context &ctx)
{
    const ServerRequest &req = ctx.request;
    static const QRegularExpression boundaryParameter(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const auto m = boundaryParameter.match(QString::fromLatin1(req.header("Content-Type")));
    if (!m.hasMatch())
        return errorResponse(400, "BadRequest", QStringLiteral("No multipart boundary"));
    const QByteArray delimiter = "--" + m.captured(1).toLatin1();
    const QByteArray &body = req.body;

    QJsonObject result;
    // Kept with each part in the model's record, so a test can tell which parts came in the same
    // request.
    const int requestNumber = ++_model.bulkRequests;
    qsizetype at = body.indexOf(delimiter);
    // At the start of each round the position is that of a delimiter. Two dashes right after it
    // mark the end of the body.
    while (at >= 0) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--")
            break;
        if (body.mid(at, 2) == "\r\n")
            at += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", at);
        if (headerEnd < 0)
            return errorResponse(400, "BadRequest", QStringLiteral("Broken part"));
        HeaderList headers;
        // The lines end in "\r\n"; splitting at "\n" leaves the "\r", which trimmed() removes from
        // the value.
        for (const QByteArray &line : body.mid(at, headerEnd - at).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qsizetype contentStart = headerEnd + 4;
        // The line break before a delimiter belongs to the delimiter and not to the content. The
        // search starts at the content's first byte, so an empty part is found with size 0.
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), contentStart);
        if (next < 0)
            return errorResponse(400, "BadRequest", QStringLiteral("Unterminated part"));
        const QByteArray content = body.mid(contentStart, next - contentStart);
        // Skips that line break, which puts the position on the next delimiter as the loop
        // expects.
        at = next + 2;
        // Recorded before the part is checked, so refused parts are in it too.
        _model.bulkParts.append({requestNumber, headers, content.size()});

        // Percent-encoded, as every path in a header.
        const QString filePath
                = QString::fromUtf8(QByteArray::fromPercentEncoding(headerValue(headers, "X-File-Path")));
        QJsonObject answer;
        QString error;
        const QByteArray length = headerValue(headers, "Content-Length");
        const QByteArray md5 = headerValue(headers, "X-File-MD5");
        if (filePath.isEmpty())
            error = QStringLiteral("No X-File-Path");
        else if (!length.isEmpty() && length.toLongLong() != content.size())
            error = QStringLiteral("Content-Length does not match the part");
        else if (!md5.isEmpty() && _model.verifyChecksums
                 && RemoteTree::checksumOf(content, "MD5").compare(md5, Qt::CaseInsensitive) != 0)
            error = QStringLiteral("X-File-MD5 does not match the content");
        if (error.isEmpty()) {
            WriteRequest write;
            write.path = RemoteTree::normalize(filePath);
            write.content = content;
            write.mtime = parseMtime(headerValue(headers, "X-File-Mtime"));
            write.ifMatch = etagList(headerValue(headers, "If-Match"));
            write.checksum = headerValue(headers, "QM-Checksum").trimmed();
            // The answer needs each file's etag and id now, so the asynchronous mode is off for
            // this call. Otherwise writeFile() would answer 202 and leave a job that the client is
            // not told about.
            const bool async = std::exchange(_model.asyncUploads, false);
            const ServerResponse written = writeFile(ctx, write);
            _model.asyncUploads = async;
            if (written.status < 300) {
                // writeFile() returns only a response, so the item is fetched again for its etag,
                // id and permissions, from the owner's tree if the path is in a share.
                const RemoteItem *item = _model.filesAt(ctx.user, write.path).find(write.path);
                answer = QJsonObject{{"error", false},
                                     {"etag", QString::fromUtf8(item->etag)},
                                     {"QM-ETag", QString::fromUtf8(item->etag)},
                                     {"QM-FileID", QString::fromUtf8(item->ocId())},
                                     {"fileid", QString::fromUtf8(item->ocId())},
                                     {"permissions", item->permissions},
                                     {"X-QM-MTime", "accepted"}};
            } else {
                error = QString::number(written.status) + QLatin1Char(' ')
                        + QString::fromLatin1(ServerResponse::reasonPhrase(written.status));
            }
        }
        if (!error.isEmpty())
            answer = QJsonObject{{"error", true}, {"message", error}};
        // The key is the path as the client sent it, before normalizing, so the client finds its
        // own spelling. Parts with equal paths share one key, and the last answer stays.
        result.insert(filePath, answer);
    }
    return jsonResponse(QJsonDocument(result));
}

// Reports on an upload that was answered with 202. The HTTP status is 200 even when the job
// failed; the JSON says how it ended.
ServerResponse ProtocolHandler::pollJob(Context &ctx, const QString &jobId)
{
    auto it = _model.uploadJobs.find(jobId);
    if (it == _model.uploadJobs.end())
        return errorResponse(404, "NotFound", QStringLiteral("No such job"));
    if (ctx.authenticated && it->user != ctx.user)
        return errorResponse(403, "Forbidden", QStringLiteral("Not your job"));
    // With 2 pending polls the first two requests are told "started" and the third gets the
    // outcome.
    if (it->pendingPolls > 0) {
        --it->pendingPolls;
        return jsonResponse(QJsonDocument(QJsonObject{{"status", "started"}}));
    }
    QJsonObject answer;
    // Looked up now and not when the upload was made, so the answer has the current etag, and a
    // file deleted or moved away meanwhile is reported as gone.
    const RemoteItem *item = _model.filesAt(it->user, it->path).find(it->path);
    if (!it->errorMessage.isEmpty() || !item) {
        answer = QJsonObject{
                {"status", "error"},
                {"errorCode", it->errorCode ? it->errorCode : 500},
                {"errorMessage", it->errorMessage.isEmpty() ? QStringLiteral("File gone") : it->errorMessage}};
    } else {
        answer = QJsonObject{{"status", "finished"},
                             {"fileId", QString::fromUtf8(item->ocId())},
                             {"ETag", QString::fromUtf8(quoted(item->etag))},
                             {"errorCode", 0}};
    }
    // The outcome is given once; asking again gets 404. The answer is complete by now, as the
    // iterator is not valid after this.
    _model.uploadJobs.erase(it);
    return jsonResponse(QJsonDocument(answer));
}

} // namespace HKV::TestServer
