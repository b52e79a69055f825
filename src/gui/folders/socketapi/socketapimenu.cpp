// The context menu of the socket: which entries a file manager shows for a selection, and the
// fixed texts it asks for. Apart from socketapi.cpp, being a family of handlers of its own.

#include "socketapi.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "servernumbers.h"
#include "theme.h"
#include "utility.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMimeDatabase>

#include <optional>
#include <utility>

namespace HKV {

namespace {

// Built on the first request, translated then, and kept for the life of the process.
const QList<std::pair<QString, QString>> &menuStrings()
{
    static const QList<std::pair<QString, QString>> strings = {
            {QStringLiteral("SHARE_MENU_TITLE"), SocketApi::tr("Share Options")},
            {QStringLiteral("FILE_ACTIONS_MENU_TITLE"), SocketApi::tr("File Actions")},
            {QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), SocketApi::tr("Activity")},
            {QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI()},
            {QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), SocketApi::tr("Copy Private Link to Clipboard")},
            {QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), SocketApi::tr("Send Private Link by Email …")},
            // The name the application's icon is installed under.
            {QStringLiteral("CONTEXT_MENU_ICON"), Theme::instance()->appIdentifier()},
    };
    return strings;
}

// The flags bring their own colons, so nothing is added between the parts: LOCK_FILE with
// enabledFlags and "Lock File" gives MENU_ITEM:LOCK_FILE::Lock File, and with disabledFlags
// MENU_ITEM:LOCK_FILE:d:Lock File.
QString menuItem(const QString &command, const QString &flags, const QString &text)
{
    return QStringLiteral("MENU_ITEM:") + command + flags + text;
}

const QString enabledFlags = QStringLiteral("::");
const QString disabledFlags = QStringLiteral(":d:");

// A null result stands for no folder, no account state or no account alike, so callers need a
// single test before they use the capabilities.
AccountPtr accountOf(const Folder *folder)
{
    if (!folder || !folder->accountState())
        return {};
    return folder->accountState()->account();
}

// Folds the states of two selected items into one. Equal states stay, a pinned and a merely
// hydrated item count as hydrated, an online-only and a merely dehydrated one as dehydrated, and
// other pairs are Mixed. Mixed never turns back: AlwaysLocal, AllHydrated, OnlineOnly gives
// AllHydrated, then Mixed.
VfsItemAvailability combinedAvailability(VfsItemAvailability a, VfsItemAvailability b)
{
    if (a == b)
        return a;
    // Sorting the pair makes the argument order irrelevant, so each case below is tested once.
    // This relies on the enum declaring AlwaysLocal before AllHydrated and AllDehydrated before
    // OnlineOnly; with another order those pairs would end up as Mixed.
    const auto low = std::min(a, b);
    const auto high = std::max(a, b);
    if (low == VfsItemAvailability::AlwaysLocal && high == VfsItemAvailability::AllHydrated)
        return VfsItemAvailability::AllHydrated;
    if (low == VfsItemAvailability::AllDehydrated && high == VfsItemAvailability::OnlineOnly)
        return VfsItemAvailability::AllDehydrated;
    return VfsItemAvailability::Mixed;
}

} // namespace

// Answers with the application's name, whereas GET_STRINGS gives "Share Options" for the key of
// the same name.
void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

// An empty argument asks for the whole table, any other for the one key equal to it. An unknown
// key yields BEGIN and END with nothing between, so the client still sees the end of the reply.
void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &[key, value] : menuStrings()) {
        if (argument.isEmpty() || argument == key)
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(key, value));
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

