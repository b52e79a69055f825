/*
 * Builds the tree of one account's sync folders for a view and carries the user's ticks back into
 * the selective-sync lists of the folder journals. An index holds a pointer to its parent's item,
 * null for top rows, so items must not move while their rows exist. fetchMore starts a server
 * listing; the gather slots collect flags per job, and slotUpdateDirectories or
 * slotLscolFinishedWithError completes it. setData spreads ticks in memory, and
 * slotApplySelectiveSync writes them out, schedules syncs and rebuilds the tree. Sync progress
 * comes in by signals, is kept in the folder rows and is passed to views in batches.
 */
#include "folderstatusmodel.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "davnamespaces.h"
#include "folder.h"
#include "folderman.h"
#include "lscoljob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace HKV {

// With QtInfoMsg as the threshold, debug messages of this category stay off until logging rules
// enable them, while info messages, warnings and errors are written.
Q_LOGGING_CATEGORY(lcFolderStatus, "brackwind.gui.folder.model", QtInfoMsg)

namespace {

// A broken expectation of the tree is reported and the model goes on.
#define FOLDERMODEL_CHECK(cond)                                                                                        \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            qCCritical(lcFolderStatus, "ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);               \
    } while (false)

QByteArray serverProperty(const char *localName)
{
    // Joins the namespace and the local name with a colon, so "size" becomes the namespace
    // followed by ":size". The slots that read the reply look up the bare local name instead.
    return QByteArray(DavNamespaces::server) + ':' + localName;
}

QByteArray makerProperty(const char *localName)
{
    return QByteArray(DavNamespaces::maker) + ':' + localName;
}

// The listing reports a folder's own entry with its trailing "/"; the maps are keyed without.
QString withoutTrailingSlash(QString href)
{
    // One slash at most is cut, and a name without one comes back unchanged. The path "/" becomes
    // empty.
    if (href.endsWith(QLatin1Char('/')))
        href.chop(1);
    return href;
}

// One selective-sync list of a folder's journal; false, with the warning, when it cannot be read.
bool readSelectiveSyncList(SyncJournalDb *journal, SyncJournalDb::SelectiveSyncListType type, QStringList *list)
{
    // Starts as false, so a query that leaves it alone counts as failed. The list is assigned
    // before the check, so callers may use it only when true comes back.
    bool ok = false;
    *list = journal->getSelectiveSyncList(type, &ok);
    if (!ok)
        qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
    return ok;
}

} // namespace

// Brings an item back to the unlisted state: its running job is cut off, its label or sub-folder
// rows are removed and _fetched is cleared, after which fetchMore can list it anew. The index must
// be that of this same item, since the row signals are sent for it.
void FolderStatusModel::SubFolderInfo::clearChildren(FolderStatusModel *model, const QModelIndex &index)
{
    const QPointer<LsColJob> oldJob = _fetchingJob;
    if (oldJob) {
        // Deletion is deferred to the event loop, so without the disconnect a result arriving
        // before then would still reach the model's slots.
        QObject::disconnect(oldJob, nullptr, model, nullptr);
        // An entry left behind would be keyed by a deleted job, and a later job at the same
        // address could pick up its flags.
        model->_listingFlags.remove(oldJob);
        oldJob->deleteLater();
    }
    // The rows go while the item still counts as listed, so that no view lists it again from
    // inside the removal.
    if (hasLabel()) {
        // The label is a single row at position 0 without an entry in _subs. Both flags are
        // cleared between the two calls, so that rowCount changes exactly where the view expects
        // it.
        model->beginRemoveRows(index, 0, 0);
        _fetchingLabel = false;
        _hasError = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        model->beginRemoveRows(index, 0, int(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
    _fetched = false;
    // A view may have started a new listing from the removal signals; that one stays.
    if (_fetchingJob == oldJob)
        _fetchingJob.clear();
}

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{ }

FolderStatusModel::~FolderStatusModel() = default;

// Rebuilds the top level for an account inside one model reset and then starts listing the folder
// rows. It is also the reload path of resetFolders, so it has to work when the same account is
// passed again.
void FolderStatusModel::setAccountState(AccountState *accountState)
{
    Q_ASSERT(accountState);
    connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
            &FolderStatusModel::e2eInitializationFinished);

    // What is tied to the old rows is emptied inside the reset. _progressRows, for one, holds bare
    // row numbers, which could stand for other folders after the rebuild.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _linkedAccountsErrors.clear();
    _progressRows.clear();
    _accountState = accountState;

    FolderMan *folderMan = FolderMan::instance();
    // Without Qt::UniqueConnection, a reload would connect this slot once more and it would run
    // several times per signal.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
            Qt::UniqueConnection);
    connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
            Qt::UniqueConnection);

    for (Folder *folder : folderMan->map()) {
        // The map can hold folders of other accounts; those get no row here.
        if (folder->accountState() != accountState)
            continue;
        SubFolderInfo info;
        info._name = folder->alias();
        info._path = QStringLiteral("/");
        info._folder = folder;
        // The root starts partially checked and setData refuses to change it. That makes
        // slotUpdateDirectories read the black list for the first level, and collectUncheckedPaths
        // go down into the root instead of returning "/" or nothing.
        info._checked = Qt::PartiallyChecked;
        _folders.append(info);

        connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder,
                Qt::UniqueConnection);
    }

    // Case is ignored, so "docs" comes before "Music".
    std::sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &a, const SubFolderInfo &b) {
        return a._folder->shortRemotePathOrAppName().compare(b._folder->shortRemotePathOrAppName(), Qt::CaseInsensitive)
                < 0;
    });
    // Row paths can be set only now that the order is final. parent() turns them back into
    // indexes, so _rowPath must match the item's place in the list.
    for (int row = 0; row < _folders.size(); ++row)
        _folders[row]._rowPath = {row};

    endResetModel();
    Q_EMIT dirtyChanged();

    // Listing waits for the end of the reset because fetchMore keeps persistent indexes, which a
    // reset invalidates. A view may already have begun a listing when the reset ended, hence the
    // canFetchMore test.
    for (int row = 0; row < _folders.size(); ++row) {
        const QModelIndex folderIndex = index(row);
        if (canFetchMore(folderIndex))
            fetchMore(folderIndex);
    }
}

// Reloads the tree from FolderMan, the journals and the server. Ticks that were not applied go
// with the old items. Before an account is set there is nothing to do.
void FolderStatusModel::resetFolders()
{
    if (_accountState)
        setAccountState(_accountState);
}

