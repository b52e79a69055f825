/*
 * Checks the gzip side of KCompressionDevice in both directions against the gzip command, so a
 * mistake shared by its reader and writer cannot cancel itself out. compress() and decompress()
 * run the device over a buffer in memory, runGzip() pipes bytes through the command, and content()
 * makes the bytes for both. Further tests feed in joined and damaged streams and check open modes
 * and who closes or deletes the underlying device.
 */
#include "kcompressiondevice.h"

#include "scratchdir.h"

#include <QBuffer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace ParvellTest;

namespace {

// Half random, half repeated text, so that the stream has both stored-like and well
// compressible stretches.
QByteArray content(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The size is also the seed, so a failing row fails again with the same bytes.
    QRandomGenerator generator(size);
    // Blocks of 4096 bytes alternate, text first: byte 5000 lies in block 5000 / 4096 = 1, which
    // is odd, so it is random. The literal has 12 characters, so i % 12 stays clear of its closing
    // null.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = (i / 4096) % 2 ? char(generator.bounded(256)) : "gzip stream "[i % 12];
    return bytes;
}

QByteArray runGzip(const QStringList &arguments, const QByteArray &input)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), arguments);
    if (!gzip.waitForStarted(30000))
        return "gzip did not start";
    gzip.write(input);
    // gzip ends only when its input does; with the channel left open the loop below would never
    // finish.
    gzip.closeWriteChannel();
    QByteArray output;
    // Output is drained while input is still going out, and bytesAvailable() keeps the loop going
    // for what arrived just before gzip ended.
    while (gzip.state() != QProcess::NotRunning || gzip.bytesAvailable()) {
        gzip.waitForReadyRead(1000);
        output += gzip.readAllStandardOutput();
    }
    return gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0 ? output : "gzip failed";
}

QByteArray compress(const QByteArray &data)
{
    QBuffer target;
    KCompressionDevice device(&target, false, KCompressionDevice::GZip);
    if (!device.open(QIODevice::WriteOnly) || device.write(data) != data.size())
        return {};
    // A gzip stream ends with its checksum and length, so the buffer is complete only after
    // close().
    device.close();
    return target.data();
}

bool decompress(const QByteArray &stream, QByteArray *out)
{
    QBuffer source;
    source.setData(stream);
    KCompressionDevice device(&source, false, KCompressionDevice::GZip);
    if (!device.open(QIODevice::ReadOnly))
        return false;
    *out = device.readAll();
    // readAll() cannot report failure, so a read error shows only in the message, which has to
    // contain "gzip"; out may then hold part of the data.
    return !device.errorString().contains(QLatin1String("gzip"));
}

} // namespace

class TestKCompressionDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gzip")).isEmpty())
            QFAIL("the gzip command is missing (tools/install-deps.sh installs it)");
    }

    void sizes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty") << qsizetype(0);
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("several MiB") << qsizetype(5 * 1024 * 1024 + 3);
    }

    void gzipReadsWhatTheDeviceWrites_data() { sizes_data(); }
    void gzipReadsWhatTheDeviceWrites()
    {
        QFETCH(qsizetype, size);
        const QByteArray data = content(size);
        const QByteArray stream = compress(data);
        // Gzip's two magic bytes and method 8, deflate. Even empty content has this header, so the
        // empty result of a failed compress() is caught here.
        QVERIFY(stream.startsWith("\x1f\x8b\x08"));
        const QByteArray decompressed = runGzip({QStringLiteral("-dc")}, stream);
        QCOMPARE(decompressed.size(), data.size());
        QVERIFY(decompressed == data);
    }

    void deviceReadsWhatGzipWrites_data() { sizes_data(); }
    void deviceReadsWhatGzipWrites()
    {
        QFETCH(qsizetype, size);
        const QByteArray data = content(size);
        const QByteArray stream = runGzip({QStringLiteral("-c"), QStringLiteral("-n")}, data);
        QVERIFY(stream.startsWith("\x1f\x8b\x08"));
        QByteArray decompressed;
        QVERIFY(decompress(stream, &decompressed));
        QCOMPARE(decompressed.size(), data.size());
        QVERIFY(decompressed == data);
    }

    // A file the gzip command wrote, read through the device opening the file itself.
    void deviceOpensAndClosesTheFile()
    {
        ScratchDir dir;
        const QByteArray data = content(70000);
        const QString path = dir.writeFile(QStringLiteral("data.gz"), runGzip({QStringLiteral("-c")}, data));
        QFile file(path);
        KCompressionDevice device(&file, false, KCompressionDevice::GZip);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QVERIFY(file.isOpen());
        QVERIFY(device.readAll() == data);
        QVERIFY(device.atEnd());
        device.close();
        QVERIFY(!file.isOpen());
    }

    void concatenatedMembersReadAsOne()
    {
        // Gzip allows several members in a row; a reader that stopped at the first trailer would
        // return just "first ".
        const QByteArray stream = compress("first ") + compress("second");
        QByteArray decompressed;
        QVERIFY(decompress(stream, &decompressed));
        QCOMPARE(decompressed, QByteArray("first second"));
    }

    // A damaged or cut stream is an error, never a short result that looks complete.
    void damagedStreamsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("stream");
        const QByteArray good = compress(content(100000));
        QByteArray flipped = good;
        flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
        QByteArray badCrc = good;
        // The last eight bytes are four of checksum and four of length, so size - 6 is the third
        // checksum byte: the data still unpacks correctly and only the checksum tells.
        badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 1);
        QTest::newRow("cut short") << good.left(good.size() - 10);
        QTest::newRow("flipped byte") << flipped;
        QTest::newRow("wrong crc") << badCrc;
        QTest::newRow("not gzip") << QByteArray("plain text, no gzip header");
        QTest::newRow("no bytes") << QByteArray();
    }
    void damagedStreamsAreRefused()
    {
        QFETCH(QByteArray, stream);
        QByteArray decompressed;
        QVERIFY(!decompress(stream, &decompressed));
    }

    void openModes()
    {
        QBuffer buffer;
        KCompressionDevice device(&buffer, false, KCompressionDevice::GZip);
        QVERIFY(!device.open(QIODevice::ReadWrite));
        // The refused mode must leave the device usable for a second open.
        QVERIFY(device.open(QIODevice::WriteOnly));
        QCOMPARE(device.read(1), QByteArray());
    }

    void autoDeleteDeletesTheDevice()
    {
        QPointer<QBuffer> buffer = new QBuffer;
        {
            // Never opened, so the destructor alone has to delete the buffer.
            KCompressionDevice device(buffer, true, KCompressionDevice::GZip);
        }
        QVERIFY(buffer.isNull());
    }
};

QTEST_GUILESS_MAIN(TestKCompressionDevice)
#include "testkcompressiondevice.moc"