// Builds the menu in two independent parts. The first needs a single file and a connected account;
// the second, about virtual files, also serves larger selections and works offline. Neither part
// returns early, so the END line closes the list even when no entry was sent.
void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    const QStringList files = argument.split(QChar(0x1e));

    // The folder all files lie in; a file of another folder (or of none) after it ends the walk.
    Folder *syncFolder = nullptr;
    for (const QString &file : files) {
        Folder *folder = FolderMan::instance()->folderForPath(file);
        // With folders A and B, the selection A, A, B ends with no folder, as does A followed by a
        // path outside any folder. Paths without a folder at the start do not end the walk,
        // because syncFolder is still null then: none, A ends with A.
        if (folder != syncFolder) {
            if (syncFolder) {
                syncFolder = nullptr;
                break;
            }
            syncFolder = folder;
        }
    }

    if (syncFolder && files.size() == 1 && syncFolder->accountState() && syncFolder->accountState()->isConnected()) {
        const FileData fileData = FileData::get(files.first());
        const SyncJournalFileRecord record = fileData.journalRecord();
        const bool isOnTheServer = record.isValid();
        // The top folder of an encrypted tree carries the encrypted flag but no mangled name,
        // while an item with a mangled name lies inside such a tree. Both count as an encrypted
        // path, only the first as an encrypted root, and that difference decides about sharing
        // further down.
        const bool isEncryptedPath = record.isE2eEncrypted() || !record.e2eMangledName().isEmpty();
        const bool isEncryptedRootFolder = record.isE2eEncrypted() && record.e2eMangledName().isEmpty();
        const QString flagString = isOnTheServer && !isEncryptedPath ? enabledFlags : disabledFlags;

        const QFileInfo fileInfo(fileData.localPath);
        sendLockFileInfoContextMenuOptions(fileInfo, syncFolder, fileData, listener, record);
        if (!FileSystem::isDir(fileData.localPath))
            listener->sendMessage(menuItem(QStringLiteral("ACTIVITY"), flagString, tr("Activity")));
        // Only the command depends on whether an editor was found; the user reads "Open in
        // Browser" in both cases.
        const QString browserCommand = getDirectEditorForLocalFile(fileData.localPath)
                ? QStringLiteral("EDIT")
                : QStringLiteral("OPEN_PRIVATE_LINK");
        listener->sendMessage(menuItem(browserCommand, flagString, tr("Open in Browser")));
        sendEncryptFolderContextMenuOptions(fileInfo, fileData, isEncryptedPath, listener);
        sendLockFileContextMenuOptions(fileInfo, syncFolder, fileData, listener);
        // The last two arguments are negated here: they say that the path is not encrypted and
        // that it is not the root of an encrypted tree.
        sendSharingContextMenuOptions(fileData, listener, !isEncryptedPath, !isEncryptedRootFolder);
        sendFileActionsContextMenuOptions(fileData, listener);
        sendGovernanceLabelsContextMenuOptions(fileInfo, fileData, listener);

        const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
        // A file the server knows and that is no conflict copy needs none of these entries, so its
        // parent's record is not even read.
        if (isConflict || !isOnTheServer) {
            const SyncJournalFileRecord parentRecord = fileData.parentFolder().journalRecord();
            // A parent without a journal record counts as writable, as there are no permissions to
            // go by. Otherwise the permission has to fit the kind of item: CanAddFile for a file,
            // CanAddSubDirectories for a directory.
            const bool canAddToDir = !parentRecord.isValid()
                    || (fileInfo.isFile() && parentRecord._remotePerm.hasPermission(RemotePermissions::CanAddFile))
                    || (fileInfo.isDir()
                        && parentRecord._remotePerm.hasPermission(RemotePermissions::CanAddSubDirectories));
            // An item unknown to the server is the user's own to change. A known one needs all
            // three permissions, since settling a conflict may delete, move or rename it; if one
            // is missing, no conflict entry is sent.
            const bool canChangeFile = !isOnTheServer
                    || (record._remotePerm.hasPermission(RemotePermissions::CanDelete)
                        && record._remotePerm.hasPermission(RemotePermissions::CanMove)
                        && record._remotePerm.hasPermission(RemotePermissions::CanRename));

            // Where the directory takes new items the conflict can be settled in place. Where it
            // does not, the copy has to go elsewhere or be deleted: a conflict copy not on the
            // server then gets "Move, Rename and Upload …" and "Delete Local Changes".
            if (isConflict && canChangeFile) {
                if (canAddToDir) {
                    listener->sendMessage(
                            menuItem(QStringLiteral("RESOLVE_CONFLICT"), enabledFlags, tr("Resolve Conflict …")));
                } else {
                    listener->sendMessage(
                            menuItem(QStringLiteral("MOVE_ITEM"), enabledFlags,
                                     isOnTheServer ? tr("Move and Rename …") : tr("Move, Rename and Upload …")));
                    listener->sendMessage(
                            menuItem(QStringLiteral("DELETE_ITEM"), enabledFlags, tr("Delete Local Changes")));
                }
            }
            // A new item in a directory that accepts no additions cannot be uploaded from where it
            // lies, so it may be moved or deleted. In a directory that accepts it, nothing is
            // offered here.
            if (!isConflict && !isOnTheServer && !canAddToDir) {
                listener->sendMessage(menuItem(QStringLiteral("MOVE_ITEM"), enabledFlags, tr("Move and Upload …")));
                listener->sendMessage(menuItem(QStringLiteral("DELETE_ITEM"), enabledFlags, tr("Delete")));
            }
        }
    }

    // The order of the tests matters: vfs() is used only after hasVfs() has confirmed that there
    // is one.
    if (syncFolder && syncFolder->virtualFilesEnabled() && syncFolder->hasVfs()
        && syncFolder->vfs().socketApiPinStateActionsShown()) {
        // Stays empty until an item has given a state. If every path is skipped, no entry about
        // virtual files is sent.
        std::optional<VfsItemAvailability> combined;
        for (const QString &file : files) {
            // A path outside the folder would be asked about as the folder's root.
            const FileData fileData = FileData::get(file);
            // Such paths do get this far: the walk above passes over those without a folder when
            // they come first.
            if (fileData.folder != syncFolder)
                continue;
            const auto availability = syncFolder->vfs().availability(
                    fileData.folderRelativePath, Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
            // A lookup that fails for another reason than a missing item counts as Mixed, which
            // offers both actions. A missing item is left out instead, so that it does not change
            // the state of the others.
            VfsItemAvailability value = VfsItemAvailability::Mixed;
            if (availability) {
                value = *availability;
            } else if (availability.error() == Vfs::AvailabilityError::NoSuchItem) {
                continue;
            }
            combined = combined ? combinedAvailability(*combined, value) : value;
        }
        if (combined) {
            // The two flags are "make local" and "free space". An action that would change nothing
            // is disabled: pinned items cannot be made more local, and dehydrated ones have no
            // space to free.
            switch (*combined) {
            case VfsItemAvailability::AlwaysLocal:
                sendVirtualFileContextMenuOptions(*combined, false, true, listener);
                break;
            case VfsItemAvailability::AllHydrated:
            case VfsItemAvailability::Mixed:
                sendVirtualFileContextMenuOptions(*combined, true, true, listener);
                break;
            case VfsItemAvailability::AllDehydrated:
            case VfsItemAvailability::OnlineOnly:
                sendVirtualFileContextMenuOptions(*combined, true, false, listener);
                break;
            }
        }
    }

    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

// Shows who holds the lock and for how long, as disabled entries that only inform. The action
// itself comes from sendLockFileContextMenuOptions(). Nothing is sent for directories, unlocked
// files or servers without file locking.
void SocketApi::sendLockFileInfoContextMenuOptions(const QFileInfo &fileInfo, Folder *folder, const FileData &fileData,
                                                   SocketListener *listener, const SyncJournalFileRecord &record) const
{
    const AccountPtr account = accountOf(folder);
    if (!account || fileInfo.isDir() || !account->capabilities().filesLockAvailable()
        || account->fileLockStatus(folder->journalDb(), fileData.folderRelativePath) != SyncFileItemEnums::LockedItem)
        return;

    // The owner's name comes from the server: a line break in it would end our line early.
    QString owner = record._lockstate._lockOwnerDisplayName;
    owner.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    listener->sendMessage(menuItem(QStringLiteral("LOCKED_FILE_OWNER"), disabledFlags, tr("Locked by %1").arg(owner)));

    // An expiry out of range is unknown: better no date than a wrong one.
    const std::optional<int> minutes = Utility::minutesUntil(
            record._lockstate._lockTime, record._lockstate._lockTimeout, QDateTime::currentSecsSinceEpoch());
    if (!minutes)
        return;
    // The count is passed twice: to tr() to choose the plural form, and to arg() to fill in %1.
    listener->sendMessage(
            menuItem(QStringLiteral("LOCKED_FILE_DATE"), disabledFlags,
                     tr("Expires in %1 minutes", "remaining time before lock expires", *minutes).arg(*minutes)));
}

// Offers encryption for an empty, unencrypted directory on an account with client-side encryption.
// The entry is left out, not disabled, when one of these conditions fails.
void SocketApi::sendEncryptFolderContextMenuOptions(const QFileInfo &fileInfo, const FileData &fileData,
                                                    bool isEncryptedPath, SocketListener *listener) const
{
    if (!listener || !fileData.folder)
        return;
    const AccountPtr account = accountOf(fileData.folder);
    if (!account || !account->capabilities().clientSideEncryptionAvailable()
        || !FileSystem::isDir(fileInfo.absoluteFilePath()) || isEncryptedPath || !fileData.isEmptyDirectory())
        return;

    const FileData parent = fileData.parentFolder();
    bool anAncestorIsEncrypted = false;
    // Climbs from the parent until a record is encrypted or missing. The missing record is what
    // ends the climb in an unencrypted tree.
    for (FileData ancestor = parent; !anAncestorIsEncrypted;) {
        const SyncJournalFileRecord record = ancestor.journalRecord();
        if (!record.isValid())
            break;
        anAncestorIsEncrypted = record.isE2eEncrypted();
        ancestor = ancestor.parentFolder();
    }
    // A parent with a valid record rules the entry out as well, so it appears only for directories
    // whose parent has no record in the journal.
    if (anAncestorIsEncrypted || parent.journalRecord().isValid())
        return;
    // Without a record of its own the directory is not yet known to be on the server, so the entry
    // is shown but disabled.
    listener->sendMessage(menuItem(QStringLiteral("ENCRYPT"),
                                   fileData.journalRecord().isValid() ? enabledFlags : disabledFlags, tr("Encrypt")));
}

void SocketApi::sendLockFileContextMenuOptions(const QFileInfo &fileInfo, Folder *folder, const FileData &fileData,
                                               SocketListener *listener) const
{
    const AccountPtr account = accountOf(folder);
    if (!account || fileInfo.isDir() || !account->capabilities().filesLockAvailable())
        return;
    switch (account->fileLockStatus(folder->journalDb(), fileData.folderRelativePath)) {
    case SyncFileItemEnums::LockedItem:
        // A file whose lock this account may not release gets no entry at all here; the lines
        // naming the lock's owner still tell why.
        if (account->fileCanBeUnlocked(folder->journalDb(), fileData.folderRelativePath))
            listener->sendMessage(menuItem(QStringLiteral("UNLOCK_FILE"), enabledFlags, tr("Unlock File")));
        break;
    case SyncFileItemEnums::UnlockedItem:
        listener->sendMessage(menuItem(QStringLiteral("LOCK_FILE"), enabledFlags, tr("Lock File")));
        break;
    }
}

void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool notEncrypted,
                                              bool notAnEncryptedRoot) const
{
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    const AccountPtr account = accountOf(fileData.folder);
    if (!account)
        return;
    // Inside an encrypted tree sharing is disabled, with one exception: its root can be shared if
    // the account supports secure file drop. With that support the root gets an enabled SHARE
    // entry, while a file below it gets a disabled one.
    const bool secureFileDrop = !notAnEncryptedRoot && account->secureFileDropSupported();
    const QString flagString = isOnTheServer && (notEncrypted || secureFileDrop) ? enabledFlags : disabledFlags;

    const Capabilities &capabilities = account->capabilities();
    const Theme *theme = Theme::instance();
    // User and group sharing needs only the theme's consent, link sharing also the server's
    // capability. If neither remains, no sharing entry is sent, not even the one for the private
    // link.
    if (!capabilities.shareAPI()
        || !(theme->userGroupSharing() || (theme->linkSharing() && capabilities.sharePublicLink())))
        return;

    // Only the root of a received share can be left; LEAVESHARE refuses anything below it.
    const auto isReceivedShare = [](const SyncJournalFileRecord &r) { return r._isShared && !r._sharedByMe; };
    if (isReceivedShare(record) && notEncrypted && !isReceivedShare(fileData.parentFolder().journalRecord()))
        listener->sendMessage(menuItem(QStringLiteral("LEAVESHARE"), flagString, tr("Leave This Share")));

    // Null permissions mean that nothing is known about resharing, so they do not forbid it; only
    // permissions that are set and lack CanReshare replace SHARE with the disabled explanation.
    if (isOnTheServer && !record._remotePerm.isNull()
        && !record._remotePerm.hasPermission(RemotePermissions::CanReshare)) {
        listener->sendMessage(menuItem(QStringLiteral("DISABLED"), disabledFlags,
                                       record.isDirectory() ? tr("Resharing this folder is not allowed")
                                                            : tr("Resharing this file is not allowed")));
    } else {
        listener->sendMessage(menuItem(QStringLiteral("SHARE"), flagString, tr("Share Options")));
    }
    if (notEncrypted)
        listener->sendMessage(menuItem(QStringLiteral("COPY_PRIVATE_LINK"), flagString, tr("Copy Internal Link")));
}