// A non-null internal pointer means a row below some item, which is a label or a sub-folder
// depending on that item's state. A null one means a top row, where the row just past _folders is
// the add button. The index must be valid: an invalid one has row -1 and a null pointer and would
// pass as a sync folder.
FolderStatusModel::ItemKind FolderStatusModel::itemKind(const QModelIndex &index) const
{
    if (const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer()))
        return parentInfo->hasLabel() ? FetchLabelItem : SubFolderItem;
    return index.row() < _folders.size() ? SyncFolderItem : AddButtonItem;
}

// Finds the item behind an index. Null stands for an invalid index, a label row, the add button or
// a row past the end, so callers have to test for it. The pointer goes into a list and holds only
// until that list is rebuilt.
FolderStatusModel::SubFolderInfo *FolderStatusModel::subFolderInfo(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    if (auto *parentInfo = static_cast<SubFolderInfo *>(index.internalPointer())) {
        if (parentInfo->hasLabel() || index.row() >= parentInfo->_subs.size())
            return nullptr;
        return &parentInfo->_subs[index.row()];
    }
    if (index.row() >= _folders.size())
        return nullptr;
    return const_cast<SubFolderInfo *>(&_folders.at(index.row()));
}

// The search starts at the parent, so the row's own encryption does not count.
bool FolderStatusModel::hasEncryptedAncestor(const QModelIndex &index) const
{
    for (QModelIndex ancestor = parent(index); ancestor.isValid(); ancestor = parent(ancestor)) {
        const SubFolderInfo *info = subFolderInfo(ancestor);
        if (info && info->_isEncrypted)
            return true;
    }
    return false;
}

// Resolves a path relative to the folder by finding the parent first and then matching the last
// name among its rows. "A/B" first resolves "A" below the folder's own row, then looks for "B"
// there. Rows not listed yet are not found, and no listing is started for them.
QModelIndex FolderStatusModel::indexOfPath(Folder *folder, const QString &path) const
{
    if (!folder)
        return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash == -1) {
        const int row = folderRow(folder);
        if (row < 0)
            return {};
        const QModelIndex folderIndex = index(row);
        // An empty path stands for the sync folder itself.
        if (path.isEmpty())
            return folderIndex;
        const SubFolderInfo &info = _folders.at(row);
        for (int i = 0; i < info._subs.size(); ++i) {
            if (info._subs.at(i)._name == path)
                return index(i, 0, folderIndex);
        }
        return {};
    }
    const QModelIndex parentIndex = indexOfPath(folder, path.left(slash));
    // A trailing slash leaves no last name to look for: "A/" is cut to "A", and that index is
    // already the answer.
    if (!parentIndex.isValid() || slash == path.size() - 1)
        return parentIndex;
    const SubFolderInfo *parentInfo = subFolderInfo(parentIndex);
    if (!parentInfo)
        return {};
    const QString name = path.mid(slash + 1);
    for (int i = 0; i < parentInfo->_subs.size(); ++i) {
        if (parentInfo->_subs.at(i)._name == name)
            return index(i, 0, parentIndex);
    }
    return {};
}

// Gives -1 for a folder that has no row, such as one of another account. The signal handlers use
// this to ignore folders that are not shown.
int FolderStatusModel::folderRow(const Folder *folder) const
{
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder)
            return row;
    }
    return -1;
}

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    // The tree keeps to the model contract: rows out of range give an invalid index.
    if (!hasIndex(row, column, parent))
        return {};
    // Top rows, the add button included, carry a null pointer; that is how parent() and itemKind
    // recognise them.
    if (!parent.isValid())
        return createIndex(row, column, nullptr);
    switch (itemKind(parent)) {
    case SyncFolderItem:
        // The pointer stored in an index is that of the parent item, not of the row itself. The
        // address is taken through the const at(), which does not detach the list, so it is that
        // of the stored element.
        return createIndex(row, column, const_cast<SubFolderInfo *>(&_folders.at(parent.row())));
    case SubFolderItem: {
        SubFolderInfo *info = subFolderInfo(parent);
        if (!info)
            return {};
        // A label row has no entry in _subs, so it is let through because of the label; hasIndex
        // has already limited it to row 0.
        if (info->hasLabel() || row < info->_subs.size())
            return createIndex(row, column, info);
        return {};
    }
    case AddButtonItem:
    case FetchLabelItem:
        break;
    }
    return {};
}

// Works from the parent's item, which the child carries. The last number of that item's row path
// is its own row, and the numbers before it lead to the item whose pointer the new index must
// hold.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const auto *parentInfo = static_cast<const SubFolderInfo *>(child.internalPointer());
    if (!parentInfo)
        return {};
    const QList<int> &rowPath = parentInfo->_rowPath;
    // A single number means that the parent is a sync folder, hence a top row with a null pointer.
    if (rowPath.size() == 1)
        return createIndex(rowPath.at(0), 0, nullptr);

    FOLDERMODEL_CHECK(rowPath.at(0) < _folders.size());
    if (rowPath.at(0) >= _folders.size())
        return {};
    // For a row path of {2, 0, 3} the walk starts at _folders[2], takes sub 0 in the one pass of
    // the loop and stops; the result is row 3 with a pointer to that sub. A path of two numbers
    // skips the loop and keeps the pointer to the sync folder.
    const SubFolderInfo *walked = &_folders.at(rowPath.at(0));
    for (int i = 1; i < rowPath.size() - 1; ++i) {
        const int row = rowPath.at(i);
        FOLDERMODEL_CHECK(row < walked->_subs.size());
        if (row >= walked->_subs.size())
            return {};
        walked = &walked->_subs.at(row);
    }
    return createIndex(rowPath.last(), 0, const_cast<SubFolderInfo *>(walked));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    // The extra row is the add button behind the last folder; it is there even when no folder is.
    if (!parent.isValid())
        return int(_folders.size()) + 1;
    if (parent.column() > 0)
        return 0;
    const SubFolderInfo *info = subFolderInfo(parent);
    if (!info)
        return 0;
    // While a label shows, it stands in for the sub-folders.
    if (info->hasLabel())
        return 1;
    return int(info->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return true;
    const SubFolderInfo *info = subFolderInfo(parent);
    if (!info)
        return false;
    // An unlisted item claims to have children, so that a view offers to open it and thereby asks
    // for the listing. Once listed, an empty item gives up the claim.
    return !info->_fetched || !info->_subs.isEmpty();
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid())
        return {};
    switch (itemKind(index)) {
    case SyncFolderItem:
        return Qt::ItemIsEnabled;
    case SubFolderItem: {
        const SubFolderInfo *info = subFolderInfo(index);
        // No check box is offered here, in line with the empty check state that subFolderData
        // returns for such folders.
        if (info && info->_folder && !info->_folder->supportsSelectiveSync())
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // ItemIsEnabled is left out, so the user cannot change the tick of an encrypted folder
        // while the account offers no client-side encryption.
        if (info && info->_isEncrypted && !_accountState->account()->capabilities().clientSideEncryptionAvailable())
            return Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    }
    case AddButtonItem:
        // While disconnected the button is not enabled; its tool tip in data() gives the reason.
        if (_accountState->isConnected())
            return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
        return Qt::ItemNeverHasChildren;
    case FetchLabelItem:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }
    return {};
}

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole)
        return {};

    switch (itemKind(index)) {
    case AddButtonItem:
        if (role == AddButtonRole)
            return true;
        if (role == Qt::ToolTipRole) {
            if (!_accountState || !_accountState->isConnected())
                return tr("You need to be connected to add a folder");
            return tr("Click this button to add a folder to synchronize.");
        }
        return {};
    case FetchLabelItem: {
        if (role != Qt::DisplayRole)
            return {};
        // subFolderInfo gives null for a label row, so the parent's item, where the error text is
        // kept, is read straight from the internal pointer.
        const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
        if (parentInfo->_hasError)
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n')
                           + parentInfo->_errorText);
        return tr("Fetching folder list from server …");
    }
    case SubFolderItem: {
        const SubFolderInfo *info = subFolderInfo(index);
        return info ? subFolderData(index, *info, role) : QVariant();
    }
    case SyncFolderItem:
        return syncFolderData(_folders.at(index.row()), role);
    }
    return {};
}

