/*
 * Serves the OCS calls that store an encrypted folder's metadata document, take and end its lock,
 * and set its encryption flag. A request is resolved from its route and file id to an item in the
 * user's own tree or a sharing owner's, bundled into a Call and passed to one of three handlers,
 * which work on the item's e2ee state. A metadata write needs a lock taken first; ending that lock
 * either commits its counter or rolls back what was written under its token. Locks that have grown
 * too old end through the same rollback.
 */
#include "e2eefolderendpoints.h"

#include "e2eekeyendpoints.h"
#include "ocsresponse.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>

namespace HKV::TestServer {

namespace {

constexpr char tokenHeader[] = "e2e-token";
constexpr char signatureHeader[] = "X-BW-E2EE-SIGNATURE";
constexpr char counterHeader[] = "X-BW-E2EE-COUNTER";

// One resolved request as the handlers see it. Request, tree and item are held by reference, so a
// Call must not outlive the function that built it, and changes to the folder reach the tree
// directly.
struct Call
{
    const ServerRequest &request;
    RemoteTree &tree;
    QString path; // of the folder
    RemoteItem &folder;
    bool ocsV1 = false;
    bool v2 = false;
    qint64 now = 0; // by the server's clock

    ServerResponse answer(int status, const QJsonValue &data = QJsonArray(), const QString &message = {}) const
    {
        return e2eeAnswer(ocsV1, status, data, message, wantsOcsJson(request));
    }
    QByteArray headerToken() const { return request.header(tokenHeader).trimmed(); }
    QByteArray queryToken() const
    {
        return QUrlQuery(request.url).queryItemValue(QLatin1String(tokenHeader), QUrl::FullyDecoded).toUtf8();
    }
    // Only Held counts. A folder with no lock at all gives false too, so a metadata write without
    // a prior lock is answered with 423.
    bool holdsLock(const QByteArray &token) const { return e2eeLockCheck(tree, path, token) == E2eeLockCheck::Held; }
    ServerResponse lockRefused() const
    {
        return answer(423, QJsonArray(), QStringLiteral("The folder is locked; this request holds no lock on it"));
    }
};

// Joins two random 64-bit numbers in hex. Each is padded to 16 digits (0xabc becomes
// "0000000000000abc"), so a token has 32 characters whatever the numbers are.
QByteArray newToken()
{
    QByteArray token;
    for (int i = 0; i < 2; ++i)
        token += QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    return token;
}

ServerResponse metadata(const Call &call)
{
    RemoteE2eeState &state = call.folder.e2ee;
    const QByteArray &verb = call.request.verb;
    if (verb == "GET") {
        if (state.metadata.isEmpty())
            return call.answer(404, QJsonArray(), QStringLiteral("No metadata for this folder"));
        ServerResponse r
                = call.answer(200, QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(state.metadata)}});
        // A v1 reader gets the document without its signature, even when a v2 write stored one.
        if (call.v2 && !state.signature.isEmpty())
            r.headers.append({signatureHeader, state.signature});
        return r;
    }
    if (verb == "DELETE") {
        if (!call.holdsLock(call.headerToken()))
            return call.lockRefused();
        if (state.metadata.isEmpty())
            return call.answer(404, QJsonArray(), QStringLiteral("No metadata for this folder"));
        // A document stored afterwards counts from the start again.
        call.tree.recordDocumentBeforeLockedWrite(call.headerToken(), call.path);
        state.metadata.clear();
        state.signature.clear();
        state.counter = 0;
        // The running lock's counter goes too: the unlock commits the larger of both, so a lock
        // taken with 7 would otherwise bring 7 back after the reset.
        state.lockCounter = 0;
        return call.answer(200);
    }
    if (verb != "POST" && verb != "PUT")
        return call.answer(405, QJsonArray(), QStringLiteral("Method not allowed"));
    const std::optional<QByteArray> document = formField(call.request.body, "metaData");
    if (!document || document->isEmpty())
        return call.answer(400, QJsonArray(), QStringLiteral("No metaData in the request"));
    // The interface versions carry the token in different places, and a token in the other place
    // is ignored.
    const QByteArray token = call.v2 ? call.headerToken() : call.queryToken();
    if (!call.holdsLock(token))
        return call.lockRefused();
    if (verb == "POST" && !state.metadata.isEmpty())
        return call.answer(409, QJsonArray(), QStringLiteral("Metadata is stored already"));
    if (verb == "PUT" && state.metadata.isEmpty())
        return call.answer(404, QJsonArray(), QStringLiteral("No metadata to update"));
    // Has to run while the state still holds the old document, which a later rollback puts back.
    call.tree.recordDocumentBeforeLockedWrite(token, call.path);
    state.metadata = *document;
    // A v1 write empties the signature, as the stored one belonged to the document just replaced.
    state.signature = call.v2 ? call.request.header(signatureHeader).trimmed() : QByteArray();
    return call.answer(200, QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(state.metadata)}});
}

