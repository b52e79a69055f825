#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitemenums.h"
#include "syncjournalfilerecord.h"

class QXmlStreamReader;

namespace HKV {

class SyncJournalDb;

// Locks or unlocks one file with the server's LOCK and UNLOCK, writes the lock the server
// answers into the file's journal record and makes the local copy read-only when someone or
// something else now holds the lock. It never makes a file writable again.
//
// finishedWithoutError() means the server's lock state matches the request and the journal
// record was refreshed; an answer that could not be recorded is an error. Only a granted LOCK,
// whose precondition was the file's known ETag, updates the record's ETag.
class PARVELLSYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: the file below the DAV root; it begins with remoteSyncPathWithTrailingSlash.
    LockFileJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
                const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath,
                const QString &existingEtag, SyncFileItemEnums::LockStatus requestedLockState,
                SyncFileItemEnums::LockOwnerType requestedLockOwnerType, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void finishedWithoutError();
    // errorString is empty for 423; lockOwnerName is only known for 423.
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);

private:
    bool finished() override;

    // Decodes the lock of the reply and stores it; the record is invalid when nothing was stored.
    SyncJournalFileRecord handleReply();
    void decodeStartElement(QStringView name, QXmlStreamReader &reader);
    void setFileRecordLocked(SyncJournalFileRecord &record) const;
    void resetState();
    bool decodedLockIsComplete() const;
    // A success status whose lock element holds the requested state.
    bool answerShowsRequestedState() const;
    // The file's path relative to the sync folder, as the journal knows it.
    QString relativePath() const;
    // The success signal when the answer was recorded, else the error of recording it.
    void reportRecorded(int httpStatus);

    SyncJournalDb *_journal;
    SyncFileItemEnums::LockStatus _requestedLockState;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType;

    SyncFileItemEnums::LockStatus _lockStatus = SyncFileItemEnums::UnlockedItem;
    // Whether the reply's lock element named a state.
    bool _lockStatusKnown = false;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::UserLock;
    // A lock state or owner type outside its enumeration: the lock cannot be described.
    bool _unknownValueSeen = false;
    QString _userDisplayName;
    QString _editorName;
    QString _userId;
    QByteArray _etag;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _existingEtag;

    // Why the last answer left the journal untouched; empty once it was recorded.
    QString _recordError;
};

} // namespace HKV