QVariant FolderStatusModel::subFolderData(const QModelIndex &index, const SubFolderInfo &info, int role) const
{
    // The failure is shown for folders that are at least partly ticked. An unticked encrypted
    // folder gets the normal lock even when it cannot be decrypted.
    const bool showsUndecryptable = info._cannotDecrypt && info._checked != Qt::Unchecked;
    const auto displayName = [&info] {
        // A negative size leaves the name bare, while zero is still shown as a size.
        if (info._size < 0)
            return info._name;
        return QStringLiteral("%1 (%2)").arg(info._name, Utility::octetsToString(info._size));
    };
    switch (role) {
    case Qt::DisplayRole: {
        QString text = displayName();
        if (showsUndecryptable) {
            const SubFolderInfo *parentInfo = subFolderInfo(parent(index));
            // Under an encrypted parent the note is left out, otherwise it would repeat on the
            // rows down the tree.
            if (!parentInfo || !parentInfo->_isEncrypted)
                text += QStringLiteral(" - ") + tr("Could not decrypt!");
        }
        return text;
    }
    case Qt::DecorationRole:
        if (showsUndecryptable)
            return cachedIcon(BrokenLockIcon);
        if (info._isEncrypted)
            return cachedIcon(LockedIcon);
        // Reached only by folders not marked as encrypted. One that has content and yet lies
        // somewhere below an encrypted folder gets the broken lock too.
        if (info._size > 0 && hasEncryptedAncestor(index))
            return cachedIcon(BrokenLockIcon);
        return cachedIcon(info._isExternal ? NetworkIcon : FolderIcon);
    case Qt::ToolTipRole:
        // The tool tip is marked as rich text, so a name holding an angle bracket or an ampersand
        // has to be escaped, or part of it would be read as markup.
        return QString(QStringLiteral("<qt>") + Utility::escape(displayName()) + QStringLiteral("</qt>"));
    case Qt::ForegroundRole:
        if (info._isUndecided || showsUndecryptable)
            return QColor(Qt::red);
        return {};
    case Qt::CheckStateRole:
        if (info._folder && info._folder->supportsSelectiveSync())
            return int(info._checked);
        return {};
    case FileIdRole:
        return info._fileId;
    case LocalPathRole:
        if (!info._folder)
            return {};
        return QString(info._folder->path() + info._path);
    default:
        return {};
    }
}

QVariant FolderStatusModel::syncFolderData(const SubFolderInfo &info, int role) const
{
    Folder *folder = info._folder;
    if (!folder)
        return {};
    const bool connected = _accountState && _accountState->isConnected();
    const SyncResult result = folder->syncResult();

    switch (role) {
    case Qt::ToolTipRole: {
        // Recorded progress takes the place of the state and path. slotFolderSyncStateChange
        // clears it when a sync ends, which brings them back.
        if (!info._progress.isNull())
            return info._progress._overallText;
        const QString state = connected ? Theme::instance()->statusHeaderText(result.status()) : tr("Signed out");
        return QString(state + QLatin1Char('\n') + folder->path());
    }
    case AliasRole:
        return folder->alias();
    case HeaderTextRole:
        return folder->shortRemotePathOrAppName();
    case LocalPathRole:
        return folder->displayLocalPath();
    case RemotePathRole:
        return folder->remotePath();
    case ConflictMessagesRole:
        if (result.hasUnresolvedConflicts())
            return QStringList{tr("There are unresolved conflicts. Click for details.")};
        return QStringList();
    case ErrorMessagesRole: {
        return QStringList(result.errorStrings() + linkedAccountsErrors(folder));
    }
    case InfoMessagesRole:
        if (folder->virtualFilesEnabled() && folder->vfs().mode() != Vfs::WindowsCfApi)
            return QStringList{tr("Virtual file support is enabled.")};
        return QStringList();
    case SyncPausedRole:
        return folder->syncPaused();
    case StatusIconRole: {
        Theme *theme = Theme::instance();
        // The order sets the priority: a missing connection hides the paused state, and a pause
        // hides the last result.
        if (!connected)
            return theme->folderStateIcon(SyncResult::SetupError);
        if (folder->syncPaused())
            return theme->folderStateIcon(SyncResult::Paused);
        switch (result.status()) {
        case SyncResult::Undefined:
        case SyncResult::SyncPrepare:
            return theme->folderStateIcon(SyncResult::SyncRunning);
        // These two are told apart by conflicts alone, so a Problem without unresolved conflicts
        // gets the Success icon.
        case SyncResult::Success:
        case SyncResult::Problem:
            return theme->folderStateIcon(result.hasUnresolvedConflicts() ? SyncResult::Problem : SyncResult::Success);
        default:
            return theme->folderStateIcon(result.status());
        }
    }
    case AccountConnectedRole:
        return connected;
    case OverallPercentRole:
        return info._progress._overallPercent;
    case OverallTextRole:
        return info._progress._overallText;
    case ItemTextRole:
        return info._progress._itemText;
    case SyncTextRole:
        return folder->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder")
                                             : tr("Synchronizing files in local folder");
    default:
        return {};
    }
}

