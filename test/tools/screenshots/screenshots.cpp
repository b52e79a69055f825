// Renders every window and dialog of the program into PNG files, against the in-process test
// server with a sample account: activities, notifications and a conflict. tools/screenshots.sh
// runs it on a virtual X server; it fails when a picture is blank or QML printed a warning.

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "activity.h"
#include "activityendpoints.h"
#include "assistantcontroller.h"
#include "blankimage.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "filetags.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "ignorelisteditor.h"
#include "invalidfilenamedialog.h"
#include "logbrowser.h"
#include "loopbackserver.h"
#include "nativetraymenu.h"
#include "networksettings.h"
#include "networktestutil.h"
#include "notificationendpoints.h"
#include "proxyauthdialog.h"
#include "qmlwarningguard.h"
#include "sampleaccount.h"
#include "searchendpoints.h"
#include "server.h"
#include "settingsdialog.h"
#include "sslerrordialog.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "unifiedsharingendpoints.h"
#include "untrustedcertificates.h"
#include "user.h"
#include "usermodel.h"
#include "utility.h"
#include "vfsdownloaderrordialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>
#include <memory>

using namespace HKV;
using ParvellTest::isBlank;
using ParvellTest::waitFor;

// Opens windows, menus and dialogs one after another in a fixed order, and writes a picture of
// each under a fixed name. main() drives a Screenshots object, whose sample account and server are
// shared by the steps, so what one step puts on the server or on disk is there for the later ones.
// Qt Quick windows go through window(), which finds the window that newly appeared, and widgets go
// through widget() or grab(); both paths end in save(). A problem seldom stops the run: it is
// added to a list of failures, which finish() prints and turns into the exit code.
Q_IMPORT_QML_PLUGIN(brackwind_desktopclient_searchPlugin)

namespace {

// The items of a name in the visual tree below an item (delegates and pages have no object parent).
QList<QQuickItem *> itemsNamed(QQuickItem *item, const QString &name)
{
    // Depth first with the item itself ahead of its children, so first() on the result is the
    // earliest match in that order. The result is empty, not an error, when nothing has the name;
    // callers that wait for a page to load rely on that.
    QList<QQuickItem *> found;
    if (item->objectName() == name)
        found.append(item);
    const auto children = item->childItems();
    for (auto *child : children)
        found += itemsNamed(child, name);
    return found;
}

// The top-level windows also include those behind widgets, such as a settings dialog; the cast
// leaves them out. The list is built anew on each call, so a wait that calls it in its condition
// sees windows that opened meanwhile.
QList<QQuickWindow *> visibleQuickWindows()
{
    QList<QQuickWindow *> windows;
    const auto all = QGuiApplication::topLevelWindows();
    for (auto *window : all) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isVisible())
            windows.append(quick);
    }
    return windows;
}

// Call setUp() first and go on only if it returned an empty text, since the other steps use the
// account and folder it fills in. Call finish() last: it takes the account apart, and no further
// picture can be made after it.
class Screenshots
{
public:
    explicit Screenshots(const QString &folder)
        : _folder(folder)
    { }

    // Empty, or why the sample account could not be set up.
    QString setUp() { return _sample.setUp(); }
    // Each opener opens one window or dialog; its picture is saved under the name.
    void window(const QString &name, const std::function<void()> &open);
    // The maker hands over ownership: the widget must be allocated with new and have no other
    // owner, as it is deleted once its picture is taken.
    void widget(const QString &name, const std::function<QWidget *()> &make);
    // Each page of the settings window, chosen through its navigation entry.
    void settingsPages();
    // The windows the settings open, and the dialogs of a conflict and of a proxy.
    void settingsWindowsAndDialogs();
    // The dialogs that rename a refused name and a case clash, once they asked the server.
    void fileNameDialogs();
    // The user-status window with the account's status, and with its emoji picker searching.
    void userStatusWindows();
    // The question of a server whose certificate signed itself, and a failed download on demand.
    void connectionAndDownloadDialogs();
    // The share dialog of a synced file with three shares on the server.
    void openShareDialog();
    // The window that solves several conflicts at once: the sample's and one more.
    void openResolveConflictsWindow();
    // A synced file with tags, activities and governance labels: its details window and its
    // labels dialog.
    void fileWindows();
    // Reports the failures, removes the sample account and returns the exit code: 0 without
    // failures, otherwise 1.
    int finish();

private:
    // False when the image is blank or cannot be written. The reason is already in _failures then,
    // so callers may ignore the result.
    bool save(const QString &name, const QImage &image);
    // For a widget the caller has already shown and still owns, so one dialog can be pictured
    // several times.
    void grab(const QString &name, QWidget *shown);

