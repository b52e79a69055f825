#include "accountmanager.h"
#include "accountsetupcommandlinemanager.h"
#include "accountstate.h"
#include "accountwizardcontroller.h"
#include "application.h"
#include "browserreauthwindow.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "kdbusservice.h"
#include "keyringsession.h"
#include "localnetworkpermission.h"
#include "logcapture.h"
#include "messageboxfit.h"
#include "nativetraymenu.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "quenmarksetupwizard.h"
#include "scratchdir.h"
#include "server.h"
#include "socketapitestutil.h"
#include "systray.h"
#include "waitfor.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkInformation>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>

using namespace ParvellTest;

namespace {

// An Application for the configuration directory, stopped by "--help" right after the
// options, so that a test can call its start-up steps one by one.
struct TestApp
{
    explicit TestApp(const QString &confdir)
        : arguments{"testapplication", "--confdir", confdir.toUtf8(), "--help"}
    {
        for (auto &argument : arguments)
            argv.push_back(argument.data());
        argc = int(argv.size());
        app = std::make_unique<HKV::Application>(argc, argv.data());
    }
    // Most tests never run the event loop.
    ~TestApp() { KDBusService::finishWithoutEventLoop(); }
    std::vector<QByteArray> arguments;
    std::vector<char *> argv;
    int argc = 0;
    std::unique_ptr<HKV::Application> app;
};

// Takes the URLs the desktop would have opened.
class UrlCatcher : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

// Answers the next message box with the button of that text and remembers what it said.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(const QString &answer)
        : _answer(answer)
    {
        connect(&_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            _timer.stop();
            text = box->text();
            cut = ParvellTest::cutInMessageBox(box);
            for (auto *button : box->buttons()) {
                if (button->text() == _answer) {
                    button->click();
                    return;
                }
            }
            box->reject();
        });
        _timer.start(10);
    }
    QString text;
    // What the box cut off of its text.
    QString cut;

private:
    QString _answer;
    QTimer _timer;
};

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

    std::unique_ptr<KeyringSession> _session;

