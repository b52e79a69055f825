// The file commands of the socket: what a file manager's menu entries do. They live apart from
// the server and the status handlers in socketapi.cpp, being a family of their own.

#include "socketapi.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "conflictsolver.h"
#include "encryptfolderjob.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "servernumbers.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HKV {

// Turns a path sent by a file manager into an action on that item: a signal for other parts of the
// client, a request to the server, or a new pin or lock state. Handlers generally resolve the path
// with FileData::get, then check the folder, the account and the journal record before they act; a
// failed check ends the request, with a log line or silently. DELETE_ITEM resolves its path
// itself, because it removes data. Server jobs outlive the handler and have the SocketApi as
// parent, while pin and lock changes end by scheduling a sync of the folder.
Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace {

// The record of a received share: shared with the user, not by them.
bool isReceivedShare(const SyncJournalFileRecord &record)
{
    // An item without a valid record counts as not received. A share the user made has both flags
    // set and gives false as well.
    return record.isValid() && record._isShared && !record._sharedByMe;
}

} // namespace

void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    processShareRequest(localFile, listener);
}

// The checks run in a fixed order and the first that fails picks the single reply. An unsynced
// item of a disconnected account is therefore answered with NOTCONNECTED, not NOTSYNCED.
void SocketApi::processShareRequest(const QString &localFile, SocketListener *listener)
{
    // The replies carry the path as the request gave it, with native separators, and not the
    // cleaned FileData::localPath.
    const QString nativePath = QDir::toNativeSeparators(localFile);
    // Captures a local by reference and the listener as a raw pointer, so it may only be called
    // within this function and must not be kept for a later callback.
    const auto reply = [listener, &nativePath](const char *prefix) {
        listener->sendMessage(QLatin1String(prefix) + nativePath);
    };

    const FileData fileData = FileData::get(localFile);
    Folder *folder = fileData.folder;
    if (!folder) {
        reply("SHARE:NOP:");
        return;
    }
    AccountState *accountState = folder->accountState();
    if (!accountState || !accountState->isConnected()) {
        reply("SHARE:NOTCONNECTED:");
        return;
    }
    const AccountPtr account = accountState->account();
    const Theme *theme = Theme::instance();
    // Link sharing alone is enough to go on. Without it, user and group sharing must be on and the
    // server must be at least 8.2.0: with link sharing off, a server at 8.1.0 gets NOP and one at
    // 8.2.0 passes.
    if (!theme->linkSharing()
        && (!theme->userGroupSharing() || account->serverVersionInt() < Account::makeServerVersion(8, 2, 0))) {
        reply("SHARE:NOP:");
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid()) {
        reply("SHARE:NOTSYNCED:");
        return;
    }
    // A mangled name marks an end-to-end encrypted item, which gets the same answer as an item
    // that cannot be shared at all.
    if (!record.e2eMangledName().isEmpty()) {
        reply("SHARE:NOP:");
        return;
    }
    // Compares the path on the server, not the one inside the sync folder, so the root of a folder
    // synced from a remote subdirectory does not match here.
    if (fileData.serverRelativePath == QLatin1String("/")) {
        reply("SHARE:CANNOTSHAREROOT:");
        return;
    }
    // The answer is sent before the signal, since directly connected slots run inside the emit and
    // would otherwise delay it.
    reply("SHARE:OK:");
    Q_EMIT shareCommandReceived(fileData.localPath, record.numericFileId());
}

void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *)
{
    processLeaveShareRequest(localFile);
}