    QString _folder;
    ParvellTest::SampleAccount _sample;
    // This reference and the next point into _sample, so they must stay declared after it: members
    // are initialised in the order of their declaration.
    QTemporaryDir &_local = _sample.local;
    TestServer::Server &_server = _sample.server;
    // Lives as long as this object, so it is in place before the first window opens; finish()
    // reads what it gathered.
    ParvellTest::QmlWarningGuard _qmlWarnings;
    // One line for each problem, mostly starting with the name of the picture. One entry is enough
    // to make the run fail.
    QStringList _failures;
};

bool Screenshots::save(const QString &name, const QImage &image)
{
    // Checked before writing, so a blank picture leaves no file behind that could pass for a good
    // one.
    if (isBlank(image)) {
        _failures.append(name + QStringLiteral(": the picture is blank"));
        return false;
    }
    const QString path = QDir(_folder).filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        _failures.append(name + QStringLiteral(": cannot write ") + path);
        return false;
    }
    // Written pictures are listed on standard output and failures on standard error, so a calling
    // script can tell them apart.
    QTextStream(stdout) << path << Qt::endl;
    return true;
}

// Finds the window by comparing the visible windows before and after the opener ran, so the opener
// needn't return it. The window must not be visible beforehand: one that was merely raised again
// would count as not opened. The opener may run the event loop itself to wait for content, and the
// picture is taken only after it returns.
void Screenshots::window(const QString &name, const std::function<void()> &open)
{
    const auto before = visibleQuickWindows();
    open();
    QQuickWindow *opened = nullptr;
    // A window may appear only after some turns of the event loop, so this looks again until the
    // time is up. If several are new, the last one in the list is taken.
    waitFor([&] {
        for (auto *window : visibleQuickWindows()) {
            if (!before.contains(window))
                opened = window;
        }
        return opened != nullptr;
    });
    if (!opened) {
        _failures.append(name + QStringLiteral(": no window opened"));
        return;
    }
    // A few frames: images loaded and text laid out in one are drawn in the next. The render
    // thread's signal may arrive after this function returned, so the count outlives it.
    auto frames = std::make_shared<int>(0);
    QObject::connect(opened, &QQuickWindow::frameSwapped, opened, [frames] { ++*frames; });
    // Each round asks for a repaint and waits until the count reaches its number: 1, then 2, then
    // 3. A window that never draws costs three waits of five seconds and is still grabbed; save()
    // then judges the picture.
    for (int frame = 1; frame <= 3; ++frame) {
        opened->update();
        waitFor([&] { return *frames >= frame; }, 5000);
    }
    save(name, opened->grabWindow());
    // Closing keeps it out of the next call's list of visible windows. The user-status window is
    // pictured twice in a row and is only seen as new the second time because of this.
    opened->close();
}

void Screenshots::userStatusWindows()
{
    auto *tray = Systray::instance();
    // Waits for a visible window whose statusLoaded property is true, and returns null if none
    // shows up in time. Merely being visible is not enough, as the status arrives from the server
    // later.
    const auto loaded = [] {
        QObject *window = nullptr;
        waitFor([&window] {
            const auto windows = QGuiApplication::topLevelWindows();
            for (auto *candidate : windows) {
                if (candidate->objectName() == QLatin1String("userStatusWindow") && candidate->isVisible()
                    && candidate->property("statusLoaded").toBool())
                    window = candidate;
            }
            return window != nullptr;
        });
        return window;
    };
    // The result of the wait is not needed here: if no window came up, window() reports it.
    window(QStringLiteral("user-status"), [tray, loaded] {
        tray->showUserStatusWindow(0);
        loaded();
    });
    window(QStringLiteral("user-status-emoji-picker"), [this, tray, loaded] {
        tray->showUserStatusWindow(0);
        QObject *shown = loaded();
        // Both objects are looked up by object name, so renaming them in the QML ends in the
        // failure below. A null window from loaded() takes the same path.
        auto *popup = shown ? shown->findChild<QObject *>(QStringLiteral("emojiPopup")) : nullptr;
        auto *picker = shown ? shown->findChild<QObject *>(QStringLiteral("emojiPicker")) : nullptr;
        if (!popup || !picker) {
            _failures.append(QStringLiteral("user-status-emoji-picker: the window has no emoji picker"));
            return;
        }
        // The popup has to be open to be in the picture. It is a QML object without a C++ type
        // here, so its method is called by name and the picker's search text is set as a property.
        QMetaObject::invokeMethod(popup, "open");
        picker->setProperty("searchText", QStringLiteral("smil"));
    });
}

