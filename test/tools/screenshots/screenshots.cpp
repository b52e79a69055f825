// Renders every window and dialog of the program into PNG files, against the in-process test
// server with a sample account: activities, notifications and a conflict. tools/screenshots.sh
// runs it on a virtual X server; it fails when a picture is blank or QML printed a warning.

#include "accountmanager.h"
#include "accountstate.h"
#include "activity.h"
#include "activityendpoints.h"
#include "conflictdialog.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "ignorelisteditor.h"
#include "logbrowser.h"
#include "nativetraymenu.h"
#include "networksettings.h"
#include "networktestutil.h"
#include "notificationendpoints.h"
#include "proxyauthdialog.h"
#include "qmlwarningguard.h"
#include "searchendpoints.h"
#include "server.h"
#include "settingsdialog.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "user.h"
#include "usermodel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMenu>
#include <QQmlEngineExtensionPlugin>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>
#include <memory>

using namespace HKV;

Q_IMPORT_QML_PLUGIN(brackwind_desktopclient_searchPlugin)

namespace {

bool waitFor(const std::function<bool()> &done, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// Blank: at least 99 % of the pixels have the colour of the top left one.
bool isBlank(const QImage &image)
{
    if (image.isNull())
        return true;
    const QRgb background = image.pixel(0, 0);
    qint64 other = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            other += line[x] != background;
    }
    return other * 100 < qint64(image.width()) * image.height();
}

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

class Screenshots
{
public:
    explicit Screenshots(const QString &folder)
        : _folder(folder)
    { }

    // Empty, or why the sample account could not be set up.
    QString setUp();
    // Each opener opens one window or dialog; its picture is saved under the name.
    void window(const QString &name, const std::function<void()> &open);
    void widget(const QString &name, const std::function<QWidget *()> &make);
    // Each page of the settings window, chosen through its navigation entry.
    void settingsPages();
    // The windows the settings open, and the dialogs of a conflict and of a proxy.
    void settingsWindowsAndDialogs();
    int finish();

private:
    bool save(const QString &name, const QImage &image);
    void grab(const QString &name, QWidget *shown);

