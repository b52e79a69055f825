/*
 * Lists remote folders over WebDAV and keeps them as a tree of check boxes from which a block list
 * and a size estimate are computed. setFolderInfo starts the first listing; its result creates the
 * root item and the first level, and each expanded item requests its own level, which arrives in
 * the same slot. Paths are held relative to the listed folder, so listingBase has to match the
 * start of the listing entries. Ticks spread up and down the tree through slotItemChanged, which
 * is muted by _inserting while a listing is being added. The old block list decides the first
 * state of new items and stands in for partly ticked folders that have no children loaded.
 */
#include "selectivesyncwidget.h"

#include "account.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "folderman.h"
#include "guiutility.h"
#include "lscoljob.h"
#include "theme.h"
#include "utility.h"

#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QScopedValueRollback>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace HKV {

Q_LOGGING_CATEGORY(lcSelectiveSync, "brackwind.gui.selectivesync", QtInfoMsg)

namespace {

QByteArray serverProperty(const char *localName)
{
    return QByteArray(DavNamespaces::server) + ':' + localName;
}

} // namespace

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(int type)
    : QTreeWidgetItem(type)
{ }

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidget *view, int type)
    : QTreeWidgetItem(view, type)
{ }

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidgetItem *parent, int type)
    : QTreeWidgetItem(parent, type)
{ }

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    // An item that is in no tree has no sort column, so the name column is assumed.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    // Sizes are compared as the byte counts kept in the user role, since as text "10 MB" would
    // come before "9 KB". An item without a stored size counts as 0.
    if (column == 1)
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    return QTreeWidgetItem::operator<(other);
}

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _folderTree(new QTreeWidget(this))
    , _excludedFiles(QStringLiteral("/"))
{
    // Created in the body because it needs _folderTree as its parent, and _folderTree is declared
    // after _loadingLabel, so it would not yet be set in the initializer list.
    _loadingLabel = new QLabel(tr("Loading …"), _folderTree);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QLabel(this);
    header->setText(tr("Deselect remote folders you do not wish to synchronize."));
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));

    ConfigFile::setupDefaultExcludeFilePaths(_excludedFiles);
    _excludedFiles.reloadExcludeFiles();
}

QSize SelectiveSyncWidget::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

void SelectiveSyncWidget::setFolderInfo(const QString &folderPath, const QString &rootName,
                                        const QStringList &oldBlackList)
{
    _folderPath = folderPath;
    // listingBase and slotItemExpanded add the separators themselves, so "/Documents" is kept as
    // "Documents" and "/" becomes the empty path of the account root. The path should come without
    // a trailing "/", as listingBase appends one.
    if (_folderPath.startsWith(QLatin1Char('/')))
        _folderPath.remove(0, 1);
    _rootName = rootName;
    _oldBlackList = oldBlackList;
    refreshFolders();
}

void SelectiveSyncWidget::refreshFolders()
{
    // The encrypted paths belong to one listing and are gathered anew by the job below.
    _encryptedPaths.clear();

    auto *job = new LsColJob(_account, _folderPath);
    job->setProperties({"resourcetype", serverProperty("size"), QByteArray(DavNamespaces::maker) + ":is-encrypted"});
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();

    _folderTree->clear();
    _loadingLabel->show();
    // The label floats over the tree outside any layout, so it is placed by hand below the header
    // and resized by hand whenever its text changes.
    _loadingLabel->move(10, _folderTree->header()->height() + 10);
}

// The listed folder's own path on the server, with a trailing "/".
static QString listingBase(const AccountPtr &account, const QString &folderPath)
{
    // With a WebDAV path of "/dav/root", the folder "Documents" gives "/dav/root/Documents/" and
    // the empty folder gives "/dav/root/". Callers cut entries by the length of this string, so
    // the single trailing "/" matters.
    QString base = account->davUrl().path(QUrl::FullyDecoded);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    base += folderPath;
    if (!folderPath.isEmpty())
        base += QLatin1Char('/');
    return base;
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.find(QStringLiteral("is-encrypted"));
    if (it == properties.end() || *it != QLatin1String("1"))
        return;
    // Recorded relative to the listed folder, as the listing entries are compared.
    const QString base = listingBase(_account, _folderPath);
    // With the base "/dav/root/", the entry "/dav/root/Vault/" is recorded as "Vault/". The listed
    // folder itself leaves nothing after the cut and is not recorded.
    QString relative = path.startsWith(base) ? path.mid(base.size()) : path;
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    if (!relative.isEmpty())
        _encryptedPaths.append(relative + QLatin1Char('/'));
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    // The sizes in the job cover files as well as folders, so whatever is not a listed subfolder
    // is counted as a file. This list still holds the excluded folders, because
    // slotUpdateDirectories filters its own copy; otherwise their sizes would be added as files.
    const QSet<QString> folders(subfolders.cbegin(), subfolders.cend());
    _rootFilesSize = 0;
    for (auto it = job->_extraFolderInfos.cbegin(); it != job->_extraFolderInfos.cend(); ++it) {
        if (!folders.contains(it.key()) && it.value().size > 0)
            _rootFilesSize += it.value().size;
    }
}

