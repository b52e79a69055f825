/*
 * Sends the DELETE request that lifts a folder's lock and brings the journal in line with the
 * answer. start() either refuses the file id at once or sends the request, and finished() handles
 * the reply. Both paths emit done() once, then success() or error(), so a caller that counts
 * done() signals can wait for several jobs.
 */
#include "unlockencryptfolderapijob.h"

#include "e2eeocsrequest.h"
#include "serverxml.h"
#include "syncjournaldb.h"

namespace HKV {

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                     const QByteArray &token, SyncJournalDb *journal, QObject *parent)
    : AbstractNetworkJob(account, e2eeJobPath(account, QStringLiteral("lock/"), fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journal(journal)
{
    setRedactedSecret(QString::fromUtf8(_token));
    setMaxReplySize(ServerXml::maxSize);
}

void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

void UnlockEncryptFolderApiJob::start()
{
    if (!isSafeE2eeFileId(_fileId)) {
        qCWarning(lcCseJob) << "error unlocking file" << loggedPath() << unsafeFileIdMessage() << 0;
        // No request was made, so the journal keeps the token.
        Q_EMIT done();
        Q_EMIT error(_fileId, 0, unsafeFileIdMessage());
        // The base class was not started, so finished() will not run for this job and it has to
        // remove itself.
        deleteLater();
        return;
    }
    QNetworkRequest req = e2eeOcsRequest();
    req.setRawHeader("e2e-token", _token);
    QUrlQuery query;
    if (_shouldRollbackMetadataChanges)
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
    qCDebug(lcCseJob) << "unlock folder started for:" << loggedPath() << " for fileId: " << _fileId;
    sendRequest("DELETE", e2eeRequestUrl(account(), path(), query), req);
    AbstractNetworkJob::start();
}

bool UnlockEncryptFolderApiJob::finished()
{
    const int status = e2eeReplyStatus(reply());
    qCDebug(lcCseJob) << "unlock folder finished with code" << status << " for:" << loggedPath()
                      << " for fileId: " << _fileId;
    // The journal may be gone by the time the reply comes, which empties the QPointer. Whether the
    // token goes is judged apart from the test for 200 below.
    if (_journal && unlockAnswerReleasesLock(status))
        _journal->deleteE2EeLockedFolder(_fileId);
    Q_EMIT done();
    if (status != 200) {
        qCWarning(lcCseJob) << "error unlocking file" << loggedPath() << loggedErrorString(*this) << status
                            << "Full Error Log" << loggedBody(*this, reply()->readAll());
        Q_EMIT error(_fileId, status, loggedErrorString(*this));
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

} // namespace HKV
