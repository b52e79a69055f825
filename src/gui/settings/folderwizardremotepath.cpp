/*
 * Offers the account's remote folders as a tree that is filled one listing at a time, next to a
 * text entry for a path. Expanding an item, refreshing or pausing while typing starts a listing
 * job, and its answer is merged into the tree. The tree's current item is the actual choice: the
 * entry only helps to find it, and isComplete() copies its path to the wizard's "targetPath".
 * Items keep their path in Qt::UserRole without a leading slash, except the root, which holds "/".
 * Paths marked as encrypted are collected from the listings, to hide what lies inside them and to
 * block creating folders there.
 */
#include "folderwizardremotepath.h"

#include "abstractcredentials.h"
#include "account.h"
#include "davnamespaces.h"
#include "folder.h"
#include "foldercreationdialog.h"
#include "folderman.h"
#include "guiutility.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "theme.h"
#include "ui_folderwizardtargetpage.h"
#include "utility.h"

#include <QDir>
#include <QEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QWizard>

namespace HKV {

Q_LOGGING_CATEGORY(lcFolderWizardRemote, "brackwind.gui.folderwizard", QtInfoMsg)

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : ui(std::make_unique<::Ui::FolderWizardTargetPage>())
    , account(account)
{
    ui->setupUi(this);
    ui->warnFrame->hide();
    ui->folderTreeWidget->setSortingEnabled(true);
    ui->folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);

    connect(ui->addFolderButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(ui->refreshButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(ui->folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    // A lambda takes the signal because the slot needs the new item and not the previous one.
    connect(ui->folderTreeWidget, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { slotCurrentItemChanged(current); });
    // textEdited fires for user input and not for setText(), so filling the entry from the tree or
    // after creating a folder does not start another lookup.
    connect(ui->folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);

    lscolTimer.setInterval(500);
    // Each edit that matches no item restarts the timer, so a request goes out only after 500 ms
    // without typing.
    lscolTimer.setSingleShot(true);
    connect(&lscolTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);

    ui->folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    ui->folderTreeWidget->header()->setStretchLastSection(false);
    changeStyle();
}

FolderWizardRemotePath::~FolderWizardRemotePath() = default;

QString FolderWizardRemotePath::davRootPath() const
{
    return account->davUrl().path(QUrl::FullyDecoded);
}

void FolderWizardRemotePath::slotAddRemoteFolder()
{
    QTreeWidgetItem *current = ui->folderTreeWidget->currentItem();
    QString parent = QStringLiteral("/");
    // This path serves the dialog's text alone; slotCreateRemoteFolder() reads the current item
    // again when the name is accepted.
    if (current)
        parent = current->data(0, Qt::UserRole).toString();

    auto *dialog = new QInputDialog(this);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":")
                                 .arg(Utility::shortenedName(parent, dialog)));
    // The path is the server's: shown as it is, also one that looks like markup.
    if (auto *label = dialog->findChild<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open(this, SLOT(slotCreateRemoteFolder(QString)));
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    // A name with a separator or a dot name would make the folder elsewhere than below the
    // chosen one; the job puts the name into the request URL percent-encoded.
    if (!FolderCreationDialog::isValidFolderName(folder)) {
        showWarn(tr("The name \"%1\" cannot be a folder name.")
                         .arg(Utility::escape(Utility::shortenedName(folder, ui->warnLabel))));
        return;
    }

    QTreeWidgetItem *current = ui->folderTreeWidget->currentItem();
    QString fullPath;
    // The root is left out because its path "/" would give "//name". Without a current item, or
    // with the root, the result is "/name"; below the item "A/B" it is "A/B/name".
    if (current && current != ui->folderTreeWidget->topLevelItem(0))
        fullPath = current->data(0, Qt::UserRole).toString();
    fullPath += QLatin1Char('/') + folder;

    auto *job = new MkColJob(account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcFolderWizardRemote) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    // The refresh empties the entry and the tree, so it has to come before the new path is set.
    // The listing started last then brings the new folder into the tree and selects it.
    slotRefreshFolders();
    // sender() is the job only while this runs as a slot of the job's signal; on a direct call the
    // entry would stay empty.
    if (auto *job = qobject_cast<MkColJob *>(sender()))
        ui->folderEntry->setText(job->path());
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcFolderWizardRemote) << "webdav mkdir request failed:" << reply->error();
    if (!account->credentials()->stillValid(reply))
        showWarn(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    else
        showWarn(tr("Failed to create the folder on %1. Please check manually.").arg(Theme::instance()->appNameGUI()));
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A path that does not exist is normal while the user is still typing, so it clears the
    // message instead of showing an error.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    auto *job = qobject_cast<LsColJob *>(sender());
    const QString error = job ? job->errorStringParsingBody() : reply->errorString();
    // The server's words, shown as they are in the warning's markup.
    showWarn(tr("Failed to list a folder. Error: %1")
                     .arg(Utility::escape(Utility::shortenedWords(error, ui->warnLabel))));
}

QTreeWidgetItem *FolderWizardRemotePath::findFirstChild(QTreeWidgetItem *parent, const QString &text)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem *child = parent->child(i);
        if (child->text(0) == text)
            return child;
    }
    return nullptr;
}