// The events still pending after the widget became visible are handled first, so that a layout or
// page change just asked for is in the picture. The widget then paints itself into the image.
void Screenshots::grab(const QString &name, QWidget *shown)
{
    waitFor([shown] { return shown->isVisible(); }, 5000);
    QCoreApplication::processEvents();
    save(name, shown->grab().toImage());
}

// adjustSize() shrinks or grows the widget to its size hint, but not below its minimum size. A
// maker that wants another size kept must therefore set it as the minimum, as the certificate and
// download dialogs do.
void Screenshots::widget(const QString &name, const std::function<QWidget *()> &make)
{
    std::unique_ptr<QWidget> shown(make());
    shown->adjustSize();
    shown->show();
    grab(name, shown.get());
}

void Screenshots::settingsPages()
{
    // One dialog serves for all the pages, so a page is pictured at whatever size the window has
    // by then.
    SettingsDialog dialog(nullptr);
    dialog.show();
    const auto *entries = dialog.findChild<QActionGroup *>();
    if (!entries) {
        _failures.append(QStringLiteral("settings: no navigation entries"));
        return;
    }
    const auto actions = entries->actions();
    for (QAction *entry : actions) {
        entry->trigger();
        // The account's entry shows its name; the program's own pages their titles.
        const bool account = entry == actions.constFirst();
        // The picture's name comes from the entry's text in lower case with hyphens for spaces:
        // "Some Page" gives "settings-some-page". The first entry is the exception, so that its
        // file name doesn't change with the account's name.
        const QString page = account ? QStringLiteral("account")
                                     : entry->text().toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        grab(QStringLiteral("settings-") + page, &dialog);
    }
}

void Screenshots::settingsWindowsAndDialogs()
{
    const AccountPtr account = _sample.state->account();
    widget(QStringLiteral("settings-network"), [account] { return new NetworkSettings(account); });
    // The folder wizard asks for its local folder as it opens: a new one beside the sample's.
    const QString newFolder = _local.filePath(QStringLiteral("Projects"));
    // The folder must exist before the wizard is given it as the user's choice.
    QDir().mkpath(newFolder);
    // Answers the wizard's question at once, where a real folder dialog would wait for a user who
    // isn't there. The chooser is shared by the program, hence the reset right after the picture.
    Utility::setDirectoryChooser([newFolder](QWidget *, const QString &, const QString &) { return newFolder; });
    widget(QStringLiteral("folder-wizard"), [account] { return new FolderWizard(account); });
    Utility::setDirectoryChooser({});
    widget(QStringLiteral("ignore-list-editor"), [] { return new IgnoreListEditor; });
    widget(QStringLiteral("log-window"), [] { return new LogBrowser; });
    widget(QStringLiteral("proxy-credentials"), [] {
        auto *dialog = new ProxyAuthDialog;
        dialog->showProxyAddress(QStringLiteral("proxy.example.org:3128"));
        return dialog;
    });
    const QDir local(_sample.folder->path());
    // The copy's full name is chosen during the sync, so it is found by its beginning. The sample
    // folder is expected to hold at least one from its first sync.
    const QStringList copies = local.entryList({QStringLiteral("Notes (conflicted copy*")}, QDir::Files);
    if (copies.isEmpty()) {
        _failures.append(QStringLiteral("conflict: the sample sync made no conflict copy"));
        return;
    }
    widget(QStringLiteral("conflict"), [&] {
        auto *dialog = new ConflictDialog;
        dialog->setBaseFilename(QStringLiteral("Notes.md"));
        // The local version is the conflict copy, and the remote one is the file under the plain
        // name, because a sync leaves the server's version there.
        dialog->setLocalVersionFilename(local.filePath(copies.constFirst()));
        dialog->setRemoteVersionFilename(local.filePath(QStringLiteral("Notes.md")));
        return dialog;
    });
}