    QString _folder;
    QTemporaryDir _local;
    TestServer::Server _server;
    AccountState *_state = nullptr;
    Folder *_syncFolder = nullptr;
    ParvellTest::QmlWarningGuard _qmlWarnings;
    QStringList _failures;
};

// A search provider of the sample account whose entries (title, subline) match their words.
TestServer::SearchProvider searchProvider(const QString &id, const QString &name, const QString &icon, int order,
                                          const QList<std::pair<QString, QString>> &entries)
{
    TestServer::SearchProvider provider;
    provider.id = id;
    provider.name = name;
    provider.order = order;
    int n = 0;
    for (const auto &[title, subline] : entries) {
        provider.entries.append(
                QJsonObject{{QStringLiteral("title"), title},
                            {QStringLiteral("subline"), subline},
                            {QStringLiteral("icon"), icon},
                            {QStringLiteral("resourceUrl"), QStringLiteral("/index.php/apps/%1/%2").arg(id).arg(++n)}});
    }
    return provider;
}

QString Screenshots::setUp()
{
    const auto now = QDateTime::currentDateTimeUtc();
    auto &user = _server.model.defaultUser();
    user.displayName = QStringLiteral("Alice Lee");
    _server.files().insertFile(QStringLiteral("Documents/Plan.odt"), QByteArray(2048, 'p'));
    _server.files().insertFile(QStringLiteral("Photos/Lake.jpg"), QByteArray(40000, 'j'));
    _server.files().insertFile(QStringLiteral("Notes.md"), "# Notes\nfrom the server\n");
    user.activities = {
            TestServer::activityEntry(3, QStringLiteral("file_changed"), QStringLiteral("Ann changed Notes.md"),
                                      now.addSecs(-300), QStringLiteral("/Notes.md")),
            TestServer::activityEntry(2, QStringLiteral("shared_with_by"),
                                      QStringLiteral("Ann shared Lake.jpg with you"), now.addSecs(-3600),
                                      QStringLiteral("/Photos/Lake.jpg")),
            TestServer::activityEntry(1, QStringLiteral("file_created"), QStringLiteral("You created Plan.odt"),
                                      now.addDays(-1), QStringLiteral("/Documents/Plan.odt")),
    };
    auto mention = TestServer::notificationEntry(7, QStringLiteral("chat"), QStringLiteral("k2x9/41"),
                                                 QStringLiteral("Ann mentioned you in “Planning”"), now.addSecs(-120));
    mention.insert(QStringLiteral("message"), QStringLiteral("@alice can you look at the plan?"));
    auto invitation
            = TestServer::notificationEntry(6, QStringLiteral("remote_share"), QStringLiteral("12"),
                                            QStringLiteral("Bob wants to share “Budget” with you"), now.addSecs(-900));
    invitation.insert(
            QStringLiteral("actions"),
            QJsonArray{TestServer::notificationAction(QStringLiteral("Accept"), QStringLiteral("/ocs/v2.php/share/12"),
                                                      QStringLiteral("POST"), true),
                       TestServer::notificationAction(QStringLiteral("Decline"), QStringLiteral("/ocs/v2.php/share/12"),
                                                      QStringLiteral("DELETE"))});
    user.notifications = {mention, invitation};
    _server.model.searchProviders
            = {searchProvider(QStringLiteral("files"), QStringLiteral("Files"), QStringLiteral("icon-folder"), 10,
                              {{QStringLiteral("Plan.odt"), QStringLiteral("Documents")},
                               {QStringLiteral("Planning notes.md"), QStringLiteral("Notes")},
                               {QStringLiteral("Plans 2027"), QStringLiteral("Documents/Archive")},
                               {QStringLiteral("Floor plan.pdf"), QStringLiteral("Photos")}}),
               searchProvider(QStringLiteral("calendar"), QStringLiteral("Events"), QStringLiteral("icon-calendar"), 20,
                              {{QStringLiteral("Planning meeting"), QStringLiteral("Tomorrow, 10:00")}}),
               searchProvider(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("icon-email"), 30,
                              {{QStringLiteral("Re: the plan"), QStringLiteral("Ann Ward")},
                               {QStringLiteral("Plan review"), QStringLiteral("Bob Stone")}})};

    _state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(_server));
    if (!waitFor([this] { return !_state->isValidatorRunning(); }))
        return QStringLiteral("the connection check did not end");
    _state->setState(AccountState::Connected);
    _state->account()->setCapabilities(_server.model.capabilities.toVariantMap());

    // The same file, changed on both sides before the first sync: a conflict.
    QDir(_local.path()).mkpath(QStringLiteral("Parvell"));
    QFile notes(_local.filePath(QStringLiteral("Parvell/Notes.md")));
    if (!notes.open(QIODevice::WriteOnly) || notes.write("# Notes\nwritten here\n") < 0)
        return notes.errorString();
    notes.close();
    FolderDefinition definition;
    definition.alias = QStringLiteral("Parvell");
    definition.localPath = _local.filePath(QStringLiteral("Parvell")) + QLatin1Char('/');
    definition.targetPath = QStringLiteral("/");
    _syncFolder = FolderMan::instance()->addFolder(_state, definition);
    if (!_syncFolder)
        return QStringLiteral("the sync folder was refused");
    bool synced = false;
    QObject::connect(_syncFolder, &Folder::syncFinished, _syncFolder, [&synced] { synced = true; });
    FolderMan::instance()->forceSyncForFolder(_syncFolder);
    if (!waitFor([&synced] { return synced; }, 60000))
        return QStringLiteral("the first sync did not end");

    registerTrayQmlTypes();
    Systray::instance()->createTrayEngine();
    auto *trayUser = UserModel::instance()->findUserForAccount(_state);
    if (!trayUser)
        return QStringLiteral("the tray has no user for the account");
    // Activities are fetched while the tray shows them.
    Systray::instance()->setIsOpen(true);
    trayUser->slotRefreshActivities();
    trayUser->slotRefreshNotifications();
    if (!waitFor([trayUser] { return trayUser->activityModel()->rowCount() >= 5; }))
        return QStringLiteral("the activities did not arrive: %1 rows").arg(trayUser->activityModel()->rowCount());
    return {};
}

bool Screenshots::save(const QString &name, const QImage &image)
{
    if (isBlank(image)) {
        _failures.append(name + QStringLiteral(": the picture is blank"));
        return false;
    }
    const QString path = QDir(_folder).filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        _failures.append(name + QStringLiteral(": cannot write ") + path);
        return false;
    }
    QTextStream(stdout) << path << Qt::endl;
    return true;
}

