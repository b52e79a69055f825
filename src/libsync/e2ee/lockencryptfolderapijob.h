#pragma once

#include "abstractnetworkjob.h"

#include <QPointer>

namespace HKV {

class SyncJournalDb;

// Locks an encrypted folder for a metadata change. A lock this client left open on the folder
// (its token kept in the journal) is first lifted with rollback; the new token is kept in the
// journal, encrypted with the account's own key, until the unlock.
class PARVELLSYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, SyncJournalDb *journal,
                                     QObject *parent = nullptr);

    // The folder's metadata counter (second interface generation); 0 sends none.
    void setCounter(quint64 counter) { _counter = counter; }

    // Lifting a left-over lock is tried this many times before the lock fails.
    static constexpr int maxLiftAttempts() { return 3; }

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId, const QByteArray &token);
    // httpErrorCode is 0 when no HTTP reply came, when no request could be made, or when the
    // lock that was taken could not be kept (it is released again).
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    void liftStoredLock(const QByteArray &encryptedToken);
    void onStoredLockLifted(int status, const QString &errorMessage);
    void failWithoutRequest(int status, const QString &message);
    void releaseUnstoredLock(const QByteArray &token);

    QByteArray _fileId;
    QPointer<SyncJournalDb> _journal;
    quint64 _counter = 0;
    int _liftAttempts = 0;
    // The answer to the last lift, for the error when lifting gives up.
    int _liftStatus = 0;
    QString _liftError;
};

} // namespace HKV
