#pragma once

#include "accountstate.h"
#include "folder.h"
#include "syncfileitem.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkReply;

namespace HKV {

class LsColJob;

// One confirmed edit-locally request for one file: finds the sync folder holding it, syncs
// that one item, locks the file when the server supports locks, and opens the local copy with
// the desktop's default application. Reports every failure to the user itself; ends with
// exactly one of error() or finished(), as its last action.
class EditLocallyJob : public QObject
{
    Q_OBJECT
public:
    // Opens a local file URL; false when the desktop could not.
    using FileOpener = std::function<bool(const QUrl &url)>;

    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);

    // The first folder, in alias order, of the user that holds the account-relative path and does
    // not exclude it by its selective-sync black list; null when none.
    static Folder *folderForRelativePath(const QString &relPath, const QString &userId);
    static Folder *folderForRelativePath(const QString &relPath, const QString &userId, const Folder::Map &folders);

    // Whole minutes left of a lock (times in seconds, lockTime since the epoch); -1 without expiry
    // or with one out of range.
    static int remainingLockMinutes(qint64 lockTime, qint64 lockTimeout);
    static int remainingLockMinutes(qint64 lockTime, qint64 lockTimeout, qint64 now);

    // Replaces the desktop's opening of files; a null opener puts the desktop's back.
    static void setFileOpener(FileOpener opener);
    // How long the job waits for each answer (the listing, a terminated sync, the file's item,
    // the lock) before it gives up.
    static void setStepTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds stepTimeout();
    static constexpr std::chrono::milliseconds defaultStepTimeout{std::chrono::minutes(5)};

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();
    void callShowError(const QString &message, const QString &informativeText);

public Q_SLOTS:
    void startSetup();
    void startEditLocally();
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &message, const QString &informativeText);
    void slotItemDiscovered(const HKV::SyncFileItemPtr &item);
    void slotItemCompleted(const HKV::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const HKV::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();

private:
    QString userId() const;
    QString relativePathInFolder() const;
    QString parentPathInFolder() const;
    bool hasUsableParentItem() const;
    bool eraseBlacklistRecordForItem();
    bool needsParentSync();
    QString fileServerPath() const { return QLatin1Char('/') + _relPath; }
    void setSingleItemDiscoveryOptions();
    void syncFolderFirst();
    void awaitStep(const char *step);
    void stepDone();
    void failSync();
    static QString lockText(int minutes);

    bool _syncAgainAfterOpening = false;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _parentPath;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    // A folder removed while the job runs ends the job at its next step.
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncFinishedConnection;
    QList<QMetaObject::Connection> _lockConnections;
    // The waits of the item's sync: its discovery, its completion, the run's progress and end.
    QList<QMetaObject::Connection> _syncConnections;
    // The listing the job waits for: ended with the job, as it holds the account.
    QPointer<LsColJob> _listingJob;
    QTimer _stepTimer;
    const char *_awaitedStep = nullptr;
    bool _ended = false;
};

} // namespace HKV