void Screenshots::fileNameDialogs()
{
    const AccountPtr account = _sample.state->account();
    const QDir local(_sample.folder->path());
    // Takes ownership of the dialog and deletes it on return. The name field is enabled only when
    // the dialog has finished its check with the server, so a field that stays disabled is
    // reported instead of pictured.
    const auto shownOnceChecked = [this](const QString &name, QDialog *dialog) {
        std::unique_ptr<QDialog> shown(dialog);
        shown->show();
        auto *field = shown->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        if (!field || !waitFor([field] { return field->isEnabled(); })) {
            _failures.append(name + QStringLiteral(": the rename was not offered"));
            return;
        }
        grab(name, shown.get());
    };

    // The colon and the question mark are what makes the name a refused one. The file is really
    // created on disk, which needs a file system that accepts both, as those usual on Linux do.
    QFile refused(local.filePath(QStringLiteral("Documents/Budget: 2026?.ods")));
    if (!refused.open(QIODevice::WriteOnly) || refused.write(QByteArray(1024, 'b')) < 0) {
        _failures.append(QStringLiteral("invalid-filename: ") + refused.errorString());
        return;
    }
    // Closing writes the buffered bytes out, so the dialog finds a file of 1024 bytes and not an
    // empty one.
    refused.close();
    shownOnceChecked(QStringLiteral("invalid-filename"),
                     new InvalidFilenameDialog(account, _sample.folder, refused.fileName(),
                                               InvalidFilenameDialog::PresentOnServer,
                                               InvalidFilenameDialog::InvalidOnSystem));

    // The server holds "Photos/lake.jpg" beside "Photos/Lake.jpg"; the sync kept it as a copy.
    _server.files().insertFile(QStringLiteral("Photos/lake.jpg"), QByteArray(52000, 'k'));
    // Dated ten minutes back, so the copy looks as if an earlier sync had made it.
    const QString copy = local.filePath(Utility::makeCaseClashConflictFileName(
            QStringLiteral("Photos/lake.jpg"), QDateTime::currentDateTime().addSecs(-600)));
    QFile clashing(copy);
    // As many bytes as the server's file, 52000, so both versions have the same size.
    if (!clashing.open(QIODevice::WriteOnly) || clashing.write(QByteArray(52000, 'k')) < 0) {
        _failures.append(QStringLiteral("case-clash: ") + clashing.errorString());
        return;
    }
    clashing.close();
    shownOnceChecked(QStringLiteral("case-clash"),
                     new CaseClashFilenameDialog(account, _sample.folder,
                                                 local.filePath(QStringLiteral("Photos/lake.jpg")), copy));
}

void Screenshots::connectionAndDownloadDialogs()
{
    TestServer::UntrustedCertificates certificates;
    if (!certificates.generate(_local.filePath(QStringLiteral("certificates")))) {
        _failures.append(QStringLiteral("untrusted-certificate: ") + certificates.errorString());
        return;
    }
    // A second entrance to the same in-process server: it shares the handler and the model, but
    // answers over TLS with the self-signed certificate. Port 0 lets the system pick a free one,
    // so loopback.url() is only useful after listen() succeeded.
    TestServer::LoopbackServer loopback(_server.handler, _server.model);
    if (!loopback.listen(QHostAddress::LocalHost, 0,
                         certificates.serverConfiguration(TestServer::UntrustedCertificates::SelfSigned))) {
        _failures.append(QStringLiteral("untrusted-certificate: the TLS server did not start"));
        return;
    }
    // The errors of a real connection to it.
    QNetworkAccessManager manager;
    // Declared before the reply, whose signal handler writes to it, so it is still there when the
    // reply is destroyed.
    QList<QSslError> errors;
    const QNetworkRequest request(loopback.url().resolved(QUrl(QStringLiteral("status.php"))));
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Connecting after get() misses nothing, because the reply's signals need the event loop,
    // which first runs in the wait below. The handler only copies the errors and doesn't ignore
    // them, so the handshake fails and the reply finishes.
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [&errors](const QList<QSslError> &sslErrors) { errors = sslErrors; });
    waitFor([&reply] { return reply->isFinished(); });
    if (errors.isEmpty()) {
        _failures.append(QStringLiteral("untrusted-certificate: the connection had no certificate errors"));
        return;
    }
    // An account of its own, not the sample's, so that the dialog names the server with the
    // self-signed certificate.
    const AccountPtr account = Account::create();
    account->setUrl(loopback.url());
    widget(QStringLiteral("untrusted-certificate"), [&] {
        auto *dialog = new SslErrorDialog(account);
        dialog->reviewErrors(errors);
        // At the size its form gives it, as the user first sees it.
        dialog->setMinimumSize(dialog->size());
        return dialog;
    });

    widget(QStringLiteral("download-error"), [] {
        auto *dialog = new VfsDownloadErrorDialog(
                QStringLiteral("Photos/Lake.jpg"),
                QStringLiteral("Virtual file download failed with code \"2\", status \"0\" and error message "
                               "\"Connection closed\""));
        // Clicked before the size is fixed below, so the picture includes the opened details and
        // has room for them.
        dialog->findChild<QPushButton *>(QStringLiteral("moreDetailsButton"))->click();
        dialog->setMinimumSize(dialog->size());
        return dialog;
    });
}