// Changes a tick and carries it through the tree by calling itself for the parent and the subs. A
// call stores the new state first, and neighbours are called only when their state has to change,
// which is what ends the recursion.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole)
        return QAbstractItemModel::setData(index, value, role);

    SubFolderInfo *info = subFolderInfo(index);
    // Only sub-folder rows carry a check box; nothing else is ever ticked.
    if (!info || itemKind(index) != SubFolderItem)
        return false;

    const auto checked = static_cast<Qt::CheckState>(value.toInt());
    if (info->_checked != checked) {
        info->_checked = checked;
        const QModelIndex parentIndex = parent(index);
        const SubFolderInfo *parentInfo = subFolderInfo(parentIndex);
        if (checked == Qt::Checked) {
            // With subs a and b unticked, ticking a turns an unticked parent to partial; ticking b
            // then finds them all ticked and turns the parent fully checked. If the parent is a
            // sync folder, that last call is refused and it stays partial.
            if (parentInfo && parentInfo->_checked != Qt::Checked) {
                const bool allChecked
                        = std::all_of(parentInfo->_subs.cbegin(), parentInfo->_subs.cend(),
                                      [](const SubFolderInfo &sub) { return sub._checked == Qt::Checked; });
                if (allChecked)
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                else if (parentInfo->_checked == Qt::Unchecked)
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            for (int i = 0; i < info->_subs.size(); ++i) {
                if (info->_subs.at(i)._checked != Qt::Checked)
                    setData(this->index(i, 0, index), Qt::Checked, Qt::CheckStateRole);
            }
        } else if (checked == Qt::Unchecked) {
            // A partial parent stays partial even after its last sub is unticked, so
            // collectUncheckedPaths then names the subs one by one instead of the parent.
            if (parentInfo && parentInfo->_checked == Qt::Checked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            for (int i = 0; i < info->_subs.size(); ++i) {
                if (info->_subs.at(i)._checked != Qt::Unchecked)
                    setData(this->index(i, 0, index), Qt::Unchecked, Qt::CheckStateRole);
            }
        } else if (parentInfo && parentInfo->_checked != Qt::PartiallyChecked) {
            // The partial state travels upwards only; the subs keep their own ticks.
            setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        }
    }
    // This part also runs when the state was already the requested one, and again for nested
    // calls.
    _dirty = true;
    Q_EMIT dirtyChanged();
    Q_EMIT dataChanged(index, index, {role});
    return true;
}

// --- listing ---

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_accountState || _accountState->state() != AccountState::Connected)
        return false;
    const SubFolderInfo *info = subFolderInfo(parent);
    // A failed listing is not offered again, or a view would keep repeating it while the error
    // lasts. refetch clears the error first and can therefore retry.
    return info && !info->_fetched && !info->_fetchingJob && !info->_hasError;
}

// Starts the asynchronous listing of one item; its rows arrive later through
// slotUpdateDirectories. An item that is listed or being listed is left alone.
void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    SubFolderInfo *info = subFolderInfo(parent);
    if (!info || info->_fetched || info->_fetchingJob)
        return;
    // Removes an error label left by a failed attempt, so that the item begins without rows.
    info->clearChildren(this, parent);

    QString path = info->_folder->remotePathTrailingSlash();
    // Folders inside an encrypted one are listed by the server under encrypted names, so the
    // mangled path is used when there is one. Both paths are relative to the sync folder, and "/"
    // adds nothing because the remote path already ends in a slash.
    const QString part = info->_isEncrypted && !info->_mangledName.isEmpty() ? info->_mangledName : info->_path;
    if (part != QLatin1String("/"))
        path += part;

    auto *job = new LsColJob(_accountState->account(), path);
    // A listing still under way when the model goes ends with it: it holds the account.
    job->setParent(this);
    // From here on canFetchMore and fetchMore refuse the item, which prevents a second listing
    // beside this one.
    info->_fetchingJob = job;
    job->setProperties({"resourcetype", serverProperty("size"), serverProperty("permissions"),
                        makerProperty("is-mount-root"), serverProperty("fileid"), makerProperty("is-encrypted")});
    job->setTimeout(60 * 1000);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // The result slots get the row back from this property. A persistent index follows its row and
    // turns invalid when the row is removed, so a late result for a vanished row is dropped.
    const QPersistentModelIndex persistentIndex(parent);
    job->setProperty("qm_parentIndex", QVariant::fromValue(persistentIndex));

    // The label is meant for slow listings. The shot comes after 1000 ms while
    // slotShowFetchProgress asks for more than 800 ms of age, so the shot belonging to this fetch
    // finds it old enough even if it fires a little early.
    _pendingFetches[persistentIndex].start();
    QTimer::singleShot(1000, this, &FolderStatusModel::slotShowFetchProgress);
}

// Clearing first is what makes the second call effective, as fetchMore does nothing for an item
// still marked as listed or being listed.
void FolderStatusModel::refetch(const QModelIndex &index)
{
    SubFolderInfo *info = subFolderInfo(index);
    if (!info)
        return;
    info->clearChildren(this, index);
    fetchMore(index);
}

void FolderStatusModel::slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties)
{
    // The value is kept under the job that sent it, since several folders can be listed at the
    // same time and their replies must not mix. slotUpdateDirectories takes the whole entry when
    // it handles that job.
    const auto it = properties.find(QStringLiteral("permissions"));
    if (it != properties.end())
        _listingFlags[sender()].permissions.insert(withoutTrailingSlash(href), *it);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    // A folder without the property leaves no key and later reads as not encrypted.
    const auto it = properties.find(QStringLiteral("is-encrypted"));
    if (it != properties.end())
        _listingFlags[sender()].encrypted.insert(withoutTrailingSlash(href), *it);
}

// Puts the waiting label under items whose listing drags on. An entry leaves _pendingFetches once
// it is old enough, whether or not a label is still needed; younger ones wait for their own timer
// shot.
void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _pendingFetches.begin(); it != _pendingFetches.end();) {
        if (it.value().elapsed() <= 800) {
            ++it;
            continue;
        }
        const QPersistentModelIndex &persistentIndex = it.key();
        if (persistentIndex.isValid()) {
            const QModelIndex index = persistentIndex;
            SubFolderInfo *info = subFolderInfo(index);
            // A listing that ended in the meantime has cleared _fetchingJob, so no label is added
            // for it.
            if (info && info->_fetchingJob) {
                if (!info->hasLabel()) {
                    beginInsertRows(index, 0, 0);
                    info->_fetchingLabel = true;
                    endInsertRows();
                } else {
                    info->_fetchingLabel = true;
                }
            }
        }
        it = _pendingFetches.erase(it);
    }
}

