#include "encryptionhelper.h"

#include "e2eetestutil.h"
#include "logcapture.h"
#include "ownprocess.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/provider.h>

using namespace HKV;
using namespace ParvellTest;

namespace {

const QString mnemonic = QStringLiteral("abandonabilityableaboutaboveabsentabsorbabstractabsurdabuseaccessaccident");

// GCM with the IV and tag length a test chooses, to build envelopes the helper would not write.
QByteArray seal(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &iv, const QByteArray &plain,
                int tagLength = 16)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    QByteArray out(plain.size() + 16, '\0');
    int length = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                      reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    int total = length;
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + total, &length);
    out.resize(total + length);
    QByteArray tag(16, '\0');
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    return out + tag.left(tagLength);
}

QByteArray flip(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

QByteArray envelope(const QByteArray &sealed, const QByteArray &iv, const QByteArray &salt = "salt")
{
    return sealed.toBase64() + '|' + iv.toBase64() + '|' + salt.toBase64();
}

const QByteArray &privateKeyPem()
{
    static const QByteArray pem = makeCertificate({}).privateKeyPem;
    return pem;
}

} // namespace

class TestEncryptionHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitCipherParts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArrayList>("parts");
        QTest::newRow("bar") << QByteArray("YQ==|Yg==|Yw==") << QByteArrayList{"YQ==", "Yg==", "Yw=="};
        QTest::newRow("old separator") << QByteArray("YQ==fA==Yg==fA==Yw==") << QByteArrayList{"YQ==", "Yg==", "Yw=="};
        QTest::newRow("both: bar wins") << QByteArray("YQfA==|Yg") << QByteArrayList{"YQfA==", "Yg"};
        QTest::newRow("two bars at the end") << QByteArray("YQ==||") << QByteArrayList{"YQ==", "", ""};
        QTest::newRow("old separator at the end") << QByteArray("YQ==fA==") << QByteArrayList{"YQ==", ""};
        QTest::newRow("part ending like the old separator")
                << QByteArray("AAAAfA==fA==Yg==") << QByteArrayList{"AAAAfA==", "Yg=="};
        QTest::newRow("no separator") << QByteArray("YQ==") << QByteArrayList{"YQ=="};
    }
    void splitCipherParts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, parts);
        QCOMPARE(HKV::splitCipherParts(text), parts);
    }

    void randomBytesAndNames()
    {
        QCOMPARE(EncryptionHelper::generateRandom(40).size(), 40);
        QVERIFY(EncryptionHelper::generateRandom(16) != EncryptionHelper::generateRandom(16));
        const QByteArray name = EncryptionHelper::generateRandomFilename();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromLatin1(name)).hasMatch());
        QVERIFY(name != EncryptionHelper::generateRandomFilename());
    }

    // A generator or derivation that fails gives nothing, never a key or IV of zeros that
    // the callers would go on with.
    void failedGeneratorAndDerivationFail()
    {
        PARVELL_IN_OWN_PROCESS({{"OPENSSL_CONF", "/dev/null"}});
        // With only the null provider loaded, OpenSSL can neither draw random bytes nor run
        // PBKDF2.
        OSSL_PROVIDER *nullProvider = OSSL_PROVIDER_load(nullptr, "null");
        QVERIFY(nullProvider);
        QCOMPARE(EncryptionHelper::generateRandom(16), QByteArray());
        QCOMPARE(EncryptionHelper::generatePassword(mnemonic, "salt"), QByteArray());
        QCOMPARE(EncryptionHelper::deprecatedSha1GeneratePassword(mnemonic, "salt"), QByteArray());
        QCOMPARE(EncryptionHelper::deprecatedGeneratePassword(mnemonic, "salt"), QByteArray());
        QCOMPARE(EncryptionHelper::encryptPrivateKey(QByteArray(32, 'k'), privateKeyPem(), "salt"), QByteArray());
        QCOMPARE(EncryptionHelper::encryptStringSymmetric(QByteArray(16, 'k'), "data"), QByteArray());
        OSSL_PROVIDER_unload(nullProvider);
    }

    void derivations()
    {
        const QByteArray salt = "0123456789012345678901234567890123456789";
        const QByteArray current = EncryptionHelper::generatePassword(mnemonic, salt);
        const QByteArray sha1 = EncryptionHelper::deprecatedSha1GeneratePassword(mnemonic, salt);
        const QByteArray old = EncryptionHelper::deprecatedGeneratePassword(mnemonic, salt);
        QCOMPARE(current.size(), 32);
        QCOMPARE(sha1.size(), 32);
        QCOMPARE(old.size(), 32);
        QVERIFY(current != sha1 && sha1 != old && current != old);
        QCOMPARE(EncryptionHelper::generatePassword(mnemonic, salt), current);
        QCOMPARE(EncryptionHelper::deprecatedGeneratePassword(mnemonic, salt), old);
        QCOMPARE(EncryptionHelper::deprecatedGeneratePassword(mnemonic, {}).size(), 32);
        // A known answer, so that keys stay those that other devices derive.
        QCOMPARE(EncryptionHelper::generatePassword(QStringLiteral("passwd"), "salt").toHex().left(32),
                 QByteArray("1074be241b7be078a90369fae10cdc03"));
    }

    // Readers try the current derivation, then SHA1 at 600000, then SHA1 at 1024 rounds: an
    // envelope opens under exactly the derivation that wrote it.
    void derivationsInTheirFallbackOrder_data()
    {
        QTest::addColumn<int>("writtenWith");
        QTest::newRow("HMAC-SHA256, 600000") << 0;
        QTest::newRow("HMAC-SHA1, 600000") << 1;
        QTest::newRow("HMAC-SHA1, 1024") << 2;
    }
    void derivationsInTheirFallbackOrder()
    {
        QFETCH(int, writtenWith);
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QList<QByteArray> keys{EncryptionHelper::generatePassword(mnemonic, salt),
                                     EncryptionHelper::deprecatedSha1GeneratePassword(mnemonic, salt),
                                     EncryptionHelper::deprecatedGeneratePassword(mnemonic, salt)};
        const QByteArray pem = EncryptionHelper::privateKeyToPem(privateKeyPem());
        const QByteArray wrapped = EncryptionHelper::encryptPrivateKey(keys.at(writtenWith), pem, salt);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(wrapped), salt);
        int opened = -1;
        LogCapture log;
        for (int i = 0; i < keys.size() && opened < 0; ++i) {
            if (EncryptionHelper::decryptPrivateKey(keys.at(i), wrapped) == pem)
                opened = i;
        }
        QCOMPARE(opened, writtenWith);
        QCOMPARE(log.count(QStringLiteral("Tag did not match!")), writtenWith);
    }

    void envelopeRoundTrip()
    {
        const QByteArray key = EncryptionHelper::generateRandom(32);
        const QByteArray pem = EncryptionHelper::privateKeyToPem(privateKeyPem());
        const QByteArray wrapped = EncryptionHelper::encryptPrivateKey(key, pem, "the salt");
        const QByteArrayList parts = HKV::splitCipherParts(wrapped);
        QCOMPARE(parts.size(), 3);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 12);
        QCOMPARE(QByteArray::fromBase64(parts.at(2)), QByteArray("the salt"));
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, wrapped), pem);

        // Older writers separated the parts with "fA=="; a two-part envelope still opens.
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, parts.join("fA==")), pem);
        const QByteArray twoParts = parts.at(0) + '|' + parts.at(1);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, twoParts), pem);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(twoParts), QByteArray());
    }

    void tamperedEnvelopesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        const QByteArray key(32, 'k');
        const QByteArray iv(12, 'i');
        const QByteArray plain = QByteArray("a private key").toBase64();
        const QByteArray sealed = seal(EVP_aes_256_gcm(), key, iv, plain);
        QTest::newRow("ciphertext") << envelope(flip(sealed, 2), iv) << "Tag did not match!";
        QTest::newRow("tag") << envelope(flip(sealed, sealed.size() - 1), iv) << "Tag did not match!";
        QTest::newRow("iv") << envelope(sealed, flip(iv, 0)) << "Tag did not match!";
        QTest::newRow("one part") << sealed.toBase64() << "Not enough parts found";
        QTest::newRow("empty") << QByteArray() << "Not enough parts found";
        // Sealed correctly, but with a tag of 8 bytes, or with an IV of another size than 12:
        // GCM would accept both, the format has neither.
        QTest::newRow("short tag") << envelope(seal(EVP_aes_256_gcm(), key, iv, {}, 8), iv)
                                   << "The e2EeTag is too short";
        const QByteArray longIv(16, 'i');
        QTest::newRow("16-byte iv") << envelope(seal(EVP_aes_256_gcm(), key, longIv, plain), longIv)
                                    << "Error setting IV size";
        QTest::newRow("control: intact") << envelope(sealed, iv) << QString();
    }
    void tamperedEnvelopesAreRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        LogCapture log;
        const QByteArray opened = EncryptionHelper::decryptPrivateKey(QByteArray(32, 'k'), text);
        if (message.isEmpty()) {
            QCOMPARE(opened, QByteArray("a private key"));
        } else {
            QCOMPARE(opened, QByteArray());
            QVERIFY2(log.contains(message), qPrintable(message));
        }
    }

    void wrongKeySizesAreRefused()
    {
        const QByteArray pem = privateKeyPem();
        QCOMPARE(EncryptionHelper::encryptPrivateKey(QByteArray(16, 'k'), pem, "salt"), QByteArray());
        QCOMPARE(EncryptionHelper::encryptPrivateKey(QByteArray(), pem, "salt"), QByteArray());
        const QByteArray wrapped = EncryptionHelper::encryptPrivateKey(QByteArray(32, 'k'), pem, "salt");
        QCOMPARE(EncryptionHelper::decryptPrivateKey(QByteArray(), wrapped), QByteArray());
        QCOMPARE(EncryptionHelper::encryptStringSymmetric(QByteArray(32, 'k'), "data"), QByteArray());
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(QByteArray(), "YQ==|YQ=="), QByteArray());
    }

    void privateKeyToPem()
    {
        const QByteArray traditional = traditionalRsaPem(privateKeyPem());
        QVERIFY(traditional.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        const QByteArray pkcs8 = EncryptionHelper::privateKeyToPem(traditional);
        QVERIFY(pkcs8.startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(pkcs8, privateKeyPem());
        QCOMPARE(EncryptionHelper::privateKeyToPem("no key in here"), QByteArray());
    }

    void symmetricRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("1 byte") << QByteArray("\0", 1);
        QTest::newRow("1024 bytes") << testContent(1024);
        QTest::newRow("1025 bytes") << testContent(1025);
        QTest::newRow("64 KiB") << testContent(64 * 1024);
    }
    void symmetricRoundTrip()
    {
        QFETCH(QByteArray, data);
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QByteArray text = EncryptionHelper::encryptStringSymmetric(key, data);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, text), data);
        const QByteArrayList parts = HKV::splitCipherParts(text);
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(1).size(), 24);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, parts.join("fA==")), data);
        QVERIFY(EncryptionHelper::encryptStringSymmetric(key, data) != text);

        LogCapture log;
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(EncryptionHelper::generateRandom(16), text), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Tag did not match!")));
    }

    void tamperedSymmetricTextsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        const QByteArray key(16, 'k');
        const QByteArray iv(16, 'i');
        const QByteArray plain = QByteArray("metadata key").toBase64();
        const QByteArray sealed = seal(EVP_aes_128_gcm(), key, iv, plain);
        const auto text = [](const QByteArray &sealedBytes, const QByteArray &ivBytes) -> QByteArray {
            return sealedBytes.toBase64() + '|' + ivBytes.toBase64();
        };
        QTest::newRow("ciphertext") << text(flip(sealed, 0), iv) << "Tag did not match!";
        QTest::newRow("tag") << text(flip(sealed, sealed.size() - 3), iv) << "Tag did not match!";
        QTest::newRow("iv") << text(sealed, flip(iv, 15)) << "Tag did not match!";
        QTest::newRow("one part") << sealed.toBase64() << "Not enough parts found";
        // A plaintext sealed correctly with a 4-byte tag, which GCM would accept: a reader that
        // took it would give the plaintext back.
        QTest::newRow("short tag") << text(seal(EVP_aes_128_gcm(), key, iv, QByteArray("key").toBase64(), 4), iv)
                                   << "The e2EeTag is too short";
        const QByteArray shortIv(12, 'i');
        QTest::newRow("12-byte iv") << text(seal(EVP_aes_128_gcm(), key, shortIv, plain), shortIv)
                                    << "Error setting IV size";
        QTest::newRow("control: intact") << text(sealed, iv) << QString();
    }
    void tamperedSymmetricTextsAreRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        LogCapture log;
        const QByteArray opened = EncryptionHelper::decryptStringSymmetric(QByteArray(16, 'k'), text);
        if (message.isEmpty()) {
            QCOMPARE(opened, QByteArray("metadata key"));
        } else {
            QCOMPARE(opened, QByteArray());
            QVERIFY2(log.contains(message), qPrintable(message));
        }
    }

    // Compressed data inflates to no more than the cap of a metadata reply: a few kilobytes
    // would otherwise make gigabytes.
    void unGzippedSizeIsBounded_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("at the cap") << EncryptionHelper::maxUnGzippedSize;
        QTest::newRow("one byte past it") << EncryptionHelper::maxUnGzippedSize + 1;
    }
    void unGzippedSizeIsBounded()
    {
        QFETCH(qint64, size);
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QByteArray iv = EncryptionHelper::generateRandom(16);
        const QByteArray plain(size, ' ');
        QByteArray tag;
        const QByteArray sealed = EncryptionHelper::gzipThenEncryptData(key, plain, iv, tag);
        QVERIFY(!sealed.isEmpty() && sealed.size() < 1024 * 1024);
        const QByteArray opened = EncryptionHelper::decryptThenUnGzipData(key, sealed, iv);
        QCOMPARE(opened.size(), size <= EncryptionHelper::maxUnGzippedSize ? size : 0);
    }

    // Keys, passwords and plaintexts never reach a log line, not even with debug on.
    void secretsNeverReachTheLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.clientsideencryption*.debug=true"));
        LogCapture log;
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray key = EncryptionHelper::deprecatedGeneratePassword(mnemonic, salt);
        const QByteArray pem = privateKeyPem();
        const QByteArray wrapped = EncryptionHelper::encryptPrivateKey(key, pem, salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, wrapped), pem);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(flip(key, 0), wrapped), QByteArray());
        const QByteArray stringKey = key.left(16);
        const QByteArray secret = "the plaintext of a metadata key";
        const QByteArray text = EncryptionHelper::encryptStringSymmetric(stringKey, secret);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(stringKey, text), secret);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(flip(stringKey, 0), text), QByteArray());
        QLoggingCategory::setFilterRules(QString());

        QVERIFY(!log.entries().isEmpty());
        const QByteArray pemBody = pem.split('\n').at(1);
        const QList<QByteArray> secrets{key.toHex(),       key.toBase64(),          stringKey.toBase64(),
                                        pemBody,           pem.toBase64().left(40), secret,
                                        secret.toBase64(), mnemonic.toUtf8(),       wrapped.left(40)};
        for (const LogCapture::Entry &entry : log.entries()) {
            for (const QByteArray &value : secrets)
                QVERIFY2(!entry.message.contains(QString::fromLatin1(value)), qPrintable(entry.message));
        }
    }
};

QTEST_GUILESS_MAIN(TestEncryptionHelper)
#include "testencryptionhelper.moc"
