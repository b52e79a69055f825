/*
 * Drives the hardware token set-up of ClientSideEncryption against SoftHSM2 tokens and an
 * in-process test server. Each test first fills a SoftHsmTokens store, then builds a TokenAccount,
 * scripts the PIN answers and calls initialize(), in that order, because the set-up reads tokens,
 * answers and any wanted fingerprint while it runs. What it did is read from the prompter's
 * counters, the initializationFinished spy, the key manager's certificate records and the server
 * model. A usable token is already in use when initialize() returns, while its finished signal
 * comes later through the event loop.
 */
#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "encryptionprompter.h"

#include "logcapture.h"
#include "networktestutil.h"
#include "softhsmtoken.h"

#include <QSignalSpy>
#include <QTest>

#include <openssl/rsa.h>

using namespace HKV;
using namespace ParvellTest;

namespace {
// Gives fixed dates for bounds that must already lie in the past, such as utc(2022) as the end of
// an expired certificate.
QDateTime utc(int year)
{
    return QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
}

// Counts from now, so that a certificate meant to be valid doesn't run out as the test ages.
QDateTime inYears(int years)
{
    return QDateTime::currentDateTimeUtc().addYears(years);
}

// Base64 of the SHA-256 digest, the form that the key manager's fingerprints are compared in, byte
// for byte.
QByteArray fingerprintOf(const TestCertificate &certificate)
{
    return certificate.certificate().digest(QCryptographicHash::Sha256).toBase64();
}

// Gives the PINs of its script in turn and then cancels, counting the questions and notices.
class ScriptedPrompter : public EncryptionPrompter
{
public:
    // An entry without a value is a cancelled question; an entry holding an empty string is a PIN
    // of no characters. Answers are taken from the front.
    QList<std::optional<QString>> pins;
    int asked = 0;
    int invalidNotices = 0;

    std::optional<QString> askMnemonic(const QString &, const QString &, const QString &) override { return {}; }
    std::optional<QString> askTokenPin(QWidget *) override
    {
        ++asked;
        // takeFirst() must not run on an empty list. Cancelling instead also ends a set-up that
        // asks more often than scripted, and the extra question still shows in the counter.
        return pins.isEmpty() ? std::nullopt : pins.takeFirst();
    }
    void showInvalidTokenPin(QWidget *) override { ++invalidNotices; }
};

// An account on the test server whose key manager uses the SoftHSM2 module and the prompter.
struct TokenAccount
{
    // The order of these members matters: the account is built from the server, and the reference
    // and the spy from the account. Destruction runs the other way, so the spy goes first and the
    // server last.
    TestServer::Server server;
    AccountPtr account = NetworkTest::inProcessAccount(server);
    ScriptedPrompter prompter;
    ClientSideEncryption &encryption = *account->e2e();
    // Attached before any initialize(), so a signal emitted inside that call is counted too.
    QSignalSpy finished{&encryption, &ClientSideEncryption::initializationFinished};

    TokenAccount()
    {
        server.model.setEndToEndEncryption(QStringLiteral("2.0"));
        account->setEncryptionHardwareTokenDriverPath(SoftHsmTokens::modulePath());
        encryption.setPrompter(&prompter);
    }
    // The destructor's body runs before the members are destroyed, so objects waiting for deletion
    // go while account and server still exist.
    ~TokenAccount() { NetworkTest::flushDeferredDeletes(); }

    void initialize() { encryption.initializeHardwareTokenEncryption(nullptr); }
    // The flag alone would not tell which of several certificates was taken, so the fingerprint of
    // the current record has to match as well.
    bool usesToken(const TestCertificate &certificate) const
    {
        return encryption.useTokenBasedEncryption()
                && encryption.getCertificateInformation().sha256Fingerprint() == fingerprintOf(certificate);
    }
    // The count is tested first because constFirst() needs a non-empty list; the second
    // constFirst() is the signal's first argument. False alone doesn't mean that the token was
    // refused: a published, working certificate ends with it too, so tests pair this with
    // usesToken().
    bool finishedOnceWithFalse() const { return finished.count() == 1 && !finished.constFirst().constFirst().toBool(); }
};

// Uses the same padding both ways. Decryption hands back the plaintext as Base64, hence the
// decoding before the comparison; a failure in either direction gives false before an empty result
// is dereferenced.
bool roundTrips(ClientSideEncryption &encryption, const CertificateInformation &record, int padding)
{
    const QByteArray secret = testContent(32);
    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(record, padding, encryption, secret);
    if (!encrypted)
        return false;
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(record, padding, encryption, *encrypted);
    return decrypted && QByteArray::fromBase64(*decrypted) == secret;
}
} // namespace