// Sent in every case, so the entry keeps its place and is merely disabled without an account, a
// journal record or a server integration.
void SocketApi::sendFileActionsContextMenuOptions(const FileData &fileData, SocketListener *listener) const
{
    const AccountPtr account = accountOf(fileData.folder);
    const bool enabled = account && fileData.journalRecord().isValid() && account->serverHasIntegration();
    listener->sendMessage(
            menuItem(QStringLiteral("FILE_ACTIONS"), enabled ? enabledFlags : disabledFlags, tr("File Actions")));
}

void SocketApi::sendGovernanceLabelsContextMenuOptions(const QFileInfo &fileInfo, const FileData &fileData,
                                                       SocketListener *listener) const
{
    const AccountPtr account = accountOf(fileData.folder);
    // No journal record is asked for, so unlike FILE_ACTIONS the entry is enabled for a file not
    // uploaded yet.
    if (account && account->capabilities().governanceAvailable() && !fileInfo.isDir())
        listener->sendMessage(menuItem(QStringLiteral("FILES_GOVERNANCE_LABELS"), enabledFlags, tr("Apply Labels")));
}

// The first line is disabled because it only names the present state; the two actions follow it.
void SocketApi::sendVirtualFileContextMenuOptions(VfsItemAvailability availability, bool makeLocalAllowed,
                                                  bool freeSpaceAllowed, SocketListener *listener) const
{
    listener->sendMessage(
            menuItem(QStringLiteral("CURRENT_PIN"), disabledFlags, Utility::vfsAvailabilityText(availability)));
    // When the theme enforces virtual files, keeping content local is not offered, whatever
    // makeLocalAllowed says.
    if (!Theme::instance()->enforceVirtualFilesSyncFolder()) {
        // The prefix already ends in a colon, so ":" or "d:" completes the same "::" and ":d:"
        // that menuItem() receives as flags.
        listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:")
                              + (makeLocalAllowed ? QStringLiteral(":") : QStringLiteral("d:"))
                              + Utility::vfsPinActionText());
    }
    listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:")
                          + (freeSpaceAllowed ? QStringLiteral(":") : QStringLiteral("d:"))
                          + Utility::vfsFreeSpaceActionText());
}

