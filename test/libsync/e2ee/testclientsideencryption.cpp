#define OPENSSL_SUPPRESS_DEPRECATED

#include "clientsideencryption.h"

#include "abstractcredentials.h"
#include "account.h"
#include "configfile.h"
#include "e2eetestutil.h"
#include "encryptionhelper.h"
#include "encryptionprompter.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "logger.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "replygate.h"
#include "scratchdir.h"
#include "server.h"
#include "theme.h"
#include "wordlist.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

using namespace HKV;

namespace {

const auto certificateSuffix = QStringLiteral("_e2e-certificate");
const auto privateKeySuffix = QStringLiteral("_e2e-private");
const auto mnemonicSuffix = QStringLiteral("_e2e-mnemonic");
const auto publicKeySuffix = QStringLiteral("_e2e-public");
constexpr int setUpTimeoutMs = 60000;

// OpenSSL's random generator replaced by bytes the test chooses, or by a failing one.
namespace FakeRandom {
QByteArray pending;
bool failing = false;

int bytes(unsigned char *buffer, int count)
{
    if (failing || pending.size() < count)
        return 0;
    std::memcpy(buffer, pending.constData(), size_t(count));
    pending.remove(0, count);
    return 1;
}

int status()
{
    return failing ? 0 : 1;
}

const RAND_METHOD method = {nullptr, bytes, nullptr, nullptr, bytes, status};

// Eight drawn bytes whose last four are value, big-endian.
QByteArray draw(quint32 value, quint32 ignored = 0x01020304)
{
    QByteArray result;
    for (const quint32 part : {ignored, value}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            result.append(char((part >> shift) & 0xff));
    }
    return result;
}
} // namespace FakeRandom

class FakeRandomScope
{
public:
    FakeRandomScope(const QByteArray &pending, bool failing)
    {
        FakeRandom::pending = pending;
        FakeRandom::failing = failing;
        RAND_set_rand_method(&FakeRandom::method);
    }
    ~FakeRandomScope() { RAND_set_rand_method(_previous); }
    Q_DISABLE_COPY_MOVE(FakeRandomScope)

private:
    const RAND_METHOD *_previous = RAND_get_rand_method();
};

// Gives the mnemonics it is told, in order, and cancels when it has none left; remembers what
// it was shown and whether the key manager counted as initialised while it asked.
class TestPrompter : public EncryptionPrompter
{
public:
    struct Question
    {
        QString userName;
        QString accountName;
        QString previousEntry;
        bool initializedWhileAsked;
    };

    std::optional<QString> askMnemonic(const QString &userName, const QString &accountName,
                                       const QString &previousEntry) override
    {
        questions.append({userName, accountName, previousEntry, asking && asking->isInitialized()});
        if (whileAsked)
            whileAsked();
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    }
    std::optional<QString> askTokenPin(QWidget *) override { return std::nullopt; }
    void showInvalidTokenPin(QWidget *) override { }

    void reset(ClientSideEncryption *e2e, const QStringList &newAnswers = {})
    {
        asking = e2e;
        answers = newAnswers;
        questions.clear();
        whileAsked = {};
    }

    ClientSideEncryption *asking = nullptr;
    QStringList answers;
    // Runs while the question is open, as other events do beside a dialog.
    std::function<void()> whileAsked;
    QList<Question> questions;
};

template<typename JobType>
QKeychain::Error runKeychainJob(JobType &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    if (!finished.wait(10000))
        return QKeychain::OtherError;
    return job.error();
}

QString entryKey(const AccountPtr &account, const QString &suffix)
{
    return AbstractCredentials::keychainKey(account->url().toString(), account->credentials()->user() + suffix,
                                            account->id());
}

// Null when the entry does not exist.
QByteArray readEntry(const AccountPtr &account, const QString &suffix)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setKey(entryKey(account, suffix));
    return runKeychainJob(job) == QKeychain::NoError ? job.binaryData() : QByteArray();
}

// The lines between a PEM text's header and footer.
QList<QByteArray> pemBody(const QByteArray &pem)
{
    QList<QByteArray> lines = pem.trimmed().split('\n');
    if (lines.size() > 2)
        return lines.mid(1, lines.size() - 2);
    return {};
}

// The body of an OCS answer 200 with the given data.
QByteArray okReply(const QJsonObject &data)
{
    const QJsonObject body{{QStringLiteral("ocs"),
                            QJsonObject{{QStringLiteral("meta"), QJsonObject{{QStringLiteral("statuscode"), 200}}},
                                        {QStringLiteral("data"), data}}}};
    return QJsonDocument(body).toJson();
}

// What a proxy answers for a path it does not know.
QByteArray proxyNotFoundPage()
{
    return QByteArrayLiteral("<html><head><title>404 Not Found</title></head><body>Not Found</body></html>");
}

