/*
 * Condenses the sync states of one account's folders into a single status text, detail text, icon
 * and progress value. Folder state changes pass through applyFolderState(), which records failing
 * folders and then lets showStatus() pick what to display; progress reports take a separate path
 * through onFolderProgressInfo(). Both paths write through setters that signal only real changes.
 * Until loadForAccount() has set an account no folder is followed, so state changes are ignored.
 * The total file count links the two paths: progress sets it, an idle state resets it to 0, and
 * the text for a running sync depends on it.
 */
#include "syncstatussummary.h"

#include "folderman.h"
#include "progressinfo.h"
#include "theme.h"
#include "utility.h"

#if __has_include("usermodel.h")
#include "user.h"
#include "usermodel.h"
// Without usermodel.h in the build, load() does nothing and an account has to come in through
// loadForAccount().
#define PARVELL_HAVE_USER_MODEL 1
#endif

#include <QtGlobal>

#include <algorithm>
#include <optional>

namespace HKV {

namespace {

// Reduces a folder's result to the states the summary tells apart. A Problem without unresolved
// conflicts comes out as Success, so it also clears the folder's recorded error; states such as
// Paused or Error pass unchanged.
SyncResult::Status shownStatus(const SyncResult &result)
{
    switch (result.status()) {
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    case SyncResult::Success:
    case SyncResult::Problem:
        // Only a conflict waiting for the user makes a result worth a warning.
        return result.hasUnresolvedConflicts() ? SyncResult::Problem : SyncResult::Success;
    default:
        return result.status();
    }
}

} // namespace

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    FolderMan *folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderListChanged, this, &SyncStatusSummary::bindProgress);
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::onFolderSyncStateChanged);
}

void SyncStatusSummary::load()
{
#ifdef PARVELL_HAVE_USER_MODEL
    if (const User *user = UserModel::instance()->currentUser())
        loadForAccount(user->accountState());
#endif
}

// The order matters: bindProgress() and showInitialState() pick folders by the account set first,
// and the recorded errors have to be cleared before showInitialState() fills them again. A null
// account leaves the present display as it is.
void SyncStatusSummary::loadForAccount(const AccountStatePtr &accountState)
{
    if (!accountState)
        return;
    setAccountState(accountState);
    _foldersWithErrors.clear();
    bindProgress(FolderMan::instance()->map());
    showInitialState();
}

void SyncStatusSummary::setAccountState(const AccountStatePtr &accountState)
{
    if (accountState == _accountState)
        return;
    // The previous account may live on, and its connection changes would otherwise keep
    // overwriting the summary of the new one.
    if (_accountState)
        disconnect(_accountState.data(), &AccountState::isConnectedChanged, this,
                   &SyncStatusSummary::showConnectionState);
    _accountState = accountState;
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::showConnectionState);
}

// Can run again at any time, for a changed folder list as well as for a new account. The unique
// connection keeps a folder from being bound twice, which would handle each report twice; the
// other branch lets go of folders that belonged to the previous account.
void SyncStatusSummary::bindProgress(const Folder::Map &map)
{
    for (Folder *folder : map) {
        if (isFollowed(folder))
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo,
                    Qt::UniqueConnection);
        else
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo);
    }
}

bool SyncStatusSummary::isFollowed(const Folder *folder) const
{
    return _accountState && folder->accountState() == _accountState.data();
}

// Having no account does not count as offline.
bool SyncStatusSummary::isOffline() const
{
    return _accountState && !_accountState->isConnected();
}

void SyncStatusSummary::onFolderSyncStateChanged(const Folder *folder)
{
    if (folder && isFollowed(folder))
        applyFolderState(folder);
}

