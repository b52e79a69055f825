// The openers of the tray's QML windows and dialogs.
#include "systray.h"

#include "account.h"
#include "assistantwindow.h"
#include "capabilities.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncstatussummary.h"
#include "theme.h"
#include "user.h"
#include "usermodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>

namespace HKV {

// The category is defined in systray.cpp, so one logging rule governs both files.
Q_DECLARE_LOGGING_CATEGORY(lcSystray)

namespace {
// These paths are plain strings that nothing checks at build time: a moved or renamed QML file
// shows up only when its window is opened, as a component error in the log.
const QUrl editFileLocallyLoadingDialogUrlC(QStringLiteral("qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml"));
const QUrl tokenDiscoveryDialogUrlC(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml"));
const QUrl governanceLabelsDialogUrlC(QStringLiteral("qrc:/qml/src/gui/GovernanceLabelsDialog.qml"));
const QUrl callDialogUrlC(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml"));
const QUrl resolveConflictsDialogUrlC(QStringLiteral("qrc:/qml/src/gui/ResolveConflictsDialog.qml"));
const QUrl fileDetailsWindowUrlC(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml"));
const QUrl fileActionsWindowUrlC(QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml"));
const QUrl activitiesWindowUrlC(QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml"));
const QUrl userStatusWindowUrlC(QStringLiteral("qrc:/qml/src/gui/UserStatusWindow.qml"));
// Import names of QML modules. Their windows are created by module and type name, through the
// loadComponent() that builds a small document, and not from a file URL.
const auto sharingModuleC = QStringLiteral("brackwind.desktopclient.sharing");
const auto searchModuleC = QStringLiteral("brackwind.desktopclient.search");
// Marks the sharing dialogs among the file dialogs.
const char sharingDialogPropertyC[] = "parvellSharingDialog";

// Null is accepted, so the result of createFromEngine() can be passed in directly. An object that
// is no window is left alone and stays a child of _engineObjects.
void showIfWindow(QObject *dialog)
{
    if (!dialog)
        return;
    if (auto *window = qobject_cast<QQuickWindow *>(dialog))
        window->show();
}
} // namespace

void Systray::createCallDialog(const Activity &callNotification, AccountStatePtr accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification.id
                       << "with text: " << callNotification.subject;
    // The same notification can be delivered more than once; the id recorded at the end keeps a
    // call from ringing twice.
    if (!_trayEngine || _callsAlreadyNotified.contains(callNotification.id))
        return;

    // The links are turned into maps because QML reads map entries by name without the link type
    // having to be registered.
    QVariantList links;
    for (const auto &link : callNotification.links) {
        links.append(QVariantMap{{QStringLiteral("imageSource"), link.imageSource},
                                 {QStringLiteral("imageSourceHovered"), link.imageSourceHovered},
                                 {QStringLiteral("label"), link.label},
                                 {QStringLiteral("link"), link.link},
                                 {QStringLiteral("primary"), link.primary},
                                 {QStringLiteral("verb"), link.verb}});
    }
    const auto &data = callNotification.varloNotificationData;
    // The account state goes in as a raw pointer, so the dialog does not keep it alive.
    const QVariantMap properties{{QStringLiteral("accountState"), QVariant::fromValue(accountState.data())},
                                 {QStringLiteral("varloNotificationData"),
                                  QVariantMap{{QStringLiteral("conversationToken"), data.conversationToken},
                                              {QStringLiteral("messageId"), data.messageId},
                                              {QStringLiteral("messageSent"), data.messageSent},
                                              {QStringLiteral("userAvatar"), data.userAvatar}}},
                                 {QStringLiteral("links"), links},
                                 {QStringLiteral("subject"), callNotification.subject},
                                 {QStringLiteral("link"), callNotification.link}};
    // A component that cannot be loaded leaves the call unannounced, so a later notification
    // of it may still ring.
    auto *component = loadComponent(callDialogUrlC, false);
    // Loading and creation are separate steps here, unlike in createFromEngine(), so that a failed
    // load can be told apart and return before the id is recorded.
    if (!component)
        return;
    // Nothing here shows the created object, so the dialog has to bring itself up. _engineObjects
    // owns it, which is why the result can be dropped.
    createWithProperties(component, properties);
    _callsAlreadyNotified.insert(callNotification.id);
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    // One dialog at a time: while it exists, a call with another file name changes nothing. The
    // guarded pointer turns null when the dialog is destroyed, and stays null if creation failed,
    // so a later call tries again.
    if (_editFileLocallyLoadingDialog)
        return;
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    _editFileLocallyLoadingDialog
            = createFromEngine(editFileLocallyLoadingDialogUrlC, {{QStringLiteral("fileName"), fileName}}, false);
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editFileLocallyLoadingDialog)
        return;
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    Utility::hideAndDeleteLater(_editFileLocallyLoadingDialog);
    // Cleared by hand so that a new dialog can be opened at once, without waiting until the old
    // object is really gone.
    _editFileLocallyLoadingDialog.clear();
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    // Works like the loading dialog: an existing dialog is kept, and a failed creation leaves the
    // pointer null for the next attempt.
    if (_tokenDiscoveryDialog)
        return;
    qCDebug(lcSystray) << "Opening an encryption token discovery dialog...";
    _tokenDiscoveryDialog = createFromEngine(tokenDiscoveryDialogUrlC, {}, false);
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    if (!_tokenDiscoveryDialog)
        return;
    qCDebug(lcSystray) << "Closing an encryption token discovery dialog...";
    Utility::hideAndDeleteLater(_tokenDiscoveryDialog);
    // As above, the pointer must not hold back the next dialog while the old one awaits deletion.
    _tokenDiscoveryDialog.clear();
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    // No pointer is kept, so each call opens a further window with the conflicts it was given.
    showIfWindow(createFromEngine(resolveConflictsDialogUrlC,
                                  {{QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts)}}, false));
}

void Systray::createGovernanceLabelsDialog(AccountPtr account, const QString &fileName, const QString &fileId)
{
    // The account travels as a shared pointer inside the variant, unlike the raw account state
    // that other dialogs receive.
    showIfWindow(createFromEngine(governanceLabelsDialogUrlC,
                                  {{QStringLiteral("fileName"), fileName},
                                   {QStringLiteral("account"), QVariant::fromValue(account)},
                                   {QStringLiteral("fileId"), fileId}},
                                  false));
}

bool Systray::raiseDialogs()
{
    // The empty path matches every tracked window.
    return raiseFileDetailDialogs({});
}

bool Systray::raiseFileDetailDialogs(const QString &localPath)
{
    return raiseFileDialogs(localPath, false);
}

bool Systray::raiseFileDialogs(const QString &localPath, bool detailsWindowsOnly)
{
    bool raised = false;
    for (auto it = _fileDetailDialogs.begin(); it != _fileDetailDialogs.end();) {
        QPointer<QQuickWindow> &window = *it;
        // A hidden window counts as closed. Nothing here deletes it at the moment of closing, so
        // this walk clears it away the next time it runs.
        if (window && !window->isVisible()) {
            destroyDialog(window);
            // destroyDialog() only schedules the deletion, so the guarded pointer would still be
            // set and the dying window would be taken for an open one below.
            window.clear();
        }
        // Paths are compared as exact strings with the localPath property given at creation, so
        // callers have to spell a path the same way each time.
        const bool samePath = window && (localPath.isEmpty() || window->property("localPath").toString() == localPath);
        if (!window || !samePath) {
            it = _fileDetailDialogs.erase(it);
            continue;
        }
        // With detailsWindowsOnly a sharing dialog is neither raised nor counted. If it is the
        // path's only window, the result is false and openFileDialog() goes on to open a details
        // window beside it.
        if (!detailsWindowsOnly || !window->property(sharingDialogPropertyC).toBool()) {
            showAndRaise(window);
            raised = true;
        }
        ++it;
    }
    return raised;
}

void Systray::createFileDetailsDialog(const QString &localPath, const QString &fileId)
{
    openFileDialog(localPath, fileId, true);
}

void Systray::openFileDialog(const QString &localPath, const QString &fileId, bool sharingDialogAllowed)
{
    // The flag is inverted: a request that a sharing dialog may answer is content with either kind
    // of window, while one that needs the details window has to ignore sharing dialogs.
    if (raiseFileDialogs(localPath, !sharingDialogAllowed)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
        return;
    }
    qCDebug(lcSystray).nospace() << "Opening new file details dialog localPath=" << localPath << " fileId=" << fileId;
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    auto *folder = FolderMan::instance()->folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
        return;
    }
    // Cuts off the folder path and the slash after it. For the folder /home/u/Sync, 12 characters
    // long, mid(13) turns /home/u/Sync/a/b.txt into a/b.txt. For the folder itself the result is
    // empty.
    const QString relativePath = localPath.mid(folder->cleanPath().size() + 1);
    QString resolvedFileId = fileId;
    if (resolvedFileId.isEmpty()) {
        SyncJournalFileRecord record;
        // The journal knows the id of a file that was synced before. Without a valid record the id
        // stays empty, which rules out the sharing dialog below.
        if (folder->journalDb()->getFileRecord(relativePath, &record) && record.isValid())
            resolvedFileId = QString::fromUtf8(record.numericFileId());
    }
    // QDir puts in a slash only where one is needed: the remote path / gives /a/b.txt, and
    // /Documents gives /Documents/a/b.txt.
    const QString remotePath = QDir(folder->remotePath()).filePath(relativePath);
    qCDebug(lcSystray).nospace() << "Resolved file details file ID for " << localPath << ": " << resolvedFileId;

    // A folder without an account state yields a null account, and the capability test then comes
    // out false instead of dereferencing it.
    const auto account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
    const bool unifiedSharing = account && account->capabilities().unifiedSharingAvailable();
    // The sharing dialog needs the caller's consent, the server's support and a file id, all
    // three.
    if (sharingDialogAllowed && unifiedSharing && !resolvedFileId.isEmpty()) {
        createUnifiedSharingDialog(account, localPath, resolvedFileId, remotePath);
        return;
    }
    // The branch above has returned if an id was there, so only a missing id leads here.
    if (sharingDialogAllowed && unifiedSharing) {
        qCWarning(lcSystray) << "Cannot open unified sharing for" << localPath
                             << "because no server file ID was available; falling back to the existing file details "
                                "view";
    }
    QObject *object = createFromEngine(fileDetailsWindowUrlC,
                                       {{QStringLiteral("accountState"), QVariant::fromValue(folder->accountState())},
                                        {QStringLiteral("localPath"), localPath}},
                                       false);
    auto *window = qobject_cast<QQuickWindow *>(object);
    // qobject_cast gives null for a null object too, so this covers both a failed creation and a
    // root object of another type. Deleting null does nothing.
    if (!window) {
        if (object)
            qCWarning(lcSystray) << "File details dialog window resulted in creation of object that was not a window!";
        delete object;
        return;
    }
    // Tracked before it is shown, so that a later request for the same path raises this window
    // instead of opening another.
    _fileDetailDialogs.append(window);
    showAndRaise(window);
}

void Systray::createUnifiedSharingDialog(const AccountPtr &account, const QString &localPath, const QString &fileId,
                                         const QString &remotePath)
{
    // Checked again because this method is public and can be called without openFileDialog().
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open unified sharing dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    QObject *object = createFromEngine(sharingModuleC, QStringLiteral("ShareDialog"),
                                       {{QStringLiteral("account"), QVariant::fromValue(account)},
                                        {QStringLiteral("localPath"), localPath},
                                        {QStringLiteral("fileId"), fileId},
                                        {QStringLiteral("remotePath"), remotePath}},
                                       false);
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        if (object)
            qCWarning(lcSystray) << "Unified sharing dialog resulted in creation of object that was not a window!";
        delete object;
        return;
    }
    // raiseFileDialogs() reads this mark to tell sharing dialogs from details windows. If the QML
    // type declares no such property, Qt adds it as a dynamic one.
    window->setProperty(sharingDialogPropertyC, true);
    _fileDetailDialogs.append(window);
    showAndRaise(window);
}

void Systray::createShareDialog(const QString &localPath, const QString &fileId)
{
    createFileDetailsDialog(localPath, fileId);
    // Emitted after the dialog was created, so a new window can already be listening. It goes out
    // even if no dialog could be opened.
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createShareDialog(const QString &localPath)
{
    createShareDialog(localPath, {});
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    // The sharing dialog shows no activity: the request is the file-details window's.
    openFileDialog(localPath, {}, false);
    // Comes after the window for the same reason as in createShareDialog().
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file details dialog for " << localPath;
    createShareDialog(localPath, {});
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    createFileActionsDialog(localPath);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for " << localPath;
    createFileActionsDialog(localPath);
}

void Systray::createFileActionsDialog(const QString &localPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    auto *folder = FolderMan::instance()->folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no responsible folder found";
        return;
    }
    // The file id and the remote path are passed on empty; nothing is looked up in the journal
    // here. A null account state is caught by the called method.
    createFileActionsDialogWithAccountState(localPath, folder->accountState(), {}, {});
}

void Systray::createFileActionsDialogWithAccountState(const QString &localPath, AccountState *accountState,
                                                      const QString &fileId, const QString &remoteItemPath)
{
    // Repeated because callers that already have an account state come here directly.
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no account state provided";
        return;
    }
    // shortLocalPath is the bare file name: b.txt for /home/u/Sync/a/b.txt. The last argument has
    // the full list of component errors logged as well, not just the summary string.
    QObject *object = createFromEngine(fileActionsWindowUrlC,
                                       {{QStringLiteral("accountState"), QVariant::fromValue(accountState)},
                                        {QStringLiteral("fileId"), fileId},
                                        {QStringLiteral("remoteItemPath"), remoteItemPath},
                                        {QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName()},
                                        {QStringLiteral("localPath"), localPath}},
                                       true);
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        if (object)
            qCWarning(lcSystray) << "File Actions dialog window resulted in creation of object that was not a window!";
        delete object;
        return;
    }
    // The window is not added to _fileDetailDialogs, so raiseDialogs() does not find it and each
    // request opens a new one.
    showAndRaise(window);
}

