// The openers of the tray's QML windows and dialogs.
#include "systray.h"

#include "account.h"
#include "capabilities.h"
#include "folder.h"
#include "folderman.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>

#if __has_include("usermodel.h")
#include "usermodel.h"
#define PARVELL_HAVE_USERMODEL 1
#endif

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcSystray)

namespace {
const QUrl editFileLocallyLoadingDialogUrlC(QStringLiteral("qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml"));
const QUrl tokenDiscoveryDialogUrlC(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml"));
const QUrl governanceLabelsDialogUrlC(QStringLiteral("qrc:/qml/src/gui/GovernanceLabelsDialog.qml"));
const QUrl callDialogUrlC(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml"));
const QUrl resolveConflictsDialogUrlC(QStringLiteral("qrc:/qml/src/gui/ResolveConflictsDialog.qml"));
const QUrl fileDetailsWindowUrlC(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml"));
const QUrl fileActionsWindowUrlC(QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml"));
const auto sharingModuleC = QStringLiteral("brackwind.desktopclient.sharing");

// Reparents a dialog that belongs to no window to the application, and shows it when it is one.
void adoptAndShow(QObject *dialog)
{
    if (!dialog)
        return;
    dialog->setParent(QCoreApplication::instance());
    if (auto *window = qobject_cast<QQuickWindow *>(dialog))
        window->show();
}
} // namespace

void Systray::createCallDialog(const Activity &callNotification, AccountStatePtr accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification.id
                       << "with text: " << callNotification.subject;
    if (!_trayEngine || _callsAlreadyNotified.contains(callNotification.id))
        return;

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
    if (!component)
        return;
    component->createWithInitialProperties(properties);
    delete component;
    _callsAlreadyNotified.insert(callNotification.id);
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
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
    _editFileLocallyLoadingDialog->deleteLater();
    _editFileLocallyLoadingDialog.clear();
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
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
    _tokenDiscoveryDialog->deleteLater();
    _tokenDiscoveryDialog.clear();
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    adoptAndShow(createFromEngine(resolveConflictsDialogUrlC,
                                  {{QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts)}}, false));
}

void Systray::createGovernanceLabelsDialog(AccountPtr account, const QString &fileName, const QString &fileId)
{
    adoptAndShow(createFromEngine(governanceLabelsDialogUrlC,
                                  {{QStringLiteral("fileName"), fileName},
                                   {QStringLiteral("account"), QVariant::fromValue(account)},
                                   {QStringLiteral("fileId"), fileId}},
                                  false));
}

bool Systray::raiseDialogs()
{
    return raiseFileDetailDialogs({});
}

bool Systray::raiseFileDetailDialogs(const QString &localPath)
{
    if (_fileDetailDialogs.isEmpty())
        return false;
    for (auto it = _fileDetailDialogs.begin(); it != _fileDetailDialogs.end();) {
        QPointer<QQuickWindow> &window = *it;
        if (window && !window->isVisible()) {
            destroyDialog(window);
            window.clear();
        }
        if (!window) {
            it = _fileDetailDialogs.erase(it);
        } else if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            showAndRaise(window);
            ++it;
        } else {
            it = _fileDetailDialogs.erase(it);
        }
    }
    return !_fileDetailDialogs.isEmpty();
}

void Systray::createFileDetailsDialog(const QString &localPath, const QString &fileId)
{
    if (raiseFileDetailDialogs(localPath)) {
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
    const QString relativePath = localPath.mid(folder->cleanPath().size() + 1);
    QString resolvedFileId = fileId;
    if (resolvedFileId.isEmpty()) {
        SyncJournalFileRecord record;
        if (folder->journalDb()->getFileRecord(relativePath, &record) && record.isValid())
            resolvedFileId = QString::fromUtf8(record.numericFileId());
    }
    const QString remotePath = QDir(folder->remotePath()).filePath(relativePath);
    qCDebug(lcSystray).nospace() << "Resolved file details file ID for " << localPath << ": " << resolvedFileId;

    const auto account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
    const bool unifiedSharing = account && account->capabilities().unifiedSharingAvailable();
    if (unifiedSharing && !resolvedFileId.isEmpty()) {
        createUnifiedSharingDialog(account, localPath, resolvedFileId, remotePath);
        return;
    }
    if (unifiedSharing) {
        qCWarning(lcSystray) << "Cannot open unified sharing for" << localPath
                             << "because no server file ID was available; falling back to the existing file details "
                                "view";
    }
    QObject *object = createFromEngine(fileDetailsWindowUrlC,
                                       {{QStringLiteral("accountState"), QVariant::fromValue(folder->accountState())},
                                        {QStringLiteral("localPath"), localPath}},
                                       false);
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        if (object)
            qCWarning(lcSystray) << "File details dialog window resulted in creation of object that was not a window!";
        delete object;
        return;
    }
    _fileDetailDialogs.append(window);
    showAndRaise(window);
}

void Systray::createUnifiedSharingDialog(const AccountPtr &account, const QString &localPath, const QString &fileId,
                                         const QString &remotePath)
{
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
    _fileDetailDialogs.append(window);
    showAndRaise(window);
}

void Systray::createShareDialog(const QString &localPath, const QString &fileId)
{
    createFileDetailsDialog(localPath, fileId);
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createShareDialog(const QString &localPath)
{
    createShareDialog(localPath, {});
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath, {});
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
    createFileActionsDialogWithAccountState(localPath, folder->accountState(), {}, {});
}

void Systray::createFileActionsDialogWithAccountState(const QString &localPath, AccountState *accountState,
                                                      const QString &fileId, const QString &remoteItemPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no account state provided";
        return;
    }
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
    showAndRaise(window);
}

// The windows of one user; until the user model is part of the program, no index names a user.
void Systray::showActivitiesWindow(int userIndex)
{
#ifdef PARVELL_HAVE_USERMODEL
    if (userIndex < 0)
        userIndex = UserModel::instance()->currentUserId();
#endif
    qCWarning(lcSystray) << "Invalid user index for activities window:" << userIndex;
}

void Systray::showActivitiesWindow()
{
    showActivitiesWindow(-1);
}

void Systray::showAssistantWindow(int userIndex)
{
#ifdef PARVELL_HAVE_USERMODEL
    if (userIndex < 0)
        userIndex = UserModel::instance()->currentUserId();
#endif
    qCWarning(lcSystray) << "Not opening assistant window for account without assistant support:" << userIndex;
}

void Systray::showAssistantWindow()
{
    showAssistantWindow(-1);
}

void Systray::showSearchWindow(int userIndex)
{
#ifdef PARVELL_HAVE_USERMODEL
    if (userIndex < 0)
        userIndex = UserModel::instance()->currentUserId();
#endif
    qCWarning(lcSystray) << "Invalid user index for search window:" << userIndex;
}

void Systray::showSearchWindow()
{
    showSearchWindow(-1);
}

void Systray::showUserStatusWindow(int userIndex)
{
    qCWarning(lcSystray) << "Invalid user index for user status window:" << userIndex;
}

} // namespace HKV
