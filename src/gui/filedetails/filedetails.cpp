/*
 * Gathers what a details view shows about one local path: name, size, age, icon, lock text and
 * tags. setLocalPath drives it all: it moves the file watcher, finds the sync folder, reads the
 * journal record, then derives the lock text and the tag model, stopping at the first step that
 * fails. Later, the watcher refreshes the file information and a timer renews the lock text;
 * neither reads the journal again.
 */
#include "filedetails.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "folder.h"
#include "folderman.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcFileDetails, "brackwind.gui.filedetails", QtInfoMsg)

namespace {
// The lock text counts whole minutes, so a tick every 6 seconds keeps it at most about that far
// behind.
constexpr int lockRefreshIntervalMs = 6000;
constexpr qint64 minuteSecs = 60;
constexpr qint64 hourSecs = 3600;
constexpr qint64 daySecs = 86400;
// Rounded calendar: a month is 30 days and a year 12 such months, 360 days. As each unit is a
// multiple of the one before, ageText never shows 0 of a unit above seconds, nor 12 months.
constexpr qint64 monthSecs = 30 * daySecs;
constexpr qint64 yearSecs = 12 * monthSecs;
} // namespace

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
{
    _fileLockExpireTimer.setInterval(lockRefreshIntervalMs);
    connect(&_fileLockExpireTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
}

FileDetails::~FileDetails() = default;

void FileDetails::setLocalPath(const QString &localPath)
{
    // An empty path changes nothing; the details of the previous file stay.
    if (localPath.isEmpty())
        return;

    if (!_localPath.isEmpty()) {
        // Must run before _localPath is overwritten, or the old file would stay watched.
        _fileWatcher.removePath(_localPath);
        if (_fileInfo.exists())
            disconnect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
    }

    _localPath = localPath;
    _fileInfo = QFileInfo(localPath);
    _fileWatcher.addPath(localPath);
    // The connection may still stand from an earlier path. Without UniqueConnection it would be
    // added again, and one change would refresh several times.
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails,
            Qt::UniqueConnection);
    Q_EMIT localPathChanged();

    _folder = FolderMan::instance()->folderForPath(_localPath);
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << _localPath << "will not load file details.";
        return;
    }

    // The journal is keyed by the path inside the folder: the part after the folder path and its
    // slash.
    const QString relativePath = _localPath.mid(_folder->cleanPath().length() + 1);
    // Cleared first, so that nothing of the previous file's record is left when the journal has
    // none for this one.
    _fileRecord = SyncJournalFileRecord();
    if (!_folder->journalDb()->getFileRecord(relativePath, &_fileRecord)) {
        qCWarning(lcFileDetails) << "Invalid file record for path:" << _localPath << "will not load file details.";
        return;
    }

    // A copy taken from the journal now; the timer's updates work on it until the path is set
    // again.
    _fileLockState = _fileRecord._lockstate;
    updateLockExpireString();

    const AccountState *accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << _localPath
                                 << "will not correctly load file details.";
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << _localPath
                                 << "will not correctly load file details.";
        return;
    }
    _sharingAvailable = account->capabilities().shareAPI();

    // Comes after the account checks, because building the tag model dereferences the folder's
    // account state without checking it.
    updateFileTagModel();
    Q_EMIT fileChanged();
    Q_EMIT isFolderChanged();
}

void FileDetails::refreshFileDetails()
{
    // QFileInfo caches what it read, so without refresh() the size and age would stay those of the
    // first look.
    _fileInfo.refresh();
    Q_EMIT fileChanged();
}

// Runs once per path and then on each tick of the timer it starts itself; the first call that
// finds no lock stops the timer and clears the text.
void FileDetails::updateLockExpireString()
{
    if (_fileLockState._locked) {
        // start() on a running timer would begin its interval anew.
        if (!_fileLockExpireTimer.isActive())
            _fileLockExpireTimer.start();
        const qint64 expiry = _fileLockState._lockTime + _fileLockState._lockTimeout;
        const qint64 remaining = expiry - QDateTime::currentSecsSinceEpoch();
        // Rounded down: a lock taken at 1000 for 1800 seconds has 800 left at 2000, shown as 13
        // minutes. The last minute and an expired lock both show 0.
        const int minutes = remaining > 0 ? int(remaining / minuteSecs) : 0;
        _lockExpireString = tr("Locked by %1 - Expires in %2 minute(s)", "remaining time before lock expires", minutes)
                                    .arg(_fileLockState._lockOwnerDisplayName)
                                    .arg(minutes);
    } else {
        _fileLockExpireTimer.stop();
        _lockExpireString.clear();
    }
    Q_EMIT lockExpireStringChanged();
}

