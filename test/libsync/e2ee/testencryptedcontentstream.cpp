#include "encryptedcontentstream.h"

#include "e2eetestutil.h"
#include "scratchdir.h"

#include <QFile>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {

const QByteArray key = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
const QByteArray iv = QByteArray::fromHex("00112233445566778899aabbccddeeff");
constexpr qint64 mebibyte = 1024 * 1024;

// Reads the stream from pos in pieces of at most step bytes up to end; "failed" on an error.
QByteArray readRange(EncryptionHelper::EncryptedContentStream &stream, qint64 pos, qint64 end, qint64 step)
{
    QByteArray result;
    std::vector<char> buffer(static_cast<size_t>(step));
    while (pos < end) {
        const qint64 got = stream.read(pos, buffer.data(), qMin(step, end - pos));
        if (got <= 0)
            return QByteArrayLiteral("failed");
        result.append(buffer.data(), got);
        pos += got;
    }
    return result;
}

} // namespace

class TestEncryptedContentStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Read front to back in pieces of each size, the stream is what one OpenSSL pass gives.
    void wholeStream_data()
    {
        QTest::addColumn<qsizetype>("plainSize");
        QTest::addColumn<qint64>("step");
        for (const qsizetype plain : {0, 1, 15, 16, 17, 1025, 100000, 8 * 1024 * 1024 + 5, 20 * 1024 * 1024 + 3}) {
            for (const qint64 step : {qint64(1), qint64(7), qint64(16384), mebibyte, 32 * mebibyte}) {
                if (plain / step < 200000)
                    QTest::addRow("%lld in %lld", qlonglong(plain), qlonglong(step)) << plain << step;
            }
        }
    }
    void wholeStream()
    {
        QFETCH(qsizetype, plainSize);
        QFETCH(qint64, step);
        ScratchDir dir;
        const QByteArray plain = testContent(plainSize);
        const QByteArray expected = referenceGcmEncryption(key, iv, plain);
        EncryptionHelper::EncryptedContentStream stream(dir.writeFile(QStringLiteral("plain"), plain), key, iv);
        QVERIFY(stream.open());
        QCOMPARE(stream.size(), plainSize + 16);
        QVERIFY(readRange(stream, 0, stream.size(), step) == expected);
        QCOMPARE(stream.tag(), expected.right(16));
        char byte = 0;
        QCOMPARE(stream.read(stream.size(), &byte, 1), 0);
    }

    // Chunks as an upload sends them, one sent again after a failure, an earlier one again, the
    // tag before the content: every range has the bytes of one pass, and the tag stays that of
    // the bytes sent.
    void rangesInAnyOrder_data()
    {
        QTest::addColumn<QList<qint64>>("order");
        QTest::addColumn<qint64>("lastChunk");
        const QList<std::pair<const char *, QList<qint64>>> orders = {
                {"in order", {0, 1, 2, 3, 4, 5, 6}},
                {"a chunk sent again", {0, 1, 2, 2, 3, 4, 5, 6}},
                {"back to the first", {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6}},
                {"the last first", {6, 5, 0, 4, 1, 3, 2}},
                {"forward over chunks", {0, 4, 6, 2, 6}},
        };
        // The last chunk: content and the tag, or the tag's last 8 bytes alone.
        for (const qint64 lastChunk : {1016, 8}) {
            for (const auto &[name, order] : orders)
                QTest::addRow("%s, last chunk of %lld", name, qlonglong(lastChunk)) << order << lastChunk;
        }
    }
    void rangesInAnyOrder()
    {
        QFETCH(QList<qint64>, order);
        QFETCH(qint64, lastChunk);
        ScratchDir dir;
        // Chunks that do not fall on cipher blocks nor on the kept states.
        const qint64 chunk = 3 * mebibyte + 5;
        const QByteArray plain = testContent(qsizetype(6 * chunk + lastChunk - 16));
        const QByteArray expected = referenceGcmEncryption(key, iv, plain);
        EncryptionHelper::EncryptedContentStream stream(dir.writeFile(QStringLiteral("plain"), plain), key, iv);
        QVERIFY(stream.open());
        QCOMPARE(stream.size(), 6 * chunk + lastChunk);
        for (const qint64 index : order) {
            const qint64 start = index * chunk;
            const qint64 end = qMin(start + chunk, stream.size());
            QVERIFY2(readRange(stream, start, end, 65536) == expected.mid(start, end - start),
                     qPrintable(QString::number(index)));
        }
        QCOMPARE(stream.tag(), expected.right(16));
    }

    // A file that becomes shorter fails the read as changed, and every read after it.
    void shortenedFileFailsTheRead()
    {
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("plain"), testContent(100000));
        EncryptionHelper::EncryptedContentStream shortened(path, key, iv);
        QVERIFY(shortened.open());
        QVERIFY(QFile::resize(path, 1000));
        char buffer[4096];
        QCOMPARE(shortened.read(0, buffer, sizeof buffer), qint64(-1));
        QVERIFY(!shortened.errorString().isEmpty());
        QVERIFY(shortened.changedWhileRead());
        QCOMPARE(shortened.read(0, buffer, 10), qint64(-1));
        QVERIFY(shortened.tag().isEmpty());
    }

    // With the tag the metadata names, a body whose content or file changed never ends: every
    // content byte may go out, the tag's bytes do not.
    void changedFilesNeverEndTheBody_data()
    {
        QTest::addColumn<bool>("changeContent");
        QTest::addColumn<bool>("changeTime");
        QTest::newRow("unchanged") << false << false;
        QTest::newRow("content") << true << false;
        QTest::newRow("modification time") << false << true;
    }
    void changedFilesNeverEndTheBody()
    {
        QFETCH(bool, changeContent);
        QFETCH(bool, changeTime);
        ScratchDir dir;
        const QByteArray plain = testContent(100000);
        const QString path = dir.writeFile(QStringLiteral("plain"), plain);
        const QByteArray expected = referenceGcmEncryption(key, iv, plain);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QVERIFY(file.setFileTime(before, QFileDevice::FileModificationTime));

        EncryptionHelper::EncryptedContentStream stream(path, key, iv);
        stream.setExpectedTag(expected.right(16));
        QVERIFY(stream.open());
        if (changeContent) {
            QVERIFY(file.seek(99999));
            QVERIFY(file.putChar(char(plain.at(99999) ^ 1)));
            QVERIFY(file.flush());
            // Only the content tells this change.
            QVERIFY(file.setFileTime(before, QFileDevice::FileModificationTime));
        }
        if (changeTime)
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime));
        const bool changed = changeContent || changeTime;

        QByteArray content(100000, Qt::Uninitialized);
        QCOMPARE(stream.read(0, content.data(), content.size()), qint64(content.size()));
        char tag[16];
        QCOMPARE(stream.read(100000, tag, sizeof tag), changed ? qint64(-1) : qint64(16));
        QCOMPARE(stream.changedWhileRead(), changed);
        if (!changed)
            QVERIFY(content + QByteArray(tag, 16) == expected);
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::newRow("missing file") << false << key << iv;
        QTest::newRow("key of 8 bytes") << true << key.left(8) << iv;
        QTest::newRow("empty iv") << true << key << QByteArray();
    }
    void refusals()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        ScratchDir dir;
        const QString path
                = exists ? dir.writeFile(QStringLiteral("plain"), "content") : dir.filePath(QStringLiteral("none"));
        EncryptionHelper::EncryptedContentStream stream(path, key, iv);
        QVERIFY(!stream.open());
        QCOMPARE(stream.size(), qint64(-1));
        char byte = 0;
        QCOMPARE(stream.read(0, &byte, 1), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TestEncryptedContentStream)
#include "testencryptedcontentstream.moc"
