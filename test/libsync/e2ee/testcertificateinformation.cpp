/*
 * Tests a certificate record that pairs a certificate with private key data or a PKCS#11 token
 * entry, covering the validity flags it sets, what it then allows, and the keys and fingerprint it
 * hands out. The test slots build throwaway certificates, either signed by one shared test CA or
 * self-signed, and wrap them in records. The CA has to be in the process-wide default trust store
 * before any token record is made, so the set-up slot puts it there first. Paired slots are
 * table-driven: the one ending in _data supplies rows, and its partner runs once per row.
 */
#include "brackwindsslcertificate.h"
#include "certificateinformation.h"

#include "e2eetestutil.h"
#include "logcapture.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QTest>

#include <libp11.h>

using namespace HKV;
using namespace ParvellTest;

namespace {
// Built on first use and kept for the whole run, so the CA placed in the trust store is the very
// one that signs later certificates. A CA made anew on each call would not be the trusted one.
const TestCertificate &testCa()
{
    static const TestCertificate ca = [] {
        CertificateOptions options;
        options.commonName = "Parvell test CA";
        options.isCa = true;
        return makeCertificate(options);
    }();
    return ca;
}

// Passing the CA as issuer is what separates these certificates from the self-signed ones that
// makeCertificate gives without a second argument.
TestCertificate signedByCa(CertificateOptions options)
{
    return makeCertificate(options, &testCa());
}
} // namespace