// Needs _folder and its account state to be set whenever the record is valid; setLocalPath sees to
// both before calling.
void FileDetails::updateFileTagModel()
{
    // A file the journal does not know has no server path of its own: its empty record path
    // would name the folder's root and show the root's tags as the file's.
    if (!_fileRecord.isValid()) {
        if (_fileTagModel) {
            _fileTagModel.reset();
            Q_EMIT fileTagModelChanged();
        }
        return;
    }

    QString serverRelativePath = _folder->remotePathTrailingSlash() + _fileRecord.path();
    const Vfs &vfs = _folder->vfs();
    const bool virtualFile = _fileRecord._type == VAzerEnums::ItemTypeVirtualFile
            || _fileRecord._type == VAzerEnums::ItemTypeVirtualFileDownload;
    // Such a placeholder carries an extra suffix only on this side: with suffix ".virt",
    // "/Docs/a.txt.virt" becomes "/Docs/a.txt". The type check leaves a real file alone whose own
    // name ends that way.
    if (virtualFile && vfs.mode() == Vfs::WithSuffix) {
        const QString suffix = vfs.fileSuffix();
        if (!suffix.isEmpty() && serverRelativePath.endsWith(suffix))
            serverRelativePath.chop(suffix.length());
    }
    // The assignment destroys the previous model, so the signal must follow for views to take up
    // the new pointer.
    _fileTagModel = std::make_unique<FileTagModel>(serverRelativePath, _folder->accountState()->account());
    Q_EMIT fileTagModelChanged();
}

QString FileDetails::name() const
{
    return _fileInfo.fileName();
}

QString FileDetails::sizeString() const
{
    // A file that is not here has no size or age to show, rather than "0 bytes, 0 seconds ago".
    if (!_fileInfo.exists())
        return {};
    // Binary units with two decimals: 1536 bytes give 1.50 KiB, with the decimal sign of the
    // locale.
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

// Picks the largest unit that fits and rounds down: 59 stays in seconds, 3599 gives 59 minutes,
// 7300 gives 2 hours, and 45 days give 1 month. The limits must be tested in rising order. The
// count goes in twice, once for tr to choose the plural form and once for the number in the text.
QString FileDetails::ageText(qint64 seconds)
{
    if (seconds < minuteSecs) {
        const int count = int(seconds);
        return tr("%1 second(s) ago", "seconds elapsed since file last modified", count).arg(count);
    }
    if (seconds < hourSecs) {
        const int count = int(seconds / minuteSecs);
        return tr("%1 minute(s) ago", "minutes elapsed since file last modified", count).arg(count);
    }
    if (seconds < daySecs) {
        const int count = int(seconds / hourSecs);
        return tr("%1 hour(s) ago", "hours elapsed since file last modified", count).arg(count);
    }
    if (seconds < monthSecs) {
        const int count = int(seconds / daySecs);
        return tr("%1 day(s) ago", "days elapsed since file last modified", count).arg(count);
    }
    if (seconds < yearSecs) {
        const int count = int(seconds / monthSecs);
        return tr("%1 month(s) ago", "months elapsed since file last modified", count).arg(count);
    }
    const int count = int(seconds / yearSecs);
    return tr("%1 year(s) ago", "years elapsed since file last modified", count).arg(count);
}

QString FileDetails::lastChangedString() const
{
    if (!_fileInfo.exists())
        return {};
    // Measured against the clock at the time of the call, so the text ages only when it is read
    // again.
    return ageText(_fileInfo.lastModified().secsTo(QDateTime::currentDateTime()));
}

QString FileDetails::iconUrl() const
{
    // An image provider URL: for "/home/u/a.txt" the provider tray-image-provider gets the id
    // ":/fileicon/home/u/a.txt".
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

bool FileDetails::isFolder() const
{
    // Also false for a path that does not exist.
    return _fileInfo.isDir();
}

} // namespace HKV