// Lets the type serve as a test data column, which addColumn() and QFETCH need; the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestHardwareToken : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { trustedTestAuthority(); }

    // A refused PIN is told and asked again; only the PIN that logged in is kept, and no PIN
    // reaches the log.
    void wrongPinIsAskedAgain()
    {
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        // Valid from 2022 until a year after the run, so neither date stands in the way of its
        // use.
        const TestCertificate alice = tokenCertificate("alice", utc(2022), inYears(1));
        QVERIFY(tokens.store("alpha", alice, "alice"));

        TokenAccount fixture;
        const QString right = QString::fromLatin1(SoftHsmTokens::userPin());
        fixture.prompter.pins = {QStringLiteral("wrong-1"), QStringLiteral("wrong-2"), right};
        // Created before the set-up, so that the log check at the end covers both initialisations.
        LogCapture log;
        fixture.initialize();
        QCOMPARE(fixture.prompter.asked, 3);
        // Three questions, two notices: one for each refused PIN, none for the one that logged in.
        QCOMPARE(fixture.prompter.invalidNotices, 2);
        QVERIFY(fixture.usesToken(alice));
        // The token is in use, but the signal is still to come, as no event loop has run yet.
        QCOMPARE(fixture.finished.count(), 0);
        QVERIFY(fixture.encryption.canEncrypt());

        // The cached PIN logs in again without a question.
        fixture.initialize();
        // The script is used up by now, so another question would raise the counter to 4 and be
        // cancelled.
        QCOMPARE(fixture.prompter.asked, 3);
        QCOMPARE(fixture.prompter.invalidNotices, 2);
        QVERIFY(fixture.usesToken(alice));

        for (const auto &entry : log.entries()) {
            QVERIFY2(!entry.message.contains(right) && !entry.message.contains(QLatin1String("wrong-")),
                     qPrintable(entry.message));
        }
    }

    void noPinEndsTheInitialisation_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<bool>("afterFirstToken");
        QTest::newRow("cancelled") << std::optional<QString>() << false;
        // An empty PIN has to end the set-up like a cancellation: one question and no notice of a
        // wrong PIN.
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        // The first token's PIN is refused by the second, whose question is then cancelled.
        QTest::newRow("second token cancelled") << std::optional<QString>() << true;
    }

    void noPinEndsTheInitialisation()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(bool, afterFirstToken);
        // The PINs differ, so the one that opens the first token cannot open the second.
        const QHash<QByteArray, QByteArray> pins = {{"alpha", "111111"}, {"beta", "222222"}};
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha", pins["alpha"]));
        QVERIFY(tokens.addToken("beta", pins["beta"]));
        // The order is read back instead of taken from the addToken() calls, and PINs are looked
        // up by label, so the script fits whichever token comes first.
        const QList<QByteArray> order = tokens.tokenLabels();
        QCOMPARE(order.size(), 2);
        const TestCertificate first = tokenCertificate("first", utc(2022), inYears(1));
        // The flag before the PIN stores the private key along with the certificate.
        QVERIFY(tokens.store(order[0], first, "first", true, pins[order[0]]));
        QVERIFY(tokens.store(order[1], tokenCertificate("second", utc(2022), inYears(1)), "second", true,
                             pins[order[1]]));

        TokenAccount fixture;
        if (afterFirstToken)
            fixture.prompter.pins.append(QString::fromLatin1(pins[order[0]]));
        fixture.prompter.pins.append(answer);
        fixture.initialize();
        // With the first token opened, its PIN is tried on the second and refused, which gives the
        // one notice; the second question is then cancelled.
        QCOMPARE(fixture.prompter.asked, afterFirstToken ? 2 : 1);
        QCOMPARE(fixture.prompter.invalidNotices, afterFirstToken ? 1 : 0);
        QVERIFY(fixture.finishedOnceWithFalse());
        QVERIFY(!fixture.encryption.useTokenBasedEncryption());
        QVERIFY(!fixture.encryption.isInitialized());
        // Nothing is kept from a set-up that was broken off, not even the certificate of a token
        // that had already logged in.
        QVERIFY(fixture.encryption.getTokenCertificateByFingerprint(fingerprintOf(first)).getCertificate().isNull());
    }

    void fingerprintChoosesTheCertificate_data()
    {
        QTest::addColumn<bool>("twoTokens");
        // Index into the list of certificates; -1 asks for a fingerprint that no token has.
        QTest::addColumn<int>("chosen");
        QTest::newRow("first of one token") << false << 0;
        QTest::newRow("second of one token") << false << 1;
        QTest::newRow("on the second token") << true << 1;
        QTest::newRow("on no token") << false << -1;
    }

    void fingerprintChoosesTheCertificate()
    {
        QFETCH(bool, twoTokens);
        QFETCH(int, chosen);
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        if (twoTokens)
            QVERIFY(tokens.addToken("beta"));
        const QList<QByteArray> order = tokens.tokenLabels();
        const QList<TestCertificate> certificates
                = {tokenCertificate("first", utc(2022), inYears(1)), tokenCertificate("second", utc(2023), inYears(1))};
        // With one token, constFirst() and constLast() are the same label and both certificates
        // land on it; with two, each token gets one.
        QVERIFY(tokens.store(order.constFirst(), certificates[0], "first"));
        QVERIFY(tokens.store(order.constLast(), certificates[1], "second"));

        TokenAccount fixture;
        // Both tokens have the same PIN, so a single answer opens them and the counter stays at 1.
        fixture.prompter.pins = {QString::fromLatin1(SoftHsmTokens::userPin())};
        // Has to be set before initialize(), which chooses by it. The text for -1 contains spaces
        // and so can never equal a Base64 digest.
        fixture.encryption.usbTokenInformation()->setSha256Fingerprint(
                chosen < 0 ? QByteArray("no such certificate") : fingerprintOf(certificates[chosen]));
        fixture.initialize();
        QCOMPARE(fixture.prompter.asked, 1);
        // A wanted certificate that is missing is not replaced by another, although two usable
        // ones are on the token.
        if (chosen < 0) {
            QVERIFY(fixture.finishedOnceWithFalse());
            QVERIFY(!fixture.encryption.useTokenBasedEncryption());
            return;
        }
        QVERIFY(fixture.usesToken(certificates[chosen]));
        QCOMPARE(fixture.finished.count(), 0);
        // Every usable certificate stays at hand for what was encrypted to it.
        for (const TestCertificate &certificate : certificates) {
            QCOMPARE(fixture.encryption.getTokenCertificateByFingerprint(fingerprintOf(certificate)).getCertificate(),
                     certificate.certificate());
        }
        // The server keeps the chosen certificate as the user's, and the account remembers which.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.finished.count(), 1, 10000);
        QVERIFY(fixture.finishedOnceWithFalse());
        QVERIFY(fixture.usesToken(certificates[chosen]));
        QCOMPARE(QSslCertificate(fixture.server.model.defaultUser().e2eeCertificate),
                 certificates[chosen].certificate());
        QCOMPARE(fixture.account->encryptionCertificateFingerprint(), fingerprintOf(certificates[chosen]));
    }

    // A certificate whose key is not on the token is passed over; the others stay usable.
    void certificateWithoutKeyIsSkipped()
    {
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        const TestCertificate orphan = tokenCertificate("orphan", utc(2021), inYears(1));
        const TestCertificate alice = tokenCertificate("alice", utc(2022), inYears(1));
        // The false leaves the private key out, so only the certificate is on the token.
        QVERIFY(tokens.store("alpha", orphan, "orphan", false));
        QVERIFY(tokens.store("alpha", alice, "alice"));

        TokenAccount fixture;
        fixture.prompter.pins = {QString::fromLatin1(SoftHsmTokens::userPin())};
        fixture.initialize();
        QVERIFY(fixture.usesToken(alice));
        QCOMPARE(fixture.finished.count(), 0);
        // A lookup that finds nothing gives a record with a null certificate.
        QVERIFY(fixture.encryption.getTokenCertificateByFingerprint(fingerprintOf(orphan)).getCertificate().isNull());
    }

    // A certificate others must not encrypt to is kept for decryption but never published.
    void invalidCertificateIsNotPublished_data()
    {
        QTest::addColumn<QDateTime>("notBefore");
        QTest::addColumn<QDateTime>("notAfter");
        QTest::addColumn<bool>("trusted");
        // Each row breaks one condition only: the end date, the start date or the issuer.
        QTest::newRow("expired") << utc(2021) << utc(2022) << true;
        QTest::newRow("not yet valid") << inYears(1) << inYears(2) << true;
        QTest::newRow("untrusted issuer") << utc(2021) << inYears(1) << false;
    }

    void invalidCertificateIsNotPublished()
    {
        QFETCH(QDateTime, notBefore);
        QFETCH(QDateTime, notAfter);
        QFETCH(bool, trusted);
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        CertificateOptions authorityOptions;
        authorityOptions.commonName = "untrusted authority";
        authorityOptions.isCa = true;
        // Starts before the 2021 certificate that it signs, so that row fails for its issuer and
        // not for the authority's dates.
        authorityOptions.notBefore = utc(2020);
        const TestCertificate untrusted = makeCertificate(authorityOptions);
        CertificateOptions options;
        options.commonName = "invalid";
        options.notBefore = notBefore;
        options.notAfter = notAfter;
        options.extendedKeyUsage = "emailProtection";
        const TestCertificate invalid = makeCertificate(options, trusted ? &trustedTestAuthority() : &untrusted);
        QVERIFY(tokens.store("alpha", invalid, "invalid"));

        TokenAccount fixture;
        fixture.prompter.pins = {QString::fromLatin1(SoftHsmTokens::userPin())};
        fixture.initialize();
        // Here the signal has already come when initialize() returns, since there is no
        // publication to wait for.
        QVERIFY(fixture.finishedOnceWithFalse());
        QVERIFY(fixture.usesToken(invalid));
        QVERIFY(fixture.encryption.canDecrypt());
        QVERIFY(!fixture.encryption.canEncrypt());
        QVERIFY(fixture.encryption.userCertificateNeedsMigration());
        // Gives queued events a turn, so that an upload started from the event loop would have its
        // chance to show on the server.
        QTest::qWait(0);
        QVERIFY(fixture.server.model.defaultUser().e2eeCertificate.isEmpty());
    }

    // A record copied before a re-initialisation reaches no released slot (the sanitizer build
    // shows it): the copy has no key of its own any more, its decryptions go through the record
    // that the key manager holds now, and that record works, also once the copy is gone.
    void staleCopiesReachNoReleasedSlots()
    {
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        const TestCertificate alice = tokenCertificate("alice", utc(2022), inYears(1));
        QVERIFY(tokens.store("alpha", alice, "alice"));

        TokenAccount fixture;
        fixture.prompter.pins = {QString::fromLatin1(SoftHsmTokens::userPin())};
        fixture.initialize();
        QVERIFY(fixture.usesToken(alice));
        const int padding = fixture.encryption.paddingMode();
        {
            // Two copies from different sources, the current record and the lookup by fingerprint.
            // The block ends their life before the last round trip, which shows that destroying
            // them takes nothing from the current record.
            const CertificateInformation copy = fixture.encryption.getCertificateInformation();
            const CertificateInformation tokenCopy
                    = fixture.encryption.getTokenCertificateByFingerprint(fingerprintOf(alice));
            QVERIFY(roundTrips(fixture.encryption, copy, padding));
            fixture.initialize();
            QVERIFY(fixture.usesToken(alice));
            // The key belonged to the slots that the second initialize() released, so the older
            // copy must no longer point to it.
            QVERIFY(!copy.getPkcs11PrivateKey());
            QVERIFY(roundTrips(fixture.encryption, copy, padding));
            QVERIFY(roundTrips(fixture.encryption, tokenCopy, padding));
            QVERIFY(roundTrips(fixture.encryption, fixture.encryption.getCertificateInformation(), padding));
        }
        QVERIFY(roundTrips(fixture.encryption, fixture.encryption.getCertificateInformation(), padding));
        // The second initialisation used the PIN kept from the first.
        QCOMPARE(fixture.prompter.asked, 1);
    }

    // Data for the token's certificate is encrypted with OAEP, as for every software key; what
    // was stored with PKCS #1 v1.5 padding for it still decrypts.
    void tokenKeyUsesOaep()
    {
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        const TestCertificate alice = tokenCertificate("alice", utc(2022), inYears(1));
        QVERIFY(tokens.store("alpha", alice, "alice"));

        TokenAccount fixture;
        fixture.prompter.pins = {QString::fromLatin1(SoftHsmTokens::userPin())};
        fixture.initialize();
        QVERIFY(fixture.usesToken(alice));
        const CertificateInformation &own = fixture.encryption.getCertificateInformation();
        QVERIFY(roundTrips(fixture.encryption, own, RSA_PKCS1_OAEP_PADDING));
        QCOMPARE(fixture.encryption.paddingMode(), RSA_PKCS1_OAEP_PADDING);

        const QByteArray secret = testContent(32);
        // roundTrips() won't do here, as it uses one padding for both directions.
        const auto stored
                = EncryptionHelper::encryptStringAsymmetric(own, RSA_PKCS1_PADDING, fixture.encryption, secret);
        QVERIFY(stored);
        // Decrypts with the manager's current padding, OAEP, as a caller would who doesn't know
        // how the data was stored; the v1.5 data has to come out all the same.
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(own, fixture.encryption.paddingMode(),
                                                                         fixture.encryption, *stored);
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), secret);
    }
};

// Runs without a GUI application, which suffices because the scripted prompter never touches the
// widget it is given; the event loop is still there for the server exchange.
QTEST_GUILESS_MAIN(TestHardwareToken)
#include "testhardwaretoken.moc"
