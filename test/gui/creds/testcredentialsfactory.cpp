/*
 * Checks that a credentials type name yields the right credentials class, and drives the password
 * dialog of HttpCredentialsGui from askFromUser() through to the stored password. Before each test
 * function or data row a fresh loopback server starts, and loopbackAccount() builds accounts
 * against it, so init() has to run first. Results come back by three ways: the asked() signal, the
 * visible QInputDialog found among the application's top-level widgets, and the keychain, which is
 * read back independently of the credentials object. One keyring session serves the whole run.
 */
#include "account.h"
#include "credentialsfactory.h"
#include "dummycredentials.h"
#include "httpcredentialsgui.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "loopbackserver.h"
#include "networktestutil.h"
#include "server.h"
#include "webflowcredentials.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <qt6keychain/keychain.h>

using namespace HKV;

namespace {
QByteArray keychainRead(const QString &key)
{
    QKeychain::ReadPasswordJob job(QStringLiteral("Parvell"));
    // The job lives on the stack, so it must not delete itself when it finishes, as keychain jobs
    // do by default.
    job.setAutoDelete(false);
    job.setKey(key);
    // The spy is attached before start() so that the finish cannot be missed. A timeout, an error
    // and an absent entry all give an empty array, which lets a caller retry until the expected
    // bytes appear.
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    if (!done.wait(10000) || job.error() != QKeychain::NoError)
        return {};
    return job.binaryData();
}

QInputDialog *openDialog()
{
    // A dialog that was closed but not yet destroyed is still a top-level widget, so hidden ones
    // are skipped. The dynamic cast also passes over other windows.
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QInputDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}
} // namespace

