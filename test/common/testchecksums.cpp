/*
 * Tests the checksum code from the plain digests up to the validation of a server's header.
 * Digests are compared with published values, or with a one-call library result where the content
 * is random and its size is what matters. The asynchronous classes are watched through signal
 * spies attached before the start, and the event loop has to run for most of their answers to
 * arrive. Cases that depend on environment variables run in a process of their own, because the
 * values are read once and then kept.
 */
#include "checksumcalculator.h"
#include "checksums.h"
#include "computechecksum.h"
#include "logcapture.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "streamingchecksum.h"
#include "validatechecksumheader.h"
#include "vazerchecksumhook.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <zlib.h>

using namespace HKV;
using namespace ParvellTest;

namespace {

// The seed fixes the content, so a failing size fails again with the same bytes. Each byte is the
// low 8 bits of one generated number.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : data)
        byte = char(generator.generate());
    return data;
}

// The checksum of the whole content in one call of the library, to compare the chunked reading with.
QByteArray referenceChecksum(const QByteArray &type, const QByteArray &data)
{
    if (type == checkSumAdlerC) {
        // The inner call gives Adler-32's start value, which is 1 and not 0; empty data therefore
        // yields "1". Written in base 16 without padding, as the code under test is expected to
        // do.
        const uLong value
                = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
        return QByteArray::number(quint32(value), 16);
    }
    // RealSha3_256 is the standardised SHA-3 even where Qt is built to let Sha3_256 mean Keccak.
    const QMap<QByteArray, QCryptographicHash::Algorithm> algorithms = {
            {checkSumMD5C, QCryptographicHash::Md5},
            {checkSumSHA1C, QCryptographicHash::Sha1},
            {checkSumSHA2C, QCryptographicHash::Sha256},
            {checkSumSHA3C, QCryptographicHash::RealSha3_256},
    };
    // The type must be one of the five names: for another, value() gives a default-constructed
    // enumerator and so the digest of some other algorithm, not an error.
    return QCryptographicHash::hash(data, algorithms.value(type)).toHex();
}

const QByteArray helloSha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"; // of "hello"

} // namespace

