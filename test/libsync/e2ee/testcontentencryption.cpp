/*
 * Runs the file, buffer and gzip functions of EncryptionHelper against one another and against the
 * output of referenceGcmEncryption. The slots share one fixed key and IV, so what one function
 * writes can be compared byte for byte with another's result or handed to another's decryption.
 * Slots with a _data partner run once per row, and those that touch the disk make a ScratchDir of
 * their own. The failure slots check more than the return value: what stays in the folder, in the
 * caller's buffer or in the log counts as well.
 */
#include "encryptionhelper.h"

#include "e2eetestutil.h"
#include "filesizelimit.h"
#include "logcapture.h"
#include "scratchdir.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {

// Sixteen bytes, the size of an AES-128 key; unopenableFilesFail shows that eight bytes are
// refused. Tests that need a wrong key derive it with flip(), which leaves this one as it is.
const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");

// A file that cannot be opened gives a marker text, not an empty array. Otherwise a missing output
// would compare equal to the plaintext in the row of size 0.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

// Works on its own copy, so the shared key and IV can be passed in. The XOR changes one bit of one
// byte: the result differs from the input and keeps its length. The index must lie inside the
// array.
QByteArray flip(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x80);
    return bytes;
}

// The sizes lie around the 16-byte cipher block (15, 16, 17) and around 1024. The largest, 3145735
// bytes, ends in a block of 7 bytes, so a long file with an incomplete last block is covered too.
void sizes()
{
    QTest::addColumn<qsizetype>("size");
    for (const qsizetype size : {0, 1, 15, 16, 17, 1023, 1024, 1025, 2048, 100000, 3 * 1024 * 1024 + 7})
        QTest::addRow("%lld bytes", qlonglong(size)) << size;
}

} // namespace