namespace {
// What the activities and search windows show of the account in their headers.
QVariantMap accountProperties(const User *user)
{
    // These are values read once, when the window is created; the map does not follow later
    // changes of the user. The pointer must not be null.
    return {{QStringLiteral("avatar"), user->avatarUrl()},
            {QStringLiteral("name"), user->name()},
            {QStringLiteral("server"), user->server(true)},
            {QStringLiteral("accentColor"), user->accentColor()}};
}

int resolvedUserIndex(int userIndex)
{
    // Any negative index means the current user, so -1 becomes currentUserId() while 2 stays 2.
    // The upper end is not checked here: callers test whether user() returned null.
    return userIndex < 0 ? UserModel::instance()->currentUserId() : userIndex;
}
} // namespace

void Systray::showActivitiesWindow(int userIndex)
{
    userIndex = resolvedUserIndex(userIndex);
    User *user = UserModel::instance()->user(userIndex);
    if (!user) {
        qCWarning(lcSystray) << "Invalid user index for activities window:" << userIndex;
        return;
    }
    const AccountStatePtr accountState = user->accountState();
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open activities window without an account state";
        return;
    }
    // Comes after the checks on the user, so a refused request leaves the tray popup open.
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open activities window as no tray engine was available";
        return;
    }
    // The windows are filed under the account's id and not the user index, which is only a
    // position in the user model.
    const QString accountId = accountState->account()->id();
    // value() gives a null pointer both for an account without an entry and for a window that has
    // been destroyed.
    if (QQuickWindow *window = _activitiesWindows.value(accountId)) {
        // The summary is fetched back from the window's own property and pointed at the account
        // state the user has now, which need not be the object it followed when the window was
        // made.
        if (auto *summary = window->property("syncStatusModel").value<SyncStatusSummary *>())
            summary->loadForAccount(accountState);
        positionWindowAtScreenCenter(window);
        showAndRaise(window);
        user->refreshNow();
        return;
    }

    auto *summary = new SyncStatusSummary(this);
    // Loaded before the window is created, so that its first bindings already see the account's
    // state.
    summary->loadForAccount(accountState);
    QObject *object = createFromEngine(activitiesWindowUrlC,
                                       {{QStringLiteral("account"), accountProperties(user)},
                                        {QStringLiteral("activityUser"), QVariant::fromValue(user)},
                                        {QStringLiteral("activityModel"), QVariant::fromValue(user->activityModel())},
                                        {QStringLiteral("syncStatusModel"), QVariant::fromValue(summary)}},
                                       true);
    // From here on a failure has to release the summary too: it is a child of the tray and would
    // otherwise stay until the tray goes.
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        if (object) {
            qCWarning(lcSystray) << "Activities window resulted in creation of object that was not a window!";
            object->deleteLater();
        }
        summary->deleteLater();
        return;
    }
    _activitiesWindows.insert(accountId, window);
    window->setIcon(Theme::instance()->applicationIcon());
    // The account id is captured by value, as nothing can be read from the window any more when
    // destroyed is emitted. The summary is released only now, so it outlives the window that shows
    // it.
    connect(window, &QObject::destroyed, this, [this, accountId, summary] {
        _activitiesWindows.remove(accountId);
        summary->deleteLater();
    });
    positionWindowAtScreenCenter(window);
    showAndRaise(window);
    user->refreshNow();
}

