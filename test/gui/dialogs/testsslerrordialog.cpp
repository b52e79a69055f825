/*
 * Starts one loopback server per kind of untrusted certificate and checks what the certificate
 * error dialog shows, how its answer decides a connection and what the account remembers of it.
 * initTestCase generates the certificates and starts the servers once, and init clears the
 * settings before each test function and data row. Some tests send whole requests while an
 * answerer works the dialog that appears; others call the handler or the dialog directly with
 * hand-built errors and read the result. account() ties a new account to the server of one
 * certificate kind, and the errors and expected lists come from the same generated certificates.
 */
#include "account.h"
#include "accountdialogs.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "dialoganswerer.h"
#include "httpcredentials.h"
#include "loopbackserver.h"
#include "server.h"
#include "ssldialogerrorhandler.h"
#include "sslerrordialog.h"
#include "statusrequest.h"
#include "untrustedcertificates.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHstsPolicy>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTranslator>

using namespace HKV;
using HKV::TestServer::UntrustedCertificates;

namespace {

using Answerer = ParvellTest::DialogAnswerer<SslErrorDialog>;

// Emits asked() at once instead of opening anything, so code that asks for credentials gets its
// signal without a person. User id and password stay those given to the inherited constructor.
class TestHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { Q_EMIT asked(); }
};

// Found by object name, so the string has to follow any renaming in the dialog; findChild returns
// null for a name it does not find.
QCheckBox *trustBox(SslErrorDialog *dialog)
{
    return dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
}

// Picks the button by its standard kind and not by its text, which depends on style and language.
// button() returns null for a kind the box does not have.
QPushButton *button(SslErrorDialog *dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(which);
}

// The document belongs to the browser and so goes with the dialog; use it only while the dialog
// exists.
QTextDocument *document(SslErrorDialog *dialog)
{
    return dialog->findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->document();
}

// A translation whose text for a certificate error is a link, as a careless or hostile
// translation could be.
class LinkTranslator : public QTranslator
{
public:
    // Qt asks installed translators for a text until one returns a string that is not null, so
    // this one replaces the self-signed message alone.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // QSslError takes its messages from the translation context QSslSocket. The source text is
        // matched in part, so the exact wording of the rest does not matter.
        if (qstrcmp(context, "QSslSocket") == 0 && QByteArray(sourceText).contains("self-signed"))
            return QStringLiteral("<a href=\"https://evil.example/fix\">Click here to fix</a>");
        // A null string means "not translated here", and the source text or another translator is
        // used.
        return {};
    }
    // The base class counts a translator without a loaded file as empty; the text of this one is
    // in code.
    bool isEmpty() const override { return false; }
};

} // namespace

class TestSslErrorDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    UntrustedCertificates _certificates;
    // One model stands behind all the loopback servers, so the default user's id and password hold
    // at each of them.
    std::unique_ptr<TestServer::Server> _server;
    // Indexed by certificate kind, so the enumerators from SelfSigned to WrongHost must stay
    // consecutive and within 0 to 2.
    std::unique_ptr<TestServer::LoopbackServer> _loopback[3];

    // Usable only after initTestCase has filled the entry of that kind.
    QUrl url(UntrustedCertificates::Kind kind) const { return _loopback[kind]->url(); }

    // An account of the default user on the loopback server with that certificate, trusting
    // the authority of the expired and the wrong-host certificate, with the program's handler.
    AccountPtr account(UntrustedCertificates::Kind kind)
    {
        auto account = Account::create();
        account->setUrl(url(kind));
        const auto &user = _server->model.defaultUser();
        account->setDavUser(user.id);
        account->setCredentials(new TestHttpCredentials(user.id, user.password));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // With the issuer trusted, the expired and the wrong-host certificate fail for their own
        // reason and not for an unknown authority as well. The self-signed one gains nothing from
        // it.
        tls.setCaCertificates(tls.caCertificates() << _certificates.authority());
        account->setSslConfiguration(tls);
        // testAcrossRestart passes the same function as a hook instead, because there the manager
        // creates the accounts.
        AccountDialogs::attach(account);
        return account;
    }

    // Any error gives false, whether TLS or something later caused it. Tests therefore also check
    // the number of windows shown and the approved certificates.
    static bool requestStatus(const AccountPtr &account)
    {
        // The qualified name picks the shared helper; without it the call would be to this
        // function again.
        return ParvellTest::requestStatus(account) == QNetworkReply::NoError;
    }

    // Pairs the lists by position, so kinds needs an entry for each code. A negative kind makes an
    // error without a certificate: {NoPeerCertificate} with {-1} gives one error whose
    // certificate() is null.
    QList<QSslError> errors(const QList<int> &codes, const QList<int> &kinds) const
    {
        QList<QSslError> result;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            const auto code = static_cast<QSslError::SslError>(codes[i]);
            result.append(kinds[i] < 0
                                  ? QSslError(code)
                                  : QSslError(code, _certificates.certificate(UntrustedCertificates::Kind(kinds[i]))));
        }
        return result;
    }

