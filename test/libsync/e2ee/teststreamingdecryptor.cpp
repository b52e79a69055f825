/*
 * Feeds AES-GCM streams to the streaming decryptor in pieces and checks the plaintext, the
 * finished state and the logged refusals. A stream is the ciphertext followed by a 16-byte tag,
 * and the decryptor is told the total length, tag included, when it is constructed. Chunks must
 * then arrive in order, with the whole tag inside the last one. Decrypted bytes are handed out as
 * chunks come in, before the tag has been checked, so isFinished() is what tells a caller that the
 * stream was authentic.
 */
#include "encryptionhelper.h"
#include "streamingdecryptor.h"

#include "e2eetestutil.h"
#include "logcapture.h"

#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {
// The 32 hex digits give 16 bytes, for the key and for the IV alike. The tests share both, so a
// given plaintext has the same ciphertext in each of them.
const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray iv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");

// Made apart from the client's own encryption, so that both cannot drift off together.
QByteArray encrypt(const QByteArray &plain)
{
    return referenceGcmEncryption(key, iv, plain);
}
} // namespace

class TestStreamingDecryptor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The whole stream in chunks of each size, the last one carrying the tag.
    void chunkSizes_data()
    {
        QTest::addColumn<qsizetype>("plainSize");
        QTest::addColumn<qsizetype>("chunkSize");
        for (const qsizetype plain : {1, 1024, 1025, 100000, 3 * 1024 * 1024 + 7}) {
            for (const qsizetype chunk : {1, 16, 17, 1000, 1024, 1040, 4096, 65536, 4 * 1024 * 1024}) {
                // Leaves out pairs that would need 20000 or more chunks. 100000 bytes in chunks of
                // 1 are skipped, while in chunks of 16 they make 6250 and stay.
                if (plain / chunk < 20000)
                    QTest::addRow("%lld in %lld", qlonglong(plain), qlonglong(chunk)) << plain << chunk;
            }
        }
    }
    void chunkSizes()
    {
        QFETCH(qsizetype, plainSize);
        QFETCH(qsizetype, chunkSize);
        const QByteArray plain = testContent(plainSize);
        const QByteArray cipher = encrypt(plain);
        // The last 16 bytes are the tag, so the content ends here.
        const qsizetype contentEnd = cipher.size() - 16;
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, quint64(cipher.size()));
        QVERIFY(decryptor.isInitialized());
        QByteArray out;
        // The loop compares with a strict "greater than", so the last call has at least one
        // content byte along with the tag. With 1025 bytes in chunks of 1024, one full chunk is
        // followed by 1 + 16 = 17 bytes. With 1024 bytes the loop does not run and a single call
        // takes all 1040.
        qsizetype at = 0;
        // Chunks of the content, then the rest with the whole tag.
        while (contentEnd - at > chunkSize) {
            out += decryptor.chunkDecryption(cipher.constData() + at, quint64(chunkSize));
            at += chunkSize;
            // All content but the last piece may be out by now, yet without the tag the stream
            // must not count as finished.
            QVERIFY(!decryptor.isFinished());
        }
        out += decryptor.chunkDecryption(cipher.constData() + at, quint64(cipher.size() - at));
        QVERIFY(decryptor.isFinished());
        QVERIFY(out == plain);
    }

    void splitsOfOneStream()
    {
        const QByteArray plain = testContent(1024);
        const QByteArray cipher = encrypt(plain);
        QCOMPARE(cipher.size(), 1040);
        {
            EncryptionHelper::StreamingDecryptor decryptor(key, iv, 1040);
            const QByteArray first = decryptor.chunkDecryption(cipher.constData(), 1000);
            // These 40 bytes are 24 of content and 16 of tag, so only 24 come back.
            const QByteArray second = decryptor.chunkDecryption(cipher.constData() + 1000, 40);
            QCOMPARE(first.size(), 1000);
            QCOMPARE(second.size(), 24);
            QVERIFY(first + second == plain);
            QVERIFY(decryptor.isFinished());
            LogCapture log;
            // All 1040 announced bytes are used up, so even one more is out of range.
            QCOMPARE(decryptor.chunkDecryption(cipher.constData(), 1), QByteArray());
            QVERIFY(log.contains(QStringLiteral("Decryption failed. Chunk is out of range!")));
        }
        {
            EncryptionHelper::StreamingDecryptor decryptor(key, iv, 1040);
            QVERIFY(decryptor.chunkDecryption(cipher.constData(), 1024) == plain);
            // The tag on its own gives no plaintext, so this success returns an empty array just
            // as a failure does. Only isFinished() tells them apart.
            QCOMPARE(decryptor.chunkDecryption(cipher.constData() + 1024, 16), QByteArray());
            QVERIFY(decryptor.isFinished());
        }
        {
            EncryptionHelper::StreamingDecryptor decryptor(key, iv, 1040);
            // 1030 bytes are the 1024 of content and the first 6 of the tag. The 10 that remain
            // are fewer than a tag, and 10 - 16 gives the -6 in the log. A tag split over two
            // chunks is therefore refused.
            decryptor.chunkDecryption(cipher.constData(), 1030);
            LogCapture log;
            QCOMPARE(decryptor.chunkDecryption(cipher.constData() + 1030, 10), QByteArray());
            QVERIFY(log.contains(QStringLiteral("Decryption failed. Invalid input size: ")));
            QVERIFY(log.contains(QStringLiteral("-6")));
            QVERIFY(!decryptor.isFinished());
        }
    }

    void tamperedStreamsNeverFinish_data()
    {
        QTest::addColumn<qsizetype>("flipAt");
        QTest::newRow("content") << qsizetype(10);
        // The ciphertext is 2047 + 16 = 2063 bytes long, so this index, 2062, is the last byte of
        // the tag.
        QTest::newRow("tag") << qsizetype(2047 + 15);
    }
    void tamperedStreamsNeverFinish()
    {
        QFETCH(qsizetype, flipAt);
        QByteArray cipher = encrypt(testContent(2047));
        // Flipping one bit is enough to make the tag check fail.
        cipher[flipAt] = char(cipher[flipAt] ^ 1);
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, quint64(cipher.size()));
        // The result is not checked: when byte 10 is flipped, the altered content is already in
        // this first chunk, and the tag that exposes it comes only with the next one.
        decryptor.chunkDecryption(cipher.constData(), 1000);
        LogCapture log;
        // When the tag does not match, the content of the last chunk is withheld as well.
        QCOMPARE(decryptor.chunkDecryption(cipher.constData() + 1000, quint64(cipher.size() - 1000)), QByteArray());
        QVERIFY(!decryptor.isFinished());
        QVERIFY(log.contains(QStringLiteral("Could finalize decryption")));
    }

    void outOfRangeChangesNothing()
    {
        const QByteArray cipher = encrypt("short");
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, quint64(cipher.size()));
        // "short" makes 5 + 16 = 21 bytes, so 22 is one too many. The refusal must not move the
        // position, or the full 21 bytes in the next call would no longer fit.
        QCOMPARE(decryptor.chunkDecryption(cipher.constData(), quint64(cipher.size() + 1)), QByteArray());
        QCOMPARE(decryptor.chunkDecryption(cipher.constData(), quint64(cipher.size())), QByteArray("short"));
        QVERIFY(decryptor.isFinished());
    }

    void refusedSetUps_data()
    {
        QTest::addColumn<QByteArray>("useKey");
        QTest::addColumn<QByteArray>("useIv");
        QTest::addColumn<quint64>("total");
        // True where the constructor refuses without logging, as for an empty key, an empty IV or
        // a zero total. The 8-byte key gets past those cases and its failure is logged.
        QTest::addColumn<bool>("silent");
        QTest::newRow("empty key") << QByteArray() << iv << quint64(32) << true;
        QTest::newRow("empty iv") << key << QByteArray() << quint64(32) << true;
        QTest::newRow("no size") << key << iv << quint64(0) << true;
        QTest::newRow("key of 8 bytes") << key.left(8) << iv << quint64(32) << false;
    }
    void refusedSetUps()
    {
        QFETCH(QByteArray, useKey);
        QFETCH(QByteArray, useIv);
        QFETCH(quint64, total);
        QFETCH(bool, silent);
        // Must exist before the decryptor, because the constructor itself may log.
        LogCapture log;
        EncryptionHelper::StreamingDecryptor decryptor(useKey, useIv, total);
        QVERIFY(!decryptor.isInitialized());
        // Checked before the chunk call below, which logs a message of its own in each row.
        QCOMPARE(log.entries().isEmpty(), silent);
        const QByteArray chunk(32, 'x');
        QCOMPARE(decryptor.chunkDecryption(chunk.constData(), 32), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Decryptor is not initialized!")));
    }

    void badChunks()
    {
        // With a total of 64, neither call is out of range, so the refusals come from the null
        // pointer and the zero size alone.
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, 64);
        LogCapture log;
        QCOMPARE(decryptor.chunkDecryption(nullptr, 10), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Incorrect input!")));
        QCOMPARE(decryptor.chunkDecryption("x", 0), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Incorrect chunkSize!")));
    }
};

QTEST_GUILESS_MAIN(TestStreamingDecryptor)
#include "teststreamingdecryptor.moc"