void Systray::showActivitiesWindow()
{
    showActivitiesWindow(-1);
}

void Systray::showAssistantWindow(int userIndex)
{
    userIndex = resolvedUserIndex(userIndex);
    User *user = UserModel::instance()->user(userIndex);
    // Tested before hideWindow(), so the popup stays open when the account has no assistant.
    if (!user || !user->isAssistantEnabled()) {
        qCWarning(lcSystray) << "Not opening assistant window for account without assistant support:" << userIndex;
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open assistant window as no tray engine was available";
        return;
    }
    const QString accountId = user->account()->id();
    QQuickWindow *window = _assistantWindows.value(accountId);
    if (!window) {
        // This window does not pass through createFromEngine(), so it has to be given its owner
        // here. The cast below picks QObject's setParent(), since QWindow has one of its own that
        // takes a parent window.
        window = Assistant::createWindow(_trayEngine.get(), user->accountState());
        if (!window)
            return;
        // Owned with the tray's other windows, so that it goes before the application does.
        static_cast<QObject *>(window)->setParent(_engineObjects.get());
        _assistantWindows.insert(accountId, window);
        // Only the hash entry needs removing. It is the id, not the pointer, that finds it,
        // because the pointer is already null by then.
        connect(window, &QObject::destroyed, this, [this, accountId] { _assistantWindows.remove(accountId); });
    }
    positionWindowAtScreenCenter(window);
    showAndRaise(window);
}