namespace {
// The form in which the server lists one recipient: the class says what kind it is, the value
// identifies it, and the display name is what people read.
QJsonObject shareRecipient(const char *className, const QString &value, const QString &displayName)
{
    return {{QStringLiteral("class"), QString::fromLatin1(className)},
            {QStringLiteral("value"), value},
            {QStringLiteral("display_name"), displayName}};
}

// A share with a single source, the file with the given id. The permissions and properties stay
// empty, so what the share allows is expressed by the preset alone.
QJsonObject sampleShare(const QString &id, const QString &state, const QString &fileId, const QString &preset,
                        const QJsonArray &recipients)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("state"), state},
            {QStringLiteral("permission_preset"), preset},
            {QStringLiteral("permissions"), QJsonArray()},
            {QStringLiteral("properties"), QJsonArray()},
            {QStringLiteral("sources"),
             QJsonArray{QJsonObject{
                     {QStringLiteral("class"), QStringLiteral("KQA\\Files\\Sharing\\Source\\NodeShareSourceType")},
                     {QStringLiteral("value"), fileId}}}},
            {QStringLiteral("recipients"), recipients}};
}
} // namespace

// Runs as an opener inside window(). On a failure it returns without opening anything, so window()
// adds its own "no window opened" after a full wait.
void Screenshots::openResolveConflictsWindow()
{
    const QDir local(_sample.folder->path());
    const QStringList copies = local.entryList({QStringLiteral("Notes (conflicted copy*")}, QDir::Files);
    // A second one as a sync leaves it: the server's version under the name, ours beside it.
    const QString plan = Utility::makeConflictFileName(QStringLiteral("Documents/Plan.odt"),
                                                       QDateTime::currentDateTime().addSecs(-3600), QString());
    QFile copy(local.filePath(plan));
    if (copies.isEmpty() || !copy.open(QIODevice::WriteOnly) || copy.write(QByteArray(3072, 'q')) < 0) {
        _failures.append(QStringLiteral("resolve-conflicts: no conflict copies to show"));
        return;
    }
    copy.close();
    ActivityList conflicts;
    // Builds the two conflicts by hand in place of a sync: the alias says which folder, and the
    // file is relative to it. Hashing the path gives each entry an id of its own.
    for (const QString &file : {copies.constFirst(), plan}) {
        Activity activity;
        activity.type = Activity::SyncFileItemType;
        activity.id = qHash(file);
        activity.folder = _sample.folder->alias();
        activity.file = file;
        activity.syncFileItemStatus = SyncFileItem::Conflict;
        conflicts.append(activity);
    }
    Systray::instance()->createResolveConflictsDialog(conflicts);
}