bool sameKey(const QByteArray &a, const QByteArray &b)
{
    const QSslKey first(a, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    return !first.isNull() && first == QSslKey(b, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
}

} // namespace

class TestClientSideEncryption : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;
    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    std::unique_ptr<TestServer::Server> _server;
    TestPrompter _prompter;
    int _accountCounter = 0;

    static bool withoutKeyring()
    {
        return ParvellTest::inOwnProcess() && qEnvironmentVariableIsSet("PARVELL_TEST_NO_KEYRING");
    }

    // An account of a server user with end-to-end encryption in the given interface version;
    // a new account id unless one is given, so that keychain entries of one test reach no other.
    AccountPtr makeAccount(const QString &apiVersion = QStringLiteral("2.0"), const QString &id = {},
                           const QString &user = QStringLiteral("alice"),
                           const QString &password = QStringLiteral("secret"))
    {
        auto account = NetworkTest::loopbackAccount(_server->loopbackUrl(), user, password);
        account->setId(id.isEmpty() ? QString::number(++_accountCounter) : id);
        QVariantMap capabilities;
        if (!apiVersion.isEmpty()) {
            capabilities.insert(
                    QStringLiteral("end-to-end-encryption"),
                    QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}});
        }
        account->setCapabilities(capabilities);
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
        account->e2e()->setPrompter(&_prompter);
        return account;
    }

    // The value of the single initializationFinished, or nothing when it did not come.
    static std::optional<bool> initialize(const AccountPtr &account)
    {
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        if (finished.isEmpty() && !finished.wait(setUpTimeoutMs))
            return std::nullopt;
        if (finished.size() != 1)
            return std::nullopt;
        return finished.first().first().toBool();
    }

    // New keys for a fresh account of the default user, stored on the server and in the keychain.
    AccountPtr setUpDevice()
    {
        auto account = makeAccount();
        _prompter.reset(account->e2e());
        if (initialize(account) != std::optional<bool>(true))
            return {};
        return account;
    }

    void resetServer(const QString &apiVersion = QStringLiteral("2.0"))
    {
        QMutexLocker lock(&_server->model.mutex());
        _server->model.setEndToEndEncryption(apiVersion);
        for (const QString &id : {QStringLiteral("alice"), QString::fromUtf8("jürgen")}) {
            if (auto *user = _server->model.user(id)) {
                user->e2eeCertificate.clear();
                user->e2eePrivateKey.clear();
            }
        }
        _server->faults.clear();
        _server->log.clear();
    }

    QByteArray serverCertificate(const QString &user = QStringLiteral("alice"))
    {
        QMutexLocker lock(&_server->model.mutex());
        return _server->model.user(user)->e2eeCertificate;
    }

    int keyRequests() const { return _server->log.count({}, QStringLiteral("/apps/end_to_end_encryption/")); }

    // A fault for the next request of the endpoint.
    static TestServer::Fault nextRequest(const QByteArray &verb, const QString &endpoint)
    {
        TestServer::Fault fault;
        fault.verb = verb;
        fault.path = QStringLiteral("*/") + endpoint;
        fault.times = 1;
        return fault;
    }

    // One answer with the status and body in place of the server's to the endpoint; an HTML
    // body goes out as a web page.
    void addFault(const QByteArray &verb, const QString &endpoint, int status, const QByteArray &body)
    {
        TestServer::Fault fault = nextRequest(verb, endpoint);
        fault.status = status;
        fault.body = body;
        fault.contentType = body.startsWith("<html") ? "text/html; charset=utf-8" : "application/json; charset=utf-8";
        _server->faults.add(fault);
    }

    struct HeldAnswer
    {
        std::shared_ptr<TestServer::ReplyGate> gate = std::make_shared<TestServer::ReplyGate>();
        // Set once the request has reached the server.
        std::shared_ptr<std::atomic_bool> requested = std::make_shared<std::atomic_bool>(false);
    };

    // The server's answer to the next request of the endpoint waits for the gate to open.
    HeldAnswer holdAnswer(const QByteArray &verb, const QString &endpoint)
    {
        HeldAnswer held;
        TestServer::Fault fault = nextRequest(verb, endpoint);
        fault.actions.gate = held.gate;
        fault.onHit = [requested = held.requested](const TestServer::ServerRequest &) { *requested = true; };
        _server->faults.add(fault);
        return held;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings written by the code under test stay in the test's own folder.
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        if (!withoutKeyring()) {
            _keyring = std::make_unique<ParvellTest::KeyringSession>();
            QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        }
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback());
        _server->model.addUser(QString::fromUtf8("jürgen"), QStringLiteral("pw"));
    }

    void init() { resetServer(); }

    void cleanupTestCase()
    {
        NetworkTest::flushDeferredDeletes();
        _server.reset();
        _keyring.reset();
    }

    void randomNumber_data()
    {
        QTest::addColumn<QByteArray>("drawn");
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("expected");
        QTest::newRow("last four bytes, big-endian") << FakeRandom::draw(0x05060708) << 2048 << 0x708;
        QTest::newRow("first four bytes without influence")
                << FakeRandom::draw(0x05060708, 0xffffffff) << 2048 << 0x708;
        QTest::newRow("other bound") << FakeRandom::draw(0x05060708) << 1000 << 84281096 % 1000;
        QTest::newRow("unsigned remainder") << FakeRandom::draw(0xffffffff) << 7 << 3;
        QTest::newRow("generator fails") << QByteArray() << 2048 << -1;
    }

    void randomNumber()
    {
        QFETCH(QByteArray, drawn);
        QFETCH(int, bound);
        QFETCH(int, expected);
        FakeRandomScope random(drawn, drawn.isEmpty());
        QCOMPARE(WordList::getRandomNumber(bound), expected);
    }

    void randomWords()
    {
        {
            // A word drawn twice is drawn again; the table is the published list.
            FakeRandomScope random(FakeRandom::draw(0) + FakeRandom::draw(2048) + FakeRandom::draw(2047)
                                           + FakeRandom::draw(1024),
                                   false);
            QCOMPARE(WordList::getRandomWords(3),
                     QStringList({QStringLiteral("abandon"), QStringLiteral("zoo"), QStringLiteral("length")}));
        }
        const QStringList twelve = WordList::getRandomWords(12);
        QCOMPARE(twelve.size(), 12);
        QCOMPARE(QSet<QString>(twelve.cbegin(), twelve.cend()).size(), 12);
        QCOMPARE(WordList::getUnifiedString({QStringLiteral("abandon"), QStringLiteral("zoo")}),
                 QStringLiteral("abandonzoo"));

        // A generator that fails gives no words, so no mnemonic instead of twelve times the first.
        FakeRandomScope random({}, true);
        QVERIFY(WordList::getRandomWords(12).isEmpty());
        ClientSideEncryption e2e;
        QSignalSpy changed(&e2e, &ClientSideEncryption::canEncryptChanged);
        e2e.generateMnemonic();
        QVERIFY(e2e.getMnemonic().isEmpty());
        QCOMPARE(changed.size(), 0);
    }

    void passphraseText_data()
    {
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces removed, lower case") << "Abandon  ABILITY able"
                                                    << "abandonabilityable";
        QTest::newRow("tab kept") << "abandon\tability"
                                  << "abandon\tability";
        QTest::newRow("line feed kept") << "abandon\nability zoo"
                                        << "abandon\nabilityzoo";
        QTest::newRow("unicode case mapping") << QString::fromUtf8("ÄBLE Zoo") << QString::fromUtf8("äblezoo");
    }

    void passphraseText()
    {
        QFETCH(QString, mnemonic);
        QFETCH(QString, expected);
        QCOMPARE(ClientSideEncryption::passphraseText(mnemonic), expected);
    }

    void baseUrl_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1.2") << "1.2"
                             << "ocs/v2.php/apps/end_to_end_encryption/api/v1/";
        QTest::newRow("2.0") << "2.0"
                             << "ocs/v2.php/apps/end_to_end_encryption/api/v2/";
        QTest::newRow("2.1") << "2.1"
                             << "ocs/v2.php/apps/end_to_end_encryption/api/v2/";
    }

    // Every request of a set-up goes below the base of the server's interface version.
    void baseUrl()
    {
        QFETCH(QString, apiVersion);
        QFETCH(QString, expected);
        resetServer(apiVersion);
        auto account = makeAccount(apiVersion);
        QCOMPARE(e2eeBaseUrl(account), expected);
        _prompter.reset(account->e2e());
        QCOMPARE(initialize(account), std::optional<bool>(true));
        QCOMPARE(keyRequests(), 4);
        QCOMPARE(_server->log.count({}, QLatin1Char('/') + expected), 4);
        resetServer();
    }

    void freshState()
    {
        ClientSideEncryption e2e;
        QVERIFY(!e2e.isInitialized());
        QVERIFY(!e2e.canEncrypt());
        QVERIFY(!e2e.canDecrypt());
        QVERIFY(!e2e.userCertificateNeedsMigration());
        QCOMPARE(e2e.paddingMode(), 4);

        QStringList emitted;
        connect(&e2e, &ClientSideEncryption::canEncryptChanged, this,
                [&] { emitted.append(QStringLiteral("encrypt")); });
        connect(&e2e, &ClientSideEncryption::canDecryptChanged, this,
                [&] { emitted.append(QStringLiteral("decrypt")); });
        e2e.setMnemonic(QStringLiteral("abandon zoo"));
        QCOMPARE(emitted, QStringList({QStringLiteral("encrypt"), QStringLiteral("decrypt")}));
        e2e.setMnemonic(QStringLiteral("abandon zoo"));
        QCOMPARE(emitted.size(), 2);
        QVERIFY(e2e.isInitialized());
    }

    // Without permission to make keys, a user without keys on the server gets none.
    void noKeyGenerationAllowed()
    {
        auto account = makeAccount();
        account->setE2eEncryptionKeysGenerationAllowed(false);
        QCOMPARE(initialize(account), std::optional<bool>(false));
        QVERIFY(!account->e2e()->isInitialized());
        QCOMPARE(keyRequests(), 1);
        QVERIFY(readEntry(account, privateKeySuffix).isNull());
        QVERIFY(serverCertificate().isEmpty());
    }

    // The bare public key stands in for a certificate entry that is gone.
    void restartWithoutCertificateEntry()
    {
        const auto deviceA = setUpDevice();
        QVERIFY(deviceA);
        auto restarted = makeAccount(QStringLiteral("2.0"), deviceA->id());
        QKeychain::DeletePasswordJob remove(Theme::instance()->appName());
        remove.setKey(entryKey(restarted, certificateSuffix));
        QCOMPARE(runKeychainJob(remove), QKeychain::NoError);
        QCOMPARE(initialize(restarted), std::optional<bool>(false));
        QVERIFY(restarted->e2e()->isInitialized());
        QCOMPARE(restarted->e2e()->getPrivateKey(), deviceA->e2e()->getPrivateKey());
        QVERIFY(restarted->e2e()->getCertificate().isNull());
    }

    void withoutCapability()
    {
        auto account = makeAccount(QString());
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        // At once: neither a keychain job nor a request was waited for.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(_server->log.entries().size(), 0);
        QVERIFY(!account->e2e()->isInitialized());
    }

    // New keys on one device, the same keys after a restart from the keychain and on a second
    // device from the server with the mnemonic; no secret reaches a log line or a settings file.
    void setUpRestartAndRestore()
    {
        ParvellTest::ScratchDir logDir;
        const QString logFile = logDir.filePath(QStringLiteral("parvell.log"));
        Logger::instance()->setLogFile(logFile);
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.*=true"));
        auto capture = std::make_unique<ParvellTest::LogCapture>(true);
        const auto restoreLogging = qScopeGuard([] {
            QLoggingCategory::setFilterRules(QString());
            Logger::instance()->setLogFile(QString());
        });

        // Device A: a new key pair, signed by the server, the wrapped key uploaded.
        auto deviceA = makeAccount();
        _prompter.reset(deviceA->e2e());
        QCOMPARE(initialize(deviceA), std::optional<bool>(true));
        auto *a = deviceA->e2e();
        QVERIFY(a->isInitialized());
        QVERIFY(a->canEncrypt());
        const QString mnemonic = a->getMnemonic();
        QCOMPARE(mnemonic.split(QLatin1Char(' ')).size(), 12);
        const QByteArray privateKey = a->getPrivateKey();
        const QSslCertificate certificate = a->getCertificate();
        QVERIFY(!certificate.isNull());
        QCOMPARE(serverCertificate(), certificate.toPem());
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList(QStringLiteral("alice")));
        QVERIFY(_prompter.questions.isEmpty());
        QCOMPARE(readEntry(deviceA, certificateSuffix), certificate.toPem());
        QCOMPARE(readEntry(deviceA, privateKeySuffix), privateKey);
        QCOMPARE(QString::fromUtf8(readEntry(deviceA, mnemonicSuffix)), mnemonic);
        QCOMPARE(QSslKey(readEntry(deviceA, publicKeySuffix), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
                 certificate.publicKey());

        // A restart of device A: everything from the keychain, the server only confirms.
        auto restarted = makeAccount(QStringLiteral("2.0"), deviceA->id());
        QWeakPointer<Account> deviceAFreed = deviceA.toWeakRef();
        deviceA.reset();
        _prompter.reset(restarted->e2e());
        QCOMPARE(initialize(restarted), std::optional<bool>(false));
        QVERIFY(restarted->e2e()->isInitialized());
        QCOMPARE(restarted->e2e()->getPrivateKey(), privateKey);
        QCOMPARE(restarted->e2e()->getCertificate(), certificate);
        QCOMPARE(restarted->e2e()->getMnemonic(), mnemonic);
        QVERIFY(_prompter.questions.isEmpty());

        // Device B, an empty keychain of its own: a wrong mnemonic is refused and asked again
        // with the entry shown; the right one, typed in capitals with spaces doubled, opens it.
        auto deviceB = makeAccount();
        QVERIFY(readEntry(deviceB, certificateSuffix).isNull());
        const QString wrong = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse "
                                             "access accident");
        const QString typed = mnemonic.toUpper().replace(QLatin1Char(' '), QStringLiteral("  "));
        _prompter.reset(deviceB->e2e(), {wrong, typed});
        QCOMPARE(initialize(deviceB), std::optional<bool>(false));
        auto *b = deviceB->e2e();
        QCOMPARE(_prompter.questions.size(), 2);
        QCOMPARE(_prompter.questions.at(0).previousEntry, QString());
        QCOMPARE(_prompter.questions.at(0).userName, QStringLiteral("alice"));
        QCOMPARE(_prompter.questions.at(0).accountName, deviceB->displayName());
        QCOMPARE(_prompter.questions.at(1).previousEntry, wrong);
        // The wrong entry did not make the account count as set up.
        QVERIFY(!_prompter.questions.at(1).initializedWhileAsked);
        QVERIFY(b->isInitialized());
        QCOMPARE(b->getMnemonic(), typed);
        QVERIFY(sameKey(b->getPrivateKey(), privateKey));
        QCOMPARE(b->getCertificate(), certificate);
        QTRY_COMPARE(QString::fromUtf8(readEntry(deviceB, mnemonicSuffix)), typed);
        QVERIFY(sameKey(readEntry(deviceB, privateKeySuffix), privateKey));
        QCOMPARE(readEntry(deviceB, certificateSuffix), certificate.toPem());

        // No secret in the log lines, the log file or the settings.
        const auto entries = capture->entries();
        capture.reset();
        Logger::instance()->setLogFile(QString());
        QStringList texts;
        for (const auto &entry : entries)
            texts.append(entry.message);
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(logged.contains("Mnemonic key fetched from keychain"));
        texts.append(QString::fromUtf8(logged));
        QDirIterator settings(_configDir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (settings.hasNext()) {
            QFile file(settings.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            texts.append(QString::fromUtf8(file.readAll()));
        }
        QStringList secrets{mnemonic, typed, ClientSideEncryption::passphraseText(mnemonic), wrong};
        for (const QByteArray &line : pemBody(privateKey))
            secrets.append(QString::fromLatin1(line));
        for (const QString &text : std::as_const(texts)) {
            for (const QString &secret : std::as_const(secrets))
                QVERIFY2(!text.contains(secret), qPrintable(QStringLiteral("a secret in: ") + text.left(200)));
        }

        // Accounts whose key managers ran are freed with their last reference.
        QWeakPointer<Account> restartedFreed = restarted.toWeakRef();
        QWeakPointer<Account> deviceBFreed = deviceB.toWeakRef();
        restarted.reset();
        deviceB.reset();
        NetworkTest::flushDeferredDeletes();
        QTRY_VERIFY(deviceAFreed.isNull() && restartedFreed.isNull() && deviceBFreed.isNull());
    }

    // A server error while new keys are set up leaves the keychain as it is: the server may
    // already keep the certificate of the key stored there.
    void serverErrorDuringSetUp_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("keysGenerated");
        // Whether the server signed the key pair, so that the next start can finish the set-up.
        QTest::addColumn<bool>("signedByServer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("certificate lookup")
                << QByteArray("GET") << "public-key" << false << false << 500 << QByteArray();
        // Not the server's word that the user has no keys: none are made.
        QTest::newRow("certificate lookup, 404 page of a proxy")
                << QByteArray("GET") << "public-key" << false << false << 404 << proxyNotFoundPage();
        QTest::newRow("signing request") << QByteArray("POST") << "public-key" << true << false << 500 << QByteArray();
        QTest::newRow("signing answer without certificate")
                << QByteArray("POST") << "public-key" << true << false << 200 << okReply({});
        QTest::newRow("server key") << QByteArray("GET") << "server-key" << true << true << 500 << QByteArray();
        QTest::newRow("server key unreadable") << QByteArray("GET") << "server-key" << true << true << 200
                                               << okReply({{QStringLiteral("public-key"), QStringLiteral("-")}});
        // A readable server key that does not verify the certificate just signed.
        const QString foreignKey
                = QString::fromLatin1(ParvellTest::makeCertificate({}).certificate().publicKey().toPem());
        QTest::newRow("server key of another authority") << QByteArray("GET") << "server-key" << true << true << 200
                                                         << okReply({{QStringLiteral("public-key"), foreignKey}});
        QTest::newRow("wrapped key upload")
                << QByteArray("POST") << "private-key" << true << true << 500 << QByteArray();
    }

    void serverErrorDuringSetUp()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, endpoint);
        QFETCH(bool, keysGenerated);
        QFETCH(bool, signedByServer);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        addFault(verb, endpoint, status, body);
        auto account = makeAccount();
        _prompter.reset(account->e2e());
        QCOMPARE(initialize(account), std::optional<bool>(false));
        QVERIFY(!account->e2e()->isInitialized());
        QVERIFY(account->e2e()->getPrivateKey().isEmpty());

        const QByteArray privateKey = readEntry(account, privateKeySuffix);
        const QByteArray publicKey = readEntry(account, publicKeySuffix);
        QCOMPARE(!privateKey.isEmpty(), keysGenerated);
        QCOMPARE(!publicKey.isEmpty(), keysGenerated);
        QCOMPARE(!readEntry(account, mnemonicSuffix).isEmpty(), keysGenerated);
        const QByteArray signedCertificate = serverCertificate();
        if (!signedCertificate.isEmpty()) {
            QCOMPARE(QSslCertificate(signedCertificate).publicKey(),
                     QSslKey(publicKey, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey));
        }

        // Once the server signed the key pair, the next start finishes the set-up with the keys
        // kept here: a server certificate whose key is nowhere would end encryption for good.
        if (!signedByServer)
            return;
        auto restarted = makeAccount(QStringLiteral("2.0"), account->id());
        _prompter.reset(restarted->e2e());
        QCOMPARE(initialize(restarted), std::optional<bool>(true));
        QVERIFY(restarted->e2e()->isInitialized());
        QVERIFY(sameKey(restarted->e2e()->getPrivateKey(), privateKey));
        QCOMPARE(QSslCertificate(serverCertificate()).publicKey(),
                 QSslKey(publicKey, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey));
        QMutexLocker lock(&_server->model.mutex());
        QVERIFY(!_server->model.user(QStringLiteral("alice"))->e2eePrivateKey.isEmpty());
    }

    // On a restart only the server's own word that a key is gone lets the local keys go: a 404
    // of anything on the way says nothing about them.
    void restartServerCheck_data()
    {
        QTest::addColumn<QString>("endpoint");
        // 0: the server no longer keeps the key.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("kept");
        QTest::newRow("certificate 500") << "public-key" << 500 << QByteArray() << true;
        QTest::newRow("private key 500") << "private-key" << 500 << QByteArray() << true;
        QTest::newRow("private key 503") << "private-key" << 503 << QByteArray() << true;
        QTest::newRow("certificate 404") << "public-key" << 404 << QByteArray() << true;
        QTest::newRow("certificate 404 page of a proxy") << "public-key" << 404 << proxyNotFoundPage() << true;
        QTest::newRow("private key 404 page of a proxy") << "private-key" << 404 << proxyNotFoundPage() << true;
        QTest::newRow("certificate gone from the server") << "public-key" << 0 << QByteArray() << false;
        // A missing wrapped key beside our certificate is uploaded again: serverErrorDuringSetUp.
    }

    void restartServerCheck()
    {
        QFETCH(QString, endpoint);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, kept);
        const auto deviceA = setUpDevice();
        QVERIFY(deviceA);
        const QByteArray privateKey = deviceA->e2e()->getPrivateKey();

        auto restarted = makeAccount(QStringLiteral("2.0"), deviceA->id());
        if (status == 0) {
            QMutexLocker lock(&_server->model.mutex());
            _server->model.defaultUser().e2eeCertificate.clear();
        } else {
            addFault("GET", endpoint, status, body);
        }
        QCOMPARE(initialize(restarted), std::optional<bool>(false));
        auto *e2e = restarted->e2e();
        if (kept) {
            QVERIFY(e2e->isInitialized());
            QCOMPARE(e2e->getPrivateKey(), privateKey);
            QCOMPARE(readEntry(restarted, privateKeySuffix), privateKey);
            QVERIFY(!readEntry(restarted, certificateSuffix).isEmpty());
            QVERIFY(!readEntry(restarted, mnemonicSuffix).isEmpty());
        } else {
            QTRY_VERIFY(!e2e->isInitialized());
            QVERIFY(readEntry(restarted, privateKeySuffix).isNull());
            QVERIFY(readEntry(restarted, certificateSuffix).isNull());
            QVERIFY(readEntry(restarted, mnemonicSuffix).isNull());
        }
    }

    // A private key in the keychain that is not the certificate's is not used, and neither entry
    // goes: which of them is wrong is not known.
    void keychainKeyOfAnotherCertificate()
    {
        const auto deviceA = setUpDevice();
        QVERIFY(deviceA);
        const QByteArray foreignKey = ParvellTest::makeCertificate({}).privateKeyPem;
        auto restarted = makeAccount(QStringLiteral("2.0"), deviceA->id());
        QKeychain::WritePasswordJob write(Theme::instance()->appName());
        write.setKey(entryKey(restarted, privateKeySuffix));
        write.setBinaryData(foreignKey);
        QCOMPARE(runKeychainJob(write), QKeychain::NoError);
        _server->log.clear();

        QCOMPARE(initialize(restarted), std::optional<bool>(false));
        auto *e2e = restarted->e2e();
        QVERIFY(!e2e->isInitialized());
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QVERIFY(e2e->getCertificate().isNull());
        QCOMPARE(keyRequests(), 0);
        QCOMPARE(readEntry(restarted, privateKeySuffix), foreignKey);
        QCOMPARE(readEntry(restarted, certificateSuffix), deviceA->e2e()->getCertificate().toPem());
        QCOMPARE(QString::fromUtf8(readEntry(restarted, mnemonicSuffix)), deviceA->e2e()->getMnemonic());
    }

    // Envelopes written before the salt was kept: two parts, joined by "|" or by "fA==", their
    // key derived without a salt.
    void olderEnvelopeForms_data()
    {
        QTest::addColumn<QByteArray>("separator");
        QTest::newRow("|") << QByteArray("|");
        QTest::newRow("fA==") << QByteArray("fA==");
    }

    void olderEnvelopeForms()
    {
        QFETCH(QByteArray, separator);
        const auto deviceA = setUpDevice();
        QVERIFY(deviceA);
        const QString mnemonic = deviceA->e2e()->getMnemonic();
        const QByteArray privateKey = deviceA->e2e()->getPrivateKey();
        const QByteArray key
                = EncryptionHelper::deprecatedGeneratePassword(ClientSideEncryption::passphraseText(mnemonic), {});
        const QByteArrayList parts
                = EncryptionHelper::encryptPrivateKey(key, EncryptionHelper::privateKeyToPem(privateKey), {})
                          .split('|');
        QCOMPARE(parts.size(), 3);
        {
            QMutexLocker lock(&_server->model.mutex());
            _server->model.defaultUser().e2eePrivateKey = parts.at(0) + separator + parts.at(1);
        }
        auto deviceB = makeAccount();
        _prompter.reset(deviceB->e2e(), {mnemonic});
        QCOMPARE(initialize(deviceB), std::optional<bool>(false));
        QCOMPARE(_prompter.questions.size(), 1);
        QVERIFY(deviceB->e2e()->isInitialized());
        QVERIFY(sameKey(deviceB->e2e()->getPrivateKey(), privateKey));
    }

    // Keys forgotten while the set-up waits for the server (the account removed, say) are
    // neither asked for nor stored again when the answer comes.
    void forgottenWhileWaiting_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("wrapped key download") << QByteArray("GET");
        QTest::newRow("wrapped key upload") << QByteArray("POST");
    }

    void forgottenWhileWaiting()
    {
        QFETCH(QByteArray, verb);
        QStringList answers;
        if (verb == "GET") {
            const auto deviceA = setUpDevice();
            QVERIFY(deviceA);
            answers.append(deviceA->e2e()->getMnemonic());
        }
        const HeldAnswer answer = holdAnswer(verb, QStringLiteral("private-key"));
        auto account = makeAccount();
        auto *e2e = account->e2e();
        _prompter.reset(e2e, answers);
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        e2e->initialize(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(*answer.requested, setUpTimeoutMs);
        e2e->forgetSensitiveData();
        QTRY_VERIFY(!forgotten.isEmpty());
        answer.gate->open();
        QVERIFY(finished.wait(setUpTimeoutMs));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(_prompter.questions.isEmpty());
        QVERIFY(!e2e->isInitialized());
        QVERIFY(readEntry(account, privateKeySuffix).isNull());
        QVERIFY(readEntry(account, certificateSuffix).isNull());
        QVERIFY(readEntry(account, mnemonicSuffix).isNull());
    }

    // An entry whose write ends after the keys were forgotten goes again: the forgetting's
    // deletion may have reached the keychain before the write.
    void writtenWhileForgotten()
    {
        auto account = makeAccount();
        auto *e2e = account->e2e();
        std::optional<bool> written;
        e2e->writeKeychainEntry(mnemonicSuffix, "abandon ability able", false,
                                [&written](bool succeeded) { written = succeeded; });
        e2e->forgetSensitiveData();
        QTRY_VERIFY(written.has_value());
        QCOMPARE(*written, false);
        QTRY_VERIFY(readEntry(account, mnemonicSuffix).isNull());
    }

    // A key pair the server has signed that cannot be wrapped (the random generator fails) is
    // kept for the next start, which wraps and uploads it.
    void wrappingFailsAfterSigning()
    {
        const HeldAnswer serverKey = holdAnswer("GET", QStringLiteral("server-key"));
        auto account = makeAccount();
        _prompter.reset(account->e2e());
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(*serverKey.requested, setUpTimeoutMs);
        {
            FakeRandomScope random({}, true);
            serverKey.gate->open();
            QVERIFY(finished.wait(setUpTimeoutMs));
        }
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!account->e2e()->isInitialized());
        const QByteArray privateKey = readEntry(account, privateKeySuffix);
        QVERIFY(!privateKey.isEmpty());
        QVERIFY(!readEntry(account, mnemonicSuffix).isEmpty());

        auto restarted = makeAccount(QStringLiteral("2.0"), account->id());
        _prompter.reset(restarted->e2e());
        QCOMPARE(initialize(restarted), std::optional<bool>(true));
        QVERIFY(sameKey(restarted->e2e()->getPrivateKey(), privateKey));
    }

    // A keychain that refuses the mnemonic once the server has taken the key wrapped with it: the
    // keys stay and the user is shown the mnemonic, the only way to open that key.
    void keychainRefusesAfterUpload()
    {
        const HeldAnswer upload = holdAnswer("POST", QStringLiteral("private-key"));
        auto account = makeAccount();
        auto *e2e = account->e2e();
        _prompter.reset(e2e);
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->initialize(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(*upload.requested, setUpTimeoutMs);
        {
            QVERIFY2(_keyring->setDefaultKeyringLocked(true), qPrintable(_keyring->errorString()));
            const auto unlock = qScopeGuard([this] { _keyring->setDefaultKeyringLocked(false); });
            upload.gate->open();
            QVERIFY(finished.wait(setUpTimeoutMs));
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(e2e->isInitialized());
        QVERIFY(!e2e->getCertificate().isNull());
        // The entries stored with the key pair are still there for the next start.
        QCOMPARE(QString::fromUtf8(readEntry(account, mnemonicSuffix)), e2e->getMnemonic());
        QVERIFY(sameKey(readEntry(account, privateKeySuffix), e2e->getPrivateKey()));
    }

    // A keychain that does not answer (no Secret Service at all here) is no missing entry: the
    // keys held stay, nothing is asked of the server.
    void keychainUnavailable_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("initialize") << "initialize";
        QTest::newRow("certificate") << "certificate";
        QTest::newRow("public key") << "public key";
        QTest::newRow("private key") << "private key";
        QTest::newRow("mnemonic") << "mnemonic";
    }

    void keychainUnavailable()
    {
        PARVELL_IN_OWN_PROCESS(
                {{"PARVELL_TEST_NO_KEYRING", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/parvell-bus"}});
        QFETCH(QString, step);
        auto account = makeAccount();
        auto *e2e = account->e2e();
        const auto held = ParvellTest::makeCertificate({});
        const QString mnemonic = QStringLiteral("abandon ability able");
        e2e->setCertificate(held.certificate());
        e2e->setPrivateKey(held.privateKeyPem);
        e2e->setMnemonic(mnemonic);

        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        if (step == QLatin1String("initialize")) {
            e2e->initialize(nullptr);
            QVERIFY(finished.wait(setUpTimeoutMs));
        } else {
            QKeychain::ReadPasswordJob job(Theme::instance()->appName());
            job.setKey(entryKey(account, privateKeySuffix));
            job.setProperty("account", QVariant::fromValue(account));
            const QKeychain::Error error = runKeychainJob(job);
            QVERIFY2(error != QKeychain::NoError && error != QKeychain::EntryNotFound, qPrintable(job.errorString()));
            if (step == QLatin1String("certificate"))
                e2e->publicCertificateFetched(&job);
            else if (step == QLatin1String("public key"))
                e2e->publicKeyFetched(&job);
            else if (step == QLatin1String("private key"))
                e2e->privateKeyFetched(&job);
            else
                e2e->mnemonicKeyFetched(&job);
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(e2e->getCertificate(), held.certificate());
        QCOMPARE(e2e->getPrivateKey(), held.privateKeyPem);
        QCOMPARE(e2e->getMnemonic(), mnemonic);
        QCOMPARE(keyRequests(), 0);
    }

    // A second start while one runs, as a connection check makes while the first waits for the
    // user, makes no second key pair over the first: the running set-up answers both.
    void secondInitializeWhileRunning()
    {
        auto account = makeAccount();
        auto *e2e = account->e2e();
        _prompter.reset(e2e);
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->initialize(nullptr);
        e2e->initialize(nullptr);
        QVERIFY(finished.wait(setUpTimeoutMs));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(e2e->isInitialized());
        QCOMPARE(_server->log.count("POST", QStringLiteral("/public-key")), 1);
        const QSslCertificate certificate = e2e->getCertificate();
        QCOMPARE(serverCertificate(), certificate.toPem());
        QCOMPARE(QSslKey(readEntry(account, publicKeySuffix), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
                 certificate.publicKey());
        QVERIFY(sameKey(readEntry(account, privateKeySuffix), e2e->getPrivateKey()));
        QTRY_COMPARE(readEntry(account, certificateSuffix), certificate.toPem());

        // Once it has ended, the next start runs again.
        QCOMPARE(initialize(account), std::optional<bool>(false));
        QVERIFY(e2e->isInitialized());
    }

    // Keys forgotten while the mnemonic is asked for (the account removed, say) are not stored
    // again when the answer comes.
    void forgottenWhileAsked()
    {
        const auto deviceA = setUpDevice();
        QVERIFY(deviceA);
        const QString mnemonic = deviceA->e2e()->getMnemonic();
        auto deviceB = makeAccount();
        auto *e2e = deviceB->e2e();
        _prompter.reset(e2e, {mnemonic});
        _prompter.whileAsked = [e2e] { e2e->forgetSensitiveData(); };
        QCOMPARE(initialize(deviceB), std::optional<bool>(false));
        QCOMPARE(_prompter.questions.size(), 1);
        QVERIFY(!e2e->isInitialized());
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QVERIFY(readEntry(deviceB, privateKeySuffix).isNull());
        QVERIFY(readEntry(deviceB, certificateSuffix).isNull());
        QVERIFY(readEntry(deviceB, mnemonicSuffix).isNull());
    }

    // A wrapped key that no mnemonic opens is no question for the user; the keys held stay.
    void noWrappedKeyInAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no private key") << okReply({});
        QTest::newRow("no envelope") << okReply({{QStringLiteral("private-key"), QStringLiteral("bm90aGluZw==")}});
    }

    void noWrappedKeyInAnswer()
    {
        QFETCH(QByteArray, body);
        const auto deviceA = setUpDevice();
        QVERIFY(deviceA);
        auto deviceB = makeAccount();
        _prompter.reset(deviceB->e2e(), {deviceA->e2e()->getMnemonic()});
        _server->faults.addStatus("GET", QStringLiteral("*/private-key"), 200, body, 1);
        QCOMPARE(initialize(deviceB), std::optional<bool>(false));
        QVERIFY(_prompter.questions.isEmpty());
        QVERIFY(!deviceB->e2e()->isInitialized());
        QCOMPARE(deviceB->e2e()->getCertificate(), deviceA->e2e()->getCertificate());
    }

    // A step whose account is gone still ends the initialisation that callers wait on.
    void accountGone_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("certificate lookup") << "certificate lookup";
        QTest::newRow("wrapped key upload") << "wrapped key upload";
        QTest::newRow("mnemonic question") << "mnemonic question";
        QTest::newRow("certificate upload") << "certificate upload";
    }

    void accountGone()
    {
        QFETCH(QString, step);
        ClientSideEncryption e2e;
        e2e.setPrompter(&_prompter);
        _prompter.reset(&e2e);
        QWeakPointer<Account> gone;
        {
            const auto account = makeAccount();
            e2e.setAccount(account);
            gone = account.toWeakRef();
        }
        NetworkTest::flushDeferredDeletes();
        QTRY_VERIFY(gone.isNull());
        QSignalSpy finished(&e2e, &ClientSideEncryption::initializationFinished);
        if (step == QLatin1String("certificate lookup"))
            e2e.getPublicKeyFromServer();
        else if (step == QLatin1String("wrapped key upload"))
            e2e.encryptPrivateKey();
        else if (step == QLatin1String("mnemonic question"))
            e2e.decryptPrivateKey(QByteArray("envelope"));
        else
            e2e.sendPublicKey();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(_prompter.questions.isEmpty());
        QCOMPARE(keyRequests(), 0);
    }

    // A keychain that refuses to store the new mnemonic stops the set-up before the server
    // signs anything.
    void keychainRefusesWrites()
    {
        QVERIFY2(_keyring->setDefaultKeyringLocked(true), qPrintable(_keyring->errorString()));
        const auto unlock = qScopeGuard([this] { _keyring->setDefaultKeyringLocked(false); });
        auto account = makeAccount();
        _prompter.reset(account->e2e());
        QCOMPARE(initialize(account), std::optional<bool>(false));
        QTRY_VERIFY(!account->e2e()->isInitialized());
        QCOMPARE(_server->log.count("POST", QStringLiteral("/public-key")), 0);
        QVERIFY(serverCertificate().isEmpty());
    }

    void forgetSensitiveData()
    {
        const auto deviceA = setUpDevice();
        QVERIFY(deviceA);
        auto account = makeAccount(QStringLiteral("2.0"), deviceA->id());
        QCOMPARE(initialize(account), std::optional<bool>(false));
        auto *e2e = account->e2e();
        QVERIFY(e2e->isInitialized());
        e2e->cacheTokenPin(QStringLiteral("246810"));

        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy privateKeyDeleted(e2e, &ClientSideEncryption::privateKeyDeleted);
        QSignalSpy certificateDeleted(e2e, &ClientSideEncryption::certificateDeleted);
        QSignalSpy mnemonicDeleted(e2e, &ClientSideEncryption::mnemonicDeleted);
        e2e->forgetSensitiveData();
        QVERIFY(e2e->_cachedPin.isEmpty());
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QVERIFY(e2e->getCertificate().isNull());
        QTRY_VERIFY(!forgotten.isEmpty());
        QCOMPARE(privateKeyDeleted.size(), 1);
        QCOMPARE(certificateDeleted.size(), 1);
        QCOMPARE(mnemonicDeleted.size(), 1);
        QVERIFY(!e2e->isInitialized());
        QVERIFY(readEntry(account, privateKeySuffix).isNull());
        QVERIFY(readEntry(account, certificateSuffix).isNull());
        QVERIFY(readEntry(account, mnemonicSuffix).isNull());
        QVERIFY(!readEntry(account, publicKeySuffix).isEmpty());

        // With nothing held it is done at once.
        forgotten.clear();
        e2e->forgetSensitiveData();
        QCOMPARE(forgotten.size(), 1);
        QCOMPARE(mnemonicDeleted.size(), 1);
    }

    // A server that already keeps a certificate for the user (409) has ours, or an error.
    void storeCertificate_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("none stored") << "none" << true;
        QTest::newRow("ours stored") << "ours" << true;
        QTest::newRow("another stored") << "another" << false;
    }

    void storeCertificate()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        const auto ours = ParvellTest::makeCertificate({});
        const auto another = ParvellTest::makeCertificate({});
        {
            QMutexLocker lock(&_server->model.mutex());
            _server->model.defaultUser().e2eeCertificate = stored == QLatin1String("ours") ? ours.certificatePem
                    : stored == QLatin1String("another")                                   ? another.certificatePem
                                                                                           : QByteArray();
        }
        auto account = makeAccount();
        auto *e2e = account->e2e();
        e2e->setCertificate(ours.certificate());
        e2e->setPrivateKey(ours.privateKeyPem);
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->sendPublicKey();
        QVERIFY(finished.wait(setUpTimeoutMs));
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(!e2e->getCertificate().isNull(), kept);
        if (stored == QLatin1String("none"))
            QCOMPARE(serverCertificate(), ours.certificatePem);
    }

    // The request names a user id beyond ASCII as the server knows it.
    void nonAsciiUserId()
    {
        const QString user = QString::fromUtf8("jürgen");
        auto account = makeAccount(QStringLiteral("2.0"), {}, user, QStringLiteral("pw"));
        _prompter.reset(account->e2e());
        QCOMPARE(initialize(account), std::optional<bool>(true));
        const QSslCertificate certificate = account->e2e()->getCertificate();
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList(user));
        QCOMPARE(serverCertificate(user), certificate.toPem());
    }

    // A server whose certificate for the user never verifies is not asked without end.
    void certificateRoundsBounded_data()
    {
        QTest::addColumn<bool>("otherAuthority");
        QTest::newRow("certificate of another authority") << true;
        QTest::newRow("no certificate for the user") << false;
    }

    void certificateRoundsBounded()
    {
        QFETCH(bool, otherAuthority);
        const auto foreign = ParvellTest::makeCertificate({});
        if (otherAuthority) {
            QMutexLocker lock(&_server->model.mutex());
            _server->model.defaultUser().e2eeCertificate = foreign.certificatePem;
        } else {
            const QJsonObject keys{{QStringLiteral("bob"), QString::fromLatin1(foreign.certificatePem)}};
            _server->faults.addStatus("GET", QStringLiteral("*/public-key"), 200,
                                      okReply({{QStringLiteral("public-keys"), keys}}));
        }
        ParvellTest::LogCapture capture;
        auto account = makeAccount();
        _prompter.reset(account->e2e());
        QCOMPARE(initialize(account), std::optional<bool>(false));
        QVERIFY(!account->e2e()->isInitialized());
        QCOMPARE(_server->log.count("GET", QStringLiteral("/server-key")), 3);
        QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("giving up")), 1);
        QVERIFY(_prompter.questions.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryption)
#include "testclientsideencryption.moc"
