#pragma once

#include "parvellsynclib.h"
#include "syncfwd.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class QNetworkReply;

namespace HKV {

class ConflictRecord;
class SyncJournalDb;

// The non-visual part of the case-clash rename dialog: checks that the user may rename the
// clashing server file and that the new name is free, renames it with MOVE, then drops the
// journal's case-clash record and the local conflict copy, unless the user wrote into that copy.
// The dialog shows errorString, enables its OK button from allowedToRename and closes on done().
class PARVELLSYNC_EXPORT CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // targetFilePath and conflictFilePath are absolute local paths; remotePath is the sync
    // folder's path on the server ("/" for the whole account, else ending with "/").
    CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath, const QString &remotePath,
                            const QString &localPath, AccountPtr account, SyncJournalDb *journal,
                            QObject *parent = nullptr);

    bool allowedToRename() const { return _allowedToRename; }
    QString errorString() const { return _errorString; }
    // After done(): the local conflict copy stayed, with its record, as the user may have
    // written into it; errorString tells where it is.
    bool conflictCopyKept() const { return _conflictCopyKept; }

    // Once a clash is solved: removes the case-clash copy at relativeCopyPath below localPath
    // (ending in "/") and its record, both only when the copy is as the client wrote it (or
    // gone). False when the copy stays, with its record, as it may hold the user's writing.
    static bool dropConflictCopy(SyncJournalDb *journal, const QString &localPath, const QString &relativeCopyPath);

public Q_SLOTS:
    void checkIfAllowedToRename();
    // newFilename: the new path below the sync folder.
    void solveConflict(const QString &newFilename);

Q_SIGNALS:
    void allowedToRenameChanged();
    void errorStringChanged();
    void done();
    void failed();

private Q_SLOTS:
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationCheckFailed(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();

private:
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply);
    void processLeadingOrTrailingSpacesError(const QString &fileName);
    void refuse(const QString &errorString);
    void keepConflictCopy(const ConflictRecord &record);
    QString remoteNewFilename() const;
    QString remoteTargetFilePath() const;

    AccountPtr _account;
    QString _targetFilePath;
    QString _conflictFilePath;
    QString _newFilename;
    QString _remotePath;
    QString _localPath;
    QString _errorString;
    SyncJournalDb *_journal = nullptr;
    bool _allowedToRename = false;
    bool _conflictCopyKept = false;
};

} // namespace HKV