void Screenshots::window(const QString &name, const std::function<void()> &open)
{
    const auto before = visibleQuickWindows();
    open();
    QQuickWindow *opened = nullptr;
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
    for (int frame = 1; frame <= 3; ++frame) {
        opened->update();
        waitFor([&] { return *frames >= frame; }, 5000);
    }
    save(name, opened->grabWindow());
    opened->close();
}

void Screenshots::grab(const QString &name, QWidget *shown)
{
    waitFor([shown] { return shown->isVisible(); }, 5000);
    QCoreApplication::processEvents();
    save(name, shown->grab().toImage());
}

void Screenshots::widget(const QString &name, const std::function<QWidget *()> &make)
{
    std::unique_ptr<QWidget> shown(make());
    shown->adjustSize();
    shown->show();
    grab(name, shown.get());
}

void Screenshots::settingsPages()
{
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
        const QString page = account ? QStringLiteral("account")
                                     : entry->text().toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        grab(QStringLiteral("settings-") + page, &dialog);
    }
}

void Screenshots::settingsWindowsAndDialogs()
{
    const AccountPtr account = _state->account();
    widget(QStringLiteral("settings-network"), [account] { return new NetworkSettings(account); });
    // The folder wizard asks for its local folder as it opens: a new one beside the sample's.
    const QString newFolder = _local.filePath(QStringLiteral("Projects"));
    QDir().mkpath(newFolder);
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
    const QDir local(_syncFolder->path());
    const QStringList copies = local.entryList({QStringLiteral("Notes (conflicted copy*")}, QDir::Files);
    if (copies.isEmpty()) {
        _failures.append(QStringLiteral("conflict: the sample sync made no conflict copy"));
        return;
    }
    widget(QStringLiteral("conflict"), [&] {
        auto *dialog = new ConflictDialog;
        dialog->setBaseFilename(QStringLiteral("Notes.md"));
        dialog->setLocalVersionFilename(local.filePath(copies.constFirst()));
        dialog->setRemoteVersionFilename(local.filePath(QStringLiteral("Notes.md")));
        return dialog;
    });
}

int Screenshots::finish()
{
    for (const auto &warning : _qmlWarnings.warnings())
        _failures.append(QStringLiteral("QML: ") + warning);
    for (const auto &failure : std::as_const(_failures))
        QTextStream(stderr) << failure << Qt::endl;
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->removeAccountState(_state);
    NetworkTest::flushDeferredDeletes();
    return _failures.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // What went wrong stays readable: the sample account's routine messages are left out.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: " << arguments.value(0) << " FOLDER" << Qt::endl;
        return 2;
    }
    if (!QDir().mkpath(arguments.at(1))) {
        QTextStream(stderr) << "cannot create " << arguments.at(1) << Qt::endl;
        return 2;
    }
    Screenshots shots(arguments.at(1));
    if (const QString failure = shots.setUp(); !failure.isEmpty()) {
        QTextStream(stderr) << "The sample account could not be set up: " << failure << Qt::endl;
        return 1;
    }
    auto *tray = Systray::instance();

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
    shots.window(QStringLiteral("activities"), [tray] { tray->showActivitiesWindow(0); });
    shots.window(QStringLiteral("search"), [tray] {
        tray->showSearchWindow(0);
        // The results of every provider, as the user sees them after typing.
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *model = window->property("searchModel").value<QObject *>();
            if (!model || !window->isVisible())
                continue;
            waitFor([model] { return model->property("providersReady").toBool(); });
            model->setProperty("searchTerm", QStringLiteral("plan"));
            waitFor([model] {
                return model->property("searchState").toInt() == 4 && !model->property("isSearchInProgress").toBool();
            });
        }
    });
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
    shots.window(QStringLiteral("edit-locally"),
                 [tray] { tray->createEditFileLocallyLoadingDialog(QStringLiteral("Plan.odt")); });
    tray->destroyEditFileLocallyLoadingDialog();
    shots.window(QStringLiteral("token-discovery"), [tray] { tray->createEncryptionTokenDiscoveryDialog(); });
    tray->destroyEncryptionTokenDiscoveryDialog();
    shots.settingsPages();
    shots.settingsWindowsAndDialogs();
    return shots.finish();
}