// Returns null without a connected account or a matching editor, which makes the menu send
// OPEN_PRIVATE_LINK instead of EDIT.
QSharedPointer<DirectEditor> SocketApi::getDirectEditorForLocalFile(const QString &localFile)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected())
        return {};
    const AccountPtr account = fileData.folder->accountState()->account();
    if (!account)
        return {};
    const Capabilities capabilities = account->capabilities();

    // A placeholder's content is not here: its name alone tells its type.
    const QMimeDatabase database;
    const auto type = fileData.journalRecord()._type;
    const bool isVirtualFile
            = type == VAzerEnums::ItemTypeVirtualFile || type == VAzerEnums::ItemTypeVirtualFileDownload;
    // The default mode may open the file to examine its content, and opening a placeholder on the
    // mount would start a download just to show a menu.
    const QMimeType mimeType = isVirtualFile
            ? database.mimeTypeForFile(fileData.localPath, QMimeDatabase::MatchExtension)
            : database.mimeTypeForFile(fileData.localPath);
    // An editor registered for the type wins over one that merely can handle it as an option; the
    // second lookup may still give null.
    if (DirectEditorPtr editor = capabilities.getDirectEditorForMimetype(mimeType))
        return editor;
    return capabilities.getDirectEditorForOptionalMimetype(mimeType);
}

} // namespace HKV