void FolderWizardRemotePath::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path)
{
    if (pathTrail.isEmpty())
        return;

    const QString parentPath = parent->data(0, Qt::UserRole).toString();
    const QString folderName = pathTrail.first();
    // Children of the root get a path without a leading slash. The trail "A", "B" below the root
    // gives items with the paths "A" and "A/B".
    const QString folderPath
            = parentPath == QLatin1String("/") ? folderName : parentPath + QLatin1Char('/') + folderName;

    // An item that is already there is reused, so listing the same folder again adds no duplicates
    // and keeps the current selection and expansion.
    QTreeWidgetItem *item = findFirstChild(parent, folderName);
    if (!item) {
        item = new QTreeWidgetItem(parent);
        static const QFileIconProvider iconProvider;
        item->setIcon(0, iconProvider.icon(QFileIconProvider::Folder));
        item->setText(0, folderName);
        item->setData(0, Qt::UserRole, folderPath);
        item->setToolTip(0, Utility::plainToolTip(folderPath));
        // The children are unknown until the folder is listed. Without a forced indicator an empty
        // item would show no arrow, and the user could not expand it to start that listing.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    pathTrail.removeFirst();
    // The item just found or made becomes the parent for the rest of the trail; the recursion ends
    // when the trail is empty.
    recursiveInsert(item, pathTrail, path);
}

// Walks the loaded tree from the root and makes the match current. "/A/B/" and "A/B" find the same
// item, and an empty path or "/" selects the root. Returns false, leaving the selection alone,
// when a part is not loaded or the tree is still empty.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    QTreeWidgetItem *item = ui->folderTreeWidget->topLevelItem(0);
    if (!path.isEmpty()) {
        const QStringList parts = path.split(QLatin1Char('/'));
        for (const QString &part : parts) {
            if (!item)
                return false;
            item = findFirstChild(item, part);
        }
    }
    if (!item)
        return false;
    ui->folderTreeWidget->setCurrentItem(item);
    ui->folderTreeWidget->scrollToItem(item, QAbstractItemView::EnsureVisible);
    return true;
}

void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    const QString webdavFolder = davRootPath();

    // The root is made on demand, so after a refresh it does not matter which listing is answered
    // first.
    QTreeWidgetItem *root = ui->folderTreeWidget->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(ui->folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }

    QStringList sortedList = list;
    Utility::sortFilenames(sortedList);
    for (QString path : std::as_const(sortedList)) {
        // With a DAV root of "/dav/", the entry "/dav/A/B/" becomes "A/B/", the form in which
        // encryptedPaths and the tree hold their paths, apart from the trailing slash.
        if (path.startsWith(webdavFolder))
            path.remove(0, webdavFolder.size());
        // The encrypted folder itself stays visible and only its contents are skipped. For the
        // encrypted path "A", "A/" has 2 characters, not more than 1 + 1, and is kept, while
        // "A/B/" has 4 and is dropped.
        const bool insideEncrypted
                = std::any_of(encryptedPaths.cbegin(), encryptedPaths.cend(), [&path](const QString &encrypted) {
                      return path.size() > encrypted.size() + 1 && path.startsWith(encrypted + QLatin1Char('/'));
                  });
        if (insideEncrypted)
            continue;
        QStringList paths = path.split(QLatin1Char('/'));
        // "A/B/" splits into "A", "B" and an empty part, which is removed here. The DAV root
        // itself leaves no parts at all, and recursiveInsert() then does nothing.
        if (paths.last().isEmpty())
            paths.removeLast();
        recursiveInsert(root, paths, path);
    }
    root->setExpanded(true);
}

void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.find(QStringLiteral("is-encrypted"));
    if (it == properties.end() || *it != QLatin1String("1"))
        return;
    const QString webdavFolder = davRootPath();
    // Cut to the same form as the items' paths, because slotCurrentItemChanged() looks for an
    // exact match and slotUpdateDirectories() appends the slash itself.
    QString relative = path.mid(webdavFolder.size());
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    encryptedPaths.append(relative);
}

