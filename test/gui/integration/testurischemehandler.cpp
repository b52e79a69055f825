// The program's own links: their checks against the configured and branded servers, the
// notification of a refusal, and the question a login link asks before any wizard starts.

#include "accountwizardcontroller.h"
#include "configfile.h"
#include "folderman.h"
#include "guiutility.h"
#include "logcapture.h"
#include "notificationrecorder.h"
#include "qmlwarningguard.h"
#include "quenmarksetupwizard.h"
#include "server.h"
#include "sessionbus.h"
#include "systray.h"
#include "theme.h"
#include "trayqmltypes.h"
#include "urischemehandler.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

using Action = UriSchemeHandler::Action;

class WizardReceiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
public Q_SLOTS:
    void done(int result) { results.append(result); }
};

struct Question
{
    QString title;
    QString text;
};

} // namespace

class TestUriSchemeHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<SessionBus> _bus;
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    QList<Question> _questions;
    QMessageBox::StandardButton _answer = QMessageBox::No;

    static void restrict(const QString &locked, const QString &branded, bool forced)
    {
        ConfigFile cfg;
        if (locked.isEmpty())
            cfg.clearOverrideServerUrl();
        else
            QVERIFY(cfg.setOverrideServerUrl(locked));
        Theme::instance()->setOverrideServerUrl(branded);
        Theme::instance()->setForceOverrideServerUrl(forced);
    }

    static void finishRunningWizard()
    {
        if (auto *wizard = QuenmarkSetupWizard::running())
            wizard->finishWizard(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _bus = std::make_unique<SessionBus>();
        QVERIFY2(_bus->isReady(), qPrintable(_bus->errorString()));
        FolderMan::instance();
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        Utility::setMessageBoxAnswerer([this](QMessageBox::Icon, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons) {
            _questions.append({title, text});
            return buttons.testFlag(_answer) ? _answer : QMessageBox::NoButton;
        });
    }

    void init()
    {
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
        _questions.clear();
    }

    void cleanup()
    {
        finishRunningWizard();
        _qmlWarnings.reset();
        restrict({}, {}, false);
    }

    void cleanupTestCase() { Utility::setMessageBoxAnswerer({}); }

    void parse_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("locked");
        QTest::addColumn<QString>("branded");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("error");

        const QString notHere = QStringLiteral("The login URL is not allowed by the configured server restriction.");
        const QString list = QStringLiteral("[{\"name\":\"Home\",\"url\":\"https://cloud.example\"},"
                                            "{\"name\":\"Work\",\"url\":\"https://work.example:8443/nc\"}]");
        const auto row
                = [](const char *name, const char *uri, Action action, const char *server = "", const char *error = "",
                     const QString &locked = {}, const QString &branded = {}, bool forced = false) {
                      QTest::newRow(name) << QString::fromUtf8(uri) << locked << branded << forced << action
                                          << QString::fromUtf8(server) << QString::fromUtf8(error);
                  };

        row("another scheme", "https://login/server:https://cloud.example", Action::Invalid, "",
            "The supplied URL does not use the supported scheme.");
        row("not a URL", "parvell://login:notaport/x", Action::Invalid, "", "The supplied URL is invalid.");
        row("open, upper case", "parvell://OPEN/alice/doc.txt?token=abc", Action::Open);
        // Not looked into here: the edit-locally code checks the user, path and token.
        row("open without token", "parvell://open/../../etc/passwd", Action::Open);
        row("unknown action", "parvell://delete/everything", Action::Invalid, "",
            "The supplied URL action is not supported.");
        row("login without server prefix", "parvell://login/https://cloud.example", Action::Invalid, "",
            "The login URL must use the parvell://login/server:{server} path.");
        row("server prefix in other case", "parvell://login/Server:https://cloud.example", Action::Invalid, "",
            "The login URL must use the parvell://login/server:{server} path.");
        row("ftp server", "parvell://login/server:ftp://cloud.example", Action::Invalid, "",
            "The login URL contains an invalid server URL.");
        row("server without host", "parvell://login/server:https:///path", Action::Invalid, "",
            "The login URL contains an invalid server URL.");
        row("any server without restriction", "parvell://LOGIN/server:http://anywhere.example:8080/nc", Action::Login,
            "http://anywhere.example:8080/nc");
        row("branding not forced", "parvell://login/server:https://other.example", Action::Login,
            "https://other.example", "", {}, QStringLiteral("https://cloud.example"), false);
        row("branding forced, other server", "parvell://login/server:https://other.example", Action::Invalid, "",
            notHere.toUtf8().constData(), {}, QStringLiteral("https://cloud.example"), true);
        row("branding forced, its server", "parvell://login/server:https://cloud.example/", Action::Login,
            "https://cloud.example/", "", {}, QStringLiteral("https://cloud.example"), true);
        row("locked list, written another way",
            "parvell://login/server:HTTPS://bob:secret@Work.Example:8443/nc/%3Fx=1%23frag", Action::Login,
            "HTTPS://bob:secret@Work.Example:8443/nc/?x=1#frag", "", list);
        row("locked list, default port", "parvell://login/server:https://cloud.example:443", Action::Login,
            "https://cloud.example:443", "", list);
        row("locked list, other port", "parvell://login/server:https://cloud.example:8443", Action::Invalid, "",
            notHere.toUtf8().constData(), list);
        row("locked list, other path", "parvell://login/server:https://work.example:8443/other", Action::Invalid, "",
            notHere.toUtf8().constData(), list);
        row("locked single URL wins over branding", "parvell://login/server:https://cloud.example", Action::Invalid, "",
            notHere.toUtf8().constData(), QStringLiteral("https://mine.example"),
            QStringLiteral("https://cloud.example"), true);
    }
    void parse()
    {
        QFETCH(QString, uri);
        QFETCH(QString, locked);
        QFETCH(QString, branded);
        QFETCH(bool, forced);
        QFETCH(Action, action);
        QFETCH(QString, serverUrl);
        QFETCH(QString, error);
        restrict(locked, branded, forced);

        const QUrl url(uri, QUrl::TolerantMode);
        const auto request = UriSchemeHandler::parseUri(url);
        QCOMPARE(request.action, action);
        QCOMPARE(request.url, url);
        QCOMPARE(request.errorMessage, error);
        if (action == Action::Login)
            QCOMPARE(request.serverUrl, QUrl(serverUrl, QUrl::TolerantMode));
        else
            QVERIFY(request.serverUrl.isEmpty());
    }

    // A refusal is told to the user in a notification and written to the log; no wizard starts.
    void refusalIsNotified()
    {
        NotificationRecorder recorder(_bus->busAddress());
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        LogCapture log;
        QVERIFY(!UriSchemeHandler::handleUri(QUrl(QStringLiteral("parvell://login/server:ftp://cloud.example"))));
        QVERIFY(recorder.waitForNotifications(1));
        const auto sent = recorder.notifications().constFirst();
        QCOMPARE(sent.summary, QStringLiteral("Could not handle link"));
        QCOMPARE(sent.body, QStringLiteral("The login URL contains an invalid server URL."));
        QVERIFY(log.contains(QStringLiteral(
                "Could not handle URI scheme request: \"The login URL contains an invalid server URL.\"")));
        QVERIFY(_questions.isEmpty());
        QVERIFY(!QuenmarkSetupWizard::running());
    }

    // A web page's login link starts nothing by itself: the user is asked, with the server's
    // host in the question, and is told when an open set-up would be closed.
    void loginAsksFirst_data()
    {
        QTest::addColumn<bool>("wizardOpen");
        QTest::addColumn<bool>("accept");
        QTest::newRow("declined") << false << false;
        QTest::newRow("accepted") << false << true;
        QTest::newRow("declined, set-up open") << true << false;
        QTest::newRow("accepted, set-up open") << true << true;
    }
    void loginAsksFirst()
    {
        QFETCH(bool, wizardOpen);
        QFETCH(bool, accept);
        TestServer::Server server;
        QVERIFY(server.startLoopback());
        const QUrl serverUrl = server.loopbackUrl();

        WizardReceiver first;
        QPointer<QuenmarkSetupWizard> running;
        if (wizardOpen) {
            QuenmarkSetupWizard::runWizard(&first, SLOT(done(int)));
            running = QuenmarkSetupWizard::running();
            QVERIFY(running && running->window());
        }
        FolderMan::instance()->setSyncEnabled(!wizardOpen);
        _answer = accept ? QMessageBox::Yes : QMessageBox::No;

        const QUrl link(QStringLiteral("parvell://login/server:") + serverUrl.toString());
        QCOMPARE(UriSchemeHandler::handleUri(link), accept);
        QCOMPARE(_questions.size(), 1);
        const QString host = QStringLiteral("%1:%2").arg(serverUrl.host(), QString::number(serverUrl.port()));
        QCOMPARE(_questions.constFirst().title, QStringLiteral("Log in to %1?").arg(host));
        QVERIFY2(_questions.constFirst().text.contains(host), qPrintable(_questions.constFirst().text));
        QCOMPARE(_questions.constFirst().text.contains(QStringLiteral("will be closed")), wizardOpen);

        if (!accept) {
            // Nothing changed: the open set-up, if any, goes on; scheduling is as it was.
            QCOMPARE(QuenmarkSetupWizard::running(), running.data());
            QVERIFY(first.results.isEmpty());
            QCOMPARE(FolderMan::instance()->isSyncEnabled(), !wizardOpen);
            QCOMPARE(server.log.count("GET", QStringLiteral("status.php")), 0);
            return;
        }
        QuenmarkSetupWizard *wizard = QuenmarkSetupWizard::running();
        QVERIFY(wizard && wizard != running.data());
        if (wizardOpen)
            QCOMPARE(first.results, QList<int>{0});
        QCOMPARE(QUrl(wizard->controller()->serverUrl()).port(), serverUrl.port());
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        QTRY_VERIFY(server.log.count("GET", QStringLiteral("status.php")) >= 1);
    }

    // A host with letters beyond ASCII is also shown in its ASCII form, which cannot pass for
    // another (a name mixing scripts Qt shows in that form alone); an address as it is.
    void hostAsShown_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("title");
        QTest::newRow("look-alike letter")
                << QStringLiteral("https://p\u0430ypal.example") << QStringLiteral("Log in to xn--pypal-4ve.example?");
        QTest::newRow("letters of a domain that has them")
                << QStringLiteral("https://b\u00fccher.de")
                << QStringLiteral("Log in to b\u00fccher.de (xn--bcher-kva.de)?");
        QTest::newRow("IPv6 address") << QStringLiteral("https://[::1]:8443/")
                                      << QStringLiteral("Log in to [::1]:8443?");
    }
    void hostAsShown()
    {
        QFETCH(QString, server);
        QFETCH(QString, title);
        _answer = QMessageBox::No;
        QVERIFY(!UriSchemeHandler::handleUri(
                QUrl(QStringLiteral("parvell://login/server:") + server, QUrl::TolerantMode)));
        QCOMPARE(_questions.size(), 1);
        QCOMPARE(_questions.constFirst().title, title);
        QVERIFY(!QuenmarkSetupWizard::running());
    }
};

QTEST_MAIN(TestUriSchemeHandler)
#include "testurischemehandler.moc"