void SocketApi::processLeaveShareRequest(const QString &localFile)
{
    // Leaving sends a DELETE for the item to the server: on anything but the root of a share
    // received, that deletes the user's data. So only such a root, and only when the user agrees.
    const FileData fileData = FileData::get(QDir::fromNativeSeparators(localFile));
    // An empty relative path is the root of the sync folder itself, which is refused too.
    if (!fileData.folder || fileData.folderRelativePath.isEmpty()) {
        qCWarning(lcSocketApi) << "Ignoring LEAVESHARE request for path outside sync root:" << localFile;
        return;
    }
    // The menu offers it only then: before, the account's credentials may not even be read.
    if (!fileData.folder->accountState() || !fileData.folder->accountState()->isConnected()) {
        qCWarning(lcSocketApi) << "Ignoring LEAVESHARE request while the account is not connected:" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    // The item must be a received share while its parent is not. If "Team" and "Team/a.txt" are
    // both recorded as received, "Team" can be left, but "Team/a.txt" is refused because its
    // parent already belongs to the share.
    if (!isReceivedShare(record) || isReceivedShare(fileData.parentFolder().journalRecord())) {
        qCWarning(lcSocketApi) << "Ignoring LEAVESHARE request for an item that is no share received:" << localFile;
        return;
    }
    // The name goes into rich text, where a file name containing "<b>" would be read as markup. It
    // is shortened before it is escaped, so that an entity such as "&amp;" cannot be cut in two.
    const QString name = Utility::shortenedName(QDir::toNativeSeparators(fileData.localPath), nullptr).toHtmlEscaped();
    const auto answer = Utility::showMessageBox(
            QMessageBox::Question, tr("Leave share"),
            tr("Do you want to leave the share <i>%1</i>? It will no longer be available to you.").arg(name),
            QMessageBox::Yes | QMessageBox::No, nullptr, Qt::RichText);
    // Any answer other than Yes keeps the share. After the dialog only the path string is used,
    // not the folder pointer, which need not stay valid while the user thinks.
    if (answer != QMessageBox::Yes)
        return;
    FolderMan::instance()->leaveShare(fileData.localPath);
}

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *)
{
    processFileActivityRequest(localFile);
}

void SocketApi::processFileActivityRequest(const QString &localFile)
{
    // No folder check comes first: the signal is emitted whether or not a sync folder holds the
    // path, so a slot must not take that for granted.
    Q_EMIT fileActivityCommandReceived(FileData::get(localFile).localPath);
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *)
{
    processFileActionsRequest(localFile);
}

void SocketApi::processFileActionsRequest(const QString &localFile)
{
    Q_EMIT fileActionsCommandReceived(FileData::get(localFile).localPath);
}

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *)
{
    // Queued: the listener may be gone by now and is not used.
    processEncryptRequest(localFile);
}

// Checks the request, then starts a job and returns. The outcome reaches the user later in a
// message box, and nothing goes back over the socket.
void SocketApi::processEncryptRequest(const QString &localFile)
{
    if (!QFileInfo(localFile).isDir()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    const AccountPtr account = fileData.folder->accountState() ? fileData.folder->accountState()->account() : nullptr;
    if (!account) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    if (!fileData.journalRecord().isValid()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path missing a valid journal record:" << localFile;
        return;
    }
    // The earlier refusals are only logged, but this one is shown, because the user can remedy it
    // in the account settings.
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        Utility::showMessageBox(QMessageBox::Critical,
                                tr("Failed to encrypt folder at \"%1\"").arg(fileData.folderRelativePath),
                                tr("The account %1 does not have end-to-end encryption configured. Please configure "
                                   "this in your account settings to enable folder encryption.")
                                        .arg(Utility::shortenedName(account->prettyName(), nullptr)));
        return;
    }

    const SyncJournalFileRecord record = fileData.journalRecord();
    // The job takes the path relative to the sync folder with no slash at either end, so "/Docs/"
    // becomes "Docs"; the remote root is handed over separately.
    const QString path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    auto *job = new EncryptFolderJob(account, fileData.folder->journalDb(), path, path, fileData.folder->remotePath(),
                                     record.numericFileId());
    job->setParent(this);
    // Runs after the request is over, so it uses only the copied path strings and not
    // fileData.folder. Any status but Error is reported as success. The job is released with
    // deleteLater() because it is still emitting its signal here, and only after errorString() has
    // been read.
    connect(job, &EncryptFolderJob::finished, this, [fileData, job](int status) {
        if (status == EncryptFolderJob::Error) {
            Utility::showMessageBox(
                    QMessageBox::Critical, tr("Failed to encrypt folder"),
                    tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2")
                            .arg(Utility::shortenedName(fileData.folderRelativePath, nullptr), job->errorString()));
        } else {
            Utility::showMessageBox(QMessageBox::Information, tr("Folder encrypted successfully"),
                                    tr("The following folder was encrypted successfully: \"%1\"")
                                            .arg(Utility::shortenedName(fileData.folderRelativePath, nullptr)));
        }
        job->deleteLater();
    });
    // Set before start(), so that code looking at the running job finds both properties from the
    // beginning.
    job->setProperty("folder", QVariant::fromValue(fileData.folder));
    job->setProperty("path", record._path);
    job->start();
}