// Turns a finished listing into rows: the label goes, the sub-folders get their check states from
// the parent and the black list, and the undecided list is matched against what the server
// reported.
void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    FOLDERMODEL_CHECK(job);
    if (!job)
        return;
    // Taken out before the row is looked up, so the flags are released even when that row no
    // longer exists.
    const ListingFlags flags = _listingFlags.take(job);
    const QModelIndex index = qvariant_cast<QPersistentModelIndex>(job->property("qm_parentIndex"));
    SubFolderInfo *parentInfo = subFolderInfo(index);
    if (!parentInfo)
        return;
    FOLDERMODEL_CHECK(parentInfo->_fetchingJob == job);
    FOLDERMODEL_CHECK(parentInfo->_subs.isEmpty());

    if (parentInfo->hasLabel()) {
        // The job is still recorded while the label goes, so a view reacting to the removal cannot
        // start another listing.
        beginRemoveRows(index, 0, 0);
        parentInfo->_hasError = false;
        parentInfo->_fetchingLabel = false;
        endRemoveRows();
    }
    parentInfo->_errorText.clear();
    parentInfo->_fetchingJob.clear();
    parentInfo->_fetched = true;

    Folder *folder = parentInfo->_folder;
    // Hrefs are matched against this decoded path. With a prefix of "/files/Work/", the href
    // "/files/Work/A/" gives the relative path "A/"; the closing slash keeps "/files/Workshop/"
    // from matching.
    QString prefix = folder->remoteUrl().path(QUrl::FullyDecoded);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');

    // Both start as true because the black list is read for a partially checked parent alone; a
    // checked or unchecked parent hands its own state down.
    bool ok1 = true;
    bool ok2 = true;
    QStringList selectiveSyncBlackList;
    if (parentInfo->_checked == Qt::PartiallyChecked)
        selectiveSyncBlackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1);
    QStringList undecidedList
            = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok2);
    if (!ok1 || !ok2) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    // Holds the undecided entries at or below this item. The loop over the sub-folders takes out
    // those it can match, and the remainder is removed from the journal at the end.
    QStringList undecided;
    for (const QString &entry : std::as_const(undecidedList)) {
        if (parentInfo->_path == QLatin1String("/") || entry.startsWith(parentInfo->_path))
            undecided.append(entry);
    }
    // The binary searches below need sorted entries.
    undecided.sort();
    undecided.erase(std::unique(undecided.begin(), undecided.end()), undecided.end());

    QStringList sortedSubFolders = list;
    // The first entry is the listed folder itself; it has to go before sorting can move it
    // elsewhere.
    if (!sortedSubFolders.isEmpty())
        sortedSubFolders.removeFirst();
    Utility::sortFilenames(sortedSubFolders);

    const ClientSideEncryption *e2e = _accountState->account()->e2e();
    QList<int> undecidedIndexes;
    QList<SubFolderInfo> newSubs;
    newSubs.reserve(sortedSubFolders.size());

    for (const QString &subfolderHref : std::as_const(sortedSubFolders)) {
        if (!subfolderHref.startsWith(prefix))
            continue;
        const QString relativePath = subfolderHref.mid(prefix.size());
        if (folder->isPathExcluded(relativePath))
            continue;

        SubFolderInfo newInfo;
        newInfo._folder = folder;
        newInfo._rowPath = parentInfo->_rowPath;
        // This is the next free row. Skipped entries are not counted, so the number matches the
        // final place in _subs, as parent() requires.
        newInfo._rowPath.append(int(newSubs.size()));
        newInfo._checked = Qt::Checked;
        const QString key = withoutTrailingSlash(subfolderHref);
        newInfo._isExternal = flags.permissions.value(key).contains(QLatin1Char('M'));
        newInfo._isEncrypted = flags.encrypted.value(key) == QLatin1String("1");
        newInfo._path = relativePath;
        // Settled at listing time, which is why e2eInitializationFinished lists the folders again.
        newInfo._cannotDecrypt = newInfo._isEncrypted && e2e && !e2e->isInitialized();

        SyncJournalFileRecord record;
        const QString mangledKey = withoutTrailingSlash(relativePath);
        // Only the content of an encrypted folder is listed under encrypted names.
        if (parentInfo->_isEncrypted && !folder->journalDb()->getFileRecordByE2eMangledName(mangledKey, &record))
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << mangledKey;
        // Outside encrypted folders the record stays invalid and the name is the last part of the
        // path: "Docs/Sub/" gives "Sub". The same happens inside one when the journal has no
        // record, and then the name from the server is shown.
        if (record.isValid()) {
            newInfo._name = withoutTrailingSlash(record.path()).section(QLatin1Char('/'), -1);
            if (record.isE2eEncrypted() && !record._e2eMangledName.isEmpty()) {
                // The item keeps both paths: the mangled one for fetchMore to ask the server with,
                // the clear one for the journal lists and the local path.
                newInfo._mangledName = relativePath;
                newInfo._path = record.path();
            }
            // The comparisons with the lists below rely on the closing slash; without it "A" would
            // also match the entry "AB/".
            if (!newInfo._path.endsWith(QLatin1Char('/')))
                newInfo._path += QLatin1Char('/');
        } else {
            newInfo._name = mangledKey.section(QLatin1Char('/'), -1);
        }

        const ExtraFolderInfo extra = job->_extraFolderInfos.value(subfolderHref);
        newInfo._size = extra.size;
        newInfo._fileId = extra.fileId;

        if (relativePath.isEmpty())
            continue;

        // The black list holds clear names, also inside encrypted folders: match those.
        const QString &listedPath = newInfo._path;
        // Below a checked or unchecked parent the state is simply inherited, which also preserves
        // ticks that have not been written to the journal yet.
        if (parentInfo->_checked == Qt::Unchecked) {
            newInfo._checked = Qt::Unchecked;
        } else if (parentInfo->_checked == Qt::Checked) {
            newInfo._checked = Qt::Checked;
        } else {
            // An entry for the folder itself, or "/" for the whole tree, settles it as unchecked.
            // An entry further down makes it partial, but the search goes on since an exact one
            // may still follow. With "A/B/" black-listed, "A/" becomes partial and "A/B/"
            // unchecked.
            for (const QString &entry : std::as_const(selectiveSyncBlackList)) {
                if (entry == listedPath || entry == QLatin1String("/")) {
                    newInfo._checked = Qt::Unchecked;
                    break;
                }
                if (entry.startsWith(listedPath))
                    newInfo._checked = Qt::PartiallyChecked;
            }
        }

        // In sorted order, the first entry not less than the path is the path itself if it is
        // listed, and otherwise the first entry below it, if there is one.
        const auto lower = std::lower_bound(undecided.begin(), undecided.end(), listedPath);
        if (lower != undecided.end()) {
            if (*lower == listedPath) {
                newInfo._isUndecided = true;
                undecided.erase(lower);
            } else if (lower->startsWith(listedPath)) {
                undecidedIndexes.append(int(newSubs.size()));
                // Raising the closing slash to the next character, "0", gives the end of the
                // range: between "A/" and "A0" lie exactly the entries that start with "A/".
                QString upperBound = listedPath;
                upperBound[upperBound.size() - 1] = QChar(upperBound.at(upperBound.size() - 1).unicode() + 1);
                const auto upper = std::lower_bound(lower, undecided.end(), upperBound);
                undecided.erase(lower, upper);
            }
        }
        newSubs.append(newInfo);
    }

    if (!newSubs.isEmpty()) {
        // The rows go in as one finished list. Indexes hold pointers to these items, and appending
        // one at a time could move them while a view already uses them.
        beginInsertRows(index, 0, int(newSubs.size()) - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    // The suggestion has to wait until here, because the rows must exist before their indexes can
    // be handed out.
    for (int row : std::as_const(undecidedIndexes))
        Q_EMIT suggestExpand(this->index(row, 0, index));

    // Undecided folders the server no longer has are dropped from the list.
    if (!undecided.isEmpty()) {
        const QSet<QString> gone(undecided.cbegin(), undecided.cend());
        QStringList kept;
        // Filtered from the full list, so that undecided entries outside this item survive.
        for (const QString &entry : std::as_const(undecidedList)) {
            if (!gone.contains(entry))
                kept.append(entry);
        }
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, kept);
        Q_EMIT dirtyChanged();
    }
}