void Screenshots::openShareDialog()
{
    SyncJournalFileRecord record;
    _sample.folder->journalDb()->getFileRecord(QStringLiteral("Notes.md"), &record);
    // The journal knows the file's id once it has been synced; without a record a fixed id is
    // used. Either works for the picture, as long as the shares and the dialog below are given the
    // same one.
    QString fileId = QString::fromUtf8(record.numericFileId());
    if (fileId.isEmpty())
        fileId = QStringLiteral("12");
    const QString edit = QStringLiteral("QM\\Core\\Sharing\\Permission\\EditSharePermissionPreset");
    const QString view = QStringLiteral("QM\\Core\\Sharing\\Permission\\ViewSharePermissionPreset");
    // The token appears as the recipient's value, as the secret's value and at the end of the
    // link's address; change it in the three places together.
    QJsonObject link = shareRecipient(TestServer::unifiedTokenRecipientClass, QStringLiteral("Kq7mXw2Lp9Rt4Za"),
                                      QStringLiteral("Public link"));
    link.insert(QStringLiteral("secret"),
                QJsonObject{{QStringLiteral("updatable"), true},
                            {QStringLiteral("value"), QStringLiteral("Kq7mXw2Lp9Rt4Za")},
                            {QStringLiteral("url"), QStringLiteral("https://cloud.example.org/s/Kq7mXw2Lp9Rt4Za")}});
    // Replaces the user's whole list, and does so before the dialog opens, so its first fetch
    // already gets these three shares: a public link, one for a person and a group, and a draft.
    _server.model.defaultUser().unifiedShares
            = QJsonArray{sampleShare(QStringLiteral("us1"), QStringLiteral("active"), fileId, view, {link}),
                         sampleShare(QStringLiteral("us2"), QStringLiteral("active"), fileId, edit,
                                     {shareRecipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"),
                                                     QStringLiteral("Bob Ray")),
                                      shareRecipient(TestServer::unifiedGroupRecipientClass, QStringLiteral("staff"),
                                                     QStringLiteral("Staff"))}),
                         sampleShare(QStringLiteral("us3"), QStringLiteral("draft"), fileId, view,
                                     {shareRecipient(TestServer::unifiedUserRecipientClass, QStringLiteral("carol"),
                                                     QStringLiteral("Carol Li"))})};
    Systray::instance()->createUnifiedSharingDialog(_sample.state->account(),
                                                    _sample.folder->path() + QStringLiteral("Notes.md"), fileId,
                                                    QStringLiteral("/Notes.md"));
    // The picture shows the shares, not the list before they arrived.
    waitFor([] {
        // The window is recognised by its controller, not by its title. A window without one is
        // passed over, and the wait goes on until the controller says the shares are in.
        for (auto *window : visibleQuickWindows()) {
            auto *controller = window->findChild<QObject *>(QStringLiteral("sharingController"));
            if (controller && controller->property("sharesLoaded").toBool())
                return true;
        }
        return false;
    });
}

int Screenshots::finish()
{
    // QML warnings are added only now, so those from the last windows count as well.
    for (const auto &warning : _qmlWarnings.warnings())
        _failures.append(QStringLiteral("QML: ") + warning);
    for (const auto &failure : std::as_const(_failures))
        QTextStream(stderr) << failure << Qt::endl;
    // Folders go before the account they belong to. Deletions that were merely scheduled are then
    // carried out here, while the application object still exists.
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->removeAccountState(_sample.state);
    NetworkTest::flushDeferredDeletes();
    return _failures.isEmpty() ? 0 : 1;
}

