#include "lockencryptfolderapijob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "e2eeocsrequest.h"
#include "encryptionhelper.h"
#include "serverxml.h"
#include "syncjournaldb.h"
#include "unlockencryptfolderapijob.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace HKV {

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                 SyncJournalDb *journal, QObject *parent)
    : AbstractNetworkJob(account, e2eeJobPath(account, QStringLiteral("lock/"), fileId), parent)
    , _fileId(fileId)
    , _journal(journal)
{
    setMaxReplySize(ServerXml::maxSize);
}

void LockEncryptFolderApiJob::start()
{
    if (!isSafeE2eeFileId(_fileId)) {
        qCWarning(lcCseJob) << "lock folder finished with code" << 0 << unsafeFileIdMessage() << " for:" << loggedPath()
                            << " for fileId: " << _fileId;
        failWithoutRequest(0, unsafeFileIdMessage());
        return;
    }
    const QByteArray storedToken = _journal ? _journal->e2EeLockedFolder(_fileId) : QByteArray();
    if (!storedToken.isEmpty()) {
        qCDebug(lcCseJob) << "lock folder started for:" << loggedPath() << " for fileId: " << _fileId
                          << " but we need to first lift the previous lock";
        liftStoredLock(storedToken);
        return;
    }
    qCDebug(lcCseJob) << "lock folder started for:" << loggedPath() << " for fileId: " << _fileId;
    QNetworkRequest req = e2eeOcsRequest();
    if (usesE2eeApiV2(account()) && _counter != 0)
        req.setRawHeader("X-BW-E2EE-COUNTER", QByteArray::number(_counter));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    sendRequest("POST", e2eeRequestUrl(account(), path(), query), req);
    AbstractNetworkJob::start();
}

void LockEncryptFolderApiJob::liftStoredLock(const QByteArray &encryptedToken)
{
    if (_liftAttempts >= maxLiftAttempts()) {
        // Locking again over a lock that is still ours would only be refused.
        qCWarning(lcCseJob) << "lock folder finished with code" << _liftStatus << _liftError << " for:" << loggedPath()
                            << " for fileId: " << _fileId << "after" << _liftAttempts
                            << "failed attempts to lift the previous lock";
        failWithoutRequest(_liftStatus, _liftError);
        return;
    }
    ++_liftAttempts;
    auto *e2e = account()->e2e();
    const auto token = e2e ? EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(),
                                                                       e2e->paddingMode(), *e2e, encryptedToken)
                           : std::nullopt;
    if (!token) {
        qCWarning(lcCseJob) << "decrypt failed";
        failWithoutRequest(0, tr("The folder's previous lock cannot be lifted: its token cannot be decrypted."));
        return;
    }
    auto *unlock = new UnlockEncryptFolderApiJob(account(), _fileId, QByteArray::fromBase64(*token), _journal, this);
    unlock->setShouldRollbackMetadataChanges(true);
    connect(unlock, &UnlockEncryptFolderApiJob::done, this, [this, unlock] {
        const int status = e2eeReplyStatus(unlock->reply());
        onStoredLockLifted(status, status == 200 ? QString() : loggedErrorString(*unlock));
    });
    unlock->start();
}

void LockEncryptFolderApiJob::onStoredLockLifted(int status, const QString &errorMessage)
{
    _liftStatus = status;
    _liftError = errorMessage;
    start();
}

void LockEncryptFolderApiJob::failWithoutRequest(int status, const QString &message)
{
    Q_EMIT error(_fileId, status, message);
    deleteLater();
}

void LockEncryptFolderApiJob::releaseUnstoredLock(const QByteArray &token)
{
    // Nothing changed under the lock yet; without a journal row it must not outlive this job.
    // The release outlives this job, though, and ends with its answer or with the account.
    auto *unlock = new UnlockEncryptFolderApiJob(account(), _fileId, token, nullptr, account().data());
    unlock->start();
}

bool LockEncryptFolderApiJob::finished()
{
    const int status = e2eeReplyStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "lock folder finished with code" << status << loggedErrorString(*this)
                            << " for:" << loggedPath() << " for fileId: " << _fileId;
        Q_EMIT error(_fileId, status, loggedErrorString(*this));
        return true;
    }
    const QJsonObject object = QJsonDocument::fromJson(reply()->readAll()).object();
    const QByteArray token = object.value(QLatin1String("ocs"))
                                     .toObject()
                                     .value(QLatin1String("data"))
                                     .toObject()
                                     .value(QLatin1String("e2e-token"))
                                     .toString()
                                     .toUtf8();
    auto *e2e = account()->e2e();
    if (_journal && e2e && !e2e->getPublicKey().isNull()) {
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(),
                                                                         e2e->paddingMode(), *e2e, token);
        if (!encrypted) {
            // A lock whose token the journal cannot keep would outlive a crash unseen.
            qCWarning(lcCseJob) << "could not encrypt the lock token for the journal of" << _fileId
                                << ", releasing the lock";
            releaseUnstoredLock(token);
            Q_EMIT error(_fileId, 0, tr("The folder's lock could not be recorded."));
            return true;
        }
        _journal->setE2EeLockedFolder(_fileId, *encrypted);
    }
    Q_EMIT success(_fileId, token);
    return true;
}

} // namespace HKV