ServerResponse lock(const Call &call)
{
    RemoteE2eeState &state = call.folder.e2ee;
    if (call.request.verb == "POST") {
        if (state.isLocked())
            return call.answer(423, QJsonArray(), QStringLiteral("The folder is locked"));
        // Stays 0 for v1 and for a v2 request without the header; such a lock leaves the stored
        // counter as it is when it ends.
        quint64 counter = 0;
        if (call.v2 && hasHeader(call.request.headers, counterHeader)) {
            bool ok = false;
            counter = call.request.header(counterHeader).trimmed().toULongLong(&ok);
            if (!ok)
                return call.answer(400, QJsonArray(), QStringLiteral("The counter is no number"));
            // Equal is refused as well: with 5 stored, 5 answers 409 and 6 is accepted. The stored
            // counter itself moves only when the lock is committed.
            if (counter <= state.counter)
                return call.answer(409, QJsonArray(), QStringLiteral("The counter does not exceed the stored one"));
        }
        state.lockToken = newToken();
        state.lockCounter = counter;
        state.lockedAt = call.now;
        // The copies a rollback returns to, taken before the new token can be used for any write.
        state.metadataBeforeLock = state.metadata;
        state.signatureBeforeLock = state.signature;
        return call.answer(200, QJsonObject{{QStringLiteral("e2e-token"), QString::fromLatin1(state.lockToken)}});
    }
    if (call.request.verb != "DELETE")
        return call.answer(405, QJsonArray(), QStringLiteral("Method not allowed"));
    if (!state.isLocked())
        return call.answer(404, QJsonArray(), QStringLiteral("The folder is not locked"));
    if (call.headerToken() != state.lockToken)
        return call.lockRefused();
    // Just the exact value "true" rolls back; an absent item or any other value commits.
    if (QUrlQuery(call.request.url).queryItemValue(QStringLiteral("abort")) == QLatin1String("true")) {
        e2eeRollBackLock(call.tree, call.path, call.folder);
    } else {
        // Keeps the counter from falling: a lock without one carries 0, and max(5, 0) leaves 5.
        state.counter = std::max(state.counter, state.lockCounter);
        call.tree.forgetLockedDocuments(state.lockToken);
        state.dropLock();
    }
    return call.answer(200);
}

ServerResponse flag(const Call &call)
{
    const QByteArray &verb = call.request.verb;
    if (verb != "PUT" && verb != "DELETE")
        return call.answer(405, QJsonArray(), QStringLiteral("Method not allowed"));
    if (!call.folder.isDirectory || call.path.isEmpty())
        return call.answer(403, QJsonArray(), QStringLiteral("Only a folder below the root can be encrypted"));
    // Looser than a metadata write: an unlocked folder passes without a token, and only a lock
    // held by someone else, here or further up, stops the change.
    if (e2eeLockCheck(call.tree, call.path, call.headerToken()) == E2eeLockCheck::Refused)
        return call.lockRefused();
    if (verb == "PUT") {
        if (call.folder.encrypted)
            return call.answer(200);
        // What is in the folder already would stay readable.
        if (!call.tree.children(call.path).isEmpty())
            return call.answer(403, QJsonArray(), QStringLiteral("The folder is not empty"));
        call.folder.encrypted = true;
    } else {
        call.folder.encrypted = false;
        // Needs the token, so it must come before the state holding it is replaced.
        call.tree.forgetLockedDocuments(call.folder.e2ee.lockToken);
        call.folder.e2ee = RemoteE2eeState();
    }
    call.tree.touch(call.path);
    return call.answer(200);
}

} // namespace

