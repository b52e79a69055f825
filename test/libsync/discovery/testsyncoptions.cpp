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
    void defaults()
    {
        const SyncOptions options;
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QCOMPARE(options._parallelNetworkJobs, 6);
        QCOMPARE(options._initialChunkSize, 104857600);
        QCOMPARE(options._targetChunkUploadDuration.count(), 60000);
        QCOMPARE(options.minChunkSize(), 5000000);
        QCOMPARE(options.maxChunkSize(), 5000000000LL);
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        QVERIFY(!options.fileRegex().isValid());
        // Copies share the virtual-file object.
        const SyncOptions copy = options;
        QCOMPARE(copy._vfs.data(), options._vfs.data());
    }

    void clamping_data()
    {
        QTest::addColumn<bool>("min");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("min below") << true << qint64(1000000) << qint64(5000000);
        QTest::newRow("min inside") << true << qint64(10000000) << qint64(10000000);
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
        if (min) {
            options.setMinChunkSize(value);
            QCOMPARE(options.minChunkSize(), expected);
        } else {
            options.setMaxChunkSize(value);
            QCOMPARE(options.maxChunkSize(), expected);
        }
    }

    void environment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<int>("parallel");

        QTest::newRow("chunk size") << QByteArray("QUENMARK_CHUNK_SIZE") << QByteArray("7000000") << qint64(7000000)
                                    << qint64(5000000) << qint64(5000000000) << 6;
        QTest::newRow("chunk size not a number") << QByteArray("QUENMARK_CHUNK_SIZE") << QByteArray("many") << qint64(0)
                                                 << qint64(0) << qint64(5000000000) << 6;
        QTest::newRow("chunk size above 32 bits") << QByteArray("QUENMARK_CHUNK_SIZE") << QByteArray("6000000000")
                                                  << qint64(0) << qint64(0) << qint64(5000000000) << 6;
        // Taken unchanged; verifyChunkSizes only widens towards the initial size.
        QTest::newRow("min above the initial size")
                << QByteArray("QUENMARK_MIN_CHUNK_SIZE") << QByteArray("4000000000") << qint64(104857600)
                << qint64(104857600) << qint64(5000000000) << 6;
        QTest::newRow("max parallel") << QByteArray("QUENMARK_MAX_PARALLEL") << QByteArray("3") << qint64(104857600)
                                      << qint64(5000000) << qint64(5000000000) << 3;
        QTest::newRow("max parallel zero") << QByteArray("QUENMARK_MAX_PARALLEL") << QByteArray("0")
                                           << qint64(104857600) << qint64(5000000) << qint64(5000000000) << 6;
        QTest::newRow("max parallel negative") << QByteArray("QUENMARK_MAX_PARALLEL") << QByteArray("-2")
                                               << qint64(104857600) << qint64(5000000) << qint64(5000000000) << 6;
        QTest::newRow("max parallel empty") << QByteArray("QUENMARK_MAX_PARALLEL") << QByteArray("")
                                            << qint64(104857600) << qint64(5000000) << qint64(5000000000) << 6;
    }

    void environment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(qint64, initial);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(int, parallel);
        const EnvGuard guard(variable.constData(), value);
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        QCOMPARE(options._initialChunkSize, initial);
        QCOMPARE(options.minChunkSize(), minimum);
        QCOMPARE(options.maxChunkSize(), maximum);
        QCOMPARE(options._parallelNetworkJobs, parallel);
    }

    void filePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("plain") << QStringLiteral("a.txt") << true;
        QTest::newRow("in a folder") << QStringLiteral("dir/a.txt") << true;
        QTest::newRow("after backslash") << QStringLiteral("dir\\a.txt") << true;
        QTest::newRow("longer name") << QStringLiteral("ba.txt") << false;
        QTest::newRow("other case") << QStringLiteral("A.TXT") << Utility::fsCasePreserving();
    }

    void filePattern()
    {
        QFETCH(QString, path);
        QFETCH(bool, matches);
        SyncOptions options;
        options.setFilePattern(QStringLiteral("a\\.txt"));
        QVERIFY(options.fileRegex().isValid());
        QCOMPARE(options.fileRegex().match(path).hasMatch(), matches);
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "testsyncoptions.moc"