private Q_SLOTS:
    // Runs once before the tests. If a check fails here, Qt Test runs none of the test functions.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Strict-transport-security policies kept by earlier runs.
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/hstsstore"));
        // The files go below the temporary directory, which is why its validity is checked first.
        QVERIFY2(_certificates.generate(_dir.filePath(QStringLiteral("certificates"))),
                 qPrintable(_certificates.errorString()));
        _server = std::make_unique<TestServer::Server>();
        // Counts through the enumerators as integers; a new kind between the two ends would also
        // need a larger _loopback.
        for (int kind = UntrustedCertificates::SelfSigned; kind <= UntrustedCertificates::WrongHost; ++kind) {
            _loopback[kind] = std::make_unique<TestServer::LoopbackServer>(_server->handler, _server->model);
            // Port 0 lets the system choose a free port, so the servers collide neither with each
            // other nor with another run.
            QVERIFY(_loopback[kind]->listen(QHostAddress::LocalHost, 0,
                                            _certificates.serverConfiguration(UntrustedCertificates::Kind(kind))));
        }
    }

    void cleanupTestCase()
    {
        // The reverse of the setup: the loopback servers were built from the handler and model of
        // _server, so they go first.
        for (auto &loopback : _loopback)
            loopback.reset();
        _server.reset();
    }

    // Runs before each test function and each data row, so settings written by one do not reach
    // the next. sync() writes the cleared state out at once, where a settings object opened later
    // will read it.
    void init()
    {
        auto settings = ConfigFile::settingsWithGroup(QString());
        settings->clear();
        settings->sync();
    }

    // What the user answers decides the connection; the answer holds for the account's later
    // requests without asking again, either way.
    void testDecision_data()
    {
        QTest::addColumn<int>("kind");
        // "trust", "cancel" and "close" have branches of their own in testDecision; any other word
        // takes the branch that ticks and unticks the box.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("connects");

        QTest::newRow("self-signed trusted") << int(UntrustedCertificates::SelfSigned) << "trust" << true;
        QTest::newRow("expired trusted") << int(UntrustedCertificates::Expired) << "trust" << true;
        QTest::newRow("wrong host trusted") << int(UntrustedCertificates::WrongHost) << "trust" << true;
        QTest::newRow("self-signed cancelled") << int(UntrustedCertificates::SelfSigned) << "cancel" << false;
        QTest::newRow("wrong host window closed") << int(UntrustedCertificates::WrongHost) << "close" << false;
        // OK follows the box: ticked and unticked again it stays disabled, and nothing else trusts.
        QTest::newRow("ticked and unticked") << int(UntrustedCertificates::Expired) << "toggle" << false;
    }

    // Sends two requests through one account. The answerer's function only works the dialog and
    // records what it sees; the comparisons follow after the request, since a failing QCOMPARE
    // inside the lambda would return from the lambda alone and not from the test.
    void testDecision()
    {
        QFETCH(int, kind);
        QFETCH(QString, answer);
        QFETCH(bool, connects);
        const auto certificate = _certificates.certificate(UntrustedCertificates::Kind(kind));
        // Both start at the value the checks reject, so a function that never ran cannot pass for
        // a disabled button.
        bool okEnabledAtStart = true;
        bool okEnabledAfterToggle = true;
        QString title;
        // In place before the request, because the dialog appears while the request is under way.
        Answerer answerer([&](SslErrorDialog *dialog) {
            title = dialog->windowTitle();
            // Read before the box is touched, as the click below changes it.
            okEnabledAtStart = button(dialog, QDialogButtonBox::Ok)->isEnabled();
            if (answer == QLatin1String("trust")) {
                trustBox(dialog)->click();
                button(dialog, QDialogButtonBox::Ok)->click();
            } else if (answer == QLatin1String("cancel")) {
                button(dialog, QDialogButtonBox::Cancel)->click();
            } else if (answer == QLatin1String("close")) {
                // Closing a visible QDialog ends in reject(), so this row expects the same outcome
                // as Cancel.
                dialog->close();
            } else {
                // Two clicks bring the box back to unticked.
                trustBox(dialog)->click();
                trustBox(dialog)->click();
                okEnabledAfterToggle = button(dialog, QDialogButtonBox::Ok)->isEnabled();
                // click() does nothing on a disabled button, so the dialog is still open after
                // this and needs the reject() that follows to end it.
                button(dialog, QDialogButtonBox::Ok)->click();
                dialog->reject();
            }
        });

        const auto account = this->account(UntrustedCertificates::Kind(kind));
        // Connected after the account is set up, so it counts only what the requests cause.
        QSignalSpy saveWanted(account.data(), &Account::wantsAccountSaved);
        QCOMPARE(requestStatus(account), connects);
        QCOMPARE(answerer.shown, 1);
        QCOMPARE(title, QStringLiteral("Untrusted Certificate"));
        QVERIFY(!okEnabledAtStart);
        if (answer == QLatin1String("toggle"))
            QVERIFY(!okEnabledAfterToggle);
        // Trusting leaves exactly the server's certificate in the list and asks for one save; a
        // refusal leaves the list empty and asks for none.
        QCOMPARE(account->approvedCerts(), connects ? QList<QSslCertificate>{certificate} : QList<QSslCertificate>{});
        QCOMPARE(saveWanted.size(), connects ? 1 : 0);

        // The next request of the account is not asked about again.
        QCOMPARE(requestStatus(account), connects);
        // The count covers both requests, so it must stay at 1. For the refused rows this shows
        // that the refusal is remembered although approvedCerts() is empty.
        QCOMPARE(answerer.shown, 1);
    }

    // An approval of an earlier run lets the connection go on without a window.
    void testApprovedBefore()
    {
        // The answerer would refuse, so a window that appeared by mistake would fail the request
        // as well as the count.
        Answerer answerer([](SslErrorDialog *dialog) { dialog->reject(); });
        const auto account = this->account(UntrustedCertificates::SelfSigned);
        // Set before the first request, as a list restored from the settings would be.
        account->setApprovedCerts({_certificates.certificate(UntrustedCertificates::SelfSigned)});
        QSignalSpy saveWanted(account.data(), &Account::wantsAccountSaved);
        QVERIFY(requestStatus(account));
        QCOMPARE(answerer.shown, 0);
        // Nothing new was approved.
        QCOMPARE(saveWanted.size(), 0);
        // Still one entry: using an approval must not add the certificate a second time.
        QCOMPARE(account->approvedCerts().size(), 1);
    }

    // Where the server demands strict transport security, nothing lets a connection with TLS
    // errors go on, not even an earlier approval; a lapsed policy or another host's does not count.
    void testStrictTransportSecurity_data()
    {
        // Access managers keep their policies in one store: each row has a server of its own.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("policyHost");
        // Days from now until the policy expires: with 1 it is in force for another day, with -1
        // it ended yesterday.
        QTest::addColumn<int>("policyDays");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("policy of the server") << "one.example"
                                              << "one.example" << 1 << false;
        QTest::newRow("lapsed policy") << "two.example"
                                       << "two.example" << -1 << true;
        QTest::newRow("another host's policy") << "three.example"
                                               << "other.example" << 1 << true;
    }

    // Calls the handler directly with a hand-built error, so no connection is made and the host
    // names need not resolve. The certificate is approved in every row, which leaves the policy as
    // the only thing that can change the result.
    void testStrictTransportSecurity()
    {
        QFETCH(QString, host);
        QFETCH(QString, policyHost);
        QFETCH(int, policyDays);
        QFETCH(bool, goesOn);
        Answerer answerer([](SslErrorDialog *dialog) { dialog->reject(); });
        const auto account = this->account(UntrustedCertificates::SelfSigned);
        // Replaces the loopback address by the row's host, the name that has to match or miss the
        // policy.
        account->setUrl(QUrl(QStringLiteral("https://%1/").arg(host)));
        const auto certificate = _certificates.certificate(UntrustedCertificates::SelfSigned);
        account->setApprovedCerts({certificate});
        // Holds the policy first; the account's access manager then gets it through the list this
        // one reports.
        QNetworkAccessManager manager;
        manager.setStrictTransportSecurityEnabled(true);
        manager.addStrictTransportSecurityHosts(
                {QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(policyDays), {}, policyHost)});
        // Strict transport security is off by default in QNetworkAccessManager.
        account->networkAccessManager()->setStrictTransportSecurityEnabled(true);
        account->networkAccessManager()->addStrictTransportSecurityHosts(manager.strictTransportSecurityHosts());

        SslDialogErrorHandler handler;
        // Filled with a certificate that is not part of the error, so a change to the list can be
        // seen. Going on must leave the list empty, as nothing was newly approved; refusing must
        // leave it as it came.
        const QList<QSslCertificate> untouched{_certificates.authority()};
        QList<QSslCertificate> certificates = untouched;
        QCOMPARE(handler.handleErrors({QSslError(QSslError::SelfSignedCertificate, certificate)}, {}, &certificates,
                                      account),
                 goesOn);
        // Holds for the refused row too: under a policy in force the user is not even asked.
        QCOMPARE(answerer.shown, 0);
        QCOMPARE(certificates, goesOn ? QList<QSslCertificate>{} : untouched);
    }

    // A refusal leaves the account disconnected; an approval is saved with the account and holds
    // after a restart.
    void testAcrossRestart()
    {
        // The hook and the creator are static, so they serve the managers of all three blocks
        // below and have to be reset at the end.
        AccountManager::setAccountCreatedHook(&AccountDialogs::attach);
        const auto &user = _server->model.defaultUser();
        AccountManager::setCredentialsCreator(
                [&user](const QString &) { return new TestHttpCredentials(user.id, user.password); });
        QString answer = QStringLiteral("cancel");
        // Captures answer by reference, so assigning it between the blocks changes the next reply.
        Answerer answerer([&answer](SslErrorDialog *dialog) {
            // OK is enabled only while the box is ticked, hence the tick before the click.
            if (answer == QLatin1String("trust"))
                trustBox(dialog)->click();
            button(dialog, answer == QLatin1String("trust") ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        // Waits up to 30 seconds for the state and also for the validator to stop. The state alone
        // could match while a check is still running, and the window count compared right
        // afterwards would then be too early.
        const auto settled = [](AccountState *state, AccountState::State expected) {
            return QTest::qWaitFor([&] { return state->state() == expected && !state->isValidatorRunning(); }, 30000);
        };

        {
            // Each block is one run of the program: leaving it destroys the manager, and the next
            // one has only the saved settings to start from.
            AccountManager manager;
            auto account = AccountManager::createAccount();
            account->setUrl(url(UntrustedCertificates::SelfSigned));
            account->setDavUser(user.id);
            account->setCredentials(new TestHttpCredentials(user.id, user.password));
            AccountState *state = manager.addAccount(account);
            QVERIFY(settled(state, AccountState::SignedOut));
            QCOMPARE(answerer.shown, 1);
            QVERIFY(!state->isConnected());
            QVERIFY(account->approvedCerts().isEmpty());
            // Saves the account without any approved certificate, which is what the next block
            // restores.
            manager.save();
        }
        {
            // A refusal is not kept: the restarted program asks again, and now it is trusted.
            answer = QStringLiteral("trust");
            AccountManager manager;
            QCOMPARE(manager.restore(false), AccountManager::AccountsRestoreSuccess);
            AccountState *state = manager.accounts().first().data();
            QVERIFY(settled(state, AccountState::Connected));
            // One window from the first block and one from this. save() is not called here, so the
            // approval has to reach the settings without the test's help, or the next block finds
            // an empty list.
            QCOMPARE(answerer.shown, 2);
        }
        {
            AccountManager manager;
            QCOMPARE(manager.restore(false), AccountManager::AccountsRestoreSuccess);
            AccountState *state = manager.accounts().first().data();
            // Compared before waiting for the connection, so this is the restored list. The
            // unchanged window count below confirms that it was enough to connect.
            QCOMPARE(state->account()->approvedCerts(),
                     QList<QSslCertificate>{_certificates.certificate(UntrustedCertificates::SelfSigned)});
            QVERIFY(settled(state, AccountState::Connected));
            QCOMPARE(answerer.shown, 2);
        }
        // The creator refers to the local user, so it must be gone before this function returns.
        AccountManager::setAccountCreatedHook({});
        AccountManager::setCredentialsCreator({});
    }

    // The error document: one section per new certificate with all of its errors, errors
    // without a certificate apart, a rule after each section only when there are several.
    void testDocument_data()
    {
        // codes and kinds are read in parallel by errors(); approved names the kinds whose
        // certificates the account already accepts. sections, rules, additional and sha1 describe
        // the expected text.
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QList<int>>("approved");
        QTest::addColumn<int>("sections");
        QTest::addColumn<int>("rules");
        QTest::addColumn<bool>("additional");
        QTest::addColumn<bool>("sha1");

        const int selfSigned = UntrustedCertificates::SelfSigned;
        const int expired = UntrustedCertificates::Expired;
        const int wrongHost = UntrustedCertificates::WrongHost;
        QTest::newRow("one certificate") << QList<int>{QSslError::SelfSignedCertificate} << QList<int>{selfSigned}
                                         << QList<int>{} << 1 << 0 << false << false;
        // Both errors carry the same certificate, so they share one section and, with a single
        // section, no rule is drawn.
        QTest::newRow("two errors of one certificate")
                << QList<int>{QSslError::CertificateUntrusted, QSslError::HostNameMismatch}
                << QList<int>{wrongHost, wrongHost} << QList<int>{} << 1 << 0 << false << false;
        // Effective before 2016: its SHA-1 fingerprint is shown too.
        QTest::newRow("two certificates") << QList<int>{QSslError::CertificateExpired, QSslError::SelfSignedCertificate}
                                          << QList<int>{expired, selfSigned} << QList<int>{} << 2 << 2 << false << true;
        QTest::newRow("an error without certificate") << QList<int>{QSslError::NoPeerCertificate} << QList<int>{-1}
                                                      << QList<int>{} << 0 << 0 << true << false;
        // Two certificates come in and one is already approved. The one section left counts as
        // single, so there is no rule.
        QTest::newRow("approved one left out")
                << QList<int>{QSslError::SelfSignedCertificate, QSslError::HostNameMismatch}
                << QList<int>{selfSigned, wrongHost} << QList<int>{selfSigned} << 1 << 0 << false << false;
    }

    // Feeds the row's errors straight to the dialog. The account supplies the host for the
    // headline and the approved list; the errors need not fit its server.
    void testDocument()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QList<int>, kinds);
        QFETCH(QList<int>, approved);
        QFETCH(int, sections);
        QFETCH(int, rules);
        QFETCH(bool, additional);
        QFETCH(bool, sha1);

        const auto account = this->account(UntrustedCertificates::SelfSigned);
        QList<QSslCertificate> approvedCerts;
        for (int kind : approved)
            approvedCerts.append(_certificates.certificate(UntrustedCertificates::Kind(kind)));
        account->setApprovedCerts(approvedCerts);
        const QList<QSslError> reviewed = errors(codes, kinds);

        SslErrorDialog dialog(account);
        // False means that something is left to ask about, which holds in each row, as each has at
        // least one error not covered by an approval.
        QVERIFY(!dialog.reviewErrors(reviewed));
        const QString text = document(&dialog)->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Cannot connect securely to %1:").arg(account->url().host())),
                 qPrintable(text));
        // Heading and SHA-256 line come once per section, however many errors the section lists.
        QCOMPARE(text.count(QStringLiteral("with Certificate ")), sections);
        QCOMPARE(text.count(QStringLiteral("Fingerprint (SHA-256): ")), sections);
        QCOMPARE(text.contains(QStringLiteral("Fingerprint (SHA1): ")), sha1);
        QCOMPARE(text.contains(QStringLiteral("Additional errors:")), additional);
        int ruleCount = 0;
        // A horizontal rule is a property of a text block and leaves no trace in the plain text,
        // so the blocks are walked.
        for (QTextBlock block = document(&dialog)->begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
                ++ruleCount;
        }
        QCOMPARE(ruleCount, rules);
        // Every error of a new certificate is listed, an approved certificate's none.
        for (const QSslError &error : reviewed) {
            // The null certificate is not in the list, so an error without a certificate counts as
            // not approved and must be shown.
            const bool isApproved = approvedCerts.contains(error.certificate());
            QCOMPARE(text.contains(error.errorString()), !isApproved);
        }
        // Builds the expected list in order of first appearance, without null, approved or
        // repeated certificates. Two errors of the wrong-host certificate give one entry.
        QList<QSslCertificate> expected;
        for (const QSslError &error : reviewed) {
            if (!error.certificate().isNull() && !approvedCerts.contains(error.certificate())
                && !expected.contains(error.certificate()))
                expected.append(error.certificate());
        }
        QCOMPARE(dialog.certificatesToTrust(), expected);
    }

    // Certificate values are shown as typed, an empty subject value as not specified, the
    // fingerprints as colon-separated pairs.
    void testCertificateSection()
    {
        const auto account = this->account(UntrustedCertificates::SelfSigned);
        const auto certificate = _certificates.certificate(UntrustedCertificates::SelfSigned);
        SslErrorDialog dialog(account);
        QVERIFY(!dialog.reviewErrors({QSslError(QSslError::SelfSignedCertificate, certificate)}));
        const QString text = document(&dialog)->toPlainText();
        // Inserted as markup, "<Test>" would be taken for a tag and vanish from the plain text.
        QVERIFY2(text.contains(QStringLiteral("Organization: Parvell & <Test>")), qPrintable(text));
        // The issuer's empty unit stays empty.
        QCOMPARE(text.count(QStringLiteral("Unit: <not specified>")), 1);
        // One line for the subject and one for the issuer; only the subject's has the placeholder.
        QCOMPARE(text.count(QStringLiteral("Unit: ")), 2);
        QVERIFY(text.contains(QStringLiteral("with Certificate localhost")));
        const QString sha256 = QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
        QString colons;
        // Joins the hex digits in pairs, with no colon before the first: "a1b2c3" becomes
        // "a1:b2:c3".
        for (qsizetype i = 0; i < sha256.size(); i += 2)
            colons += (i ? QStringLiteral(":") : QString()) + sha256.mid(i, 2);
        QVERIFY(text.contains(QStringLiteral("Fingerprint (SHA-256): ") + colons));
        QVERIFY(text.contains(QStringLiteral("Expiration Date: ") + certificate.expiryDate().toString(Qt::TextDate)));
    }

    // A translated error text that holds markup is shown as text: the browser, which opens
    // links, gets none from it.
    void testErrorTextIsNotMarkup()
    {
        LinkTranslator translator;
        // Installed before reviewErrors(), because errorString() looks up the translation when it
        // is called.
        QCoreApplication::installTranslator(&translator);
        const auto account = this->account(UntrustedCertificates::SelfSigned);
        SslErrorDialog dialog(account);
        // One error has a certificate and one has none, so the text passes through both the
        // certificate section and the additional errors.
        const bool nothingToShow
                = dialog.reviewErrors({QSslError(QSslError::SelfSignedCertificate,
                                                 _certificates.certificate(UntrustedCertificates::SelfSigned)),
                                       QSslError(QSslError::SelfSignedCertificate)});
        // Taken out before the first check, since a failing check leaves the function at once.
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(!nothingToShow);
        QTextDocument *doc = document(&dialog);
        // The tag has to be readable twice, once for each error.
        QCOMPARE(doc->toPlainText().count(QStringLiteral("<a href=\"https://evil.example/fix\">")), 2);
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            // A link in rich text shows as a fragment whose format has an anchor address, so every
            // fragment of every block is looked at.
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY2(it.fragment().charFormat().anchorHref().isEmpty(), qPrintable(it.fragment().text()));
        }
    }
};

QTEST_MAIN(TestSslErrorDialog)
#include "testsslerrordialog.moc"