void SocketApi::command_EDIT(const QString &localFile, SocketListener *)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    if (!fileData.journalRecord().isValid())
        return;
    // There is an editor only if the account is connected, which is why the account state is used
    // below without another check.
    const auto editor = getDirectEditorForLocalFile(fileData.localPath);
    if (!editor)
        return;

    auto *job = new JsonApiJob(fileData.folder->accountState()->account(),
                               QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery params;
    // The server needs its own path for the file, not the local one or the one inside the sync
    // folder.
    params.addQueryItem(QStringLiteral("path"), fileData.serverRelativePath);
    params.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Post);
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &json) {
        // The link sits at ocs.data.url. A missing level yields an empty object and finally an
        // empty string, so an error reply or malformed answer opens nothing and needs no separate
        // test.
        const QString url = json.object()
                                    .value(QLatin1String("ocs"))
                                    .toObject()
                                    .value(QLatin1String("data"))
                                    .toObject()
                                    .value(QLatin1String("url"))
                                    .toString();
        if (!url.isEmpty())
            Utility::openBrowser(QUrl(url));
    });
    job->start();
}

void SocketApi::command_FILES_GOVERNANCE_LABELS(const QString &localFile, SocketListener *)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const AccountPtr account = fileData.folder->accountState()->account();
    if (!account->capabilities().governanceAvailable()) {
        qCWarning(lcSocketApi) << "capability to use governance labels is missing";
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid())
        return;
    // Passes the file id as the journal stores it, whereas the share signal carries the numeric
    // id.
    Q_EMIT governanceLabelsCommandReceived(account, fileData.localPath, record._fileId);
}

// Shared by the three private-link commands, which differ only in the action. It is a plain
// function pointer, so an action must be a static method or a free function. It runs at most once,
// before this returns, and not at all without a valid record or link.
void SocketApi::internalLinkUrlHelper(const QString &localFile, void (*action)(const QString &link))
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid())
        return;
    const QUrl link = fileData.folder->accountState()->account()->internalLinkUrl(record.numericFileId());
    if (link.isEmpty())
        return;
    // Fully encoded, so that spaces and non-ASCII characters are percent-encoded and the link
    // survives being pasted or mailed.
    action(link.toString(QUrl::FullyEncoded));
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    internalLinkUrlHelper(localFile, &SocketApi::copyUrlToClipboard);
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    internalLinkUrlHelper(localFile, &SocketApi::emailPrivateLink);
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    internalLinkUrlHelper(localFile, &SocketApi::openPrivateLink);
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    // Sets the ordinary clipboard and leaves the X11 mouse selection alone.
    QGuiApplication::clipboard()->setText(link, QClipboard::Clipboard);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link));
}

// The argument may hold several paths, separated by the character with code 30; without that
// character it is a single path. A path outside the sync folders is skipped and the others are
// still handled.
void SocketApi::setPinState(const QString &filesArg, PinState state)
{
    const QStringList files = filesArg.split(QChar(30));
    for (const QString &file : files) {
        const FileData data = FileData::get(file);
        if (!data.folder)
            continue;
        if (!data.folder->vfs().setPinState(data.folderRelativePath, state)) {
            qCWarning(lcSocketApi) << "Could not set pin state of" << data.folderRelativePath
                                   << (state == PinState::AlwaysLocal ? "to always local" : "to online only");
        }
        // Setting the pin state only records what is wanted, so the path is marked for local
        // discovery first and a sync is scheduled after it. This also happens when setting the
        // state failed.
        data.folder->schedulePathForLocalDiscovery(data.folderRelativePath);
        data.folder->scheduleThisFolderSoon();
    }
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *)
{
    setPinState(filesArg, PinState::AlwaysLocal);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *)
{
    setPinState(filesArg, PinState::OnlineOnly);
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder || !Utility::isConflictFile(fileData.folderRelativePath))
        return;
    // The journal works with UTF-8 paths relative to the sync folder, so despite its name baseName
    // can contain directories. For "docs/a.txt", basePath becomes the folder path followed by
    // "docs/a.txt", and the signal's third argument is "a.txt".
    const QString baseName = QString::fromUtf8(
            fileData.folder->journalDb()->conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    const QString conflictedPath = fileData.folder->path() + fileData.folderRelativePath;
    const QString basePath = fileData.folder->path() + baseName;
    Q_EMIT resolveConflictCommandReceived(conflictedPath, basePath, QFileInfo(basePath).fileName(),
                                          fileData.folder->alias());
}

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    // Lexical cleaning and the kernel differ on "link/..": resolve like the kernel, and compare
    // with the folders resolved alike, so that what is checked is what gets deleted.
    const QString path = FileSystem::canonicalItemPath(localFile);
    Folder *folder = nullptr;
    QString relativePath;
    for (Folder *candidate : FolderMan::instance()->map()) {
        const QString root = QFileInfo(candidate->cleanPath()).canonicalFilePath();
        // canonicalFilePath() is empty for a folder that does not exist; without that test the
        // comparison would be with "/" and match every absolute path. The added slash keeps
        // "/s/Sync" from matching "/s/Sync2/a" and also rules out the sync folder itself.
        if (!path.isEmpty() && !root.isEmpty() && path.startsWith(root + QLatin1Char('/'))) {
            folder = candidate;
            // Skips the root and its slash: with root "/s/Sync" of 7 characters, "/s/Sync/a/b" is
            // cut at 8 and leaves "a/b".
            relativePath = path.mid(root.length() + 1);
            break;
        }
    }
    if (!folder) {
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    // A synced item's deletion would go on to the server; only what the server does not have
    // (a conflict copy, an item not synced yet) is deleted here.
    SyncJournalFileRecord record;
    // A conflict copy passes without a journal lookup. For anything else a failed lookup refuses
    // the request just as a found record does, because only a successful lookup with no valid
    // record shows that the item is not synced.
    if (!Utility::isConflictFile(relativePath)
        && (!folder->journalDb()->getFileRecord(relativePath, &record) || record.isValid())) {
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for a synced item:" << localFile;
        return;
    }
    ConflictSolver solver;
    solver.setLocalVersionFilename(path);
    // Keeping the remote version means dropping the local one, so the local name is all the solver
    // is given.
    solver.solve(ConflictSolver::KeepRemoteVersion);
}