void Systray::showAssistantWindow()
{
    showAssistantWindow(-1);
}

void Systray::showSearchWindow(int userIndex)
{
    userIndex = resolvedUserIndex(userIndex);
    User *user = UserModel::instance()->user(userIndex);
    if (!user) {
        qCWarning(lcSystray) << "Invalid user index for search window:" << userIndex;
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open search window as no tray engine was available";
        return;
    }
    const AccountStatePtr accountState = user->accountState();
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open search window without an account state";
        return;
    }
    const QString accountId = accountState->account()->id();
    // An open search window is brought forward as it is, with what was typed in it; only a closed
    // one starts over.
    if (QQuickWindow *window = _searchWindows.value(accountId)) {
        positionWindowAtScreenCenter(window);
        showAndRaise(window);
        return;
    }
    // The accountId property given to the QML type is the resolved user index, an integer, and not
    // the account id string that keys _searchWindows.
    QObject *object = createFromEngine(
            searchModuleC, QStringLiteral("SearchWindow"),
            {{QStringLiteral("account"), accountProperties(user)}, {QStringLiteral("accountId"), userIndex}}, true);
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        if (object) {
            qCWarning(lcSystray) << "Search window resulted in creation of object that was not a window!";
            object->deleteLater();
        }
        return;
    }
    _searchWindows.insert(accountId, window);
    window->setIcon(Theme::instance()->applicationIcon());
    connect(window, &QObject::destroyed, this, [this, accountId] { _searchWindows.remove(accountId); });
    // A closed search starts afresh next time.
    connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        // The first show also emits the signal, with true, and is passed over. Deletion is
        // deferred because this runs inside a signal of the window itself; once it is gone, the
        // destroyed handler removes its entry.
        if (!visible)
            window->deleteLater();
    });
    // When the account state goes away the window closes, which hides it and so leads to its
    // deletion through the handler above.
    connect(accountState.data(), &QObject::destroyed, window, &QWindow::close);
    positionWindowAtScreenCenter(window);
    showAndRaise(window);
}