void Screenshots::fileWindows()
{
    const auto now = QDateTime::currentDateTimeUtc();
    // The entry on the server, used to the end of this function: its fileId ties the activities
    // and the labels to the file, and its ocId opens the labels dialog.
    auto *plan = _server.files().find(QStringLiteral("Documents/Plan.odt"));
    TestServer::setFileTags(
            *plan, {QStringLiteral("Project"), QStringLiteral("Q3")},
            {{QStringLiteral("Approved"), {}}, {QStringLiteral("Finance"), {}}, {QStringLiteral("Draft"), {}}});
    auto &activities = _server.model.defaultUser().activities;
    // The numbers are ages in seconds: three days, two hours and ten minutes. The entries run from
    // oldest to newest, so the ids 101, 102 and 103 rise with the dates.
    const QList<QPair<QString, int>> planActivities{{QStringLiteral("You created Plan.odt"), 3 * 86400},
                                                    {QStringLiteral("Ann changed Plan.odt"), 7200},
                                                    {QStringLiteral("You changed Plan.odt"), 600}};
    qint64 id = 100;
    for (const auto &[subject, age] : planActivities) {
        auto entry = TestServer::activityEntry(++id, QStringLiteral("file_changed"), subject, now.addSecs(-age),
                                               QStringLiteral("/Documents/Plan.odt"));
        // Ties the entry to the file by its id, in addition to the path.
        entry.insert(QStringLiteral("object_id"), plan->fileId);
        activities.append(entry);
    }
    // The absolute local path. The waits below compare it with a window's localPath property
    // character by character, so it must be built just as the window will report it.
    const QString path = _sample.folder->cleanPath() + QStringLiteral("/Documents/Plan.odt");
    window(QStringLiteral("file-details"), [path] {
        // Drawn as it first opens: a row under the pointer would take the focus.
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            QCursor::setPos(screen->geometry().bottomRight());
        Systray::instance()->createFileActivityDialog(path);
        // Drawn once its activities and tags are in.
        waitFor([path] {
            // Looks only at the window of this file. The counts are exact, so adding an activity
            // or a tag above means changing the 4 or the 3 here; otherwise the wait runs to its
            // limit and the picture comes late.
            for (auto *window : visibleQuickWindows()) {
                if (window->property("localPath").toString() != path)
                    continue;
                const auto activity = itemsNamed(window->contentItem(), QStringLiteral("fileActivityView"));
                const auto tags = itemsNamed(window->contentItem(), QStringLiteral("fileTag"));
                // The sample's own activity of the file and the three added here, with no row of a
                // fetch still running.
                if (activity.isEmpty() || activity.first()->property("count").toInt() != 4 || tags.size() != 3)
                    return false;
                const auto titles = itemsNamed(window->contentItem(), QStringLiteral("activityTextTitle"));
                // While a fetch runs, the list contains a row whose title starts with "Fetching".
                // It counts as a row too, so the number alone could be right too early.
                if (std::any_of(titles.cbegin(), titles.cend(), [](QQuickItem *title) {
                        return title->property("text").toString().startsWith(QLatin1String("Fetching"));
                    }))
                    return false;
                return true;
            }
            return false;
        });
    });

    // Its sharing tab, with a share for a person and a public link.
    _server.model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Documents/Plan.odt"), 0,
                                   QStringLiteral("ann"), 19);
    // Type 3 is the public link, which has no recipient, hence the empty name.
    _server.model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Documents/Plan.odt"), 3, {}, 1);
    window(QStringLiteral("file-details-sharing"), [path] {
        // The pointer is moved away again, for the same reason as in the picture before.
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            QCursor::setPos(screen->geometry().bottomRight());
        Systray::instance()->createShareDialog(path);
        waitFor([path] {
            for (auto *window : visibleQuickWindows()) {
                if (window->property("localPath").toString() != path)
                    continue;
                const auto lists = itemsNamed(window->contentItem(), QStringLiteral("shareLinksListView"));
                // The list must be enabled as well as filled: rows may be there while the window
                // is still busy.
                return !lists.isEmpty() && lists.first()->isEnabled() && lists.first()->property("count").toInt() >= 3;
            }
            return false;
        });
    });

    auto &labels = _server.model.governanceLabels;
    // What can be chosen is stored by kind of label, as pairs of id and name. What a file has is
    // stored by file id and kind, as ids only: the "2" assigned below shows up as "Internal".
    labels.offered[QStringLiteral("sensitivity")] = {{QStringLiteral("1"), QStringLiteral("Public")},
                                                     {QStringLiteral("2"), QStringLiteral("Internal")},
                                                     {QStringLiteral("3"), QStringLiteral("Confidential")}};
    labels.offered[QStringLiteral("retention")] = {{QStringLiteral("7"), QStringLiteral("Keep 7 years")}};
    labels.offered[QStringLiteral("hold")] = {{QStringLiteral("9"), QStringLiteral("Audit 2026")}};
    labels.assigned[plan->fileId][QStringLiteral("sensitivity")] = {QStringLiteral("2")};
    const QString fileId = QString::fromUtf8(plan->ocId());
    window(QStringLiteral("governance-labels"), [this, fileId] {
        Systray::instance()->createGovernanceLabelsDialog(_sample.state->account(), QStringLiteral("Plan.odt"), fileId);
        waitFor([] {
            for (auto *window : visibleQuickWindows()) {
                // Found by its title, so a changed or translated title lets the wait run out. The
                // legal-hold chooser becoming enabled is taken as the sign that the labels have
                // arrived.
                if (window->title() != QLatin1String("Apply labels"))
                    continue;
                const auto choosers = itemsNamed(window->contentItem(), QStringLiteral("legalHoldLabels"));
                return !choosers.isEmpty() && choosers.first()->isEnabled();
            }
            return false;
        });
    });
}

} // namespace