class TestChecksums : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void publishedDigests_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");

        // The names are wrapped in QByteArray because Qt Test stores a bare C string as a QString,
        // which does not fit a QByteArray column.
        QTest::newRow("MD5 empty") << QByteArray(checkSumMD5C) << QByteArray()
                                   << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("MD5 abc") << QByteArray(checkSumMD5C) << QByteArray("abc")
                                 << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("SHA1 empty") << QByteArray(checkSumSHA1C) << QByteArray()
                                    << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("SHA1 abc") << QByteArray(checkSumSHA1C) << QByteArray("abc")
                                  << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("SHA256 empty") << QByteArray(checkSumSHA2C) << QByteArray()
                                      << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("SHA256 abc") << QByteArray(checkSumSHA2C) << QByteArray("abc")
                                    << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("SHA3-256 empty") << QByteArray(checkSumSHA3C) << QByteArray()
                                        << QByteArray(
                                                   "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
        QTest::newRow("SHA3-256 abc") << QByteArray(checkSumSHA3C) << QByteArray("abc")
                                      << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        QTest::newRow("Adler32 empty") << QByteArray(checkSumAdlerC) << QByteArray() << QByteArray("1");
        // 0x024d0127: the leading zero is not written.
        QTest::newRow("Adler32 abc") << QByteArray(checkSumAdlerC) << QByteArray("abc") << QByteArray("24d0127");
        // Eight hex digits, the full width, next to the shortened values above.
        QTest::newRow("Adler32 Wikipedia")
                << QByteArray(checkSumAdlerC) << QByteArray("Wikipedia") << QByteArray("11e60398");
    }

    void publishedDigests()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("f"), content);
        // Three ways to the same digest: the static call, the calculator itself and the hook,
        // which puts the type in front of it.
        QCOMPARE(ComputeChecksum::computeNow(path, type), expected);
        QCOMPARE(ChecksumCalculator(path, type).calculate(), expected);
        // Only the type in front of the colon counts for the hook; "old" is replaced by the new
        // digest.
        QCOMPARE(VAzerChecksumHook::hook(path.toUtf8(), type + ":old", nullptr), type + ':' + expected);
        // A header from a server may spell the type in any case; the answer uses the canonical name.
        QCOMPARE(VAzerChecksumHook::hook(path.toUtf8(), type.toLower() + ":old", nullptr), type + ':' + expected);
    }

    // Where OpenSSL refuses the digests (a FIPS-only policy without the FIPS provider), Qt's
    // implementations must give the same results.
    void digestsWhereOpenSslRefuses()
    {
        ScratchDir config;
        // The configuration makes each algorithm lookup demand the property fips=yes but loads no
        // provider that has it, so OpenSSL finds no implementation to offer.
        const QString conf = config.writeFile(QStringLiteral("openssl.cnf"),
                                              "openssl_conf = openssl_init\n"
                                              "[openssl_init]\n"
                                              "alg_section = evp_properties\n"
                                              "[evp_properties]\n"
                                              "default_properties = fips=yes\n");
        // OpenSSL reads its configuration when it initialises, so the variable has to be there
        // before the process starts; setting it here would come too late.
        PARVELL_IN_OWN_PROCESS({{"OPENSSL_CONF", conf.toUtf8()}});
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("f"), "abc");
        QCOMPARE(ComputeChecksum::computeNow(path, checkSumMD5C), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(ComputeChecksum::computeNow(path, checkSumSHA1C),
                 QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
        QCOMPARE(ComputeChecksum::computeNow(path, checkSumSHA3C),
                 QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"));
    }

    void chunkEdges_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<qsizetype>("size");
        for (const char *type : {checkSumMD5C, checkSumSHA1C, checkSumSHA2C, checkSumSHA3C, checkSumAdlerC}) {
            // Around the edge of a read: one byte short of a chunk, exactly one chunk, one byte
            // into the second, and two full chunks with a rest of 7 bytes. An error in counting
            // the last read shows in one of them.
            for (const qsizetype size : {ChecksumCalculator::chunkSize - 1, ChecksumCalculator::chunkSize,
                                         ChecksumCalculator::chunkSize + 1, 2 * ChecksumCalculator::chunkSize + 7})
                QTest::addRow("%s %lld", type, qlonglong(size)) << QByteArray(type) << size;
        }
    }

    void chunkEdges()
    {
        QFETCH(QByteArray, type);
        QFETCH(qsizetype, size);
        ScratchDir dir;
        // Seeding with the size gives each size its own content, the same on every run.
        const QByteArray data = randomBytes(size, quint32(size));
        const QString path = dir.writeFile(QStringLiteral("f"), data);
        QCOMPARE(ChecksumCalculator(path, type).calculate(), referenceChecksum(type, data));
    }

    void calculatorFailures()
    {
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("f"), "hello");
        LogCapture capture;
        // Type names are compared exactly by the calculator.
        ChecksumCalculator wrongCase(path, "adler32");
        // An unknown type is no error on construction. It shows in the algorithm type, then as a
        // null result with a log message, and as a refusal of further chunks.
        QCOMPARE(wrongCase.algorithmType(), ChecksumCalculator::AlgorithmType::Undefined);
        QVERIFY(wrongCase.calculate().isNull());
        QVERIFY(capture.contains(QStringLiteral("_algorithmType is Undefined, impossible to init Checksum Algorithm")));
        QVERIFY(!wrongCase.addChunk("x", 1));

        // Forget the first failure's messages, so that the next check sees only those of the
        // missing file.
        capture.clear();
        QVERIFY(ChecksumCalculator(dir.filePath(QStringLiteral("missing")), checkSumSHA1C).calculate().isNull());
        QVERIFY(capture.contains(QStringLiteral("Could not open file")));

        // A kernel attribute file that fails on read: half a checksum must not pass for a whole one.
        const QString failsOnRead = QStringLiteral("/sys/class/net/lo/speed");
        QFile probe(failsOnRead);
        // Opening must succeed and reading give nothing, or the case does not arise on this
        // machine and is skipped rather than passed without testing anything.
        if (!probe.open(QIODevice::ReadOnly) || probe.read(16) != QByteArray())
            QSKIP("no file here that fails on read");
        probe.close();
        QVERIFY(ChecksumCalculator(failsOnRead, checkSumSHA1C).calculate().isNull());
    }

    // A stream checksummed as it comes gives the file's digest whether its pieces are hashed in
    // the feeder's thread or queued for the digest's own, whatever the feeder does with its
    // buffers once it added them: one raw buffer filled again for every piece, or the arrays the
    // checksum hands back for reuse.
    void streamingChecksum_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("piece");
        QTest::addColumn<QString>("feed");
        constexpr qsizetype inlineBytes = StreamingChecksum::inlineBytes;
        // Beyond the inline part there is three times what the queue may hold, so that a feeder
        // faster than the digest meets the limit; the odd 5 bytes leave a short last piece.
        constexpr qsizetype beyondQueue = inlineBytes + 3 * StreamingChecksum::queueLimit + 5;
        // With no content the feeding loop never runs: a result without a single add must be the
        // digest of empty data.
        QTest::newRow("nothing") << QByteArray(checkSumSHA1C) << qsizetype(0) << qsizetype(1) << "owned";
        QTest::newRow("all in the feeder's thread")
                << QByteArray(checkSumSHA1C) << inlineBytes << qsizetype(65536) << "owned";
        // One byte more than the row before, which is the smallest stream that goes past the
        // inline part.
        QTest::newRow("one piece for the digest's thread")
                << QByteArray(checkSumSHA1C) << inlineBytes + 1 << qsizetype(65536) << "owned";
        // A piece size that divides neither the inline part nor the limit evenly puts the
        // changeover inside a piece.
        QTest::newRow("past the queue's limit")
                << QByteArray(checkSumSHA2C) << beyondQueue << qsizetype(1024 * 1024 + 3) << "owned";
        QTest::newRow("raw buffer filled again")
                << QByteArray(checkSumAdlerC) << beyondQueue << qsizetype(65536) << "raw";
        QTest::newRow("arrays handed back") << QByteArray(checkSumMD5C) << beyondQueue << qsizetype(65536) << "reused";
        QTest::newRow("arrays handed back, pieces of a MiB")
                << QByteArray(checkSumSHA1C) << beyondQueue << qsizetype(1024 * 1024) << "reused";
    }

    void streamingChecksum()
    {
        QFETCH(QByteArray, type);
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, piece);
        QFETCH(QString, feed);
        const QByteArray data = randomBytes(size, quint32(size));
        StreamingChecksum checksum(type);
        QVERIFY(checksum.isValid());
        // One buffer for all pieces, used by the "raw" feed only.
        QByteArray raw(piece, Qt::Uninitialized);
        for (qsizetype offset = 0; offset < data.size(); offset += piece) {
            // The last piece may be shorter: with 10 bytes in pieces of 4 the lengths are 4, 4 and
            // 2.
            const qsizetype length = qMin(piece, data.size() - offset);
            QByteArray array;
            if (feed == QLatin1String("raw")) {
                memcpy(raw.data(), data.constData() + offset, size_t(length));
                // fromRawData copies nothing: the array points into raw, which the next round
                // overwrites. The digest is right only if add() has used or copied the bytes by
                // the time it returns.
                array = QByteArray::fromRawData(raw.constData(), length);
            } else if (feed == QLatin1String("reused")) {
                // The array may have served an earlier piece of another length, so its size is
                // checked before it is filled; its old content does not matter, as all of it is
                // overwritten.
                array = checksum.buffer(length);
                QCOMPARE(array.size(), length);
                memcpy(array.data(), data.constData() + offset, size_t(length));
            } else {
                array = data.mid(offset, length);
            }
            QVERIFY(checksum.add(array));
        }
        QCOMPARE(checksum.result(), referenceChecksum(type, data));
    }

    void streamingChecksumFailures()
    {
        LogCapture capture;
        // The name in lower case, which only the header functions accept. Nothing crashes on an
        // invalid object: it refuses data and has no result.
        StreamingChecksum unknown("adler32");
        QVERIFY(!unknown.isValid());
        QVERIFY(!unknown.add("x"));
        QVERIFY(unknown.result().isNull());

        // Dropped while its thread still has a queue: no wait for the rest, nothing read after.
        const QByteArray data = randomBytes(StreamingChecksum::queueLimit, 3);
        auto dropped = std::make_unique<StreamingChecksum>(checkSumSHA3C);
        // Four times the queue's limit in all, so work is likely to be pending when the object
        // goes.
        for (int i = 0; i < 4; ++i)
            QVERIFY(dropped->add(data));
        // Destroyed here and not at the end of the scope, while data is still alive.
        dropped.reset();
    }

    void headers()
    {
        QCOMPARE(makeChecksumHeader("SHA1", "abc"), QByteArray("SHA1:abc"));
        // A header needs both parts; with either one empty there is none at all.
        QVERIFY(makeChecksumHeader("", "abc").isEmpty());
        QVERIFY(makeChecksumHeader("SHA1", "").isEmpty());

        // Filled beforehand to show that a failed parse leaves both outputs as they were.
        QByteArray type = "keep";
        QByteArray checksum = "keep";
        QVERIFY(!parseChecksumHeader("nocolon", &type, &checksum));
        QCOMPARE(type, QByteArray("keep"));
        QCOMPARE(checksum, QByteArray("keep"));
        // Split at the first colon, so the checksum may contain more of them.
        QVERIFY(parseChecksumHeader("SHA1:a:b", &type, &checksum));
        QCOMPARE(type, QByteArray("SHA1"));
        QCOMPARE(checksum, QByteArray("a:b"));
        // An empty header is no malformed one: the parse succeeds and clears both outputs. The
        // validation of an empty header relies on this difference.
        QVERIFY(parseChecksumHeader("", &type, &checksum));
        QVERIFY(type.isEmpty() && checksum.isEmpty());

        QCOMPARE(parseChecksumHeaderType("MD5:x:y"), QByteArray("MD5"));
        QVERIFY(parseChecksumHeaderType("MD5").isEmpty());

        // Empty input gives an empty result and not the digest of empty data, unlike the
        // calculators above.
        QVERIFY(calcSha256({}).isEmpty());
        QCOMPARE(calcSha256("abc"), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void findBestChecksum_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("stronger wins") << QByteArray("MD5:a SHA1:b") << QByteArray("SHA1:b");
        // The winner stands neither first nor last, so picking by position cannot pass.
        QTest::newRow("order of preference")
                << QByteArray("ADLER32:a MD5:b SHA3-256:c SHA256:d") << QByteArray("SHA3-256:c");
        // Servers write type names in any case; the canonical name is what the calculator knows.
        QTest::newRow("lower case") << QByteArray("sha256:c") << QByteArray("SHA256:c");
        // The list may be cut out of an XML reply: the value ends at the "<", and the upper case
        // name comes back in its canonical spelling.
        QTest::newRow("adler up to <") << QByteArray("ADLER32:d</oc:checksum>") << QByteArray("Adler32:d");
        QTest::newRow("unknown only") << QByteArray("CRC32:e") << QByteArray();
    }

    void findBestChecksum()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, expected);
        LogCapture capture;
        // Qualified because the test function of the same name hides the free function here.
        QCOMPARE(HKV::findBestChecksum(list), expected);
        // A list with content but no usable entry is logged; an empty list is an ordinary case and
        // stays quiet.
        QCOMPARE(capture.contains(QStringLiteral("Failed to parse")), expected.isEmpty() && !list.isEmpty());
    }

    void computeAsynchronously()
    {
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("f"), "hello");
        ComputeChecksum compute;
        compute.setChecksumType(checkSumSHA1C);
        // Attached before the start, so that no signal can be missed.
        QSignalSpy done(&compute, &ComputeChecksum::done);
        compute.start(path);
        QVERIFY(done.wait());
        QCOMPARE(done.first().at(0).toByteArray(), QByteArray(checkSumSHA1C));
        QCOMPARE(done.first().at(1).toByteArray(), helloSha1);

        // A second start on the same object connects nothing twice.
        done.clear();
        compute.start(dir.filePath(QStringLiteral("missing")));
        QVERIFY(done.wait());
        // A connection made twice would deliver the signal twice.
        QCOMPARE(done.size(), 1);
        // Failure comes through the same signal, with type and checksum both empty.
        QVERIFY(done.first().at(0).toByteArray().isEmpty());
        QVERIFY(done.first().at(1).toByteArray().isEmpty());
    }

    // Each restart replaces the owner's calculator while earlier tasks may still be reading.
    void restartWhileRunning()
    {
        ScratchDir dir;
        // Eight chunks keep a task reading for a while, so that later starts are likely to
        // overtake it.
        const QString big = dir.writeFile(QStringLiteral("big"), randomBytes(8 * ChecksumCalculator::chunkSize, 7));
        const QString small = dir.writeFile(QStringLiteral("small"), "hello");
        ComputeChecksum compute;
        compute.setChecksumType(checkSumSHA1C);
        QSignalSpy done(&compute, &ComputeChecksum::done);
        // Only the last start may report. The small file has another digest than the big one, so
        // an answer from a replaced task would be noticed.
        for (int i = 0; i < 20; ++i)
            compute.start(big);
        compute.start(small);
        QVERIFY(done.wait());
        QCOMPARE(done.last().at(1).toByteArray(), helloSha1);
        // Wait until the replaced tasks have left the thread pool, then deliver what they posted
        // to this thread. Only after both steps does a count of one prove that they stayed silent.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
    }

    void validate_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<int>("reason"); // Success: validated
        QTest::addColumn<QString>("message");

        using V = ValidateChecksumHeader;
        QTest::newRow("match") << "SHA1:" + helloSha1 << true << int(V::Success) << QString();
        // Both spellings appear in server replies.
        QTest::newRow("other case") << "sha1:" + helloSha1.toUpper() << true << int(V::Success) << QString();
        QTest::newRow("mismatch") << QByteArray("SHA1:0123") << true << int(V::ChecksumMismatch)
                                  << QStringLiteral("\"0123\" != \"%1\"").arg(QString::fromLatin1(helloSha1));
        QTest::newRow("unknown type") << QByteArray("CRC32:0123") << true << int(V::ChecksumTypeUnknown)
                                      << QStringLiteral("unknown checksum type \"CRC32\"");
        // The colon makes it well formed, so this is an unknown type with an empty name, neither a
        // malformed header nor the empty one that passes.
        QTest::newRow("empty type") << QByteArray(":") << true << int(V::ChecksumTypeUnknown) << QString();
        // When the file cannot be read the computation answers with an empty type, and that is
        // reported as an unknown one. The empty message in this row and the one above matches any
        // text, so only the reason is checked.
        QTest::newRow("unreadable file") << "SHA1:" + helloSha1 << false << int(V::ChecksumTypeUnknown) << QString();
        QTest::newRow("malformed") << QByteArray("SHA1") << true << int(V::ChecksumHeaderMalformed)
                                   << QStringLiteral("The checksum header is malformed.");
    }

    void validate()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, fileExists);
        QFETCH(int, reason);
        QFETCH(QString, message);

        ScratchDir dir;
        const QString path
                = fileExists ? dir.writeFile(QStringLiteral("f"), "hello") : dir.filePath(QStringLiteral("f"));
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        validator.start(path, header);
        // Waits for either signal, so that the wrong outcome fails at once below and not by a
        // timeout.
        QTRY_COMPARE(validated.size() + failed.size(), 1);

        // Counted first: reading first() of an empty spy would end the whole test program.
        if (reason == ValidateChecksumHeader::Success) {
            QCOMPARE(validated.size(), 1);
            QCOMPARE(validated.first().at(0).toByteArray(), QByteArray(checkSumSHA1C));
            QCOMPARE(validated.first().at(1).toByteArray(), helloSha1);
            return;
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(3).value<ValidateChecksumHeader::FailureReason>(), reason);
        // Only part of the message is compared; the rest of its wording is free.
        QVERIFY2(failed.first().at(0).toString().contains(message), qPrintable(failed.first().at(0).toString()));
        // The signal and the accessors must tell the same: after a mismatch both give what was
        // computed, not what the header claimed.
        QCOMPARE(failed.first().at(1).toByteArray(), validator.calculatedChecksumType());
        QCOMPARE(failed.first().at(2).toByteArray(), validator.calculatedChecksum());
    }

    // A checksum taken while the file was written stands in for reading it, for its type only.
    void validateKnownChecksum_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("known");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("calculatedType");
        QTest::newRow("match, file unread")
                << "sha1:" + helloSha1.toUpper() << helloSha1 << true << QByteArray(checkSumSHA1C);
        // The header is right for the file, so reading it would have passed. The failure shows
        // that the known checksum was used instead.
        QTest::newRow("mismatch, file unread")
                << "SHA1:" + helloSha1 << QByteArray("0123") << false << QByteArray(checkSumSHA1C);
        // The known SHA1 is wrong on purpose: if it were used for the MD5 header, the validation
        // would fail.
        QTest::newRow("other type: the file is read")
                << "MD5:" + QCryptographicHash::hash("hello", QCryptographicHash::Md5).toHex() << QByteArray("0123")
                << true << QByteArray(checkSumMD5C);
    }

    void validateKnownChecksum()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, known);
        QFETCH(bool, valid);
        QFETCH(QByteArray, calculatedType);
        ScratchDir dir;
        // The file holds "hello": a mismatch can only come from the known checksum, a match of
        // the MD5 only from reading the file.
        const QString path = dir.writeFile(QStringLiteral("f"), "hello");
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        // The known checksum comes with its own type, always SHA1 here; it is used only where the
        // header names that type.
        validator.start(path, header, checkSumSHA1C, known);
        QTRY_COMPARE(validated.size() + failed.size(), 1);
        QCOMPARE(validated.size(), valid ? 1 : 0);
        QCOMPARE(validator.calculatedChecksumType(), calculatedType);
        if (calculatedType == checkSumSHA1C) {
            QCOMPARE(validator.calculatedChecksum(), known);
            // The computing object would be a child of the validator; none there means that the
            // file was not read.
            QVERIFY(validator.findChildren<ComputeChecksum *>().isEmpty());
        }
        if (!valid)
            QCOMPARE(failed.first().at(3).value<ValidateChecksumHeader::FailureReason>(),
                     ValidateChecksumHeader::ChecksumMismatch);
    }

    void validateEmptyHeader()
    {
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        validator.start(QStringLiteral("/nonexistent"), QByteArray());
        // No waiting: with nothing to compare, the signal comes from within start() itself. The
        // path does not exist, so success also shows that the file is not needed.
        QCOMPARE(validated.size(), 1);
        QVERIFY(validated.first().at(0).toByteArray().isEmpty());
        QVERIFY(validated.first().at(1).toByteArray().isEmpty());
        QVERIFY(validator.findChildren<ComputeChecksum *>().isEmpty());
    }

    void hookWithoutType()
    {
        // Without a colon there is no type to compute, and the answer is null. The next call has a
        // type but no file, which gives null as well, with a log message.
        QVERIFY(VAzerChecksumHook::hook("/nonexistent", "nocolon", nullptr).isNull());
        LogCapture capture;
        QVERIFY(VAzerChecksumHook::hook("/nonexistent", "SHA1:x", nullptr).isNull());
        QVERIFY(capture.contains(QStringLiteral("Failed to compute checksum")));
    }

    void computationsDisabled()
    {
        // The variable is read once per process, so it must be set before anything asks for it,
        // and it must not reach the other tests.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_DISABLE_CHECKSUM_COMPUTATIONS", "1"}});
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("f"), "hello");
        LogCapture capture;
        QVERIFY(ComputeChecksum::computeNow(path, checkSumSHA1C).isEmpty());
        QVERIFY(capture.contains(QStringLiteral("Checksum computation disabled by environment variable")));
        QVERIFY(VAzerChecksumHook::hook(path.toUtf8(), "SHA1:x", nullptr).isNull());
        QVERIFY(capture.contains(QStringLiteral("Failed to compute checksum")));
        // Read once: clearing it later changes nothing.
        qunsetenv("QUENMARK_DISABLE_CHECKSUM_COMPUTATIONS");
        // The other entry point obeys the same remembered value, although the variable is gone by
        // now.
        QVERIFY(ComputeChecksum::computeNowOnFile(path, checkSumSHA1C).isEmpty());
    }

    void uploadChecksums_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unset") << QByteArray() << true;
        // Null and empty are different values: a variable that is set to nothing must count like
        // one that is not set.
        QTest::newRow("empty") << QByteArray("") << true;
        QTest::newRow("set") << QByteArray("1") << false;
    }

    void uploadChecksums()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, enabled);
        // Each row needs a fresh process, because the first answer is kept for the life of the
        // process.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_DISABLE_CHECKSUM_UPLOAD", value}});
        QCOMPARE(uploadChecksumEnabled(), enabled);
        // Now set to the opposite: "1" where uploads were enabled, empty where they were not. The
        // answer must stay as it was first given.
        qputenv("QUENMARK_DISABLE_CHECKSUM_UPLOAD", enabled ? "1" : "");
        QCOMPARE(uploadChecksumEnabled(), enabled);
    }
};

// No GUI is needed, but the signals and waits above need the QCoreApplication that this main
// creates.
QTEST_GUILESS_MAIN(TestChecksums)
#include "testchecksums.moc"
