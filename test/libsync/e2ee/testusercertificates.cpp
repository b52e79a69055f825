// Other users' certificates from the server and the keychain, and detached CMS signatures.

#include "account.h"
#include "clientsideencryption.h"
#include "e2eetestutil.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "server.h"
#include "theme.h"

#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include <qt6keychain/keychain.h>

using namespace HKV;
using ParvellTest::TestCertificate;
using Certificates = QHash<QString, BrackwindSslCertificate>;

namespace {

// The free function is part of the type, so the deleter has no state and nothing has to be passed
// when a pointer is made. Only functions returning void fit, which is why BIO_free_all is used and
// not BIO_free, which returns an int.
template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// The pointer obtained here still belongs to the BIO. The QByteArray copies the bytes, so the
// result stays valid once the BIO is freed.
QByteArray drain(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// The certificate with the same issuer, serial and subject, but a key of its own.
TestCertificate impostorOf(const TestCertificate &original)
{
    // This BIO reads straight from the original's PEM bytes without copying them, so they must
    // outlive it.
    BioPtr in(BIO_new_mem_buf(original.certificatePem.constData(), int(original.certificatePem.size())));
    X509Ptr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    KeyPtr key(EVP_RSA_gen(2048));
    // Issuer, serial and subject are left alone. CMS can name a signer by issuer and serial
    // number, so the impostor passes for the original until the key itself is checked.
    X509_set_pubkey(certificate.get(), key.get());
    // Replacing the key changes the signed part of the certificate, so the old signature no longer
    // matches and a new one is made, with the new key.
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    TestCertificate impostor;
    BioPtr keyOut(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase: the key is written unencrypted, so setIdentity() can hand it
    // over as it is.
    PEM_write_bio_PKCS8PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    impostor.privateKeyPem = drain(keyOut.get());
    BioPtr certificateOut(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certificateOut.get(), certificate.get());
    impostor.certificatePem = drain(certificateOut.get());
    return impostor;
}

// An account of the default user "alice" on a server with end-to-end encryption, and the users
// bob and carol.
struct Fixture
{
    Fixture()
    {
        server.model.setEndToEndEncryption(QStringLiteral("2.0"));
        server.model.addUser(QStringLiteral("bob"), QStringLiteral("secret"));
        server.model.addUser(QStringLiteral("carol"), QStringLiteral("secret"));
        account = NetworkTest::inProcessAccount(server);
        // The capabilities are converted to a map at this moment, so this comes after the server
        // model has been set up.
        account->setCapabilities(server.model.capabilities.toVariantMap());
    }
    ~Fixture()
    {
        // The account goes first and its deferred deletions run next, while the server is still
        // there: members are destroyed only after this body.
        account.reset();
        NetworkTest::flushDeferredDeletes();
    }
    ClientSideEncryption *e2e() const { return account->e2e(); }

    // A certificate for the user signed by the server, naming commonName.
    QByteArray signedCertificate(const QString &commonName)
    {
        QString error;
        const QByteArray certificate = server.model.e2eeAuthority.sign(
                ParvellTest::certificateRequest(commonName.toUtf8()), commonName, &error);
        // A refusal gives an empty array and a warning instead of a test failure. The caller
        // notices it through its own checks, as lookUp() does by comparing kind and certificate.
        if (certificate.isEmpty())
            qWarning() << "The server did not sign:" << error;
        return certificate;
    }

    // Looks up the users and returns the certificates by user id. A lookup that goes wrong returns
    // one entry with a telling key and a null certificate, never an empty hash, because failures()
    // expects an empty hash and would otherwise take a missing signal for success.
    Certificates lookUp(const QStringList &userIds)
    {
        QSignalSpy fetched(e2e(), &ClientSideEncryption::certificatesFetchedFromServer);
        e2e()->getUsersPublicKeyFromServer(userIds);
        if (!fetched.wait(20000) || fetched.count() != 1) {
            qWarning() << "The lookup reported" << fetched.count() << "times";
            return {{QStringLiteral("no result"), {}}};
        }
        // Every job of the account hears the answer: it must say whom it answers for.
        if (fetched.at(0).at(1).toStringList() != userIds) {
            // The comparison minds the order: an answer for bob and alice to a request for alice
            // and bob ends up here too.
            qWarning() << "The lookup answered for" << fetched.at(0).at(1).toStringList();
            return {{QStringLiteral("answer for other users"), {}}};
        }
        return fetched.at(0).at(0).value<Certificates>();
    }

    // Declared before the account and so destroyed after it.
    TestServer::Server server;
    AccountPtr account;
};

} // namespace

class TestUserCertificates : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    // _alice and _impostor share issuer and serial number but not the key; _bob is unrelated to
    // both. initTestCase() makes them once, and the tests only read them.
    TestCertificate _alice;
    TestCertificate _bob;
    TestCertificate _impostor;

    // A key manager whose own identity is the given certificate and key.
    static void setIdentity(ClientSideEncryption &e2e, const TestCertificate &identity)
    {
        e2e.setPrivateKey(identity.privateKeyPem);
        e2e.setCertificate(identity.certificate());
    }

private Q_SLOTS:
    void initTestCase()
    {
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        _alice = ParvellTest::makeCertificate({});
        ParvellTest::CertificateOptions bob;
        bob.commonName = "bob";
        _bob = ParvellTest::makeCertificate(bob);
        _impostor = impostorOf(_alice);
        // Checked before the comparisons below, as two null certificates would agree in serial
        // number and issuer and prove nothing.
        QVERIFY(!_alice.certificate().isNull() && !_bob.certificate().isNull() && !_impostor.certificate().isNull());
        QCOMPARE(_impostor.certificate().serialNumber(), _alice.certificate().serialNumber());
        QCOMPARE(_impostor.certificate().issuerDisplayName(), _alice.certificate().issuerDisplayName());
        // Together with the two lines above, this establishes what the impostor rows of
        // signatures() build on: same names, another key.
        QVERIFY(_impostor.certificate().publicKey() != _alice.certificate().publicKey());
    }

    void cleanupTestCase() { _keyring.reset(); }

    void usersQuery()
    {
        Fixture f;
        f.server.model.user(QStringLiteral("bob"))->e2eeCertificate = f.signedCertificate(QStringLiteral("bob"));
        const Certificates result = f.lookUp({QStringLiteral("alice"), QStringLiteral("bob")});
        // No certificate was planted for alice, so she is missing from the result altogether.
        // Compare lookUp(), where an unparsable certificate leaves a null entry.
        QCOMPARE(result.keys(), QStringList{QStringLiteral("bob")});

        const auto requests = f.server.log.find("GET", QStringLiteral("/public-key"));
        // Two users, one request. The check also guards the indexing below, since a mismatch
        // leaves the test.
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests[0].path.endsWith(e2eeBaseUrl(f.account) + QLatin1String("public-key")));
        // The value is the JSON array ["alice","bob"], percent-encoded: %5B and %5D are the
        // brackets, %22 the quotes and %2C the comma. FullyEncoded keeps the query from being
        // partly decoded before the comparison.
        QCOMPARE(requests[0].url.query(QUrl::FullyEncoded),
                 QStringLiteral("users=%5B%22alice%22%2C%22bob%22%5D&format=json"));
        QCOMPARE(requests[0].header("OCS-APIREQUEST"), QByteArray("true"));
        // The server's key, to check bob's certificate with, is asked for once per lookup.
        QCOMPARE(f.server.log.count("GET", QStringLiteral("/server-key")), 1);
    }