private Q_SLOTS:
    void initTestCase()
    {
        if (!inOwnProcess()) {
            _session = std::make_unique<KeyringSession>();
            QVERIFY2(_session->isReady(), qPrintable(_session->errorString()));
        }
    }

    // The version migration: nothing due, or backups and, when the setting asks for it, the
    // question; the answer decides whether the new version is written.
    void configVersionMigration_data()
    {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<bool>("askBeforeMigrating");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("versionAfter");

        QTest::newRow("same version") << "35.0.5" << true << "" << false << ""
                                      << "35.0.5";
        QTest::newRow("upgrade without question") << "30.0.0" << false << "" << true << ""
                                                  << "35.0.5";
        QTest::newRow("upgrade, continue") << "30.0.0" << true << "Continue" << true << "in older versions"
                                           << "35.0.5";
        QTest::newRow("downgrade, quit") << "40.1.0" << true << "Quit" << false << "in newer versions"
                                         << "40.1.0";
        QTest::newRow("downgrade, box closed") << "40.1.0" << true << "" << false << "<b>ignoring these settings</b>"
                                               << "40.1.0";
    }
    void configVersionMigration()
    {
        PARVELL_IN_OWN_PROCESS({});
        QFETCH(QString, storedVersion);
        QFETCH(bool, askBeforeMigrating);
        QFETCH(QString, answer);
        QFETCH(bool, result);
        QFETCH(QString, question);
        QFETCH(QString, versionAfter);

        ScratchDir scratch;
        // The question names the backups by their paths, here one that looks like markup.
        const QDir confdir(scratch.filePath(QStringLiteral("<b>Ann &amp; co")));
        QVERIFY(confdir.mkpath(QStringLiteral(".")));
        {
            QSettings settings(confdir.filePath(QStringLiteral("Parvell.cfg")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("clientVersion"), storedVersion);
            settings.setValue(QStringLiteral("showConfigBackupWarning"), askBeforeMigrating);
        }
        TestApp test(confdir.path());
        QVERIFY(test.app->helpOnly());

        BoxAnswerer answerer(answer);
        QCOMPARE(test.app->configVersionMigration(), result);
        QCOMPARE(answerer.text.isEmpty(), question.isEmpty());
        QVERIFY2(answerer.text.contains(question), qPrintable(answerer.text));
        HKV::ConfigFile cfg;
        if (!question.isEmpty()) {
            QTextDocument shown;
            shown.setHtml(answerer.text);
            // Whole where it fits the screen's share, else shortened in its middle, where how much
            // of the temporary folder stays depends on the letters of its name.
            const QString text = shown.toPlainText();
            QVERIFY2(text.contains(confdir.filePath(QStringLiteral("Parvell.cfg.backup_")))
                             || (text.contains(scratch.path().left(4)) && text.contains(QChar(0x2026))
                                 && text.contains(QStringLiteral("_%1.").arg(storedVersion))),
                     qPrintable(text));
        }
        QCOMPARE(cfg.clientVersionString(), versionAfter);
        if (versionAfter != storedVersion)
            QCOMPARE(cfg.clientPreviousVersionString(), storedVersion);
        // A refusal quits through the event loop; the fallback only ends a failing test.
        if (!question.isEmpty() && !result) {
            QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });
            QCOMPARE(test.app->exec(), 0);
        }
    }

    // A long path of a backup shows shortened in its middle, so that the question does not cut
    // it off at its edge.
    void configBackupLongPath()
    {
        PARVELL_IN_OWN_PROCESS({});
        ScratchDir scratch;
        const QString longPart = QStringLiteral("Quarterly").repeated(22);
        const QDir confdir(scratch.filePath(QStringLiteral("<b>Ann &amp; %1").arg(longPart)));
        QVERIFY(confdir.mkpath(QStringLiteral(".")));
        {
            QSettings settings(confdir.filePath(QStringLiteral("Parvell.cfg")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("clientVersion"), QStringLiteral("30.0.0"));
            settings.setValue(QStringLiteral("showConfigBackupWarning"), true);
        }
        TestApp test(confdir.path());
        QVERIFY(test.app->helpOnly());
        BoxAnswerer answerer(QStringLiteral("Continue"));
        QVERIFY(test.app->configVersionMigration());
        QTextDocument shown;
        shown.setHtml(answerer.text);
        const QString text = shown.toPlainText();
        QVERIFY2(!text.contains(longPart) && text.contains(QChar(0x2026)) && text.contains(QLatin1String("_30.0.0.")),
                 qPrintable(text));
        QVERIFY2(answerer.cut.isEmpty(), qPrintable(answerer.cut));
    }

    // The app password from a file: its first line, also with a CRLF ending; relative names
    // of a second start are its own; its standard input is out of reach.
    void appPasswordFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("workingDirectory"); // "@" for the scratch folder
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("first line") << QByteArray("s3cret\nsecond\n") << "@/pass"
                                    << ""
                                    << "s3cret"
                                    << "";
        QTest::newRow("crlf") << QByteArray("s3cret\r\n") << "@/pass"
                              << ""
                              << "s3cret"
                              << "";
        QTest::newRow("no line end") << QByteArray("s3cret") << "@/pass"
                                     << ""
                                     << "s3cret"
                                     << "";
        QTest::newRow("relative to the second start") << QByteArray("s3cret\n") << "pass"
                                                      << "@"
                                                      << "s3cret"
                                                      << "";
        QTest::newRow("missing") << QByteArray() << "@/none"
                                 << ""
                                 << ""
                                 << "Could not read the app password from @/none";
        QTest::newRow("standard input of a second start") << QByteArray() << "-"
                                                          << "@"
                                                          << ""
                                                          << "The app password can be read from standard input only "
                                                             "when no instance is running";
    }
    void appPasswordFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QString, workingDirectory);
        QFETCH(QString, password);
        QFETCH(QString, error);
        ScratchDir dir;
        if (!content.isEmpty())
            dir.writeFile(QStringLiteral("pass"), content);
        name.replace(QLatin1Char('@'), dir.path());
        workingDirectory.replace(QLatin1Char('@'), dir.path());
        error.replace(QLatin1Char('@'), dir.path());

        auto *manager = HKV::AccountSetupCommandLineManager::instance();
        const QStringList arguments{QStringLiteral("--apppasswordfile"), name};
        auto it = arguments.cbegin();
        QString errorText;
        QCOMPARE(manager->parseCommandLineOption(*it, it, arguments.cend(), errorText, workingDirectory),
                 error.isEmpty());
        QCOMPARE(errorText, error);
        QCOMPARE(manager->appPassword(), password);
        HKV::AccountSetupCommandLineManager::destroy();
    }

    // When the network comes back (reachability Site or Online) every account checks its
    // connection again; other changes leave the accounts alone.
    void networkComesBack_data()
    {
        QTest::addColumn<int>("reachability");
        QTest::addColumn<bool>("checks");
        QTest::newRow("online") << int(QNetworkInformation::Reachability::Online) << true;
        QTest::newRow("site") << int(QNetworkInformation::Reachability::Site) << true;
        QTest::newRow("local") << int(QNetworkInformation::Reachability::Local) << false;
        QTest::newRow("disconnected") << int(QNetworkInformation::Reachability::Disconnected) << false;
        QTest::newRow("unknown") << int(QNetworkInformation::Reachability::Unknown) << false;
    }
    void networkComesBack()
    {
        PARVELL_IN_OWN_PROCESS({});
        QFETCH(int, reachability);
        QFETCH(bool, checks);
        ScratchDir confdir;
        TestApp test(confdir.path());
        HKV::TestServer::Server server;
        auto *state = HKV::AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(server));
        // The new account's own first check, and whatever it queued, is over first.
        QTRY_VERIFY_WITH_TIMEOUT(!state->isValidatorRunning(), 20000);
        QCoreApplication::sendPostedEvents(state, QEvent::MetaCall);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isValidatorRunning(), 20000);

        LogCapture log;
        test.app->checkConnectionsOn(QNetworkInformation::Reachability(reachability));
        // The check is queued: delivering it runs the account's connection check.
        QCoreApplication::sendPostedEvents(state, QEvent::MetaCall);
        // Whichever way the account decides (a check, or its back-off's wait), it was asked.
        const auto entries = log.entries();
        const bool asked = std::any_of(entries.cbegin(), entries.cend(), [](const LogCapture::Entry &entry) {
            return entry.category == QLatin1String("brackwind.gui.account.state");
        });
        QCOMPARE(asked, checks);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isValidatorRunning(), 20000);
    }

    // A virtual file named on the command line is hydrated, then opened under its plain name.
    void virtualFileOpensOnceHydrated()
    {
        PARVELL_IN_OWN_PROCESS({});
        ScratchDir confdir;
        TestApp test(confdir.path());
        SocketApiFixture fixture;
        fixture.server().files().insertFile(QStringLiteral("docs/report.txt"), "the report");
        HKV::Folder *folder = fixture.addFolder(QStringLiteral("vfs"), QStringLiteral("/"), HKV::Vfs::WithSuffix);
        QVERIFY(folder);
        folder->setRootPinState(HKV::PinState::OnlineOnly);
        QSignalSpy finished(folder, &HKV::Folder::syncFinished);
        folder->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        const QString placeholder = folder->cleanPath() + QStringLiteral("/docs/report.txt.parvell");
        QVERIFY(QFileInfo::exists(placeholder));

        UrlCatcher opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        auto unsetHandler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        HKV::FolderMan::instance()->setSyncEnabled(true);
        test.app->openVirtualFile(placeholder);
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, 30000);
        const QString plain = folder->cleanPath() + QStringLiteral("/docs/report.txt");
        QCOMPARE(opened.urls.first(), QUrl::fromLocalFile(plain));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the report"));
    }

    void localNetworkPermission()
    {
        QObject context;
        QList<bool> answers;
        HKV::LocalNetworkPermission::request(QUrl(QStringLiteral("https://192.168.1.2")), &context,
                                             [&](bool denied) { answers.append(denied); });
        HKV::LocalNetworkPermission::request(QUrl(QStringLiteral("https://192.168.1.2")), nullptr,
                                             [&](bool denied) { answers.append(denied); });
        QCOMPARE(answers, QList<bool>{false});
        QCOMPARE(HKV::LocalNetworkPermission::deniedText(),
                 QStringLiteral("Local Network access is disabled. Enable it to connect to the server."));
    }

    void virtualFileRelativePath_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected"); // "-" for none
        QTest::newRow("inside") << "sync/a.parvell"
                                << "a.parvell";
        QTest::newRow("nested") << "sync/sub/b.parvell"
                                << "sub/b.parvell";
        QTest::newRow("dot-dot inside") << "sync/sub/../a.parvell"
                                        << "a.parvell";
        QTest::newRow("dot-dot out of the folder") << "sync/../outside/x.parvell"
                                                   << "-";
        QTest::newRow("link out of the folder") << "sync/link/x.parvell"
                                                << "-";
        QTest::newRow("sibling with the same prefix") << "sync2/x.parvell"
                                                      << "-";
        QTest::newRow("the folder itself") << "sync"
                                           << "-";
        QTest::newRow("missing file, cleaned") << "sync/sub/../new.parvell"
                                               << "new.parvell";
        QTest::newRow("missing file out of the folder") << "sync/../outside/new.parvell"
                                                        << "-";
    }
    void virtualFileRelativePath()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        ScratchDir dir;
        dir.writeFile(QStringLiteral("sync/a.parvell"));
        dir.writeFile(QStringLiteral("sync/sub/b.parvell"));
        dir.writeFile(QStringLiteral("outside/x.parvell"));
        dir.writeFile(QStringLiteral("sync2/x.parvell"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("sync/link"))));
        const QString folder = QDir(dir.filePath(QStringLiteral("sync"))).canonicalPath();

        const auto relative = HKV::Application::virtualFileRelativePath(dir.filePath(file), folder);
        QCOMPARE(relative.value_or(QStringLiteral("-")), expected);
    }

    // A login link on the first command line, with no account yet: once the user agreed, its
    // wizard, with the link's server, stays; the start-up's wizard for no account does not
    // replace it.
    void loginLinkAtFirstStart()
    {
        PARVELL_IN_OWN_PROCESS({});
        HKV::TestServer::Server server;
        QVERIFY(server.startLoopback());
        QStringList questions;
        HKV::Utility::setMessageBoxAnswerer(
                [&questions](QMessageBox::Icon, const QString &title, const QString &, QMessageBox::StandardButtons) {
                    questions.append(title);
                    return QMessageBox::Yes;
                });
        ScratchDir confdir;
        std::vector<QByteArray> arguments{"testapplication", "--confdir", confdir.path().toUtf8(),
                                          "parvell://login/server:" + server.loopbackUrl().toEncoded()};
        std::vector<char *> argv;
        for (auto &argument : arguments)
            argv.push_back(argument.data());
        int argc = int(argv.size());
        HKV::Application app(argc, argv.data());
        // Asked once the event loop runs, where a "--quit" of a second start can end the question.
        QVERIFY(questions.isEmpty());
        QTRY_COMPARE(questions.size(), 1);
        QPointer<HKV::QuenmarkSetupWizard> wizard = HKV::QuenmarkSetupWizard::running();
        QVERIFY(wizard);
        QVERIFY(HKV::AccountManager::instance()->accounts().isEmpty());
        // The start-up's queued steps run.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(HKV::QuenmarkSetupWizard::running(), wizard.data());
        QCOMPARE(QUrl(wizard->controller()->serverUrl()).port(), server.loopbackUrl().port());
        wizard->finishWizard(0);
        HKV::Utility::setMessageBoxAnswerer({});
        KDBusService::finishWithoutEventLoop();
    }

    // A re-login window is open and the user opens the settings from the tray menu: the
    // re-login window comes back in front of the settings instead of staying hidden behind.
    void reloginWindowInFrontOfSettings()
    {
        // The server runs here: in the child it would be made before the application object,
        // without the event loop it serves from.
        if (!inOwnProcess()) {
            HKV::TestServer::Server server;
            QVERIFY(server.startLoopback());
            const std::unique_ptr<QProcess> child(
                    startInOwnProcess(currentTestCase(),
                                      {{"PARVELL_TEST_SERVER_URL", server.loopbackUrl().toEncoded()},
                                       {"PARVELL_TEST_SERVER_USER", server.model.defaultUserId.toUtf8()}}));
            QVERIFY(child->waitForStarted());
            QVERIFY(waitForOwnProcess(*child));
            const QByteArray output = child->readAll();
            QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0, output.constData());
            return;
        }
        HKV::Utility::setBrowserOpener([](const QUrl &) { return true; });
        const auto resetOpener = qScopeGuard([] { HKV::Utility::setBrowserOpener({}); });
        const QString user = qEnvironmentVariable("PARVELL_TEST_SERVER_USER");
        ScratchDir confdir;
        {
            // The keychain holds no app password for it: the account asks for a new login.
            QSettings settings(confdir.filePath(QStringLiteral("Parvell.cfg")), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Accounts"));
            settings.setValue(QStringLiteral("version"), HKV::AccountManager::accountsSettingsVersion);
            settings.setValue(QStringLiteral("0/url"), qEnvironmentVariable("PARVELL_TEST_SERVER_URL"));
            settings.setValue(QStringLiteral("0/authType"), QStringLiteral("webflow"));
            settings.setValue(QStringLiteral("0/webflow_user"), user);
            settings.setValue(QStringLiteral("0/dav_user"), user);
        }
        std::vector<QByteArray> arguments{"testapplication", "--confdir", confdir.path().toUtf8()};
        std::vector<char *> argv;
        for (auto &argument : arguments)
            argv.push_back(argument.data());
        int argc = int(argv.size());
        HKV::Application app(argc, argv.data());
        QCOMPARE(HKV::AccountManager::instance()->accounts().size(), 1);
        const auto account = HKV::AccountManager::instance()->accounts().first()->account();

        QPointer<QWindow> relogin;
        announceStep("waiting for the re-login window");
        QVERIFY(QTest::qWaitFor(
                [&] {
                    const auto *dialog = account->credentials()->findChild<HKV::BrowserReAuthWindow *>();
                    relogin = dialog ? dialog->window() : nullptr;
                    return relogin && relogin->isActive();
                },
                20000));

        // Which window has the focus, in turn: the settings or the re-login window.
        QStringList focus;
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [&](QWindow *window) {
            if (window && window == relogin) {
                focus.append(QStringLiteral("relogin"));
                return;
            }
            for (const QWidget *widget : QApplication::topLevelWidgets()) {
                if (window && widget->windowHandle() == window)
                    focus.append(widget->objectName());
            }
        });
        // The tray menu, as a click on the icon opens it where the desktop has a tray.
        announceStep("waiting for the tray menu");
        QVERIFY(HKV::NativeTrayMenu::show(HKV::Systray::instance(), {}, HKV::Systray::WindowPosition::Default));
        QMenu *menu = HKV::NativeTrayMenu::openPopup();
        QVERIFY(menu);
        QVERIFY(ParvellTest::waitForWindowExposed(menu));
        QAction *settingsEntry = nullptr;
        for (QAction *entry : menu->actions()) {
            if (entry->text() == QLatin1String("Settings"))
                settingsEntry = entry;
        }
        QVERIFY(settingsEntry);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(settingsEntry).center());

        announceStep("waiting for the settings to take the focus");
        QVERIFY2(QTest::qWaitFor([&] { return focus.contains(QLatin1String("Settings")); }, 20000),
                 qPrintable(focus.join(QLatin1Char(' '))));
        announceStep("waiting for the re-login window to take it back");
        QVERIFY2(QTest::qWaitFor([&] { return focus.last() == QLatin1String("relogin"); }, 20000),
                 qPrintable(focus.join(QLatin1Char(' '))));
        QVERIFY(relogin->isVisible());
        KDBusService::finishWithoutEventLoop();
    }

    // Events reach the widget layer too: a locale change updates the windows' locale, and a
    // palette change is announced.
    void eventReachesWidgets()
    {
        PARVELL_IN_OWN_PROCESS({});
        ScratchDir confdir;
        TestApp test(confdir.path());
        QSignalSpy palette(test.app.get(), &HKV::Application::systemPaletteChanged);

        QWidget window;
        QLocale::setDefault(QLocale(QLocale::Esperanto));
        QEvent localeChange(QEvent::LocaleChange);
        QCoreApplication::sendEvent(test.app.get(), &localeChange);
        QCOMPARE(window.locale().language(), QLocale::Esperanto);

        QEvent paletteChange(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(test.app.get(), &paletteChange);
        QCOMPARE(palette.count(), 1);
    }
};

// The test cases that need the application object run in a process of their own, which gets
// no other application object before the test creates one.
int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (!inOwnProcess())
        app = std::make_unique<QCoreApplication>(argc, argv);
    TestApplication test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "testapplication.moc"
