#pragma once

#include "abstractnetworkjob.h"

#include <QPointer>

namespace HKV {

class SyncJournalDb;

// Lifts this client's lock on an encrypted folder; with rollback the server discards the
// metadata change made under the lock. The journal's stored token of the folder is removed once
// the server has acted on the request.
class PARVELLSYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                                       SyncJournalDb *journal, QObject *parent = nullptr);

    bool shouldRollbackMetadataChanges() const { return _shouldRollbackMetadataChanges; }

public Q_SLOTS:
    void start() override;
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

Q_SIGNALS:
    void success(const QByteArray &fileId);
    // httpReturnCode is 0 when no HTTP reply came.
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);
    // Before success or error, once the journal is up to date.
    void done();

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journal;
    bool _shouldRollbackMetadataChanges = false;
};

} // namespace HKV