// Moves nothing itself; it works out a default target and leaves the rest to the receiver of the
// signal.
void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder)
        return;
    const FileData parentDir = fileData.parentFolder();

    QString defaultDirAndName = fileData.folderRelativePath;
    // For a conflict copy the proposal is the name of the original file, not the conflict name.
    if (Utility::isConflictFile(defaultDirAndName)) {
        defaultDirAndName = QString::fromUtf8(
                fileData.folder->journalDb()->conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    }
    // Where the server would not take the item, propose the folder root instead.
    const RemotePermissions parentPermissions = parentDir.journalRecord()._remotePerm;
    // Files and directories need different permissions on the parent. Without the right one,
    // "a/b/c.txt" is reduced to "c.txt", directly in the sync folder. If the local item is neither
    // a file nor a directory, the proposal stays as it is.
    if ((FileSystem::isFile(localFile) && !parentPermissions.hasPermission(RemotePermissions::CanAddFile))
        || (FileSystem::isDir(localFile)
            && !parentPermissions.hasPermission(RemotePermissions::CanAddSubDirectories))) {
        defaultDirAndName = QFileInfo(defaultDirAndName).fileName();
    }
    Q_EMIT moveItemCommandReceived(localFile, fileData.folder->path() + defaultDirAndName);
}

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::LockedItem);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::UnlockedItem);
}

// Serves both lock commands. A missing folder or a disconnected account ends the request silently.
void SocketApi::setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState)
{
    const FileData fileData = FileData::get(localFile);
    Folder *folder = fileData.folder;
    if (!folder || !folder->accountState() || !folder->accountState()->isConnected())
        return;
    const AccountPtr account = folder->accountState()->account();
    const SyncJournalFileRecord record = fileData.journalRecord();
    // Only unlocking is checked beforehand; a request to lock goes straight to the server.
    if (lockState == SyncFileItemEnums::UnlockedItem
        && !account->fileCanBeUnlocked(folder->journalDb(), fileData.folderRelativePath))
        return;
    // A new lock is always a user lock. Unlocking has to name the type of the existing lock, which
    // comes from the journal; a value the enum does not know falls back to UserLock.
    const auto ownerType = lockState == SyncFileItemEnums::LockedItem
            ? SyncFileItemEnums::UserLock
            : Utility::serverEnumValue<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType)
                      .value_or(SyncFileItemEnums::UserLock);
    account->setLockFileState(fileData.serverRelativePath, folder->remotePathTrailingSlash(), folder->path(),
                              QString::fromUtf8(record._etag), folder->journalDb(), lockState, ownerType);
    // Marks the file for remote discovery before scheduling the sync, so that the sync asks the
    // server about it again and picks up the new lock state.
    folder->journalDb()->schedulePathForRemoteDiscovery(fileData.folderRelativePath);
    folder->scheduleThisFolderSoon();
}

} // namespace HKV
