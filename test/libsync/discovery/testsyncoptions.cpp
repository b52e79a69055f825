/*
 * Checks the defaults of SyncOptions and the ways to change them: the chunk size setters,
 * environment variables and the file pattern. Slots and table rows build a fresh SyncOptions, so a
 * setting made in one case cannot reach the next. For the environment cases the variables are set
 * first, then read into the options, and the chunk sizes are verified last. Chunk sizes are in
 * bytes and the upload duration is in milliseconds.
 */
#include "envguard.h"
#include "syncoptions.h"
#include "utility.h"
#include "vfs.h"

#include <QTest>

using namespace HKV;
using namespace ParvellTest;

class TestSyncOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The tables below repeat several of these numbers as the expected result for refused input,
    // so a changed default must be changed there too.
    void defaults()
    {
        const SyncOptions options;
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QCOMPARE(options._parallelNetworkJobs, 6);
        // This is 100 * 1024 * 1024, while the two bounds below are round decimal numbers.
        QCOMPARE(options._initialChunkSize, 104857600);
        QCOMPARE(options._targetChunkUploadDuration.count(), 60000);
        QCOMPARE(options.minChunkSize(), 5000000);
        QCOMPARE(options.maxChunkSize(), 5000000000LL);
        // A default object already holds a virtual-file object in Off mode, so its mode can be
        // asked without a null check.
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        // An invalid expression means that no pattern is set; filePattern() expects a valid one
        // after setFilePattern().
        QVERIFY(!options.fileRegex().isValid());
        // Copies share the virtual-file object.
        const SyncOptions copy = options;
        // The pointers are equal, so a change made to that object through one copy shows in the
        // other.
        QCOMPARE(copy._vfs.data(), options._vfs.data());
    }

    // With the default bounds both setters keep values within 5000000 to 5000000000: 1000000 is
    // raised to the lower limit and 10000000000 is cut to the upper one.
    void clamping_data()
    {
        QTest::addColumn<bool>("min");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("min below") << true << qint64(1000000) << qint64(5000000);
        QTest::newRow("min inside") << true << qint64(10000000) << qint64(10000000);
        // The setter does not stop at the initial size of 104857600; that adjustment belongs to
        // verifyChunkSizes().
        QTest::newRow("min above the initial size") << true << qint64(10000000000) << qint64(5000000000);
        QTest::newRow("max above") << false << qint64(10000000000) << qint64(5000000000);
        QTest::newRow("max below min") << false << qint64(1000000) << qint64(5000000);
    }

    void clamping()
    {
        QFETCH(bool, min);
        QFETCH(qint64, value);
        QFETCH(qint64, expected);
        SyncOptions options;
        // One setter is called per row, so the other bound still has its default.
        if (min) {
            options.setMinChunkSize(value);
            QCOMPARE(options.minChunkSize(), expected);
        } else {
            options.setMaxChunkSize(value);
            QCOMPARE(options.maxChunkSize(), expected);
        }
    }

    // Variables set together ("NAME=value" without the QUENMARK_ prefix) and the options they
    // give after verifyChunkSizes.
    void environment_data()
    {
        QTest::addColumn<QByteArrayList>("variables");
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<int>("parallel");

        using L = QByteArrayList;
        // Defaults, used in the columns that a row's variables should leave alone.
        const qint64 initial = 104857600;
        const qint64 min = 5000000;
        const qint64 max = 5000000000;
        QTest::newRow("chunk size") << L{"CHUNK_SIZE=7000000"} << qint64(7000000) << min << max << qint64(60000) << 6;
        // Anything but a positive 32-bit number leaves the value as it was: 0 would divide by
        // zero in the chunked upload.
        QTest::newRow("chunk size not a number") << L{"CHUNK_SIZE=many"} << initial << min << max << qint64(60000) << 6;
        // The low 32 bits of 6000000000 are 1705032704, a plausible size, so a silent cut would
        // show up here.
        QTest::newRow("chunk size above 32 bits")
                << L{"CHUNK_SIZE=6000000000"} << initial << min << max << qint64(60000) << 6;
        QTest::newRow("chunk size zero") << L{"CHUNK_SIZE=0"} << initial << min << max << qint64(60000) << 6;
        QTest::newRow("chunk size negative") << L{"CHUNK_SIZE=-5"} << initial << min << max << qint64(60000) << 6;
        QTest::newRow("min chunk size zero") << L{"MIN_CHUNK_SIZE=0"} << initial << min << max << qint64(60000) << 6;
        QTest::newRow("max chunk size not a number")
                << L{"MAX_CHUNK_SIZE=big"} << initial << min << max << qint64(60000) << 6;
        // Taken unchanged; verifyChunkSizes only widens towards the initial size.
        QTest::newRow("min above the initial size")
                << L{"MIN_CHUNK_SIZE=4000000000"} << initial << initial << max << qint64(60000) << 6;
        // 1000 stays as it is, although setMinChunkSize() would raise it to 5000000: values from
        // the environment skip that clamping.
        QTest::newRow("both bounds") << L{"MIN_CHUNK_SIZE=1000", "MAX_CHUNK_SIZE=2000000000"} << initial << qint64(1000)
                                     << qint64(2000000000) << qint64(60000) << 6;
        // A minimum above the maximum is refused: both bounds stay as they were.
        QTest::newRow("min above max") << L{"MIN_CHUNK_SIZE=3000000000", "MAX_CHUNK_SIZE=2000000000"} << initial << min
                                       << max << qint64(60000) << 6;
        // With no minimum given, the maximum is measured against the default: 1000 is below
        // 5000000 and is refused.
        QTest::newRow("max below the current min")
                << L{"MAX_CHUNK_SIZE=1000"} << initial << min << max << qint64(60000) << 6;
        QTest::newRow("duration") << L{"TARGET_CHUNK_UPLOAD_DURATION=5000"} << initial << min << max << qint64(5000)
                                  << 6;
        QTest::newRow("duration zero") << L{"TARGET_CHUNK_UPLOAD_DURATION=0"} << initial << min << max << qint64(60000)
                                       << 6;
        // The leading 1 is not taken as a number; the whole text has to be numeric.
        QTest::newRow("duration not a number")
                << L{"TARGET_CHUNK_UPLOAD_DURATION=1min"} << initial << min << max << qint64(60000) << 6;
        QTest::newRow("max parallel") << L{"MAX_PARALLEL=3"} << initial << min << max << qint64(60000) << 3;
        QTest::newRow("max parallel zero") << L{"MAX_PARALLEL=0"} << initial << min << max << qint64(60000) << 6;
        QTest::newRow("max parallel negative") << L{"MAX_PARALLEL=-2"} << initial << min << max << qint64(60000) << 6;
        QTest::newRow("max parallel empty") << L{"MAX_PARALLEL="} << initial << min << max << qint64(60000) << 6;
    }

    void environment()
    {
        QFETCH(QByteArrayList, variables);
        QFETCH(qint64, initial);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(qint64, durationMs);
        QFETCH(int, parallel);
        // Local to the slot, so it is destroyed after each row, even when a failed QCOMPARE
        // returns early.
        EnvGuard guard;
        for (const QByteArray &variable : std::as_const(variables)) {
            // Splits at the first equals sign: "CHUNK_SIZE=7000000" gives position 10, the name
            // QUENMARK_CHUNK_SIZE and the value 7000000. "MAX_PARALLEL=" gives an empty value.
            const qsizetype equals = variable.indexOf('=');
            const QByteArray name = "QUENMARK_" + variable.left(equals);
            guard.set(name.constData(), variable.mid(equals + 1));
        }
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        // Has to come after the variables are read, since it fits the bounds around the initial
        // size they may have changed.
        options.verifyChunkSizes();
        QCOMPARE(options._initialChunkSize, initial);
        QCOMPARE(options.minChunkSize(), minimum);
        QCOMPARE(options.maxChunkSize(), maximum);
        QCOMPARE(qint64(options._targetChunkUploadDuration.count()), durationMs);
        QCOMPARE(options._parallelNetworkJobs, parallel);
    }

    // The pattern must match the whole last part of a path, after either kind of slash.
    void filePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("plain") << QStringLiteral("a.txt") << true;
        QTest::newRow("in a folder") << QStringLiteral("dir/a.txt") << true;
        QTest::newRow("after backslash") << QStringLiteral("dir\\a.txt") << true;
        // Contains "a.txt", but not at the start of the name.
        QTest::newRow("longer name") << QStringLiteral("ba.txt") << false;
        // The expected result depends on the platform's file system, so it is asked at run time.
        QTest::newRow("other case") << QStringLiteral("A.TXT") << Utility::fsCasePreserving();
    }

    void filePattern()
    {
        QFETCH(QString, path);
        QFETCH(bool, matches);
        SyncOptions options;
        // The argument is a regular expression, so the dot is escaped to match a real dot. match()
        // also finds hits in the middle of a path, so the tie to the start of a name must come
        // from setFilePattern().
        options.setFilePattern(QStringLiteral("a\\.txt"));
        QVERIFY(options.fileRegex().isValid());
        QCOMPARE(options.fileRegex().match(path).hasMatch(), matches);
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "testsyncoptions.moc"