// Ends a failed listing. Not found counts as an empty folder, while other errors leave the item
// unlisted with a label that carries the message.
void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    FOLDERMODEL_CHECK(job);
    if (!job)
        return;
    _listingFlags.remove(job);
    const QModelIndex index = qvariant_cast<QPersistentModelIndex>(job->property("qm_parentIndex"));
    if (!index.isValid())
        return;
    SubFolderInfo *info = subFolderInfo(index);
    if (!info)
        return;
    qCWarning(lcFolderStatus) << "Listing failed:" << reply->errorString() << job->errorString();
    info->_errorText = job->errorString();
    const bool notFound = reply->error() == QNetworkReply::ContentNotFoundError;

    // The running listing stays recorded until the outcome is in place, so that a view asking
    // whether to list while rows come and go does not start the same listing again.
    if (info->hasLabel()) {
        FOLDERMODEL_CHECK(!info->_hasError);
        if (notFound) {
            beginRemoveRows(index, 0, 0);
            info->_fetchingLabel = false;
            endRemoveRows();
        } else {
            // The label row stays and just its text changes, so no row is inserted; _hasError now
            // keeps it in place.
            info->_fetchingLabel = false;
            info->_hasError = true;
            const QModelIndex labelIndex = this->index(0, 0, index);
            Q_EMIT dataChanged(labelIndex, labelIndex);
        }
    } else if (!notFound) {
        beginInsertRows(index, 0, 0);
        info->_hasError = true;
        endInsertRows();
    }
    // After another kind of error _fetched is false, and it is _hasError that keeps canFetchMore
    // from trying again.
    info->_fetched = notFound;
    info->_fetchingJob.clear();
}

// --- selective sync lists ---

QStringList FolderStatusModel::collectUncheckedPaths(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    // An unchecked item gives its own path, which covers what lies beneath, and a checked one
    // gives nothing. For a partial "A/" with "A/B/" unticked and "A/C/" ticked, the result is just
    // "A/B/".
    switch (root._checked) {
    case Qt::Unchecked:
        return {root._path};
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (root._fetched) {
        for (const SubFolderInfo &sub : root._subs)
            result += collectUncheckedPaths(sub, oldBlackList);
    } else {
        // An unlisted item has no subs to read ticks from, so its old entries are carried over:
        // with "A/B/" and "C/" in the old list, "A/" keeps the first and leaves out the second.
        for (const QString &entry : oldBlackList) {
            if (entry.startsWith(root._path))
                result.append(entry);
        }
    }
    return result;
}

// Writes the ticks into the journal lists, schedules a sync for the folders whose black list
// changed and reloads the tree.
void FolderStatusModel::slotApplySelectiveSync()
{
    for (const SubFolderInfo &info : std::as_const(_folders)) {
        Folder *folder = info._folder;
        SyncJournalDb *journal = folder->journalDb();
        // Without a listing there are no ticks to read, so the black and white lists stay as they
        // are and just the undecided list is emptied.
        if (!info._fetched) {
            journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            continue;
        }
        QStringList oldBlackList;
        // The folder is skipped before anything is written, since without the old list the entries
        // under unlisted items could not be carried over.
        if (!readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncBlackList, &oldBlackList))
            continue;
        const QStringList blackList = collectUncheckedPaths(info, oldBlackList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        const QSet<QString> blackListSet(blackList.cbegin(), blackList.cend());
        const QSet<QString> oldBlackListSet(oldBlackList.cbegin(), oldBlackList.cend());

        bool undecidedOk = false;
        const QStringList undecided
                = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
        // What was black-listed or undecided and is not black-listed now has been accepted. With
        // "A/" and "B/" in the old list, "C/" undecided, and "B/" and "C/" in the new list, just
        // "A/" goes to the white list.
        QSet<QString> toAddToWhiteList = oldBlackListSet;
        toAddToWhiteList.unite(QSet<QString>(undecided.cbegin(), undecided.cend()));
        toAddToWhiteList.subtract(blackListSet);
        if (!toAddToWhiteList.isEmpty()) {
            bool whiteOk = false;
            QStringList whiteList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
            if (whiteOk) {
                // A set has no fixed order; sorting makes the stored order predictable.
                QStringList added(toAddToWhiteList.cbegin(), toAddToWhiteList.cend());
                added.sort();
                whiteList += added;
                journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
            }
        }
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        // Collects the entries found in one black list but not in the other; in the example above
        // these are "A/" and "C/".
        QSet<QString> changes = (oldBlackListSet - blackListSet) + (blackListSet - oldBlackListSet);
        if (!changes.isEmpty()) {
            // A sync under way is ended first, so that the next one starts from the new lists.
            if (folder->isBusy())
                folder->slotTerminateSync();
            for (const QString &path : std::as_const(changes)) {
                journal->schedulePathForRemoteDiscovery(path);
                folder->schedulePathForLocalDiscovery(path);
            }
            FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        }
    }
    // Done after the loop, because it replaces the contents of _folders, which the loop walks
    // through.
    resetFolders();
}

// Accepts the undecided folders: their entries leave the black list, join the white list and are
// cleared from the undecided one, and then a sync is scheduled. Ticks changed in the view are not
// read here and go with the reload.
void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const SubFolderInfo &info : std::as_const(_folders)) {
        Folder *folder = info._folder;
        SyncJournalDb *journal = folder->journalDb();
        if (!info._fetched) {
            journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            continue;
        }
        QStringList undecided;
        if (!readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncUndecidedList, &undecided))
            return;
        // With nothing pending, a running sync of this folder is left undisturbed.
        if (undecided.isEmpty())
            continue;

        QStringList blackList;
        if (!readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncBlackList, &blackList))
            return;
        for (const QString &entry : undecided)
            blackList.removeAll(entry);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        QStringList whiteList;
        if (!readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncWhiteList, &whiteList))
            return;
        whiteList += undecided;
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        if (folder->isBusy())
            folder->slotTerminateSync();
        for (const QString &entry : undecided) {
            journal->schedulePathForRemoteDiscovery(entry);
            folder->schedulePathForLocalDiscovery(entry);
        }
        FolderMan::instance()->scheduleFolder(folder);
    }
    resetFolders();
}