// Used by an aborting unlock and by expiry. The other documents written under the lock are found
// by its token, so they are put back before the lock is dropped.
void e2eeRollBackLock(RemoteTree &tree, const QString &path, RemoteItem &folder)
{
    tree.rollBackLockedDocuments(folder.e2ee.lockToken);
    RemoteE2eeState &state = folder.e2ee;
    state.metadata = state.metadataBeforeLock;
    state.signature = state.signatureBeforeLock;
    state.dropLock();
    // Whoever listed the folder under the lock read another document.
    tree.touch(path);
}

int e2eeExpireLocks(RemoteTree &tree, qint64 takenBefore)
{
    int expired = 0;
    for (const QString &path : tree.allPaths()) {
        RemoteItem *item = tree.find(path);
        // The limit is exclusive: with takenBefore 100, a lock taken at 99 ends and one taken at
        // 100 stays.
        if (!item || !item->e2ee.isLocked() || item->e2ee.lockedAt >= takenBefore)
            continue;
        e2eeRollBackLock(tree, path, *item);
        ++expired;
    }
    return expired;
}

// Walks from the item up to the root, so "a/b/c" checks "a/b/c", "a/b", "a" and "". A matching
// token anywhere on the way gives Held at once, even past a foreign lock nearer the item; Refused
// is only known after the root was looked at.
E2eeLockCheck e2eeLockCheck(const RemoteTree &tree, const QString &path, const QByteArray &token)
{
    bool locked = false;
    for (QString p = RemoteTree::normalize(path);; p = RemoteTree::parentOf(p)) {
        if (const RemoteItem *item = tree.find(p); item && item->e2ee.isLocked()) {
            // An empty token never matches, so a request without one cannot pass as the holder.
            if (!token.isEmpty() && token == item->e2ee.lockToken)
                return E2eeLockCheck::Held;
            locked = true;
        }
        if (p.isEmpty())
            break;
    }
    return locked ? E2eeLockCheck::Refused : E2eeLockCheck::Unlocked;
}

std::optional<ServerResponse> e2eeFolderEndpoint(ServerModel &model, ServerModel::User &user,
                                                 const ServerRequest &request, const QString &ocsPath, bool v1)
{
    const std::optional<E2eeRoute> route = e2eeRoute(model, ocsPath);
    if (!route)
        return std::nullopt;
    // Splits "lock/0042" into kind "lock" and id "0042", which is read as 42. Without a slash
    // left() returns the whole text, hence the separate test for a negative position.
    const qsizetype slash = route->endpoint.indexOf(QLatin1Char('/'));
    const QString kind = route->endpoint.left(slash);
    if (slash < 0
        || (kind != QLatin1String("meta-data") && kind != QLatin1String("lock") && kind != QLatin1String("encrypted")))
        return std::nullopt;
    const QString id = route->endpoint.mid(slash + 1);
    // Checked by hand because toLongLong() would also take a sign, as in "+42". An id that is no
    // plain number still belongs to this endpoint and ends in the 404 below.
    const bool numeric
            = !id.isEmpty() && std::all_of(id.cbegin(), id.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    RemoteTree *tree = &user.files;
    std::optional<QString> path = numeric ? tree->pathOfFileId(id.toLongLong()) : std::nullopt;
    // A folder shared with the user is found in its owner's tree.
    for (const ServerModel::ShareMount &mount : model.mountsBelow(user.id, QString())) {
        if (path || !numeric)
            break;
        RemoteTree &owners = model.files(mount.owner);
        const std::optional<QString> shared = owners.pathOfFileId(id.toLongLong());
        // An owner's item counts only at or below the shared path. The added slash keeps a share
        // of "Docs" from opening "Docs2/x".
        if (shared && (*shared == mount.path || shared->startsWith(mount.path + QLatin1Char('/')))) {
            tree = &owners;
            path = shared;
        }
    }
    RemoteItem *item = path ? tree->find(*path) : nullptr;
    const bool flagCall = kind == QLatin1String("encrypted");
    // The flag call goes on with any item found, since it is what makes a folder encrypted and has
    // its own 403 for files.
    if (!item || (!flagCall && !(item->isDirectory && item->encrypted)))
        return e2eeAnswer(v1, 404, QJsonArray(), QStringLiteral("No such encrypted folder"), wantsOcsJson(request));

    // For a shared folder the tree is the owner's, so owner and recipients meet the same lock and
    // document.
    const Call call{request, *tree, *path, *item, v1, route->v2, model.clockSecs()};
    if (flagCall)
        return flag(call);
    return kind == QLatin1String("lock") ? lock(call) : metadata(call);
}

} // namespace HKV::TestServer
