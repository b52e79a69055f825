#include "account.h"
#include "accountdialogs.h"
#include "authenticatingproxy.h"
#include "authenticationdialog.h"
#include "configfile.h"
#include "dialoganswerer.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "proxyauthdialog.h"
#include "server.h"
#include "statusrequest.h"
#include "theme.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qt6keychain/keychain.h>

using namespace HKV;
using HKV::TestServer::AuthenticatingProxy;
using ParvellTest::requestStatus;

namespace {

const QString proxyUserC = QStringLiteral("proxy-user");
const QString proxyPasswordC = QStringLiteral("Proxy-Pw-93");

// What the user does with each proxy dialog, in turn: the credentials typed in, or none for
// Cancel. Records what each dialog showed.
class ProxyDialogUser
{
public:
    struct Answer
    {
        QString user;
        QString password;
        bool cancel = false;
    };
    QList<Answer> answers;
    QStringList shownAddresses;
    QStringList shownUsers;

    int shown() const { return _answerer.shown; }

private:
    ParvellTest::DialogAnswerer<ProxyAuthDialog> _answerer{[this](ProxyAuthDialog *dialog) {
        shownAddresses.append(dialog->findChild<QLabel *>(QStringLiteral("proxyAddress"))->text());
        auto *user = dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
        auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
        shownUsers.append(user->text() + password->text());
        const Answer answer = answers.isEmpty() ? Answer{{}, {}, true} : answers.takeFirst();
        auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (answer.cancel) {
            box->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        QTest::keyClicks(user, answer.user);
        QTest::keyClicks(password, answer.password);
        box->button(QDialogButtonBox::Ok)->click();
    }};
};

QString readKeychain(const QString &key, QKeychain::Error *error)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setInsecureFallback(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    *error = job.error();
    return job.textData();
}

QString proxyKey(const AuthenticatingProxy &proxy)
{
    return QStringLiteral("127.0.0.1:%1").arg(proxy.port());
}

} // namespace

class TestProxyAuthHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    QTemporaryDir _dir;
    std::unique_ptr<TestServer::Server> _server;

    // Each test's proxies listen on ports of their own: the handler, one for the program,
    // starts afresh for a proxy other than the last one.
    std::unique_ptr<AuthenticatingProxy> newProxy()
    {
        auto proxy = std::make_unique<AuthenticatingProxy>(proxyUserC, proxyPasswordC);
        return proxy->listen() ? std::move(proxy) : nullptr;
    }