void Systray::showSearchWindow()
{
    showSearchWindow(-1);
}

void Systray::showUserStatusWindow(int userIndex)
{
    UserModel *users = UserModel::instance();
    // No index stands for the current user here, unlike in the other openers: -1 is refused. With
    // two rows, 0 and 1 are accepted.
    if (userIndex < 0 || userIndex >= users->rowCount()) {
        qCWarning(lcSystray) << "Invalid user index for user status window:" << userIndex;
        return;
    }
    // The index was checked first because it is used here to query the model directly.
    if (!users->isUserConnected(userIndex)
        || !users->data(users->index(userIndex), UserModel::ServerHasUserStatusRole).toBool()) {
        qCDebug(lcSystray) << "Not opening user status window for disconnected or unsupported account:" << userIndex;
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open user status window as no tray engine was available";
        return;
    }
    if (_userStatusWindow) {
        // One window serves all users: an existing one is switched to the requested user through
        // its property, whether it is visible or hidden.
        _userStatusWindow->setProperty("userIndex", userIndex);
        positionWindowAtScreenCenter(_userStatusWindow);
        showAndRaise(_userStatusWindow);
        return;
    }
    QObject *object = createFromEngine(userStatusWindowUrlC, {{QStringLiteral("userIndex"), userIndex}}, true);
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        if (object) {
            qCWarning(lcSystray) << "User status window resulted in creation of object that was not a window!";
            object->deleteLater();
        }
        return;
    }
    // The guarded pointer turns null by itself when the window is destroyed, so no destroyed
    // handler is needed and the next call creates a new window.
    _userStatusWindow = window;
    window->setIcon(Theme::instance()->applicationIcon());
    positionWindowAtScreenCenter(window);
    showAndRaise(window);
}

} // namespace HKV