    void lookUp_data()
    {
        QTest::addColumn<QString>("alice");
        QTest::addColumn<QString>("bob");
        QTest::addColumn<QString>("carol");
        QTest::addColumn<QStringList>("expected"); // user ids, ":null" after those without certificate

        // A result can show three things: a certificate, a null entry or no entry. Here alice gets
        // the first and bob, whose certificate can't be parsed, the second; carol has a good
        // certificate but wasn't asked for, so she has no entry.
        QTest::newRow("signed, unparsable, not asked for") << "signed"
                                                           << "garbage"
                                                           << "signed" << QStringList{"alice", "bob:null"};
        QTest::newRow("not signed by the server") << "self-signed"
                                                  << "signed"
                                                  << "" << QStringList{"bob"};
        // The server did sign this certificate, but for carol. Being signed isn't enough: the
        // common name has to be that of the user it is handed out for, so alice has no entry.
        QTest::newRow("common name of another user") << "carol's"
                                                     << "signed"
                                                     << "" << QStringList{"bob"};
    }

    void lookUp()
    {
        QFETCH(QString, alice);
        QFETCH(QString, bob);
        QFETCH(QString, carol);
        QFETCH(QStringList, expected);
        // An empty kind, as carol has in two rows, plants no certificate.
        const QHash<QString, QString> kinds{
                {QStringLiteral("alice"), alice}, {QStringLiteral("bob"), bob}, {QStringLiteral("carol"), carol}};

        Fixture f;
        QHash<QString, QByteArray> planted;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
            const QString &user = it.key();
            const QString &kind = it.value();
            QByteArray certificate;
            if (kind == QLatin1String("signed")) {
                certificate = f.signedCertificate(user);
            } else if (kind == QLatin1String("self-signed")) {
                ParvellTest::CertificateOptions options;
                options.commonName = user.toUtf8();
                certificate = ParvellTest::makeCertificate(options).certificatePem;
            } else if (kind == QLatin1String("carol's")) {
                certificate = f.signedCertificate(QStringLiteral("carol"));
            } else if (kind == QLatin1String("garbage")) {
                certificate = "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n";
            }
            // Both sides are booleans: a kind was named exactly when a certificate came out. This
            // catches a misspelt kind in the table and a refusal by the server, either of which
            // would leave the certificate empty.
            QVERIFY(!kind.isEmpty() == !certificate.isEmpty());
            f.server.model.user(user)->e2eeCertificate = certificate;
            planted.insert(user, certificate);
        }