void FolderWizardRemotePath::slotRefreshFolders()
{
    // The list only grows while listings come in, so it is emptied here and built again from the
    // new answers.
    encryptedPaths.clear();
    runLsColJob(QStringLiteral("/"));
    ui->folderTreeWidget->clear();
    ui->folderEntry->clear();
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    // The folder is listed on each expansion, which picks up new sub-folders. Those deleted on the
    // server stay in the tree until a refresh clears it.
    runLsColJob(item->data(0, Qt::UserRole).toString());
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    if (item) {
        QString dir = item->data(0, Qt::UserRole).toString();
        // Nothing can be made inside an encrypted folder from here.
        ui->addFolderButton->setEnabled(!encryptedPaths.contains(dir));
        // The slash is added after the lookup above, since encryptedPaths holds "A/B" and not
        // "/A/B".
        if (!dir.startsWith(QLatin1Char('/')))
            dir.prepend(QLatin1Char('/'));
        ui->folderEntry->setText(dir);
    }
    // Also emitted when the selection is cleared, so that the wizard asks isComplete() again and
    // disables its button.
    Q_EMIT completeChanged();
}

void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectByPath(text)) {
        lscolTimer.stop();
        return;
    }
    // The old choice must not stay in force while the entry names something else. Clearing it
    // makes the page incomplete, and slotCurrentItemChanged() leaves the typed text alone for a
    // null item.
    ui->folderTreeWidget->setCurrentItem(nullptr);
    lscolTimer.start();
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = ui->folderEntry->text();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // The job is already started when it returns, so the rewiring below relies on the answer
    // arriving later, from the event loop.
    LsColJob *job = runLsColJob(path);
    // Only the typed path's own answer counts here; encrypted folders are not gathered from it.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    slotUpdateDirectories(subpaths);
    // The entry is read again here because the user may have typed on since the request; the
    // selection follows the present text, if the tree has it.
    selectByPath(ui->folderEntry->text());
}

// Starts a listing wired to the usual slots: sub-folders go into the tree, encrypted marks into
// encryptedPaths, and errors to the warning. The returned job lets a caller replace these
// connections.
LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto *job = new LsColJob(account, path);
    job->setProperties({"resourcetype", QByteArray(DavNamespaces::maker) + ":is-encrypted"});
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

bool FolderWizardRemotePath::isComplete() const
{
    QTreeWidgetItem *current = ui->folderTreeWidget->currentItem();
    if (!current)
        return false;

    QString dir = current->data(0, Qt::UserRole).toString();
    if (!dir.startsWith(QLatin1Char('/')))
        dir.prepend(QLatin1Char('/'));
    // Stored on each check, so the property follows the current item, and the next page finds it
    // when it is initialised.
    wizard()->setProperty("targetPath", dir);

    // Paths have no space for the warning to wrap at.
    const auto shown
            = [this](const QString &path) { return Utility::escape(Utility::shortenedName(path, ui->warnLabel)); };

    for (Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState()->account() != account)
            continue;
        const QString remotePath = folder->remotePathTrailingSlash();
        const QString localPath = folder->cleanPath();
        // cleanPath() drops the trailing slash of remotePath, so "/A" equals "/A/".
        if (QDir::cleanPath(dir) == QDir::cleanPath(remotePath)) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                             .arg(shown(remotePath), shown(localPath)));
            break;
        }
        // The trailing slash keeps the match to whole names: "/A/B" lies below "/A/", but "/AB"
        // does not. This case is shown as information in the other label, not as a warning.
        if (dir.startsWith(remotePath)) {
            ui->warnFrame->show();
            ui->warnLabel->hide();
            ui->infoLabel->show();
            ui->infoLabel->setText(
                    tr("You are already syncing the subfolder %1 at %2.").arg(shown(dir), shown(localPath)));
            break;
        }
        // The reverse case, where the choice contains a synced folder: "/A" contains "/A/B/". The
        // root is tested separately, because appending a slash to it would give "//", which
        // matches nothing.
        if (dir == QLatin1String("/") || remotePath.startsWith(dir + QLatin1Char('/'))) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                             .arg(shown(remotePath), shown(localPath)));
            break;
        }
    }
    return true;
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

void FolderWizardRemotePath::initializePage()
{
    showWarn();
    slotRefreshFolders();
}

void FolderWizardRemotePath::showWarn(const QString &text) const
{
    // An empty text hides the frame with both labels in it. Otherwise the information label makes
    // way, so that one message shows at a time.
    if (text.isEmpty()) {
        ui->warnFrame->hide();
        return;
    }
    ui->warnFrame->show();
    ui->infoLabel->hide();
    ui->warnLabel->show();
    ui->warnLabel->setText(text);
}

void FolderWizardRemotePath::changeStyle()
{
    applyWarningPalette(ui->warnLabel);
}

void FolderWizardRemotePath::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // The label has a palette of its own that depends on dark mode, so it is computed again
        // when the look changes.
        changeStyle();
        break;
    default:
        break;
    }
    FormatWarningsWizardPage::changeEvent(event);
}

} // namespace HKV
