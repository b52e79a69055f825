/*
 * Tests RSA encryption and decryption through EncryptionHelper, together with the
 * ClientSideEncryption state that permits or refuses them. Two software certificates, Alice's and
 * Bob's, are shared by the tests, while a test that encrypts makes its own ClientSideEncryption
 * and sets a mnemonic to enable it. Refusals are often checked twice, by the missing result and by
 * the log text, which shows the stage that refused. The LogCapture therefore has to exist before
 * the call it observes.
 */
#include "clientsideencryption.h"
#include "encryptionhelper.h"

#include "e2eetestutil.h"
#include "logcapture.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <openssl/rsa.h>

using namespace HKV;
using namespace ParvellTest;

namespace {
// The function-local static puts off the costly RSA key generation until first use and then keeps
// the same pair for the whole process.
const TestCertificate &alice()
{
    static const TestCertificate made = makeCertificate({});
    return made;
}

const TestCertificate &bob()
{
    static const TestCertificate made = [] {
        CertificateOptions options;
        options.commonName = "bob";
        return makeCertificate(options);
    }();
    return made;
}

// The private key is passed apart from the certificate, so a test can pair Alice's certificate
// with Bob's key or give no key at all.
CertificateInformation record(const QByteArray &privateKey, const TestCertificate &certificate)
{
    return CertificateInformation(CertificateInformation::SoftwareBrackwindCertificate, privateKey,
                                  certificate.certificate());
}
} // namespace

