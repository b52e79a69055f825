/*
 * Runs SyncRunFileLog through start(), appendItem() or appendLap(), and finishRun(), then reads
 * the resulting files back from disk as text. The first line of a log is the path of the folder it
 * belongs to, and start() goes by it when it picks a file name. Several tests therefore plant
 * files with a chosen first line before they start a log. The names expected depend on which logs
 * already exist, so the directory is emptied before each test.
 */
#include "scratchdir.h"
#include "syncfileitem.h"
#include "syncrunfilelog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace HKV;

class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

    QString _logDir;
    // Every permission bit except the owner's. A file whose permissions masked with this give
    // nothing is open to its owner alone.
    static constexpr QFileDevice::Permissions otherBits{QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                        | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                        | QFileDevice::WriteOther | QFileDevice::ExeOther};

    // Blank lines are skipped, so indexes into the result count only lines with text. A file that
    // cannot be opened gives an empty list, just as an empty file does.
    QStringList lines(const QString &name) const
    {
        QFile file(_logDir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. The whole directory goes,
    // not only the logs, and it is not made again here: tests that plant files call mkpath()
    // first, the others leave that to start().
    void init()
    {
        _logDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(_logDir).removeRecursively();
    }

    void namesOfFoldersWithTheSameDirectoryName()
    {
        // /a/Docs/ gets the plain name. /b/Docs/ finds that one owned by another path and puts its
        // parent in front. The last entry repeats the first and must find its own log again.
        const QStringList folders{"/a/Docs/", "/b/Docs/", "/c/a/Docs/", "/a/Docs/"};
        for (const QString &folder : folders) {
            // A new object for each run, so that a folder's log can be recognised only by what is
            // on disk.
            SyncRunFileLog log;
            log.start(folder);
            log.finishRun();
        }
        QCOMPARE(lines(QStringLiteral("Docs_sync.log")).first(), QStringLiteral("/a/Docs/"));
        QCOMPARE(lines(QStringLiteral("b_Docs_sync.log")).first(), QStringLiteral("/b/Docs/"));
        // Docs_sync.log is taken, so /c/a/Docs/ goes one parent up, to a name still free.
        QCOMPARE(lines(QStringLiteral("a_Docs_sync.log")).first(), QStringLiteral("/c/a/Docs/"));
        // The first folder ran twice: one header, two runs.
        const QStringList own = lines(QStringLiteral("Docs_sync.log"));
        QCOMPARE(own.filter(QStringLiteral("#=#=#=# Syncrun started ")).size(), 2);
        QCOMPARE(own.filter(QStringLiteral("# timestamp | duration | file |")).size(), 1);
    }

    void deepNamesRunOutOfParents()
    {
        // /home/ann/Docs/ has 5 parts; after the whole path, "_1" is appended.
        const QStringList owners{"/x/", "/y/home/ann/Docs/", "/z/ann/Docs/", "/w/home/ann/Docs/", "/v/home/ann/Docs/"};
        QDir().mkpath(_logDir);
        // The candidates in the order they are tried, each planted with another folder as its
        // owner, so start() has to pass over all five. The path splits into an empty part, home,
        // ann, Docs and an empty part; the leading empty one gives the names that begin with an
        // underscore.
        const QStringList names{"Docs_sync.log", "ann_Docs_sync.log", "home_ann_Docs_sync.log",
                                "_home_ann_Docs_sync.log", "_home_ann_Docs_1_sync.log"};
        for (int i = 0; i < names.size(); ++i) {
            QFile f(_logDir + QLatin1Char('/') + names.at(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(owners.at(i).toUtf8() + "\n");
        }
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/ann/Docs/"));
        log.finishRun();
        // The suffix is added again to the name that already has it, hence _1_1 and not _2.
        QCOMPARE(lines(QStringLiteral("_home_ann_Docs_1_1_sync.log")).first(), QStringLiteral("/home/ann/Docs/"));
    }

    // A new log is made the owner's alone whatever the process's mask lets through.
    void newLogIsOwnerOnly()
    {
        // With 022 a file created in the ordinary way would be readable by group and others, so a
        // strict mask inherited from the environment cannot make the check pass. The old mask is
        // put back before the first check, since a failing check leaves the function at once.
        const mode_t mask = ::umask(022);
        SyncRunFileLog log;
        log.start(QStringLiteral("/p/Private/"));
        log.finishRun();
        ::umask(mask);
        const QString path = _logDir + QStringLiteral("/Private_sync.log");
        QVERIFY(QFile::exists(path));
        QCOMPARE(QFile::permissions(path) & otherBits, QFileDevice::Permissions());
        QCOMPARE(lines(QStringLiteral("Private_sync.log")).first(), QStringLiteral("/p/Private/"));
    }

    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // The limit itself is still allowed; only a larger file is rotated.
        QTest::newRow("at the limit") << SyncRunFileLog::rotationSize << false;
        QTest::newRow("one byte over") << SyncRunFileLog::rotationSize + 1 << true;
    }

    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QString folder = QStringLiteral("/r/Big/");
        QDir().mkpath(_logDir);
        const QString path = _logDir + QStringLiteral("/Big_sync.log");
        {
            // The block closes the file, so that the owner line and the size are on disk before
            // the log opens it. Growing the file keeps the first line, by which start() knows the
            // log as this folder's own.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(folder.toUtf8() + "\n");
            QVERIFY(f.resize(size)); // sparse: the size costs no disk space
        }
        // This copy is empty, so the size comparison below tells it from the rotated log: it holds
        // only if the big file took its place.
        QFile(path + QStringLiteral(".1")).open(QIODevice::WriteOnly); // an older copy, replaced

        // As an earlier version left it: readable by others.
        QVERIFY(QFile::setPermissions(path,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ReadOther));

        SyncRunFileLog log;
        log.start(folder);
        log.finishRun();
        QCOMPARE(QFile::exists(path + QStringLiteral(".1")) && QFileInfo(path + QStringLiteral(".1")).size() == size,
                 rotated);
        // After a rotation the path holds a new, short log. Without one the run is appended and
        // the file can only grow.
        QCOMPARE(QFileInfo(path).size() < size, rotated);
        // Holds in both rows: an existing log that is merely continued is closed to others as
        // well.
        QCOMPARE(QFile::permissions(path) & otherBits, QFileDevice::Permissions());
        if (rotated)
            QCOMPARE(QFile::permissions(path + QStringLiteral(".1")) & otherBits, QFileDevice::Permissions());
        if (rotated) {
            const QStringList fresh = lines(QStringLiteral("Big_sync.log"));
            QCOMPARE(fresh.at(0), folder);
            QVERIFY(fresh.at(1).startsWith(QStringLiteral("# timestamp")));
        }
    }

    // Enum values travel as int and are cast back in itemLines(). In the expected lines the fourth
    // field is the instruction (8 new, 4 rename, 64 sync) and the fifth the direction (1 up, 2
    // down).
    void itemLines_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<QByteArray>("stamp");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line"); // empty: no line

        const int up = SyncFileItem::Up;
        // Only the time of day, 08:12:31, is taken from the full HTTP date.
        QTest::newRow("download") << int(VAzerEnums::VAZER_INSTRUCTION_NEW) << int(SyncFileItem::Down) << "a/b.txt"
                                  << "" << QByteArray("Wed, 01 May 2024 08:12:31 GMT") << ""
                                  << "08:12:31||a/b.txt|8|2|1700000000|\"e1\"|12|fid|0||200|3|1600000000|rid|";
        // A rename shows both names. A stamp too short to hold a time is written as it is.
        QTest::newRow("rename") << int(VAzerEnums::VAZER_INSTRUCTION_RENAME) << up << "old.txt"
                                << "new.txt" << QByteArray("short") << ""
                                << "short||old.txt -> new.txt|4|1|1700000000|\"e1\"|12|fid|0||200|3|1600000000|rid|";
        // With any target set but an instruction other than rename, as here with sync, the target
        // alone is shown. An empty stamp leaves the first field empty.
        QTest::newRow("destination") << int(VAzerEnums::VAZER_INSTRUCTION_SYNC) << up << "old.txt"
                                     << "new.txt" << QByteArray() << ""
                                     << "||new.txt|64|1|1700000000|\"e1\"|12|fid|0||200|3|1600000000|rid|";
        // Nine characters, longer than a time of day, yet with no time in it: the stamp is kept
        // whole.
        QTest::newRow("long stamp without time")
                << int(VAzerEnums::VAZER_INSTRUCTION_SYNC) << up << "f"
                << "" << QByteArray("yesterday") << ""
                << "yesterday||f|64|1|1700000000|\"e1\"|12|fid|0||200|3|1600000000|rid|";
        // A bar ends a field and a line break ends a record, so a raw file name could pass for
        // further fields or a line of its own. Bars and backslashes get a backslash in front, and
        // breaks become the two characters \n or \r, which keeps the item on one line.
        QTest::newRow("bars and breaks escaped") << int(VAzerEnums::VAZER_INSTRUCTION_NEW) << up << "a|b\nforged|1|"
                                                 << "" << QByteArray() << "bad\\thing\r\nhappened"
                                                 << "||a\\|b\\nforged\\|1\\||8|1|1700000000|\"e1\"|12|fid|0|"
                                                    "bad\\\\thing\\r\\nhappened|200|3|1600000000|rid|";
        QTest::newRow("no direction") << int(VAzerEnums::VAZER_INSTRUCTION_NEW) << int(SyncFileItem::None) << "f"
                                      << "" << QByteArray() << ""
                                      << "";
        QTest::newRow("ignored") << int(VAzerEnums::VAZER_INSTRUCTION_IGNORE) << up << "f"
                                 << "" << QByteArray() << ""
                                 << "";
    }

    void itemLines()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, line);
        SyncFileItem item;
        item._instruction = VAzerEnums::SyncInstructions(instruction);
        item._direction = SyncFileItem::Direction(direction);
        QFETCH(QString, file);
        item._file = file;
        QFETCH(QString, renameTarget);
        item._renameTarget = renameTarget;
        QFETCH(QByteArray, stamp);
        item._responseTimeStamp = stamp;
        QFETCH(QString, error);
        item._errorString = error;
        // The same in every row. Current and previous size (12 and 3) and time differ, so that
        // swapped fields would show.
        item._modtime = 1700000000;
        item._etag = "\"e1\"";
        item._size = 12;
        item._fileId = "fid";
        item._httpErrorCode = 200;
        item._previousSize = 3;
        item._previousModtime = 1600000000;
        item._requestId = "rid";

        SyncRunFileLog log;
        log.start(QStringLiteral("/items/Log/"));
        log.appendItem(item);
        log.finishRun();
        const QStringList written = lines(QStringLiteral("Log_sync.log"));
        // Header (2 lines), start, the item line if any, finish.
        QCOMPARE(written.size(), line.isEmpty() ? 4 : 5);
        if (!line.isEmpty())
            QCOMPARE(written.at(3), line);
    }

    void lapsAndFinish()
    {
        SyncRunFileLog log;
        log.start(QStringLiteral("/laps/Run/"));
        log.appendLap(QStringLiteral("Propagation starts"));
        log.finishRun();
        // It has a direction, so a missing one cannot be the reason why it is not written.
        SyncFileItem late;
        late._direction = SyncFileItem::Up;
        late._file = QStringLiteral("late");
        log.appendItem(late); // closed: goes nowhere
        const QStringList written = lines(QStringLiteral("Run_sync.log"));
        // Two header lines, the start, the lap and the finish; a sixth would be the late item.
        QCOMPARE(written.size(), 5);
        // Only the fixed parts are compared, as the time varies: 20 begins the year and the
        // closing Z marks UTC.
        QVERIFY(written.at(2).startsWith(QStringLiteral("#=#=#=# Syncrun started 20")));
        QVERIFY(written.at(2).endsWith(QLatin1Char('Z')));
        QVERIFY(written.at(3).startsWith(QStringLiteral("#=#=#=#=# Propagation starts 20")));
        QVERIFY(written.at(3).contains(QStringLiteral(" (last step: ")));
        QVERIFY(written.at(3).endsWith(QStringLiteral(" msec)")));
        QVERIFY(written.at(4).startsWith(QStringLiteral("#=#=#=# Syncrun finished 20")));
    }
};

QTEST_GUILESS_MAIN(TestSyncRunFileLog)
#include "testsyncrunfilelog.moc"