class TestCertificateInformation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Token certificates are judged against the default trust store: the test CA joins it.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(testCa().certificate());
        // defaultConfiguration() returns a copy, so the added CA has no effect until the copy is
        // set back as the default.
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // The certificate's period ended a year ago, yet a software record reports it neither expired
    // nor invalid and still encrypts. Token records get the opposite treatment in
    // tokenRecordsAreVerified.
    void softwareRecordsAreNotVerified()
    {
        CertificateOptions options;
        options.notBefore = QDateTime::currentDateTimeUtc().addYears(-2);
        options.notAfter = QDateTime::currentDateTimeUtc().addYears(-1);
        const TestCertificate expired = makeCertificate(options);
        CertificateInformation record(CertificateInformation::SoftwareBrackwindCertificate, expired.privateKeyPem,
                                      expired.certificate());
        QVERIFY(!record.certificateExpired() && !record.certificateInvalid());
        QVERIFY(record.canEncrypt());
        QVERIFY(record.canDecrypt());
        QVERIFY(!record.userCertificateNeedsMigration());
        QVERIFY(!record.sensitiveDataRemaining());
        QCOMPARE(record.getPrivateKeyData(), expired.privateKeyPem);
    }

    // The day columns are offsets from now: -400 to -30 is a period that ended 30 days ago, 30 to
    // 400 one that starts in 30 days. The self-signed row is within its period, so its invalid
    // flag can come only from the missing trust in its issuer.
    void tokenRecordsAreVerified_data()
    {
        QTest::addColumn<int>("validFromDays");
        QTest::addColumn<int>("validToDays");
        QTest::addColumn<bool>("fromCa");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("notYetValid");
        QTest::addColumn<bool>("invalid");
        QTest::newRow("valid, from the CA") << -1 << 365 << true << false << false << false;
        QTest::newRow("expired, from the CA") << -400 << -30 << true << true << false << false;
        QTest::newRow("not yet valid, from the CA") << 30 << 400 << true << false << true << false;
        QTest::newRow("valid, self-signed") << -1 << 365 << false << false << false << true;
    }
    void tokenRecordsAreVerified()
    {
        QFETCH(int, validFromDays);
        QFETCH(int, validToDays);
        QFETCH(bool, fromCa);
        QFETCH(bool, expired);
        QFETCH(bool, notYetValid);
        QFETCH(bool, invalid);
        CertificateOptions options;
        options.notBefore = QDateTime::currentDateTimeUtc().addDays(validFromDays);
        options.notAfter = QDateTime::currentDateTimeUtc().addDays(validToDays);
        const TestCertificate made = fromCa ? signedByCa(options) : makeCertificate(options);

        // The constructor taking a PKCS11_CERT pointer is what makes this a hardware record. The
        // zeroed entry is declared before the record and so outlives it.
        PKCS11_CERT entry{};
        CertificateInformation record(&entry, made.certificate());
        QCOMPARE(record.certificateType(), CertificateInformation::HardwareCertificate);
        QCOMPARE(record.certificateExpired(), expired);
        QCOMPARE(record.certificateNotYetValid(), notYetValid);
        QCOMPARE(record.certificateInvalid(), invalid);
        QVERIFY(!record.certificateRevoked());
        // One fault is enough to stop encryption and ask for migration. In the expired row clean
        // is false, so canEncrypt must be false and userCertificateNeedsMigration true, while
        // canDecrypt stays true in every row.
        const bool clean = !expired && !notYetValid && !invalid;
        QCOMPARE(record.canEncrypt(), clean);
        QVERIFY(record.canDecrypt());
        QCOMPARE(record.userCertificateNeedsMigration(), !clean);

        // Naming the hardware type, with no token entry and no key data, must lead to the same
        // verdict as the pointer constructor.
        CertificateInformation typed(CertificateInformation::HardwareCertificate, {}, made.certificate());
        QCOMPARE(typed.certificateExpired(), expired);
        QCOMPARE(typed.certificateInvalid(), invalid);
    }

    // Records that cannot be judged, or no longer hold anything, must refuse encryption. The
    // unknown type gets all four fault flags although its certificate is good: the token record
    // below encrypts with the same one.
    void unknownTypeAndClearedRecordsCannotEncrypt()
    {
        const TestCertificate made = signedByCa({});
        CertificateInformation unknown(CertificateInformation::CertificateType(7), made.privateKeyPem,
                                       made.certificate());
        QVERIFY(unknown.certificateExpired() && unknown.certificateNotYetValid() && unknown.certificateRevoked()
                && unknown.certificateInvalid());
        QVERIFY(!unknown.canEncrypt());

        PKCS11_CERT entry{};
        CertificateInformation token(&entry, made.certificate());
        // Shows that the certificate itself allows encryption, so the refusal after clear() comes
        // from the clearing.
        QVERIFY(token.canEncrypt());
        token.clear();
        // Clearing keeps the record's type but sets the fault flags and drops the certificate.
        // Unlike an expired token record, a cleared one cannot decrypt either.
        QCOMPARE(token.certificateType(), CertificateInformation::HardwareCertificate);
        QVERIFY(token.certificateExpired() && token.certificateInvalid());
        QVERIFY(!token.canEncrypt());
        QVERIFY(!token.canDecrypt());
        QVERIFY(token.getCertificate().isNull());

        CertificateInformation empty;
        QVERIFY(!empty.canEncrypt());
        QVERIFY(!empty.canDecrypt());
    }

    // Records of different types, one with key data and one without, are equal when they hold the
    // same certificate. The second check keeps type and key data the same and changes only the
    // certificate, which must make them unequal.
    void equalityIsTheCertificate()
    {
        const TestCertificate made = makeCertificate({});
        PKCS11_CERT entry{};
        const CertificateInformation software(CertificateInformation::SoftwareBrackwindCertificate, made.privateKeyPem,
                                              made.certificate());
        const CertificateInformation token(&entry, made.certificate());
        QVERIFY(software == token);
        // Relies on makeCertificate giving a different certificate on each call, even for the same
        // options.
        const TestCertificate other = makeCertificate({});
        QVERIFY(!(software
                  == CertificateInformation(CertificateInformation::SoftwareBrackwindCertificate, made.privateKeyPem,
                                            other.certificate())));
    }

    // Client authentication alone is not enough; adding e-mail protection is what makes the
    // purpose acceptable.
    void purposeOfVerify_data()
    {
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<bool>("invalidPurpose");
        QTest::newRow("client authentication only") << QByteArray("clientAuth") << true;
        QTest::newRow("with e-mail protection") << QByteArray("clientAuth,emailProtection") << false;
        QTest::newRow("no extended key usage") << QByteArray() << true;
    }
    void purposeOfVerify()
    {
        QFETCH(QByteArray, usage);
        QFETCH(bool, invalidPurpose);
        CertificateOptions options;
        options.extendedKeyUsage = usage;
        // Signed by the trusted CA so that no issuer error joins the list, which must be empty in
        // the accepted row.
        const TestCertificate made = signedByCa(options);
        const CertificateInformation record(CertificateInformation::SoftwareBrackwindCertificate, made.privateKeyPem,
                                            made.certificate());
        const QList<QSslError> errors = record.verify();
        // The purpose error is expected at the end of the list. The isEmpty() test comes first
        // because last() must not be called on an empty list.
        QCOMPARE(!errors.isEmpty() && errors.last().error() == QSslError::InvalidPurpose, invalidPurpose);
        if (!invalidPurpose)
            QVERIFY(errors.isEmpty());
    }

    void fingerprintIsTheBase64DigestOfTheDer()
    {
        const TestCertificate made = makeCertificate({});
        const CertificateInformation record(CertificateInformation::SoftwareBrackwindCertificate, made.privateKeyPem,
                                            made.certificate());
        const QByteArray fingerprint = record.sha256Fingerprint();
        // SHA-256 gives 32 bytes, which is ten groups of three and two bytes over. Base64 turns
        // that into eleven groups of four, 44 characters, with exactly one '=' as padding.
        QCOMPARE(fingerprint.size(), 44);
        QVERIFY(fingerprint.endsWith('=') && !fingerprint.endsWith("=="));
        QCOMPARE(fingerprint,
                 QCryptographicHash::hash(made.certificate().toDer(), QCryptographicHash::Sha256).toBase64());
    }

    void keysInOpenSslForm()
    {
        const TestCertificate made = makeCertificate({});
        const CertificateInformation record(CertificateInformation::SoftwareBrackwindCertificate, made.privateKeyPem,
                                            made.certificate());
        PKey publicKey = record.getEvpPublicKey();
        PKey privateKey = record.getEvpPrivateKey();
        QVERIFY(publicKey != nullptr);
        QVERIFY(privateKey != nullptr);
        // EVP_PKEY_eq compares the public parts, so a private key can be matched against a public
        // one. It returns 1 for a match and can return negative values on a mismatch of types, so
        // the result is compared with 1 and not used as a truth value.
        QCOMPARE(EVP_PKEY_eq(publicKey, privateKey), 1);
        QCOMPARE(record.getSslPublicKey(), made.certificate().publicKey());
        QCOMPARE(record.getPkcs11PrivateKey(), nullptr);

        // The capture has to exist before the getters run, or their messages would be missed.
        LogCapture log;
        const CertificateInformation empty;
        QVERIFY(empty.getEvpPublicKey() == nullptr);
        QVERIFY(empty.getEvpPrivateKey() == nullptr);
        QVERIFY(log.contains(QStringLiteral("Public key is null. Could not encrypt.")));
        QVERIFY(log.contains(QStringLiteral("Private key is empty. Could not encrypt.")));
    }

    // The key is parsed once and shared by the record's copies: a new key, or none, must take its
    // place in the record at once, and a copy keeps the key it was made with.
    void privateKeyFollowsItsData()
    {
        const TestCertificate first = makeCertificate({});
        const TestCertificate second = makeCertificate({});
        // Records without key data serve here only to obtain each certificate's public key, the
        // reference that private keys are compared with below.
        const PKey firstPublic
                = CertificateInformation(CertificateInformation::SoftwareBrackwindCertificate, {}, first.certificate())
                          .getEvpPublicKey();
        const PKey secondPublic
                = CertificateInformation(CertificateInformation::SoftwareBrackwindCertificate, {}, second.certificate())
                          .getEvpPublicKey();
        CertificateInformation record(CertificateInformation::SoftwareBrackwindCertificate, first.privateKeyPem,
                                      first.certificate());
        // Taken before either record has been asked for its key. The copy is first asked after the
        // original has changed its data, and must still give the first key.
        const CertificateInformation copy = record;
        QCOMPARE(EVP_PKEY_eq(record.getEvpPrivateKey(), firstPublic), 1);

        record.setPrivateKeyData(second.privateKeyPem);
        QCOMPARE(EVP_PKEY_eq(record.getEvpPrivateKey(), secondPublic), 1);
        QCOMPARE(EVP_PKEY_eq(copy.getEvpPrivateKey(), firstPublic), 1);

        // Data that does not parse must yield no key, not the one parsed earlier.
        record.setPrivateKeyData("not a key");
        QVERIFY(record.getEvpPrivateKey() == nullptr);
        // A good key is put back first; otherwise the null after clear() could be left over from
        // the unparsable data.
        record.setPrivateKeyData(second.privateKeyPem);
        record.clear();
        QVERIFY(record.getEvpPrivateKey() == nullptr);
        QVERIFY(!record.canDecrypt());
        // Handed out before the record let it go, a key stays usable by its holder.
        CertificateInformation held(CertificateInformation::SoftwareBrackwindCertificate, second.privateKeyPem,
                                    second.certificate());
        const PKey taken = held.getEvpPrivateKey();
        held.clear();
        QCOMPARE(EVP_PKEY_eq(taken, secondPublic), 1);
    }

    // A certificate whose public key does not decode (a server's or another user's) gives no
    // key rather than a crash.
    void undecodablePublicKeyGivesNoKey()
    {
        QByteArray der = makeCertificate({}).certificate().toDer();
        const QByteArray rsaKey = QByteArray::fromHex("3082010a02820101");
        const qsizetype at = der.indexOf(rsaKey);
        // indexOf gives -1 when the bytes are not found, and this check ends the test before that
        // could be used as an index.
        QVERIFY(at > 0);
        // Replacing one byte in place keeps all lengths as they were, so the certificate still
        // loads, as the isNull() check confirms, while its public key no longer decodes.
        der[at] = '\x31';
        QSslCertificate broken(der, QSsl::Der);
        QVERIFY(!broken.isNull());
        const CertificateInformation record(CertificateInformation::SoftwareBrackwindCertificate, {},
                                            std::move(broken));
        LogCapture log;
        QVERIFY(record.getEvpPublicKey() == nullptr);
        QVERIFY(record.getSslPublicKey().isNull());
        QVERIFY(log.contains(QStringLiteral("Public key is null. Could not encrypt.")));
        // The fingerprint is taken over the certificate's DER bytes, so it needs no usable key.
        QCOMPARE(record.sha256Fingerprint().size(), 44);
    }

    // Covers the wrapper's default state, its conversion from and to QSslCertificate, and
    // assignment over an empty one.
    void brackwindSslCertificate()
    {
        BrackwindSslCertificate empty;
        QVERIFY(empty.get().isNull());
        const QSslCertificate certificate = makeCertificate({}).certificate();
        const BrackwindSslCertificate wrapped(certificate);
        QCOMPARE(QSslCertificate(wrapped), certificate);
        empty = wrapped;
        QCOMPARE(empty.get(), certificate);
    }
};

// Runs the slots without a GUI application. The moc output is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCertificateInformation)
#include "testcertificateinformation.moc"
