/*
 * Exercises the owning wrappers around OpenSSL and PKCS#11 handles: when they are null, how a move
 * passes the handle on, and what failed calls leave behind. PEM text is put into a Bio, the
 * readers consume it from there, and the resulting owner is compared with nullptr. OpenSSL's error
 * queue is shared by the tests running on a thread, so tests that provoke failures clear or drain
 * it.
 */
#include "bio.h"
#include "cipherctx.h"
#include "openssltools.h"
#include "pkcs11context.h"
#include "pkey.h"
#include "pkeyctx.h"
#include "x509holder.h"

#include "e2eetestutil.h"

#include <QTest>

#include <openssl/err.h>
#include <openssl/rsa.h>

using namespace HKV;
using namespace ParvellTest;

namespace {
void put(Bio &bio, const QByteArray &bytes)
{
    // BIO_write takes its length as an int, hence the cast. Successive calls append, which the
    // read-all test depends on.
    BIO_write(bio, bytes.constData(), int(bytes.size()));
}
} // namespace

class TestOpenSslOwners : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyOwnersAreNull()
    {
        Bio empty;
        QVERIFY(PKey::readPrivateKey(empty) == nullptr);
        QVERIFY(PKey::readPublicKey(empty) == nullptr);
        QVERIFY(X509Holder::fromPem(empty) == nullptr);
        QVERIFY(PKey::readHardwarePrivateKey(nullptr) == nullptr);
        QVERIFY(PKeyCtx::forKey(nullptr) == nullptr);
        Pkcs11Context context(Pkcs11Context::State::EmptyContext);
        QVERIFY(context == nullptr);
        // The failed reads above may have queued errors, which would otherwise still be there for
        // the next test on this thread.
        ERR_clear_error();
    }

    void readAllFromBioEmptiesIt()
    {
        Bio bio;
        QCOMPARE(readAllFromBio(bio), QByteArray());
        put(bio, "first ");
        put(bio, "second");
        QCOMPARE(readAllFromBio(bio), QByteArray("first second"));
        QCOMPARE(readAllFromBio(bio), QByteArray());
    }

    void openSslErrorTextDrainsTheQueue()
    {
        // Start from an empty queue, or entries from earlier calls would make the next comparison
        // fail.
        ERR_clear_error();
        QCOMPARE(openSslErrorText(), QByteArray());
        Bio garbage;
        // The BEGIN and END lines are well formed but the body is not base64, so the reader finds
        // a block and then fails on it, leaving errors to report.
        put(garbage, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
        QVERIFY(X509Holder::fromPem(garbage) == nullptr);
        QVERIFY(!openSslErrorText().isEmpty());
        QCOMPARE(openSslErrorText(), QByteArray());
    }

    void keysAndCertificatesRoundTrip()
    {
        PKeyCtx ctx(EVP_PKEY_RSA);
        QVERIFY(ctx != nullptr);
        // The context must be initialised for key generation before the key size can be set. These
        // calls can also return negative values on failure, so the result is compared with 1 and
        // not just tested for non-zero.
        QCOMPARE(EVP_PKEY_keygen_init(ctx), 1);
        QCOMPARE(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048), 1);
        PKey generated = PKey::generate(ctx);
        QVERIFY(generated != nullptr);
        QCOMPARE(EVP_PKEY_get_bits(generated), 2048);

        // Moving leaves the source empty, so the key is freed once.
        PKey moved(std::move(generated));
        QVERIFY(generated == nullptr);
        QVERIFY(moved != nullptr);
        QVERIFY(PKeyCtx::forKey(moved) != nullptr);

        const TestCertificate made = makeCertificate({});
        Bio keyBio;
        put(keyBio, made.privateKeyPem);
        QVERIFY(PKey::readPrivateKey(keyBio) != nullptr);
        Bio certificateBio;
        // The same certificate twice in one Bio: fromPem() has to yield a certificate even though
        // more PEM text follows it.
        put(certificateBio, made.certificatePem + made.certificatePem);
        X509Holder first = X509Holder::fromPem(certificateBio);
        QVERIFY(first != nullptr);
        // Despite its name, second holds the certificate read into first, under a new owner. The
        // other PEM block is not read.
        X509Holder second(std::move(first));
        QVERIFY(first == nullptr);
        Bio publicBio;
        put(publicBio, made.certificate().publicKey().toPem());
        PKey publicKey = PKey::readPublicKey(publicBio);
        QVERIFY(publicKey != nullptr);
        // X509_get0_pubkey() lends a pointer that still belongs to the certificate, so it must not
        // be freed or outlive second. EVP_PKEY_eq() returns 1 only for a match; 0 and negative
        // values mean different or incomparable keys.
        QCOMPARE(EVP_PKEY_eq(publicKey, X509_get0_pubkey(second)), 1);
    }

    void keygenWithoutPreparationLeavesTheOwnerEmpty()
    {
        PKeyCtx ctx(EVP_PKEY_RSA);
        // EVP_PKEY_keygen_init() was not called on ctx, so generation fails and the owner comes
        // back null.
        PKey key = PKey::generate(ctx);
        QVERIFY(key == nullptr);
        ERR_clear_error();
    }

    void pkcs11ContextMovesAndClears()
    {
        Pkcs11Context context(Pkcs11Context::State::CreateContext);
        QVERIFY(context != nullptr);
        Pkcs11Context other(std::move(context));
        QVERIFY(context == nullptr);
        QVERIFY(other != nullptr);
        Pkcs11Context &self = other;
        // Self-move through a reference: the assignment must keep the handle, not free it before
        // taking it over.
        other = std::move(self);
        QVERIFY(other != nullptr);
        // An owner emptied by an earlier move can be assigned to again.
        context = std::move(other);
        QVERIFY(context != nullptr);
        QVERIFY(other == nullptr);
        context.clear();
        QVERIFY(context == nullptr);
    }

    void cipherContextExists()
    {
        EncryptionHelper::CipherCtx ctx;
        QVERIFY(ctx != nullptr);
    }
};

QTEST_GUILESS_MAIN(TestOpenSslOwners)
#include "testopensslowners.moc"