class TestAsymmetricEncryption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshStateIsNotInitialised()
    {
        ClientSideEncryption encryption;
        QVERIFY(!encryption.isInitialized());
        QVERIFY(!encryption.canEncrypt());
        QVERIFY(!encryption.canDecrypt());
        QVERIFY(!encryption.userCertificateNeedsMigration());
        QVERIFY(!encryption.useTokenBasedEncryption());
        QCOMPARE(encryption.paddingMode(), RSA_PKCS1_OAEP_PADDING);

        QSignalSpy canEncrypt(&encryption, &ClientSideEncryption::canEncryptChanged);
        encryption.setMnemonic(QStringLiteral("some words"));
        // Repeating the same mnemonic must not signal again, so two calls give one signal. The
        // mnemonic alone turns all three states below to true; no certificate is involved.
        encryption.setMnemonic(QStringLiteral("some words"));
        QCOMPARE(canEncrypt.count(), 1);
        QVERIFY(encryption.isInitialized() && encryption.canEncrypt() && encryption.canDecrypt());
    }

    void disabledEncryptionTouchesNoKey()
    {
        ClientSideEncryption encryption;
        LogCapture log;
        // The key pair is a valid one, so the unset mnemonic is the only reason to refuse. The
        // literal 4 is the value of OpenSSL's RSA_PKCS1_OAEP_PADDING.
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(record(alice().privateKeyPem, alice()), 4, encryption, "x"));
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(record(alice().privateKeyPem, alice()), 4, encryption,
                                                           "eA=="));
        QCOMPARE(log.count(QStringLiteral("end-to-end encryption is disabled")), 2);
        // Exactly two entries, one per call, show that neither got as far as reporting a key or
        // cipher error.
        QCOMPARE(log.entries().size(), 2);
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("OAEP, 1 byte") << RSA_PKCS1_OAEP_PADDING << qsizetype(1);
        QTest::newRow("OAEP, 16 bytes") << RSA_PKCS1_OAEP_PADDING << qsizetype(16);
        // A 2048-bit key works on blocks of 256 bytes, and OAEP with a 32-byte hash uses 2 * 32 +
        // 2 = 66 of them, which leaves 190 for data.
        QTest::newRow("OAEP, largest") << RSA_PKCS1_OAEP_PADDING << qsizetype(190);
        QTest::newRow("PKCS#1 v1.5, 32 bytes") << RSA_PKCS1_PADDING << qsizetype(32);
    }
    void roundTrip()
    {
        QFETCH(int, padding);
        QFETCH(qsizetype, size);
        ClientSideEncryption encryption;
        encryption.setMnemonic(QStringLiteral("words"));
        const CertificateInformation own = record(alice().privateKeyPem, alice());
        const QByteArray data = testContent(size);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(own, padding, encryption, data);
        QVERIFY(encrypted);
        // An RSA ciphertext is as long as the modulus, 256 bytes here, whether the data had 1 byte
        // or 190.
        QCOMPARE(QByteArray::fromBase64(*encrypted).size(), 256);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(own, padding, encryption, *encrypted);
        QVERIFY(decrypted);
        // The decrypted value is Base64 too, so it is decoded before the comparison.
        QCOMPARE(QByteArray::fromBase64(*decrypted), data);

        LogCapture log;
        const CertificateInformation other = record(bob().privateKeyPem, bob());
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(other, padding, encryption, *encrypted));
        QVERIFY(log.contains(QStringLiteral("decrypt failed")));
        // A key that does not fit stays wrong on a second attempt, so the failure must be final
        // and no retry may be logged.
        QVERIFY(!log.contains(QStringLiteral("retry decryption after error")));
    }

    void fatalErrorsEndAtOnce()
    {
        ClientSideEncryption encryption;
        encryption.setMnemonic(QStringLiteral("words"));
        // A renewed initialisation would emit this signal. The count of 0 below shows that
        // oversized data is not handled as a lost token.
        QSignalSpy tokenInitialisations(&encryption, &ClientSideEncryption::initializationFinished);
        LogCapture log;
        // Too long for OAEP with a 2048-bit key.
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(record(alice().privateKeyPem, alice()),
                                                           RSA_PKCS1_OAEP_PADDING, encryption, testContent(191)));
        QCOMPARE(log.count(QStringLiteral("encrypt failed")), 1);
        QVERIFY(!log.contains(QStringLiteral("retry encryption after error")));
        QCOMPARE(tokenInitialisations.count(), 0);

        // "eA==" is only the Base64 of "x", not an RSA block, yet the log must name the key: a
        // missing key is reported as such.
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(record({}, alice()), RSA_PKCS1_OAEP_PADDING, encryption,
                                                           "eA=="));
        QVERIFY(log.contains(QStringLiteral("invalid private key handle")));
    }

    void emptyPlaintextIsNoValue()
    {
        ClientSideEncryption encryption;
        encryption.setMnemonic(QStringLiteral("words"));
        const CertificateInformation own = record(alice().privateKeyPem, alice());
        // OAEP can pad an empty message, so encryption succeeds. Decryption then yields no value,
        // which means a caller cannot tell an empty plaintext from a failure.
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(own, 4, encryption, {});
        QVERIFY(encrypted);
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(own, 4, encryption, *encrypted));
    }

    void tokenResetErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reset");
        QTest::newRow("object handle") << QByteArray("error:41000082:PKCS11 library:pkcs11:Object handle invalid:")
                                       << true;
        QTest::newRow("session handle") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("device removed") << QByteArray("x:Device removed:y") << true;
        // This row and the next fix how strict the match is: the message must stand between
        // colons, as in an OpenSSL error string, and in exactly this case.
        QTest::newRow("without colons") << QByteArray("Object handle invalid") << false;
        QTest::newRow("other case") << QByteArray(":device removed:") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void tokenResetErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reset);
        QCOMPARE(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(text), reset);
    }

    void selfTest()
    {
        ClientSideEncryption encryption;
        encryption.setMnemonic(QStringLiteral("words"));
        // The check needs both halves, encrypting for the certificate and decrypting with the
        // private key, so it passes only when the two belong together.
        QVERIFY(encryption.checkEncryptionIsWorking(record(alice().privateKeyPem, alice())));

        // Alice's certificate with Bob's key: encryption works, decryption does not.
        LogCapture log;
        QVERIFY(!encryption.checkEncryptionIsWorking(record(bob().privateKeyPem, alice())));
        QVERIFY(log.contains(QStringLiteral("decrypt failed")));
        // The log still holds "decrypt failed" from the mismatched pair, which would defeat the
        // last check of this test.
        log.clear();
        // Without a certificate nothing is encrypted, so no decryption is tried.
        QVERIFY(!encryption.checkEncryptionIsWorking(CertificateInformation()));
        QVERIFY(log.contains(QStringLiteral("encryption error")));
        QVERIFY(!log.contains(QStringLiteral("decrypt")));
    }

    void secretsNeverReachTheLog()
    {
        // Filter rules apply to the whole process. Turning on the debug messages of these
        // categories makes the search below cover their most detailed output as well.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.clientsideencryption*.debug=true"));
        LogCapture log;
        ClientSideEncryption encryption;
        encryption.setMnemonic(QStringLiteral("words"));
        const QByteArray secret = "a folder's metadata key, secret";
        const CertificateInformation own = record(alice().privateKeyPem, alice());
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(own, 4, encryption, secret);
        QVERIFY(encrypted);
        QVERIFY(EncryptionHelper::decryptStringAsymmetric(own, 4, encryption, *encrypted));
        // A failing decryption is included so that messages of the error path are searched too.
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(record(bob().privateKeyPem, bob()), 4, encryption,
                                                           *encrypted));
        QVERIFY(encryption.checkEncryptionIsWorking(own));
        QLoggingCategory::setFilterRules(QString());
        // With an empty log the loop below would pass without having checked anything.
        QVERIFY(!log.entries().isEmpty());
        // Element 0 is the PEM header, and element 1 begins with an encoding preamble that RSA
        // keys of one size share. Element 2 is specific to this key, so finding it in a message
        // would mean key text was logged.
        const QByteArray keyLine = alice().privateKeyPem.split('\n').at(2);
        for (const LogCapture::Entry &entry : log.entries()) {
            // The secret is searched for both raw and as Base64, because the helpers return their
            // results in Base64.
            for (const QByteArray &value : {secret, secret.toBase64(), keyLine, bob().privateKeyPem.split('\n').at(2)})
                QVERIFY2(!entry.message.contains(QString::fromLatin1(value)), qPrintable(entry.message));
        }
    }
};

QTEST_GUILESS_MAIN(TestAsymmetricEncryption)
#include "testasymmetricencryption.moc"
