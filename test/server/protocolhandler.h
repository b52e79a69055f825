#pragma once

#include "serverexchange.h"

#include <QJsonValue>
#include <QString>

#include <memory>

namespace HKV::TestServer {

class FaultTable;
class RemoteTree;
class RequestLog;
class ServerModel;
struct RemoteItem;

// The server's protocol, once for both front ends: a request in, an answer out. Front ends
// only translate between their transport and these values, and report the end of each
// exchange through finished().
class ProtocolHandler
{
public:
    ProtocolHandler(ServerModel &model, RequestLog &log, FaultTable &faults);

    ServerResponse handle(const ServerRequest &request);
    // A piece of a request's body has arrived, the rest is still to come.
    void bodyPieceArrived(const ServerRequest &request);
    bool watchesBodyPieces();
    // The answer went out (or the exchange was broken off) with this status.
    void finished(int logId, int status);
    // Expires with the handler: a reply a test leaves behind may outlive its server.
    std::weak_ptr<void> lifetime() const { return _lifetime; }

    // The WebDAV root of a user's files, below the host: basePath + "/remote.php/dav/files/<user>".
    QString davRoot(const QString &user) const;

    // XML bodies are refused when too large or when they declare a DTD or entities, before
    // any parser sees them.
    static bool isSafeXml(const QByteArray &body, qint64 maxSize);

    // An OCS answer: the meta block with its status code around the data; v1 always HTTP 200.
    static ServerResponse ocsAnswer(bool v1, int httpStatus, int ocsStatus, const QJsonValue &data,
                                    const QString &message = {});

private:
    std::shared_ptr<int> _lifetime = std::make_shared<int>(0);
    struct Context;
    struct WriteRequest;

    ServerResponse dispatch(const ServerRequest &request);
    ServerResponse ocs(Context &ctx, const QString &rest, bool v1);
    ServerResponse dav(Context &ctx, RemoteTree &tree, const QString &rootPath, const QString &path, bool uploads);
    ServerResponse propfind(Context &ctx, RemoteTree &tree, const QString &rootPath, const QString &path);
    ServerResponse proppatch(Context &ctx, RemoteTree &tree, const QString &rootPath, const QString &path);
    ServerResponse get(Context &ctx, RemoteTree &tree, const QString &path);
    ServerResponse put(Context &ctx, RemoteTree &tree, const QString &path, bool uploads);
    ServerResponse mkcol(Context &ctx, RemoteTree &tree, const QString &path, bool uploads);
    ServerResponse remove(Context &ctx, RemoteTree &tree, const QString &path);
    ServerResponse moveOrCopy(Context &ctx, RemoteTree &tree, const QString &path, bool uploads);
    ServerResponse assembleChunks(Context &ctx, RemoteTree &uploadsTree, const QString &folder,
                                  const QString &destination);
    ServerResponse lock(Context &ctx, RemoteTree &tree, const QString &path, bool lock);
    ServerResponse recalculateChecksum(Context &ctx, RemoteTree &tree, const QString &path);
    ServerResponse bulkUpload(Context &ctx);
    ServerResponse pollJob(Context &ctx, const QString &jobId);

    // A file written by PUT, chunk assembly or bulk upload: preconditions, locks, quota,
    // checksum; on success the item is stored and its answer headers are filled.
    ServerResponse writeFile(Context &ctx, const WriteRequest &write);
    ServerResponse writtenAnswer(Context &ctx, int status, const RemoteItem &item, const QString &path);
    QString destinationPath(Context &ctx, QString *userTreePath) const;
    bool lockAllows(Context &ctx, const RemoteItem &item) const;
    // Writes at or below a folder under an end-to-end lock carry its token in "e2e-token".
    bool e2eeLockAllows(Context &ctx, RemoteTree &tree, const QString &path) const;

    ServerModel &_model;
    RequestLog &_log;
    FaultTable &_faults;
    int _jobCounter = 0;
};

} // namespace HKV::TestServer