class TestCredentialsFactory : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    std::unique_ptr<TestServer::Server> _server;
    // Servers of finished tests stay alive here until cleanupTestCase(), so that an object which
    // outlives its test does not lose the server it talked to.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;

    // Password-dialog credentials of a user on the loopback server.
    AccountPtr loopbackAccount(const QString &user, const QString &password = {})
    {
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setId(QStringLiteral("0"));
        account->setDavUser(user);
        // Without a password the default constructor is used, and the user name is then known
        // through the account's DAV user alone.
        account->setCredentials(password.isEmpty() ? new HttpCredentialsGui
                                                   : new HttpCredentialsGui(user, password, {}, {}));
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failed check in initTestCase() makes Qt Test skip all test functions, so none runs
        // without a keyring.
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
    }

    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback());
    }

    void cleanup()
    {
        // reject() hides the dialog, and openDialog() returns visible ones, so the loop ends once
        // none is left. A dialog that survived a failed test would otherwise be found by the next
        // one.
        while (auto *dialog = openDialog())
            dialog->reject();
        NetworkTest::flushDeferredDeletes();
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    void testCreate_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<bool>("warned");
        QTest::newRow("empty") << QString() << "HKV::HttpCredentialsGui"
                               << "http" << false;
        QTest::newRow("http") << "http"
                              << "HKV::HttpCredentialsGui"
                              << "http" << false;
        QTest::newRow("dummy") << "dummy"
                               << "HKV::DummyCredentials"
                               << "dummy" << false;
        QTest::newRow("webflow") << "webflow"
                                 << "HKV::WebFlowCredentials"
                                 << "webflow" << false;
        // The lookup is case-sensitive: "HTTP" is as unknown as "shibboleth" and falls back to the
        // dummy with a warning, whereas an empty type means http and stays silent.
        QTest::newRow("case matters") << "HTTP"
                                      << "HKV::DummyCredentials"
                                      << "dummy" << true;
        QTest::newRow("unknown") << "shibboleth"
                                 << "HKV::DummyCredentials"
                                 << "dummy" << true;
    }

    void testCreate()
    {
        QFETCH(QString, type);
        QFETCH(QString, className);
        QFETCH(QString, authType);
        QFETCH(bool, warned);
        // The capture must exist before create() runs, since the warning is logged inside that
        // call.
        ParvellTest::LogCapture log;
        std::unique_ptr<AbstractCredentials> creds(CredentialsFactory::create(type));
        QVERIFY(creds);
        QCOMPARE(QString::fromLatin1(creds->metaObject()->className()), className);
        QCOMPARE(creds->authType(), authType);
        // Dummy credentials need no input and are ready at once; the other two have no password
        // yet.
        QCOMPARE(creds->ready(), authType == QLatin1String("dummy"));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Unknown credentials type: ") + type), warned ? 1 : 0);
    }

    void testAppPasswordLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("target");
        QTest::newRow("13") << "https://cloud.example.org/cloud/"
                            << "13.0.0"
                            << "https://cloud.example.org/cloud/index.php/settings/user/security";
        QTest::newRow("12.5") << "https://cloud.example.org/cloud/"
                              << "12.5.0"
                              << "https://cloud.example.org/cloud/index.php/settings/personal#security";
        // This base URL has no trailing slash, yet the expected link has exactly one before
        // index.php. The rows also walk through the version cases: 13 has no fragment, 12.5 uses
        // the personal page, 11 repeats "security" as a fragment, and 10 gives no text.
        QTest::newRow("11") << "https://cloud.example.org"
                            << "11.0.2"
                            << "https://cloud.example.org/index.php/settings/user/security#security";
        QTest::newRow("10") << "https://cloud.example.org/cloud/"
                            << "10.0.0" << QString();
    }

    void testAppPasswordLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, target);
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setServerVersion(version);
        const QString text = HttpCredentialsGui::requestAppPasswordText(account.data());
        if (target.isEmpty()) {
            QVERIFY(text.isEmpty());
            return;
        }
        QCOMPARE(text,
                 QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
                         .arg(target));
    }

    // Basic authentication: the dialog shows the escaped user, starts with the password that
    // the invalidation cleared, and ends with exactly one asked().
    void testDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("rejected") << false;
    }

    void testDialog()
    {
        QFETCH(bool, accept);
        // The label is rich text, so the user name has to arrive escaped: "a<b&c" must read
        // "a&lt;b&amp;c", or the "<b" could be taken for markup.
        const QString user = QStringLiteral("a<b&c");
        const auto account = loopbackAccount(user, QStringLiteral("first"));
        // Version 10 yields no app password text, as the "10" row above shows, so the label can be
        // compared as a whole without a link in it.
        account->setServerVersion(QStringLiteral("10.0.0"));
        auto *creds = static_cast<HttpCredentialsGui *>(account->credentials());
        creds->invalidateToken();
        QVERIFY(!creds->ready());
        QSignalSpy asked(creds, &AbstractCredentials::asked);

        creds->askFromUser();
        QCOMPARE(asked.size(), 0);
        // The dialog may appear after askFromUser() has returned, hence the retrying check before
        // the pointer is fetched.
        QTRY_VERIFY(openDialog());
        auto *dialog = openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Enter Password"));
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        QCOMPARE(dialog->textValue(), QStringLiteral("first"));
        QCOMPARE(dialog->labelText(),
                 QStringLiteral("Please enter Parvell password:<br><br>Username: a&lt;b&amp;c<br>"
                                "Account: %1<br>")
                         .arg(account->displayName().toHtmlEscaped()));
        auto *label = dialog->findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::RichText);
        QVERIFY(label->openExternalLinks());

        QCOMPARE(asked.size(), 0);
        if (accept) {
            dialog->setTextValue(QStringLiteral("second"));
            dialog->accept();
        } else {
            dialog->reject();
        }
        // No waiting here: asked() must be emitted while accept() or reject() is still running.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(creds->ready(), accept);
        QCOMPARE(creds->password(), accept ? QStringLiteral("second") : QString());
        if (accept) {
            // Writing to the keychain is asynchronous, so the read is repeated. Until the entry is
            // there keychainRead() returns an empty array, which does not match "second".
            QTRY_COMPARE(keychainRead(AbstractCredentials::keychainKey(account->url().toString(), user, account->id())),
                         QByteArrayLiteral("second"));
        }
        QTRY_VERIFY(!openDialog());
        // Checked again after the event loop has run, to catch a second asked() that arrives late.
        QCOMPARE(asked.size(), 1);
    }

    // A server that logs in through the browser gets no dialog, one asked(), no password.
    void testLoginFlowServer()
    {
        _server->model.requireAuthentication = false;
        const auto account = loopbackAccount(QStringLiteral("alice"));
        account->setServerVersion(QStringLiteral("30.0.0"));
        auto *creds = account->credentials();
        QSignalSpy asked(creds, &AbstractCredentials::asked);
        ParvellTest::LogCapture log;
        creds->askFromUser();
        // wait() counts emissions that arrive while it runs, so this also demands that asked()
        // comes after askFromUser() has returned.
        QVERIFY(asked.wait(20000));
        QCOMPARE(asked.size(), 1);
        QVERIFY(!openDialog());
        QVERIFY(!creds->ready());
        // The warning shows that the server's answer was neither taken for Basic authentication
        // nor silently accepted.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Bad http auth type:")), 1);
    }
};

// QTEST_MAIN creates a QApplication when Qt Widgets is linked, which the dialogs here depend on.
QTEST_MAIN(TestCredentialsFactory)
#include "testcredentialsfactory.moc"