    // An account of the server whose access manager goes through the proxy, as the system's
    // proxy settings may have it.
    AccountPtr account(const AuthenticatingProxy &proxy)
    {
        auto account = NetworkTest::loopbackAccount(*_server);
        AccountDialogs::attach(account);
        account->networkAccessManager()->setProxy(proxy.proxy());
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        QVERIFY(_dir.isValid());
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback(true, _dir.filePath(QStringLiteral("server"))));
    }

    void cleanup() { ConfigFile().setProxyType(QNetworkProxy::NoProxy, {}, 0, false, {}, {}); }

    void cleanupTestCase() { _server.reset(); }

    // Typed in once, the credentials serve every access manager of the proxy, and come back
    // from the keychain when the proxy asks again after another one did.
    void testDialogMemoryKeychain()
    {
        ProxyDialogUser user;
        user.answers = {{proxyUserC, proxyPasswordC}};
        const auto proxy = newProxy();
        QVERIFY(proxy);
        QCOMPARE(requestStatus(account(*proxy)), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 1);
        QCOMPARE(user.shownAddresses, QStringList{proxyKey(*proxy)});
        QCOMPARE(user.shownUsers, QStringList{QString()});
        QCOMPARE(proxy->tunnels(), 1);

        // Kept: the user name in the settings, the password in the keychain only.
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        const QString group = QStringLiteral("Proxy/Credentials/") + proxyKey(*proxy);
        QCOMPARE(settings.value(group + QStringLiteral("/username")).toString(), proxyUserC);
        QVERIFY(!settings.contains(group + QStringLiteral("/password")));
        QFile file(ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(proxyPasswordC.toUtf8()));
        QKeychain::Error error;
        QCOMPARE(readKeychain(proxyKey(*proxy) + QStringLiteral("/password"), &error), proxyPasswordC);
        QCOMPARE(error, QKeychain::NoError);

        // Another access manager gets them from memory.
        QCOMPARE(requestStatus(account(*proxy)), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 1);

        // Another proxy asks for its own; then the first one's come from the keychain.
        const auto other = newProxy();
        QVERIFY(other);
        user.answers = {{proxyUserC, proxyPasswordC}};
        QCOMPARE(requestStatus(account(*other)), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 2);
        QCOMPARE(user.shownAddresses.last(), proxyKey(*other));
        const int demands = proxy->demands();
        QCOMPARE(requestStatus(account(*proxy)), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 2);
        QCOMPARE(proxy->demands(), demands + 1);
    }

    // A second demand of an access manager that got credentials means they were wrong: the
    // dialog comes at once, without the keychain's stale ones.
    void testWrongCredentialsAskAgain()
    {
        ProxyDialogUser user;
        user.answers = {{proxyUserC, QStringLiteral("wrong")},
                        {QStringLiteral("other-user"), proxyPasswordC},
                        {proxyUserC, proxyPasswordC}};
        const auto proxy = newProxy();
        QVERIFY(proxy);
        QCOMPARE(requestStatus(account(*proxy)), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 3);
        QCOMPARE(proxy->receivedUsers(), (QStringList{proxyUserC, QStringLiteral("other-user"), proxyUserC}));
        QKeychain::Error error;
        QCOMPARE(readKeychain(proxyKey(*proxy) + QStringLiteral("/password"), &error), proxyPasswordC);
    }

    // A user name in the settings without its password in the keychain: the dialog asks, empty.
    void testUserWithoutKeychainEntry()
    {
        const auto proxy = newProxy();
        QVERIFY(proxy);
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Proxy/Credentials/%1/username").arg(proxyKey(*proxy)),
                              QStringLiteral("left-over"));
        }
        ProxyDialogUser user;
        user.answers = {{proxyUserC, proxyPasswordC}};
        QCOMPARE(requestStatus(account(*proxy)), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 1);
        QCOMPARE(user.shownUsers, QStringList{QString()});
        QCOMPARE(proxy->receivedUsers(), QStringList{proxyUserC});
    }

    // Cancelled once, the proxy is not asked about again; another proxy is.
    void testCancelStopsAsking()
    {
        ProxyDialogUser user;
        user.answers = {{{}, {}, true}};
        const auto proxy = newProxy();
        QVERIFY(proxy);
        QCOMPARE(requestStatus(account(*proxy)), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(requestStatus(account(*proxy)), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(user.shown(), 1);
        QCOMPARE(proxy->tunnels(), 0);

        const auto other = newProxy();
        QVERIFY(other);
        user.answers = {{proxyUserC, proxyPasswordC}};
        QCOMPARE(requestStatus(account(*other)), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 2);
    }

    // Two access managers asking while the dialog is up share it and its answer.
    void testTwoDemandsOneDialog()
    {
        const auto proxy = newProxy();
        QVERIFY(proxy);
        const auto first = account(*proxy);
        const auto second = account(*proxy);
        QUrl status = first->url();
        status.setPath(status.path() + QStringLiteral("/status.php"));
        QPointer<QNetworkReply> secondReply;
        ParvellTest::LogCapture log(true);
        QTimer answer;
        answer.setInterval(10);
        // The second request is sent from within the first one's wait for the dialog, which is
        // answered only once the second demand waits for it too.
        ParvellTest::DialogAnswerer<ProxyAuthDialog> user([&](ProxyAuthDialog *dialog) {
            secondReply = second->sendRawRequest("GET", status);
            QObject::connect(&answer, &QTimer::timeout, dialog, [&log, &answer, dialog] {
                if (log.count(QStringLiteral("Proxy auth required for")) < 2)
                    return;
                answer.stop();
                QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit")), proxyUserC);
                QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit")), proxyPasswordC);
                dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                        ->button(QDialogButtonBox::Ok)
                        ->click();
            });
            answer.start();
        });
        QPointer<QNetworkReply> firstReply = first->sendRawRequest("GET", status);
        QVERIFY(QTest::qWaitFor([&] { return firstReply->isFinished() && secondReply && secondReply->isFinished(); },
                                30000));
        QCOMPARE(firstReply->error(), QNetworkReply::NoError);
        QCOMPARE(secondReply->error(), QNetworkReply::NoError);
        QCOMPARE(user.shown, 1);
        QCOMPARE(log.count(QStringLiteral("Proxy auth required for")), 2);
        QCOMPARE(proxy->demands(), 2);
        QCOMPARE(proxy->tunnels(), 2);
        firstReply->deleteLater();
        secondReply->deleteLater();
    }

    // A proxy whose host name is wider than the screen as one line: its dialog still fits the
    // screen and can be made as narrow.
    void longProxyHostFitsScreen()
    {
        const auto proxy = newProxy();
        QVERIFY(proxy);
        const auto shown = account(*proxy);
        const QString host
                = QStringList(8, QStringLiteral("outbound-gateway-of-the-finance-department")).join(QLatin1Char('.'))
                + QStringLiteral(".example");
        QString problem = QStringLiteral("no dialog");
        ParvellTest::DialogAnswerer<ProxyAuthDialog> user([&](ProxyAuthDialog *dialog) {
            const int available = dialog->screen()->availableGeometry().width();
            const int minimum = std::max(dialog->minimumWidth(), dialog->minimumSizeHint().width());
            problem = minimum <= available && dialog->width() <= available
                    ? QString()
                    : QStringLiteral("%1 wide, at least %2, on a screen of %3")
                              .arg(dialog->width())
                              .arg(minimum)
                              .arg(available);
            dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                    ->button(QDialogButtonBox::Cancel)
                    ->click();
        });
        // As the access manager asks when that proxy demands credentials.
        QAuthenticator authenticator;
        Q_EMIT shown->proxyAuthenticationRequired(QNetworkProxy(QNetworkProxy::HttpProxy, host, 3128), &authenticator);
        QCOMPARE(user.shown, 1);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // A proxy the user set up by hand, for the account or for the program, gets no answer from
    // the handler: never a dialog.
    void testExplicitProxyNotAnswered_data()
    {
        QTest::addColumn<bool>("forAccount");
        QTest::newRow("account's proxy") << true;
        QTest::newRow("program's proxy") << false;
    }

    void testExplicitProxyNotAnswered()
    {
        QFETCH(bool, forAccount);
        ProxyDialogUser user;
        user.answers = {{proxyUserC, proxyPasswordC}};
        const auto proxy = newProxy();
        QVERIFY(proxy);
        const auto account = this->account(*proxy);
        if (forAccount) {
            account->setProxySettings(QNetworkProxy::HttpProxy, proxy->proxy().hostName(), proxy->port(), false, {},
                                      {});
            account->applyProxyToNetworkAccessManager();
        } else {
            ConfigFile().setProxyType(QNetworkProxy::HttpProxy, proxy->proxy().hostName(), proxy->port(), false, {},
                                      {});
        }
        QCOMPARE(requestStatus(account), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(user.shown(), 0);
        QVERIFY(proxy->demands() > 0);
    }

    // The general prompt: realm and host are put in at once and shown as text, so that a realm
    // holding "%2" or markup stays as the server sent it.
    void testAuthenticationDialog()
    {
        AuthenticationDialog dialog(QStringLiteral("%2 <b>files</b>"), QStringLiteral("cloud.example"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Authentication Required"));
        auto *label = dialog.findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->text(),
                 QStringLiteral("Enter username and password for \"%2 <b>files</b>\" at cloud.example."));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        const auto fields = dialog.findChildren<QLineEdit *>();
        QCOMPARE(fields.size(), 2);
        QTest::keyClicks(fields.at(0), QStringLiteral("alice"));
        QTest::keyClicks(fields.at(1), QStringLiteral("pw"));
        QCOMPARE(dialog.enteredUser(), QStringLiteral("alice"));
        QCOMPARE(dialog.enteredPassword(), QStringLiteral("pw"));
        QCOMPARE(fields.at(1)->echoMode(), QLineEdit::Password);
    }

    // A realm and a host wider than the screen as one line: the prompt still fits the screen.
    void testAuthenticationDialogFitsScreen()
    {
        AuthenticationDialog dialog(QStringLiteral("Files of the finance department ").repeated(12),
                                    QStringLiteral("cloud-of-the-finance-department").repeated(8)
                                            + QStringLiteral(".example"));
        dialog.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int available = dialog.screen()->availableGeometry().width();
        const int minimum = std::max(dialog.minimumWidth(), dialog.minimumSizeHint().width());
        QVERIFY2(minimum <= available && dialog.width() <= available,
                 qPrintable(QStringLiteral("%1 wide, at least %2, on a screen of %3")
                                    .arg(dialog.width())
                                    .arg(minimum)
                                    .arg(available)));
    }
};

QTEST_MAIN(TestProxyAuthHandler)
#include "testproxyauthhandler.moc"