class TestContentEncryption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileRoundTrip_data() { sizes(); }
    void fileRoundTrip()
    {
        QFETCH(qsizetype, size);
        ScratchDir dir;
        const QByteArray plain = testContent(size);
        // Both files are handed over closed: the helper opens them itself and has to close them
        // again, which the check after the call asks for.
        QFile input(dir.writeFile(QStringLiteral("plain"), plain));
        QFile encrypted(dir.filePath(QStringLiteral("encrypted")));
        QByteArray tag;
        QVERIFY(EncryptionHelper::fileEncryption(key, iv, &input, &encrypted, tag));
        QVERIFY(!input.isOpen() && !encrypted.isOpen());
        const QByteArray cipher = readFile(encrypted.fileName());
        // The tag follows the ciphertext in the same file and GCM adds no padding: 17 bytes of
        // plaintext give 33, and an empty file gives the 16 bytes of the tag alone.
        QCOMPARE(cipher.size(), size + 16);
        QCOMPARE(cipher.right(16), tag);
        // However the client steps through the file, its bytes are those of one plain GCM pass.
        QVERIFY(cipher == referenceGcmEncryption(key, iv, plain));

        QFile decrypted(dir.filePath(QStringLiteral("decrypted")));
        QVERIFY(EncryptionHelper::fileDecryption(key, iv, &encrypted, &decrypted));
        QVERIFY(!encrypted.isOpen());
        QVERIFY(readFile(decrypted.fileName()) == plain);

        // The buffer functions write the same bytes as the file functions.
        if (size > 0) {
            // Size 0 stays out of this branch because the buffer functions refuse empty input,
            // although the file functions accept it; see emptyBuffersAreRefused.
            QByteArray output;
            QByteArray bufferTag;
            QVERIFY(EncryptionHelper::dataEncryption(key, iv, plain, output, bufferTag));
            QVERIFY(output == cipher);
            QCOMPARE(bufferTag, tag);
            QByteArray back;
            QVERIFY(EncryptionHelper::dataDecryption(key, iv, output, back));
            QVERIFY(back == plain);
        }
    }

    // A tampered file, a wrong IV or key, or a file too short for its tag leaves no plaintext
    // behind: no output file, no temporary file, both files closed.
    void tamperedFilesLeaveNoPlaintext_data()
    {
        QTest::addColumn<QByteArray>("cipher");
        QTest::addColumn<QByteArray>("useKey");
        QTest::addColumn<QByteArray>("useIv");
        QByteArray output;
        QByteArray tag;
        // 5000 bytes of content and the tag make 5016. The flipped last byte (index 5015) is thus
        // part of the tag and the flipped first byte part of the content, so both halves are
        // tampered with once.
        EncryptionHelper::dataEncryption(key, iv, testContent(5000), output, tag);
        QTest::newRow("last byte") << flip(output, output.size() - 1) << key << iv;
        QTest::newRow("first byte") << flip(output, 0) << key << iv;
        // With 5015 bytes left, the last 16 are one byte of content and 15 of the tag, so what is
        // read as the tag is shifted by one.
        QTest::newRow("truncated") << output.left(output.size() - 1) << key << iv;
        QTest::newRow("shorter than a tag") << output.left(15) << key << iv;
        QTest::newRow("other iv") << output << key << flip(iv, 3);
        QTest::newRow("other key") << output << flip(key, 3) << iv;
    }
    void tamperedFilesLeaveNoPlaintext()
    {
        QFETCH(QByteArray, cipher);
        QFETCH(QByteArray, useKey);
        QFETCH(QByteArray, useIv);
        ScratchDir dir;
        QFile input(dir.writeFile(QStringLiteral("encrypted"), cipher));
        QFile output(dir.filePath(QStringLiteral("decrypted")));
        QVERIFY(!EncryptionHelper::fileDecryption(useKey, useIv, &input, &output));
        QVERIFY(!input.isOpen() && !output.isOpen());
        // Hidden entries are listed too, so a temporary file with a leading dot would also show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("encrypted")});

        // A file already under the output's name keeps its content.
        dir.writeFile(QStringLiteral("decrypted"), "the earlier version");
        QVERIFY(!EncryptionHelper::fileDecryption(useKey, useIv, &input, &output));
        QCOMPARE(readFile(output.fileName()), QByteArray("the earlier version"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

        // The buffer function gives its output only on success; a caller's array keeps its former
        // content when the tag does not match.
        QByteArray plain = "untouched";
        QVERIFY(!EncryptionHelper::dataDecryption(useKey, useIv, cipher, plain));
        QCOMPARE(plain, QByteArray("untouched"));
    }

    void decryptionReplacesAnEarlierFile()
    {
        ScratchDir dir;
        QByteArray cipher;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, "new content", cipher, tag));
        QFile input(dir.writeFile(QStringLiteral("encrypted"), cipher));
        // The old content is the longer one, so that a file overwritten in place without being cut
        // would show its old tail.
        QFile output(dir.writeFile(QStringLiteral("decrypted"), "old content, longer than the new"));
        QVERIFY(output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // The permissions are read back, not taken from the flags just set, since Qt may report
        // more flags for a file than were given, such as those of the current user.
        const QFileDevice::Permissions before = output.permissions();
        QVERIFY(EncryptionHelper::fileDecryption(key, iv, &input, &output));
        QCOMPARE(readFile(output.fileName()), QByteArray("new content"));
        QCOMPARE(output.permissions(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // A disk that fills up while the plaintext is written: the decryption fails with the
    // system's reason, though the write that filled it took part of a piece without one.
    void fullDiskGivesTheSystemsReason()
    {
        ScratchDir dir;
        QByteArray cipher;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, testContent(5000), cipher, tag));
        QFile input(dir.writeFile(QStringLiteral("encrypted"), cipher));
        QFile output(dir.filePath(QStringLiteral("decrypted")));
        QString writeError;
        {
            // The 5016-byte input is on disk before the limit exists. 4000 then lies below the
            // 5000 bytes of plaintext, so the write fails partway and not at its start.
            ParvellTest::FileSizeLimit limit(4000);
            QVERIFY(limit.isActive());
            QVERIFY(!EncryptionHelper::fileDecryption(key, iv, &input, &output, &writeError));
        }
        QCOMPARE(writeError, ParvellTest::FileSizeLimit::failureText());
        QVERIFY(!output.exists());
    }

    void unopenableFilesFail()
    {
        ScratchDir dir;
        QFile missing(dir.filePath(QStringLiteral("missing")));
        QFile output(dir.filePath(QStringLiteral("output")));
        QByteArray tag;
        QVERIFY(!EncryptionHelper::fileEncryption(key, iv, &missing, &output, tag));
        QVERIFY(!EncryptionHelper::fileDecryption(key, iv, &missing, &output));
        QFile input(dir.writeFile(QStringLiteral("input"), "content"));
        QFile intoMissingFolder(dir.filePath(QStringLiteral("no/such/folder/output")));
        QVERIFY(!EncryptionHelper::fileEncryption(key, iv, &input, &intoMissingFolder, tag));
        // Here the input could be opened and only the output could not; the input must be closed
        // all the same.
        QVERIFY(!input.isOpen());
        // Keys of another size than AES-128's are refused, not read past.
        QVERIFY(!EncryptionHelper::fileEncryption(QByteArray(8, 'k'), iv, &input, &output, tag));
    }

    void emptyBuffersAreRefused()
    {
        LogCapture log;
        QByteArray output;
        QByteArray tag;
        QVERIFY(!EncryptionHelper::dataEncryption(key, iv, {}, output, tag));
        QVERIFY(!EncryptionHelper::dataDecryption(key, iv, {}, output));
        QCOMPARE(log.count(QStringLiteral("Could not use empty input data")), 2);
    }

    void gzipRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Unlike dataEncryption, the gzip path accepts empty data: a gzip stream of nothing still
        // has its header and trailer, so what gets encrypted is not empty.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("1 byte") << QByteArray("x");
        QTest::newRow("metadata") << QByteArray(R"({"files":{},"folders":{}})").repeated(500);
        QTest::newRow("random 1025") << testContent(1025);
        QTest::newRow("random 1 MiB") << testContent(1024 * 1024);
    }
    void gzipRoundTrip()
    {
        QFETCH(QByteArray, data);
        // Filled beforehand to show that the tag is replaced: appended to these five bytes it
        // would have 21, not 16.
        QByteArray tag = "stale";
        const QByteArray payload = EncryptionHelper::gzipThenEncryptData(key, data, iv, tag);
        QVERIFY(!payload.isEmpty());
        QCOMPARE(tag.size(), 16);
        QCOMPARE(payload.right(16), tag);
        QByteArray gzip;
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, payload, gzip));
        QVERIFY(gzip.startsWith("\x1f\x8b"));
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(key, payload, iv) == data);
        // Failure is reported as an empty array, which compares equal to the result for valid
        // empty data. The return value alone does not tell the two apart.
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key, flip(payload, 5), iv), QByteArray());
    }

    // Authentic ciphertext of a damaged gzip stream gives nothing, not a cut plaintext.
    void damagedGzipGivesNothing()
    {
        QByteArray tag;
        const QByteArray payload = EncryptionHelper::gzipThenEncryptData(key, testContent(4096), iv, tag);
        QByteArray gzip;
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, payload, gzip));
        QByteArray cut;
        // The last 8 bytes of a gzip stream are its checksum and length, so the compressed data
        // itself is complete. Encrypting the cut stream anew gives it a valid tag, and the refusal
        // can then come only from the gzip step.
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, gzip.left(gzip.size() - 8), cut, tag));
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key, cut, iv), QByteArray());
    }

    void secretsNeverReachTheLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.clientsideencryption*.debug=true"));
        LogCapture log;
        ScratchDir dir;
        const QByteArray plain = "a secret line of a file";
        QFile input(dir.writeFile(QStringLiteral("plain"), plain));
        QFile encrypted(dir.filePath(QStringLiteral("encrypted")));
        QByteArray tag;
        QVERIFY(EncryptionHelper::fileEncryption(key, iv, &input, &encrypted, tag));
        QFile decrypted(dir.filePath(QStringLiteral("decrypted")));
        QVERIFY(EncryptionHelper::fileDecryption(key, iv, &encrypted, &decrypted));
        // Decryptions that fail are part of the run because the error paths write log lines of
        // their own.
        QVERIFY(!EncryptionHelper::fileDecryption(flip(key, 0), iv, &encrypted, &decrypted));
        QByteArray output;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, plain, output, tag));
        QVERIFY(!EncryptionHelper::dataDecryption(key, flip(iv, 0), output, output));
        QVERIFY(!EncryptionHelper::gzipThenEncryptData(key, plain, iv, tag).isEmpty());
        QLoggingCategory::setFilterRules(QString());

        // Without any captured entry the loop below would pass without having checked a thing.
        QVERIFY(!log.entries().isEmpty());
        for (const LogCapture::Entry &entry : log.entries()) {
            for (const QByteArray &secret : {key.toHex(), key.toBase64(), plain, plain.toBase64(), tag.toBase64()})
                QVERIFY2(!entry.message.contains(QString::fromLatin1(secret)), qPrintable(entry.message));
        }
    }
};

QTEST_GUILESS_MAIN(TestContentEncryption)
#include "testcontentencryption.moc"
