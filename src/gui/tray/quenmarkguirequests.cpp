// The windows the file manager asks the tray for.
#include "quenmarkgui.h"

#include "conflictdialog.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "socketapi.h"
#include "syncjournaldb.h"
#include "systray.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcQuenmarkGui)

namespace {

// The path of an item below the folder's root as the kernel resolves it; empty for the root
// itself and anything outside, however the path spells it ("..", a symbolic link out).
QString relativeItemPath(const Folder *folder, const QString &path)
{
    // For a root "/home/u/Sync", "/home/u/Sync/a/../b.txt" gives "b.txt". The slash added to the
    // root keeps a neighbour such as "/home/u/Sync2/b.txt" out, and it also makes the root itself
    // fail the test. An empty root means that the folder is not on disk.
    const QString item = FileSystem::canonicalItemPath(path);
    const QString root = QFileInfo(folder->cleanPath()).canonicalFilePath();
    if (item.isEmpty() || root.isEmpty() || !item.startsWith(root + QLatin1Char('/')))
        return {};
    return item.mid(root.size() + 1);
}

// The folder holding the item, with the item's path below its root.
Folder *folderOfItem(const QString &path, QString *relativePath)
{
    // The output is overwritten for each folder tried and means something only when a folder is
    // returned; with no folders at all it is left untouched. If folders are nested, the first
    // match in map order wins.
    const auto folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        *relativePath = relativeItemPath(folder, path);
        if (!relativePath->isEmpty())
            return folder;
    }
    return nullptr;
}

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows a symbolic link, so a link whose target is gone would count as absent. The
    // second test makes it count as an item, both as a source and as an obstacle at the target.
    return info.exists() || info.isSymLink();
}

// Moves an item to another place of its own folder, never over an existing item; the folder's
// next sync takes the move to the server.
void moveItemInsideFolder(const QString &localPath, const QString &target)
{
    QString relativeSource;
    Folder *folder = folderOfItem(localPath, &relativeSource);
    // Resolved against the source's folder and no other, so a target in a different synchronized
    // folder comes out empty and is refused below.
    const QString relativeTarget = folder ? relativeItemPath(folder, target) : QString();
    QString error;
    if (!folder || !itemExists(localPath)) {
        error = quenmarkGui::tr("The item is not part of a synchronized folder.");
    } else if (relativeTarget.isEmpty()) {
        error = quenmarkGui::tr("An item can only be moved inside its own synchronized folder.");
    } else if (relativeTarget == relativeSource || relativeTarget.startsWith(relativeSource + QLatin1Char('/'))) {
        // Moving "a" to "a" or to "a/b" ends here, while "ab" is allowed because the comparison
        // includes the slash.
        error = quenmarkGui::tr("A folder cannot be moved into itself.");
    } else if (itemExists(target)) {
        error = quenmarkGui::tr("There already is an item at the new location.");
    } else {
        // The paths are put together again from the resolved root and the checked relative parts,
        // so the rename acts on what was tested and not on the spelling received. A failed rename
        // leaves its reason in error and goes on to the message below.
        const QString root = QFileInfo(folder->cleanPath()).canonicalFilePath() + QLatin1Char('/');
        if (FileSystem::rename(root + relativeSource, root + relativeTarget, &error)) {
            qCInfo(lcQuenmarkGui) << "Moved" << relativeSource << "to" << relativeTarget << "in folder"
                                  << folder->alias();
            // Both ends are scheduled, so the sync sees that the item has left its old place as
            // well as that it is at the new one.
            folder->schedulePathForLocalDiscovery(relativeSource);
            folder->schedulePathForLocalDiscovery(relativeTarget);
            folder->scheduleThisFolderSoon();
            return;
        }
    }
    qCWarning(lcQuenmarkGui) << "Could not move" << localPath << "to" << target << ":" << error;
    Utility::showMessageBox(
            QMessageBox::Warning, quenmarkGui::tr("Could not move the item"),
            quenmarkGui::tr("%1 could not be moved to %2: %3")
                    .arg(Utility::shortenedName(localPath, nullptr), Utility::shortenedName(target, nullptr), error));
}

} // namespace

void quenmarkGui::followFileManagerRequests(SocketApi *socketApi)
{
    if (!socketApi)
        return;
    // File ids arrive as bytes while the slots take strings, hence the two lambdas. The
    // connections end with either object.
    connect(socketApi, &SocketApi::shareCommandReceived, this,
            [this](const QString &localPath, const QByteArray &fileId) {
                slotShowShareDialog(localPath, QString::fromUtf8(fileId));
            });
    connect(socketApi, &SocketApi::governanceLabelsCommandReceived, this,
            [this](const AccountPtr &account, const QString &localPath, const QByteArray &fileId) {
                slotShowGovernanceLabelsDialog(account, localPath, QString::fromUtf8(fileId));
            });
    connect(socketApi, &SocketApi::fileActivityCommandReceived, this, &quenmarkGui::slotShowFileActivityDialog);
    connect(socketApi, &SocketApi::fileActionsCommandReceived, this, &quenmarkGui::slotShowFileActionsDialog);
    connect(socketApi, &SocketApi::resolveConflictCommandReceived, this, &quenmarkGui::slotResolveConflict);
    connect(socketApi, &SocketApi::moveItemCommandReceived, this, &quenmarkGui::slotMoveItem);
}

void quenmarkGui::slotResolveConflict(const QString &conflictedPath, const QString &basePath, const QString &baseName,
                                      const QString &folderAlias)
{
    // Anyone who can reach the socket names these paths: both versions must be items of the
    // folder, and the journal must know the one as a conflict copy.
    Folder *folder = FolderMan::instance()->folder(folderAlias);
    const QString conflicted = folder ? relativeItemPath(folder, conflictedPath) : QString();
    const QString base = folder ? relativeItemPath(folder, basePath) : QString();
    // The order of the tests matters: a null folder has left both strings empty, so the journal is
    // asked only when folder is valid.
    if (conflicted.isEmpty() || base.isEmpty() || !folder->journalDb()->conflictRecord(conflicted.toUtf8()).isValid()) {
        qCWarning(lcQuenmarkGui) << "Refusing to resolve a conflict that folder" << folderAlias
                                 << "does not know:" << conflictedPath << basePath;
        return;
    }
    Q_UNUSED(baseName)
    const QPointer<Folder> guarded(folder);
    // The callback may run long after this call, when the folder has been removed; the guarded
    // pointer is then null and nothing is scheduled.
    Utility::raiseDialog(ConflictDialog::openFor(folder->path() + conflicted, folder->path() + base, [guarded] {
        if (guarded)
            guarded->scheduleThisFolderSoon();
    }));
}

void quenmarkGui::slotMoveItem(const QString &localPath, const QString &defaultTarget)
{
    const QFileInfo defaultInfo(defaultTarget);
    auto *dialog = new QFileDialog(nullptr, tr("Select new location …"), defaultInfo.absolutePath(), QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOptions(QFileDialog::HideNameFilterDetails);
    dialog->selectUrl(QUrl::fromLocalFile(defaultTarget));
    // The source path is copied into the lambda, because the dialog is still open after this
    // function has returned. With the dialog as context, the connection ends when the dialog is
    // deleted.
    connect(dialog, &QFileDialog::urlSelected, dialog, [localPath](const QUrl &url) {
        if (!url.isEmpty())
            moveItemInsideFolder(localPath, url.toLocalFile());
    });
    dialog->open();
    Utility::raiseDialog(dialog);
}

} // namespace HKV