// Empties the undecided lists without touching the black and white lists, so a folder that is
// black-listed stays so.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const SubFolderInfo &info : std::as_const(_folders))
        info._folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    resetFolders();
}

// Lists the folder that sent the signal again, so that its undecided entries are read afresh from
// the journal, and asks the view to open it.
void FolderStatusModel::slotNewBigFolder()
{
    auto *folder = qobject_cast<Folder *>(sender());
    FOLDERMODEL_CHECK(folder);
    if (!folder)
        return;
    const int row = folderRow(folder);
    if (row < 0)
        return;
    const QModelIndex folderIndex = index(row);
    refetch(folderIndex);
    Q_EMIT suggestExpand(folderIndex);
    Q_EMIT dirtyChanged();
}

// Clear names and _cannotDecrypt are worked out while listing, so finished initialization calls
// for new listings. The argument makes no difference.
void FolderStatusModel::e2eInitializationFinished(bool isNewMnemonicGenerated)
{
    Q_UNUSED(isNewMnemonicGenerated)
    for (int row = 0; row < _folders.size(); ++row)
        refetch(index(row));
}

// --- progress and sync state ---

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // The model's own parent() hides the one of QObject, so the qualified call is needed to reach
    // the owner. While that page is hidden, or when the owner is no widget, progress is not
    // recorded.
    auto *page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible())
        return;
    auto *folder = qobject_cast<Folder *>(sender());
    const int row = folderRow(folder);
    if (!folder || row < 0)
        return;
    SubFolderInfo::ProgressState *state = &_folders[row]._progress;
    const auto notify = [this, row] { notifyProgress(row); };

    // A new sync has to show a real estimate again before an estimate of 0 is put into words;
    // computeProgress relies on this flag.
    if (progress.status() == ProgressInfo::Starting)
        _etaShown = false;

    // A remote folder is named in preference to a local one. With neither set, control falls
    // through to computeProgress.
    if (progress.status() == ProgressInfo::Discovery) {
        if (!progress._currentDiscoveredRemoteFolder.isEmpty()) {
            state->_overallText
                    = tr("Checking for changes in remote \"%1\"").arg(progress._currentDiscoveredRemoteFolder);
            notify();
            return;
        }
        if (!progress._currentDiscoveredLocalFolder.isEmpty()) {
            state->_overallText
                    = tr("Checking for changes in local \"%1\"").arg(progress._currentDiscoveredLocalFolder);
            notify();
            return;
        }
    }
    if (progress.status() == ProgressInfo::Reconcile) {
        state->_overallText = tr("Syncing local and remote changes");
        notify();
        return;
    }
    computeProgress(progress, state);
    notify();
}