// Exits with 2 for a wrong call or a folder that cannot be made, with 1 if the account could not
// be set up or a picture failed, and with 0 otherwise.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // What went wrong stays readable: the sample account's routine messages are left out.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // Read after QApplication has removed the options meant for Qt, so a call with "-platform
    // offscreen" still counts as the program and one folder.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: " << arguments.value(0) << " FOLDER" << Qt::endl;
        return 2;
    }
    if (!QDir().mkpath(arguments.at(1))) {
        QTextStream(stderr) << "cannot create " << arguments.at(1) << Qt::endl;
        return 2;
    }
    // Declared after the application, so it is destroyed first; its server, windows and timers
    // need the application to exist.
    Screenshots shots(arguments.at(1));
    if (const QString failure = shots.setUp(); !failure.isEmpty()) {
        QTextStream(stderr) << "The sample account could not be set up: " << failure << Qt::endl;
        return 1;
    }
    auto *tray = Systray::instance();

    // The menu gets no parent, since widget() deletes it.
    shots.widget(QStringLiteral("tray-menu"), [tray] {
        auto *menu = new QMenu;
        NativeTrayMenu::populateMainMenu(menu, tray);
        return menu;
    });
    shots.widget(QStringLiteral("tray-account-menu"), [] {
        auto *menu = new QMenu;
        NativeTrayMenu::populateAccountMenu(menu, 0, false);
        return menu;
    });
    // The activities are pictured before fileWindows() adds three more to the server, so the order
    // of the steps affects what this picture shows.
    shots.window(QStringLiteral("activities"), [tray] { tray->showActivitiesWindow(0); });
    shots.window(QStringLiteral("search"), [tray] {
        tray->showSearchWindow(0);
        // The results of every provider, as the user sees them after typing.
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            // Windows without such a property give a null model and are skipped, so the search
            // window needs no name here.
            auto *model = window->property("searchModel").value<QObject *>();
            if (!model || !window->isVisible())
                continue;
            // The term is set only once the providers are known, so the search can ask them all.
            // The wait after it needs both conditions, as the state alone may be reached while
            // some results are still on their way.
            waitFor([model] { return model->property("providersReady").toBool(); });
            model->setProperty("searchTerm", QStringLiteral("plan"));
            waitFor([model] {
                return model->property("searchState").toInt() == 4 && !model->property("isSearchInProgress").toBool();
            });
        }
    });
    // The notification is made by hand and handed straight to the tray, so no call has to exist on
    // the server. Both links have the same address and differ in the verb.
    shots.window(QStringLiteral("call-notification"), [tray] {
        Activity call;
        call.type = Activity::NotificationType;
        call.id = 9;
        call.objectType = QStringLiteral("call");
        call.subject = QStringLiteral("Ann Ward is calling you");
        ActivityLink answer;
        answer.label = QStringLiteral("Answer");
        answer.verb = "WEB";
        answer.primary = true;
        answer.link = QStringLiteral("https://cloud.example.org/call/k2x9");
        ActivityLink decline;
        decline.label = QStringLiteral("Decline");
        decline.verb = "DELETE";
        decline.link = QStringLiteral("https://cloud.example.org/call/k2x9");
        call.links = {answer, decline};
        call.varloNotificationData.conversationToken = QStringLiteral("k2x9");
        tray->createCallDialog(call, AccountManager::instance()->accounts().constFirst());
    });
    shots.window(QStringLiteral("assistant"), [tray] {
        tray->showAssistantWindow(0);
        AssistantController *controller = nullptr;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() == QLatin1String("assistantWindow"))
                controller = window->property("assistantController").value<AssistantController *>();
        }
        // Lets the window's own first request end before choosing a conversation. If there is no
        // controller or the request doesn't end, the opener just returns and the window is
        // pictured as it is.
        if (!controller || !waitFor([controller] { return !controller->requestInProgress(); }))
            return;
        // The id and the four messages awaited below belong to the sample server's conversation;
        // change them together with it.
        controller->selectChatConversation(41);
        waitFor([controller] { return !controller->requestInProgress() && controller->messages()->rowCount() == 4; });
    });
    shots.window(QStringLiteral("edit-locally"),
                 [tray] { tray->createEditFileLocallyLoadingDialog(QStringLiteral("Plan.odt")); });
    // window() has only closed the dialog, while the tray manages it through this pair of calls,
    // so creating it is matched by destroying it. The same goes for the next one.
    tray->destroyEditFileLocallyLoadingDialog();
    shots.window(QStringLiteral("token-discovery"), [tray] { tray->createEncryptionTokenDiscoveryDialog(); });
    tray->destroyEncryptionTokenDiscoveryDialog();
    shots.userStatusWindows();
    shots.window(QStringLiteral("share-dialog"), [&shots] { shots.openShareDialog(); });
    // Needs the conflict copy from the sample's first sync and leaves a second one, of the plan,
    // in the sync folder for the steps after it.
    shots.window(QStringLiteral("resolve-conflicts"), [&shots] { shots.openResolveConflictsWindow(); });
    shots.settingsPages();
    shots.settingsWindowsAndDialogs();
    shots.fileNameDialogs();
    shots.connectionAndDownloadDialogs();
    shots.fileWindows();
    return shots.finish();
}