void SyncStatusSummary::applyFolderState(const Folder *folder)
{
    if (isOffline()) {
        showIdle(tr("Offline"),
                 _accountState->state() == AccountState::NeedToSignTermsOfService
                         ? tr("You need to accept the terms of service")
                         : QString(),
                 Theme::instance()->folderOffline());
        // Leaving here keeps _foldersWithErrors untouched, so a state reported while offline
        // neither records nor clears an error.
        return;
    }

    const SyncResult::Status status = shownStatus(folder->syncResult());

    switch (status) {
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        // The alias is kept rather than the pointer, so a folder that has since gone is found
        // missing by lookup instead of being dereferenced.
        _foldersWithErrors.insert(folder->alias());
        break;
    case SyncResult::Success:
        _foldersWithErrors.erase(folder->alias());
        break;
    // A new run or a pause does not clear an earlier error; only a Success of the same folder
    // does.
    default:
        break;
    }

    setNeedsSandboxReapproval(false);
    // Has to follow the bookkeeping above, which showStatus() reads. If folder A failed and folder
    // B now succeeds, the record still holds A, so the summary shows A's error instead of "All
    // synced!".
    showStatus(status);
}

void SyncStatusSummary::showStatus(SyncResult::Status status)
{
    const Theme *theme = Theme::instance();
    switch (status) {
    case SyncResult::Success:
        // Another folder's error stays shown until that folder succeeds too.
        if (!_foldersWithErrors.empty()) {
            showRecordedErrors();
            return;
        }
        showIdle(tr("All synced!"), QString(), theme->ok());
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        // showIdle() resets the count to 0, so a run starts as "Checking folder changes" and
        // becomes "Syncing changes" once a progress report has brought a file count.
        setSyncStatusString(_totalFiles > 0 ? tr("Syncing changes") : tr("Checking folder changes"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->sync());
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        showIdle(tr("Sync paused"), QString(), theme->pause());
        break;
    case SyncResult::Problem:
        showIdle(tr("Some files could not be synced!"), tr("See below for warnings"), theme->warning());
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        showIdle(tr("Some files couldn't be synced!"), tr("See below for errors"), theme->error());
        break;
    // shownStatus() has already turned both into SyncRunning, so they are listed only to complete
    // the switch.
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        break;
    }
}

// A run of another folder may have shown its progress since: the error comes back, rather than
// the summary staying on a sync that has ended.
void SyncStatusSummary::showRecordedErrors()
{
    // Errors outrank warnings whatever the order of the folders: Problem, Error, Problem ends as
    // Error, since a Problem is taken only while nothing has been found yet.
    std::optional<SyncResult::Status> worst;
    for (const QString &alias : _foldersWithErrors) {
        const Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder || !isFollowed(folder))
            continue;
        const SyncResult::Status status = shownStatus(folder->syncResult());
        if (status == SyncResult::Error || status == SyncResult::SetupError)
            worst = status;
        else if (status == SyncResult::Problem && !worst)
            worst = status;
    }
    // This calls back into showStatus(), but the value is Error, SetupError or Problem and not
    // Success, so it cannot come round here again.
    if (worst)
        showStatus(*worst);
}

void SyncStatusSummary::showIdle(const QString &status, const QString &detail, const QUrl &icon)
{
    // Each setter signals at once, so a slot connected directly to the syncing change still reads
    // the old texts and icon.
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusString(status);
    setSyncStatusDetailString(detail);
    setSyncIcon(icon);
}

// Runs when the account's connection changes, and from showInitialState() when the account has no
// folder to report a state.
void SyncStatusSummary::showConnectionState()
{
    const Theme *theme = Theme::instance();
    if (isOffline()) {
        showIdle(tr("Offline"), QString(), theme->folderOffline());
        return;
    }
    const Folder::Map &map = FolderMan::instance()->map();
    if (std::any_of(map.cbegin(), map.cend(), [this](const Folder *folder) { return isFollowed(folder); }))
        showIdle(tr("All synced!"), QString(), theme->syncStatusOk());
    else
        showIdle(tr("No synchronisation configured"), QString(), theme->pause());
}

