/*
 * Sends one DELETE for a folder's metadata, with the lock token in a header, and turns the reply's
 * status into success or error. start() checks the id before anything goes out; finished() judges
 * the reply.
 */
#include "deletemetadataapijob.h"

#include "e2eeocsrequest.h"
#include "serverxml.h"

namespace HKV {

DeleteMetadataApiJob::DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                                           QObject *parent)
    : AbstractNetworkJob(account, e2eeJobPath(account, QStringLiteral("meta-data/"), fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
    setRedactedSecret(QString::fromUtf8(_token));
    setMaxReplySize(ServerXml::maxSize);
}

void DeleteMetadataApiJob::start()
{
    // The constructor has already put the id into the path, so the check must come before
    // sendRequest(). After a refusal no reply will lead to finished(), so the job deletes itself
    // here.
    if (!isSafeE2eeFileId(_fileId)) {
        qCWarning(lcCseJob) << "error removing metadata for" << loggedPath() << unsafeFileIdMessage() << 0;
        Q_EMIT error(_fileId, 0);
        deleteLater();
        return;
    }
    QNetworkRequest req = e2eeOcsRequest();
    req.setRawHeader("e2e-token", _token);
    qCDebug(lcCseJob) << "Starting the request to remove the metadata.";
    sendRequest("DELETE", e2eeRequestUrl(account(), path()), req);
    AbstractNetworkJob::start();
}

bool DeleteMetadataApiJob::finished()
{
    // A 200 whose body broke off arrives here as 0 and counts as an error.
    const int status = e2eeReplyStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error removing metadata for" << loggedPath() << loggedErrorString(*this) << status
                            << "Full Error Log" << loggedBody(*this, reply()->readAll());
        Q_EMIT error(_fileId, status);
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

} // namespace HKV