void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    // Adding items and setting their boxes emits itemChanged, which must not be taken for a click.
    // The guard restores the flag on the early return too.
    const QScopedValueRollback<bool> inserting(_inserting, true);

    const QString base = listingBase(_account, _folderPath);
    const bool ignoreHidden = FolderMan::instance()->ignoreHiddenFiles();
    // Filtering comes before the count below, so a folder whose subfolders are all excluded is
    // treated as having none.
    list.erase(
            std::remove_if(list.begin(), list.end(),
                           [&](const QString &entry) { return _excludedFiles.isExcluded(entry, base, ignoreHidden); }),
            list.end());

    // A lone "/" blocks everything. It is replaced by the folders of this listing, such as
    // "Photos/" and "Music/", so that each can be allowed on its own later. This has to happen
    // before the inserts, which read _oldBlackList for the state of new items.
    if (_oldBlackList == QStringList{QStringLiteral("/")}) {
        _oldBlackList.clear();
        for (const QString &entry : std::as_const(list)) {
            const QString relative = entry.mid(base.size());
            if (!relative.isEmpty())
                _oldBlackList.append(relative);
        }
    }

    auto *root = static_cast<SelectiveSyncTreeViewItem *>(_folderTree->topLevelItem(0));
    // The listing includes the listed folder itself, so one entry means no subfolders.
    if (!root && list.size() <= 1) {
        _loadingLabel->setText(tr("No subfolders currently on the server."));
        _loadingLabel->resize(_loadingLabel->sizeHint());
        return;
    }

    _loadingLabel->hide();
    if (!root) {
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        const qint64 size = job ? job->_extraFolderInfos.value(base).size : -1;
        if (size >= 0) {
            root->setText(1, Utility::octetsToString(size));
            root->setData(1, Qt::UserRole, size);
        }
    }

    Utility::sortFilenames(list);
    for (QString path : std::as_const(list)) {
        // The job keeps its sizes under the full path, so the lookup has to come before the base
        // is cut off. Without a job the size is -1, meaning unknown.
        const qint64 size = job ? job->_extraFolderInfos.value(path).size : -1;
        path.remove(0, base.size());
        // Hides what lies inside an encrypted folder but not the folder itself: with "Vault/"
        // recorded, "Vault/a/" is skipped, while "Vault/" is not longer than the record and stays.
        const bool insideEncrypted
                = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&](const QString &encrypted) {
                      return path.size() > encrypted.size() && path.startsWith(encrypted);
                  });
        if (insideEncrypted)
            continue;
        // "Photos/2023/" splits into "Photos", "2023" and an empty part, which is dropped. The
        // listed folder's own entry is empty by now, leaves no parts and is skipped.
        QStringList parts = path.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        if (parts.isEmpty())
            continue;
        // The closing "/" keeps prefix tests on whole names: "Photos/" does not match an entry
        // "Photos2/".
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        recursiveInsert(root, parts, path, size);
    }

    // slotItemChanged is muted here, so the root's state has to be derived from its children by
    // hand.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    // This emits itemExpanded for the root as well, but its stored path is empty, so
    // slotItemExpanded starts no second listing.
    root->setExpanded(true);
}