// Sends each followed folder through the same path as a live change, which also rebuilds the
// record of failing folders.
void SyncStatusSummary::showInitialState()
{
    bool anyFolder = false;
    for (const Folder *folder : FolderMan::instance()->map()) {
        if (isFollowed(folder)) {
            anyFolder = true;
            onFolderSyncStateChanged(folder);
        }
    }
    if (!anyFolder)
        showConnectionState();
}

void SyncStatusSummary::onFolderProgressInfo(const ProgressInfo &progress)
{
    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    const qint64 completedFiles = progress.completedFiles();
    // Neither total may fall below what is already reported: with current file 5 and a total of 4,
    // the text reads "5 of 5" rather than "5 of 4".
    const qint64 size = std::max(completedSize, progress.totalSize());
    const qint64 fileCount = std::max(currentFile, progress.totalFiles());

    if (_totalFiles <= 0 && fileCount > 0)
        setSyncStatusString(tr("Syncing"));
    setTotalFiles(fileCount);

    // Every file counts like one byte, so that a run of empty files moves the bar too.
    int percentage = 0;
    // With 50 of 100 bytes and 1 of 4 files done this gives 51 / 104, rounded to 49 percent. With
    // four empty files, two of them done, it gives 2 / 4, so 50 percent. The check also prevents a
    // division by zero.
    if (fileCount > 0)
        percentage = qRound(double(completedSize + completedFiles) / double(size + fileCount) * 100.0);
    // completedFiles is not bounded by fileCount above, so the result could pass 100. The stored
    // value runs from 0 to 1 in steps of one hundredth.
    setSyncProgress(std::clamp(percentage, 0, 100) / 100.0);

    // A run without any bytes keeps its previous detail text instead of showing a size of zero.
    if (size > 0) {
        const QString completed = Utility::octetsToString(completedSize);
        const QString total = Utility::octetsToString(size);
        if (progress.trustEta()) {
            const QString left = Utility::durationToDescriptiveString1(progress.totalProgress().estimatedEta);
            setSyncStatusDetailString(tr("%1 of %2 \u00B7 %3 left").arg(completed, total, left));
        } else {
            setSyncStatusDetailString(tr("%1 of %2").arg(completed, total));
        }
    }
    if (fileCount > 0)
        setSyncStatusString(tr("Syncing file %1 of %2").arg(currentFile).arg(fileCount));
}

// Shared by the setters below. An equal value emits nothing, which spares listeners the repeated
// values that frequent progress reports bring; the field is written before the signal, so slots
// that read it back get the new value.
template<typename T>
void SyncStatusSummary::update(T &field, const T &value, void (SyncStatusSummary::*changed)())
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(this->*changed)();
}

void SyncStatusSummary::setSyncProgress(double progress)
{
    update(_progress, progress, &SyncStatusSummary::syncProgressChanged);
}

void SyncStatusSummary::setSyncIcon(const QUrl &icon)
{
    update(_syncIcon, icon, &SyncStatusSummary::syncIconChanged);
}

void SyncStatusSummary::setSyncing(bool syncing)
{
    update(_isSyncing, syncing, &SyncStatusSummary::syncingChanged);
}

void SyncStatusSummary::setTotalFiles(qint64 totalFiles)
{
    update(_totalFiles, totalFiles, &SyncStatusSummary::totalFilesChanged);
}

void SyncStatusSummary::setSyncStatusString(const QString &text)
{
    update(_syncStatusString, text, &SyncStatusSummary::syncStatusStringChanged);
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &text)
{
    update(_syncStatusDetailString, text, &SyncStatusSummary::syncStatusDetailStringChanged);
}

void SyncStatusSummary::setNeedsSandboxReapproval(bool needed)
{
    update(_needsSandboxReapproval, needed, &SyncStatusSummary::needsSandboxReapprovalChanged);
}

} // namespace HKV