        const Certificates result = f.lookUp({QStringLiteral("alice"), QStringLiteral("bob")});
        QStringList found;
        for (auto it = result.cbegin(); it != result.cend(); ++it) {
            found.append(it.key() + (it->get().isNull() ? QStringLiteral(":null") : QString()));
            // The result must hold the very certificate planted for this user, not just some valid
            // one.
            if (!it->get().isNull())
                QCOMPARE(it->get(), QSslCertificate(planted.value(it.key())));
        }
        // A QHash has no fixed order, so the ids are sorted; the expected lists in the table are
        // written in sorted order.
        found.sort();
        QCOMPARE(found, expected);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("404") << "404";
        QTest::newRow("network failure") << "network";
        QTest::newRow("server key unavailable") << "server key";
    }

    void failures()
    {
        QFETCH(QString, failure);
        Fixture f;
        // In the two other rows alice has a certificate that would be accepted, so the empty
        // result can only come from the fault. In the 404 row nobody has one.
        if (failure != QLatin1String("404"))
            f.server.model.defaultUser().e2eeCertificate = f.signedCertificate(QStringLiteral("alice"));
        if (failure == QLatin1String("network")) {
            TestServer::Fault fault;
            fault.path = QStringLiteral("*/public-key");
            fault.actions.networkError = QNetworkReply::RemoteHostClosedError;
            f.server.faults.add(fault);
        } else if (failure == QLatin1String("server key")) {
            // The certificate itself arrives, but without the server's key it can't be checked, so
            // it must not be returned.
            f.server.faults.addStatus("GET", QStringLiteral("*/server-key"), 500);
        }
        // Empty also means that the signal came once and for the right users, since lookUp()
        // returns a non-empty hash otherwise.
        QCOMPARE(f.lookUp({QStringLiteral("alice"), QStringLiteral("bob")}).keys(), QStringList());
    }

    void keychainRoundTrip()
    {
        Fixture f;
        QSignalSpy written(f.e2e(), &ClientSideEncryption::certificateWriteComplete);
        f.e2e()->writeCertificate(QStringLiteral("bob"), _bob.certificate());
        QVERIFY(written.wait(10000));
        QCOMPARE(written.count(), 1);
        QCOMPARE(written.at(0).at(0).value<QSslCertificate>(), _bob.certificate());
        QCOMPARE(written.at(0).at(1).toBool(), true);

        // Under the key that entries stored before use.
        QKeychain::ReadPasswordJob raw(Theme::instance()->appName());
        // The job lives on the stack, and an automatic deletion after finished() would delete it a
        // second time.
        raw.setAutoDelete(false);
        // The user id occurs twice, at the start and after the account's URL. Changing any part of
        // this key would leave entries already stored out of reach.
        raw.setKey(QStringLiteral("bob_e2e-certificate_sharing:") + f.account->url().toString()
                   + QStringLiteral("/:bob"));
        QSignalSpy rawRead(&raw, &QKeychain::Job::finished);
        raw.start();
        QVERIFY(rawRead.wait(10000));
        // The entry holds the plain PEM bytes.
        QCOMPARE(raw.binaryData(), _bob.certificate().toPem());

        // Both reads at once, as two jobs of the account may ask: each answer names its user.
        QSignalSpy fetched(f.e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
        f.e2e()->fetchCertificateFromKeyChain(QStringLiteral("never-stored"));
        f.e2e()->fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 2, 10000);
        // The answers may come in either order, so they are filed under the user id each one
        // carries.
        QHash<QString, QSslCertificate> answers;
        for (const QList<QVariant> &answer : fetched)
            answers.insert(answer.at(1).toString(), answer.at(0).value<QSslCertificate>());
        // Two signals that named the same user would collapse into one entry and fail here.
        QCOMPARE(answers.keys().size(), 2);
        QCOMPARE(answers.value(QStringLiteral("bob")), _bob.certificate());
        // Needed besides the next check: value() returns a null certificate for a missing key too,
        // so that check alone would pass without any answer.
        QVERIFY(answers.contains(QStringLiteral("never-stored")));
        QVERIFY(answers.value(QStringLiteral("never-stored")).isNull());
    }

    void keychainWriteFailure()
    {
        Fixture f;
        QVERIFY2(_keyring->setDefaultKeyringLocked(true), qPrintable(_keyring->errorString()));
        // A failed check returns from the test early. The guard unlocks the keyring on that path
        // as well, so later tests don't run into a locked one.
        const auto unlock = qScopeGuard([this] { _keyring->setDefaultKeyringLocked(false); });
        ParvellTest::LogCapture log;
        QSignalSpy written(f.e2e(), &ClientSideEncryption::certificateWriteComplete);
        // The user is carol and the certificate is bob's; only the write matters here, not whose
        // certificate it is.
        f.e2e()->writeCertificate(QStringLiteral("carol"), _bob.certificate());
        QVERIFY(written.wait(20000));
        QCOMPARE(written.count(), 1);
        // The signal hands back the certificate on failure as well, so the flag after it is the
        // only sign of the outcome.
        QCOMPARE(written.at(0).at(0).value<QSslCertificate>(), _bob.certificate());
        QCOMPARE(written.at(0).at(1).toBool(), false);
        QVERIFY(!log.contains(QStringLiteral("Certificate stored in keychain")));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Could not store the certificate")), 1);
    }

    void signatures_data()
    {
        QTest::addColumn<QString>("signer"); // "alice" or "impostor"
        QTest::addColumn<QString>("form"); // of the signature: "der", "base64", "pem"
        QTest::addColumn<bool>("changeData");
        // The certificates offered to the verifier as possible signers, in this order.
        QTest::addColumn<QStringList>("certificates"); // "alice", "bob", "impostor", "garbage"
        QTest::addColumn<bool>("valid");

        QTest::newRow("own certificate") << "alice"
                                         << "der" << false << QStringList{"alice"} << true;
        QTest::newRow("one data byte changed") << "alice"
                                               << "der" << true << QStringList{"alice"} << false;
        // The impostor's certificate matches alice's in issuer and serial number, so a match by
        // name alone would wrongly accept it.
        QTest::newRow("only other users") << "alice"
                                          << "der" << false << QStringList{"bob", "impostor"} << false;
        // An entry that can't be read and one that doesn't match are passed over; neither ends the
        // search before alice's turn.
        QTest::newRow("first not PEM") << "alice"
                                       << "der" << false << QStringList{"garbage", "bob", "alice"} << true;
        // Only DER is accepted. The signature in this row and the next is a good one, in another
        // encoding.
        QTest::newRow("base64") << "alice"
                                << "base64" << false << QStringList{"alice"} << false;
        QTest::newRow("PEM") << "alice"
                             << "pem" << false << QStringList{"alice"} << false;
        QTest::newRow("no certificates") << "alice"
                                         << "der" << false << QStringList{} << false;
        // The reverse of "only other users": here the signature is made with the impostor's key
        // and checked against the real certificate.
        QTest::newRow("forged signer") << "impostor"
                                       << "der" << false << QStringList{"alice"} << false;
    }

    void signatures()
    {
        QFETCH(QString, signer);
        QFETCH(QString, form);
        QFETCH(bool, changeData);
        QFETCH(QStringList, certificates);
        QFETCH(bool, valid);
        const QHash<QString, QByteArray> pems{{QStringLiteral("alice"), _alice.certificatePem},
                                              {QStringLiteral("bob"), _bob.certificatePem},
                                              {QStringLiteral("impostor"), _impostor.certificatePem},
                                              {QStringLiteral("garbage"), QByteArrayLiteral("no certificate")}};

        ClientSideEncryption signing;
        // Any name other than "alice" signs as the impostor.
        setIdentity(signing, signer == QLatin1String("alice") ? _alice : _impostor);
        QByteArray data = QByteArrayLiteral("{\"metadata\":{\"version\":\"2.0\"},\"files\":{}}");
        const QByteArray signature = signing.generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());

        QByteArray given = signature;
        if (form == QLatin1String("base64"))
            given = signature.toBase64();
        else if (form == QLatin1String("pem"))
            given = "-----BEGIN CMS-----\n" + signature.toBase64() + "\n-----END CMS-----\n";
        // Done after signing, so the signature covers the old text. Byte 5 is the first "a" of
        // "metadata"; flipping its lowest bit turns 0x61 into 0x60, and the length stays the same.
        if (changeData)
            data[5] = char(data[5] ^ 0x01);
        QList<QByteArray> list;
        for (const QString &name : certificates)
            list.append(pems.value(name));

        // A second manager with bob's identity, so that a good result has to come from the
        // certificates in the list and not from the verifier's own.
        ClientSideEncryption verifying;
        setIdentity(verifying, _bob);
        QCOMPARE(verifying.verifySignatureCryptographicMessageSyntax(given, data, list), valid);
    }
};

QTEST_GUILESS_MAIN(TestUserCertificates)
#include "testusercertificates.moc"