// Walks down one name per call, reusing the child with that name or creating it, until the trail
// is empty and the item reached stores its path without the trailing "/". For "Photos/2023/" it
// finds "Photos", creates "2023" below it and stores "Photos/2023". Items that exist keep their
// check state, so listing a folder again does not undo the user's ticks.
void SelectiveSyncWidget::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path,
                                          qint64 size)
{
    if (pathTrail.isEmpty()) {
        QString itemPath = path;
        if (itemPath.endsWith(QLatin1Char('/')))
            itemPath.chop(1);
        parent->setToolTip(0, Utility::plainToolTip(itemPath));
        parent->setData(0, Qt::UserRole, itemPath);
        return;
    }

    SelectiveSyncTreeViewItem *item = nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == pathTrail.first()) {
            item = static_cast<SelectiveSyncTreeViewItem *>(parent->child(i));
            break;
        }
    }
    if (!item) {
        item = new SelectiveSyncTreeViewItem(parent);
        // Below an unticked parent everything starts unticked. Otherwise the old list decides: for
        // "Photos/", an entry "Photos/" unticks the item, while "Photos/2023/" makes it partly
        // ticked. The search goes on after a partial match, because a later exact match must win.
        if (parent->checkState(0) == Qt::Checked || parent->checkState(0) == Qt::PartiallyChecked) {
            item->setCheckState(0, Qt::Checked);
            for (const QString &entry : std::as_const(_oldBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                if (entry.startsWith(path))
                    item->setCheckState(0, Qt::PartiallyChecked);
            }
        } else {
            item->setCheckState(0, Qt::Unchecked);
        }
        static const QFileIconProvider iconProvider;
        item->setIcon(0, iconProvider.icon(QFileIconProvider::Folder));
        item->setText(0, pathTrail.first());
        if (size >= 0) {
            item->setText(1, Utility::octetsToString(size));
            item->setData(1, Qt::UserRole, size);
        }
        // Shows the expand arrow before any children are known; without it the item could not be
        // opened and its level would never be requested.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path, size);
}

// Requests the next level each time an item is opened, also when its children are already there;
// recursiveInsert then finds them and adds just the new ones.
void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty())
        return;
    QString prefix;
    if (!_folderPath.isEmpty())
        prefix = _folderPath + QLatin1Char('/');
    auto *job = new LsColJob(_account, prefix + dir);
    job->setProperties({"resourcetype", serverProperty("size")});
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    // Only the check box column matters, and only when the change does not come from a listing
    // being inserted.
    if (column != 0 || _inserting)
        return;

    // Each setCheckState on another item calls this slot again, which is how a change climbs to
    // the root and reaches the lowest loaded level. Ticking the last unticked sibling makes the
    // parent fully ticked; if another sibling is still unticked, an unticked parent becomes partly
    // ticked instead.
    if (item->checkState(0) == Qt::Checked) {
        if (QTreeWidgetItem *parent = item->parent(); parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    allChecked = false;
                    break;
                }
            }
            if (allChecked)
                parent->setCheckState(0, Qt::Checked);
            else if (parent->checkState(0) == Qt::Unchecked)
                parent->setCheckState(0, Qt::PartiallyChecked);
        }
        // The item is already ticked when its children follow, so their nested calls leave it
        // alone and go on downwards.
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked)
                item->child(i)->setCheckState(0, Qt::Checked);
        }
    }

    if (item->checkState(0) == Qt::Unchecked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) == Qt::Checked)
            parent->setCheckState(0, Qt::PartiallyChecked);
        // The children are unticked before the root returns to partly ticked, so unticking the
        // root blocks each loaded top folder by its own path.
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked)
                item->child(i)->setCheckState(0, Qt::Unchecked);
        }
        // The root never stays unticked: that would be no sync at all.
        if (!parent)
            item->setCheckState(0, Qt::PartiallyChecked);
    }

    if (item->checkState(0) == Qt::PartiallyChecked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::PartiallyChecked)
            parent->setCheckState(0, Qt::PartiallyChecked);
    }
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    // A folder that does not exist on the server is shown as empty and not as a failure.
    if (reply->error() == QNetworkReply::ContentNotFoundError)
        _loadingLabel->setText(tr("No subfolders currently on the server."));
    else
        _loadingLabel->setText(tr("An error occurred while loading the list of sub folders."));
    _loadingLabel->resize(_loadingLabel->sizeHint());
}

// Collects the topmost unticked folders: an unticked item gives its own path and ends the descent,
// since that covers all below it, and a ticked one gives nothing. With "A" ticked, "B" unticked
// and "C" partly ticked over an unticked "C/x", the result is "B/" and "C/x/".
QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return {};

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return {root->data(0, Qt::UserRole).toString() + QLatin1Char('/')};
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root->childCount()) {
        for (int i = 0; i < root->childCount(); ++i)
            result += createBlackList(root->child(i));
    } else {
        // Never expanded: what was left out below it stays left out.
        const QString path = root->data(0, Qt::UserRole).toString() + QLatin1Char('/');
        for (const QString &entry : _oldBlackList) {
            if (entry.startsWith(path))
                result += entry;
        }
    }
    return result;
}

qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return -1;
    // The overload needs to know whether it starts at the real root, as _rootFilesSize applies
    // there alone.
    return estimatedSize(root, root == _folderTree->topLevelItem(0));
}

qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *item, bool isRoot) const
{
    switch (item->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        // The stored size is taken for the whole folder, so its children are not visited.
        return item->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }

    // Partly ticked with no children loaded: how much of it is chosen is unknown. The -1 is passed
    // up through every level, so one such folder makes the whole estimate unknown.
    if (!item->childCount())
        return -1;
    // A partly ticked root with "A" ticked at 100 bytes, "B" unticked at 50 and 20 bytes of files
    // of its own gives 100 + 0 + 20 = 120.
    qint64 result = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        const qint64 size = estimatedSize(item->child(i), false);
        if (size < 0)
            return size;
        result += size;
    }
    // The files directly in the listed folder are known for the root alone; counting them at
    // every level inflated the estimate into a false "not enough space".
    if (isRoot)
        result += _rootFilesSize;
    return result;
}

} // namespace HKV