// Fills the item text, the overall text and the percentage from one progress report. What it
// carries from one report to the next is the warning count and _etaShown.
void FolderStatusModel::computeProgress(const ProgressInfo &progress, SubFolderInfo::ProgressState *state)
{
    if (!progress._lastCompletedItem.isEmpty() && Progress::isWarningKind(progress._lastCompletedItem._status))
        ++state->_warningCount;

    // The last completed item stands in when nothing is running.
    const SyncFileItem *curItem = &progress._lastCompletedItem;
    qint64 curItemProgress = -1;
    qint64 biggerItemSize = 0;
    quint64 estimatedUpBw = 0;
    quint64 estimatedDownBw = 0;
    QStringList names;
    for (const ProgressInfo::ProgressItem &item : progress._currentItems) {
        // The first running item is taken whatever it is, because -1 marks that none is chosen
        // yet; afterwards a larger size-dependent one replaces it. Size-dependent items of 10, 40
        // and 20 end with the 40.
        if (curItemProgress == -1 || (ProgressInfo::isSizeDependent(item._item) && biggerItemSize < item._item._size)) {
            curItemProgress = item._progress.completed();
            curItem = &item._item;
            biggerItemSize = item._item._size;
        }
        // Directions other than Up are counted as download.
        if (item._item._direction != SyncFileItem::Up)
            estimatedDownBw += progress.fileProgress(item._item).estimatedBandwidth;
        else
            estimatedUpBw += progress.fileProgress(item._item).estimatedBandwidth;
        // The text names two files at most, while the bandwidth sums still cover the others.
        if (names.size() < 2)
            names.append(QLatin1Char('"') + item._item._file.section(QLatin1Char('/'), -1) + QLatin1Char('"'));
    }
    // Nothing is running, so the completed item is shown with its full size as its progress.
    if (curItemProgress == -1)
        curItemProgress = curItem->_size;

    const QString kind = Progress::asActionString(*curItem);
    const QString allFilenames = names.join(QStringLiteral(", "));

    QString fileProgressString;
    if (ProgressInfo::isSizeDependent(*curItem)) {
        // With a known speed the text gives the collected names and the rates; without one it
        // gives the chosen item and how much of it is done.
        if (estimatedUpBw || estimatedDownBw) {
            fileProgressString = tr("%1 %2 …").arg(kind, allFilenames);
            if (estimatedDownBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("\u2193 %1/s").arg(Utility::octetsToString(qint64(estimatedDownBw))));
            }
            if (estimatedUpBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("\u2191 %1/s").arg(Utility::octetsToString(qint64(estimatedUpBw))));
            }
        } else {
            fileProgressString = tr("%1 %2 (%3 of %4)")
                                         .arg(kind, curItem->_file, Utility::octetsToString(curItemProgress),
                                              Utility::octetsToString(curItem->_size));
        }
    } else if (!kind.isEmpty()) {
        fileProgressString = tr("%1 %2").arg(kind, curItem->_file);
    }
    state->_itemText = fileProgressString;

    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    // Should a counter run ahead of its total, the larger value avoids a text such as "file 5 of
    // 3".
    const qint64 totalFileCount = std::max(currentFile, progress.totalFiles());
    const qint64 totalSize = std::max(completedSize, progress.totalSize());

    QString overallSyncString;
    if (totalSize > 0 && completedSize > 0) {
        const QString s1 = Utility::octetsToString(completedSize);
        const QString s2 = Utility::octetsToString(totalSize);
        const quint64 eta = progress.totalProgress().estimatedEta;
        // An estimate of 0 is read as nearly done only after a real estimate has been shown since
        // the flag was reset. Before that, the text goes without a time.
        if (progress.trustEta() && (eta != 0 || _etaShown)) {
            _etaShown = true;
            if (eta != 0) {
                // arg() fills the lowest number left, so the duration given last lands in %5 at
                // the front of the sentence.
                overallSyncString = tr("%5 left, %1 of %2, file %3 of %4")
                                            .arg(s1, s2)
                                            .arg(currentFile)
                                            .arg(totalFileCount)
                                            .arg(Utility::durationToDescriptiveString1(eta));
            } else {
                overallSyncString = tr("A few seconds left, %1 of %2, file %3 of %4")
                                            .arg(s1, s2)
                                            .arg(currentFile)
                                            .arg(totalFileCount);
            }
        } else {
            overallSyncString = tr("%1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        }
    } else if (totalFileCount > 0 && currentFile > 0) {
        overallSyncString = tr("File %1 of %2").arg(currentFile).arg(totalFileCount);
    }
    state->_overallText = overallSyncString;

    int overallPercent = 0;
    // A file counts like one extra byte, so that empty files move the value as well. With 50 of
    // 100 bytes and 1 of 3 files it is 51 / 103, rounded to 50 percent; with no bytes and 1 of 4
    // files it is 25. The test also keeps the divisor above zero.
    if (totalFileCount > 0) {
        const double done = double(completedSize + progress.completedFiles());
        const double total = double(totalSize + totalFileCount);
        overallPercent = int(std::lround(done / total * 100.0));
    }
    state->_overallPercent = std::clamp(overallPercent, 0, 100);
}

// Brings the progress and the row of a folder in line with its sync state. It also runs when
// merely the queue has moved, to renew the waiting text.
void FolderStatusModel::slotFolderSyncStateChange(Folder *folder)
{
    if (!folder)
        return;
    const int row = folderRow(folder);
    if (row < 0)
        return;

    // The cached check is dropped, so the next request for the error messages runs it anew.
    _linkedAccountsErrors.remove(folder);
    const SyncResult::Status state = folder->syncResult().status();
    SubFolderInfo::ProgressState &progress = _folders[row]._progress;
    if (!folder->canSync() || state == SyncResult::Problem || state == SyncResult::Success
        || state == SyncResult::Error) {
        // A sync that is over or cannot run leaves no progress behind; this resets the warning
        // count too.
        progress = {};
    } else if (state == SyncResult::NotYetStarted) {
        FolderMan *folderMan = FolderMan::instance();
        // indexOf counts from 0 and so gives the number of folders queued ahead; other running
        // syncs are added. Second in the queue with one other sync running gives 1 + 1, a wait for
        // 2. A folder outside the queue starts at -1 and does not read as waiting unless at least
        // two others are running.
        int position = int(folderMan->scheduleQueue().indexOf(folder));
        for (Folder *other : folderMan->map()) {
            if (other != folder && other->isSyncRunning())
                ++position;
        }
        progress = {};
        progress._overallText
                = position > 0 ? tr("Waiting for %n other folder(s) …", "", position) : tr("About to start syncing");
    } else if (state == SyncResult::SyncPrepare) {
        progress = {};
        progress._overallText = tr("Preparing to sync …");
    }

    slotUpdateFolderState(folder);

    // After a finished sync that altered the folder structure, the rows may no longer match the
    // server, so they are listed again.
    if (folder->syncResult().folderStructureChanged() && (state == SyncResult::Success || state == SyncResult::Problem))
        refetch(index(row));
}

// Loads an icon on first use and keeps it, as views ask for it again on repaints. The reference
// points into _icons and holds as long as the model lives.
const QIcon &FolderStatusModel::cachedIcon(CachedIcon which) const
{
    QIcon &icon = _icons[which];
    if (icon.isNull()) {
        switch (which) {
        case FolderIcon:
            icon = _iconProvider.icon(QFileIconProvider::Folder);
            break;
        case NetworkIcon:
            icon = _iconProvider.icon(QFileIconProvider::Network);
            break;
        case LockedIcon:
            icon = QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
            break;
        case BrokenLockIcon:
            icon = QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
            break;
        case CachedIconCount:
            break;
        }
    }
    return icon;
}

// Keeps the result per folder, because data() may be asked often. An empty list is stored as well
// and means there is nothing to report. A state change of the folder or a model reset drops the
// entry.
QStringList FolderStatusModel::linkedAccountsErrors(Folder *folder) const
{
    auto it = _linkedAccountsErrors.find(folder);
    if (it == _linkedAccountsErrors.end()) {
        QStringList lines;
        const auto linked = FolderMan::checkPathLinkedToOneAccount(folder->path());
        if (!linked)
            lines = linked.error().split(QLatin1Char('\n'));
        it = _linkedAccountsErrors.insert(folder, lines);
    }
    return *it;
}

// Gathers the changed rows and queues one call for them, so that a burst of reports before the
// event loop runs again leads to a single signal per row.
void FolderStatusModel::notifyProgress(int row)
{
    _progressRows.insert(row);
    if (_progressNotifyQueued)
        return;
    _progressNotifyQueued = true;
    QMetaObject::invokeMethod(this, &FolderStatusModel::emitPendingProgress, Qt::QueuedConnection);
}

void FolderStatusModel::emitPendingProgress()
{
    // Reset before emitting, so that progress reported by a receiver queues another round instead
    // of being left waiting.
    _progressNotifyQueued = false;
    // The set is taken over first, as receivers may add rows while the loop runs.
    const QSet<int> rows = std::exchange(_progressRows, {});
    for (int row : rows) {
        if (row >= _folders.size())
            continue;
        const QModelIndex folderIndex = index(row);
        Q_EMIT dataChanged(folderIndex, folderIndex, {ItemTextRole, Qt::ToolTipRole});
    }
}

// A change in the queue shifts the waiting position of other folders too, so their texts are
// worked out again. Folders without a row are dropped in slotFolderSyncStateChange.
void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    for (Folder *folder : FolderMan::instance()->map())
        slotFolderSyncStateChange(folder);
}

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder)
        return;
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder) {
            const QModelIndex folderIndex = index(row);
            // No roles are given, which tells views that any of them may have changed, unlike the
            // narrower signal in emitPendingProgress.
            Q_EMIT dataChanged(folderIndex, folderIndex);
        }
    }
}

} // namespace HKV
