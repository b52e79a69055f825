/*
 * Tests the process-wide logger from the outside, through the log window signal, the captured
 * output of a child process, and the names, modes and contents of the files it leaves on disk. The
 * logger tests run again in a child process, so settings, counters and open files of one test
 * cannot reach another. A typical test sets a folder or file on the logger, opens a log with
 * enterNextLogFile, writes through the logging categories and then compares the disk with what it
 * expected. The folder has to be set before enterNextLogFile, because without one that call opens
 * nothing. Data functions supply the rows, and small helpers read plain and compressed files back.
 */
#include "logger.h"
#include "logtimestamp.h"

#include "ownprocess.h"
#include "scratchdir.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace HKV;
using namespace ParvellTest;

// Without a rule the category starts at info level, so debug lines are dropped until the logger
// adds a rule for them. Several tests read its debug state to see whether the logger's debug rules
// are in force.
Q_LOGGING_CATEGORY(lcTest, "brackwind.sync.testlogger", QtInfoMsg)

namespace {

// Every logger test runs in a process of its own: the logger is a process-wide singleton with a
// message counter, and the runtime directory is read once. The parent's scratch folder is the
// child's runtime directory.
#define IN_OWN_LOGGER_PROCESS()                                                                                        \
    ScratchDir parentScratch;                                                                                          \
    PARVELL_IN_OWN_PROCESS({{"XDG_RUNTIME_DIR", parentScratch.path().toUtf8()}})

// Taken from the environment, so that the child finds the folder its parent made for it and the
// parent removes it afterwards.
QString runtimeDir()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

// An unreadable file gives the same empty result as an empty one, so callers check for the file
// itself where the difference matters.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file that cannot be opened gives a marker text, so a missing archive fails a comparison
// instead of looking like an empty log.
QByteArray readGz(const QString &path)
{
    QByteArray result;
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return "<cannot open>";
    char buffer[4096];
    int n;
    // gzread returns 0 at the end and a negative number on an error. Both end the loop, and what
    // was read so far is returned.
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        result.append(buffer, n);
    gzclose(file);
    return result;
}

// Counts finished lines: "a\nb\n" splits into "a", "b" and an empty rest, which is dropped to
// leave 2. Empty content splits into one empty part and so gives 0 lines. Only the last empty part
// goes, so blank lines further up still count.
QList<QByteArray> linesOf(const QByteArray &content)
{
    auto lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Opening for reading and writing creates a missing file, so expiry() uses this both to make its
// files and to age them. With hours at 5 the modification time lies 18000 seconds back. A failed
// check returns from this helper only: the test is marked as failed but its function runs on.
void setAge(const QString &path, int hours)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-qint64(hours) * 3600),
                             QFileDevice::FileModificationTime));
}

// Sorted by name, which makes lists comparable as a whole. Folders and hidden files are left out,
// and a missing folder gives an empty list.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// lstat looks at a link itself and not at its target. The mask keeps the permission bits and the
// set-id and sticky bits, so the -1 of a failed call can equal no real mode and fails the
// comparison.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Splits "<yyyyMMdd_HHmm>_<base>.<n>" into its prefix and number.
std::pair<QString, int> splitRotatedName(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // The base name has a dot of its own, so the last one is what separates the number:
    // "20260102_0304_brackwind.log.11" gives "20260102_0304_brackwind.log" and 11. A name ending
    // in .gz would give 0.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return {name.left(dot), name.mid(dot + 1).toInt()};
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with a matching _data function once for each
// row. The code after an own-process macro is the child's part. Where the parent has to judge the
// child's output or its crash, the two branches are written out with inOwnProcess().
class TestLogger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineFormat_data()
    {
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<bool>("debugRules");
        QTest::addColumn<QString>("expected"); // after the time stamp
        // The path holds characters such as dots that mean something in a pattern, so it is
        // escaped. The line number is left open as \d+, so edits to this source do not break the
        // rows.
        const QString file = QRegularExpression::escape(QString::fromUtf8(__FILE__));
        const QString where = QStringLiteral(" brackwind\\.sync\\.testlogger ") + file + QStringLiteral(":\\d+ \\]");
        QTest::newRow("info") << QtInfoMsg << false
                              << QStringLiteral("\\[ info") + where + QStringLiteral(":\tmessage");
        QTest::newRow("warning") << QtWarningMsg << false
                                 << QStringLiteral("\\[ warning") + where + QStringLiteral(":\tmessage");
        // Debug lines carry one field more than the others, the function name between tabs.
        QTest::newRow("debug, function named") << QtDebugMsg << true
                                               << QStringLiteral("\\[ debug") + where
                        + QStringLiteral("\t\\[ .*TestLogger::lineFormat.* \\]:\tmessage");
        // An empty pattern stands for "no line at all": the category starts at info level and no
        // rule lifts it here.
        QTest::newRow("debug without rule") << QtDebugMsg << false << QString();
    }

    void lineFormat()
    {
        IN_OWN_LOGGER_PROCESS();
        QFETCH(QtMsgType, type);
        QFETCH(bool, debugRules);
        QFETCH(QString, expected);
        Logger *logger = Logger::instance();
        logger->setLogDebug(debugRules);
        // With neither file nor folder set, this signal is where the finished line can be seen. A
        // spy records from its construction on, so it has to exist before the message is logged.
        QSignalSpy spy(logger, &Logger::logWindowLog);
        const QDateTime before = QDateTime::currentDateTime();

        if (type == QtInfoMsg)
            qCInfo(lcTest) << "message";
        else if (type == QtWarningMsg)
            qCWarning(lcTest) << "message";
        else
            qCDebug(lcTest) << "message";

        if (expected.isEmpty()) {
            QCOMPARE(spy.count(), 0);
            return;
        }
        QCOMPARE(spy.count(), 1);
        // The pattern is anchored at both ends, so extra text before or after the line, a newline
        // included, is a failure too.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(
                QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} ") + expected));
        // The first 23 characters are the time stamp: 10 for the date, a space, 8 for the time, a
        // colon and 3 for the milliseconds.
        const QString line = spy.first().first().toString();
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
        // The time is the local time the line was logged at.
        const QDateTime logged = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
        QVERIFY2(logged.isValid() && logged >= before && logged <= QDateTime::currentDateTime(), qPrintable(line));
        // No file and no directory: nothing is written anywhere.
        QVERIFY(!logger->isLoggingToFile());
        QVERIFY(filesIn(runtimeDir()).isEmpty());
    }

    // The time of a line reads as Qt writes it, whichever second came before: also across the
    // changes to and from summer time (a zone given by its rules, so that no time-zone database
    // is needed), before 1970, and when the clock goes back.
    void timestampAsQtWritesIt()
    {
        // The rules say one hour ahead of UTC, summer time from the last Sunday of March at 2
        // o'clock, the default hour, to the last Sunday of October at 3. Counted in UTC both
        // changes fall at 1:00, which is where the next two values come from.
        PARVELL_IN_OWN_PROCESS({{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});
        const qint64 summerStarts = QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        const qint64 summerEnds = QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        // One LogTimestamp formats the whole list, so the order matters: whatever it keeps from
        // one call meets the next instant. The values 0, 7 and 999 share a second and 1000 starts
        // another. Before 1970, -1 and -1000 belong to one second and -1001 to the one before it,
        // which a division rounding towards zero would get wrong. The last three jump back by
        // months and then stay within one second.
        const QList<qint64> instants{0,
                                     7,
                                     999,
                                     1000,
                                     -1,
                                     -1000,
                                     -1001,
                                     summerStarts - 1,
                                     summerStarts,
                                     summerStarts + 61,
                                     summerEnds - 1001,
                                     summerEnds - 1,
                                     summerEnds,
                                     summerEnds + 3599999,
                                     summerEnds + 3600000,
                                     summerStarts + 5,
                                     summerStarts + 5,
                                     summerStarts + 950};
        LogTimestamp timestamp;
        for (const qint64 instant : instants) {
            const QString expected
                    = QDateTime::fromMSecsSinceEpoch(instant).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
            QCOMPARE(timestamp.format(instant), expected);
        }
        // The zone is the one given: summer time begins at 2 o'clock and ends at 3.
        QCOMPARE(timestamp.format(summerStarts), QStringLiteral("2026-03-29 03:00:00:000"));
        // The loop compares two results made in the same zone and would agree in any zone. These
        // fixed texts show that the given rules are in force. One millisecond before summerEnds
        // the clock still reads 02:59:59:999.
        QCOMPARE(timestamp.format(summerEnds), QStringLiteral("2026-10-25 02:00:00:000"));
    }

    void debugRulesComeAndGo()
    {
        IN_OWN_LOGGER_PROCESS();
        Logger *logger = Logger::instance();
        logger->addLogRule({QStringLiteral("other.area.debug=true")});
        logger->setLogDebug(true);
        logger->addLogRule({QStringLiteral("brackwind.*.debug=true")}); // added twice, removed once
        QVERIFY(lcTest().isDebugEnabled());
        QVERIFY(QLoggingCategory("sync.vfs.drasnel").isDebugEnabled());
        // Switching debug off has to take out both copies of the rule, since a single one left
        // behind would keep lcTest enabled.
        logger->setLogDebug(false);
        QVERIFY(!lcTest().isDebugEnabled());
        QVERIFY(QLoggingCategory("other.area").isDebugEnabled());
        QVERIFY(lcPermanentLog().isDebugEnabled());
    }

    // Info lines are written out in groups of ten, so of 11 lines the last one waits. A warning or
    // worse goes out at once, and so does any line when flushing each line is switched on.
    void flushRule_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<bool>("flushEachLine");
        QTest::addColumn<int>("linesOnDisk");
        QTest::newRow("nine info lines wait") << 9 << QtInfoMsg << false << 0;
        QTest::newRow("tenth line flushes") << 10 << QtInfoMsg << false << 10;
        QTest::newRow("eleventh waits again") << 11 << QtInfoMsg << false << 10;
        QTest::newRow("warning flushes") << 1 << QtWarningMsg << false << 1;
        QTest::newRow("critical flushes") << 1 << QtCriticalMsg << false << 1;
        QTest::newRow("flush each line") << 1 << QtInfoMsg << true << 1;
    }

    void flushRule()
    {
        IN_OWN_LOGGER_PROCESS();
        QFETCH(int, lines);
        QFETCH(QtMsgType, type);
        QFETCH(bool, flushEachLine);
        QFETCH(int, linesOnDisk);
        Logger *logger = Logger::instance();
        const QString name = runtimeDir() + QStringLiteral("/main.log");
        logger->setLogFile(name);
        logger->setLogFlush(flushEachLine);
        QVERIFY(logger->isLoggingToFile());
        QCOMPARE(logger->logFile(), name);
        for (int i = 0; i < lines; ++i) {
            if (type == QtInfoMsg)
                qCInfo(lcTest) << "line" << i;
            else if (type == QtWarningMsg)
                qCWarning(lcTest) << "line" << i;
            else
                qCCritical(lcTest) << "line" << i;
        }
        // The file is read through an open of its own while the logger still holds it, so lines
        // waiting in the logger's buffer do not show. Closing the log first would write them out
        // and hide the difference.
        QCOMPARE(linesOf(readFile(name)).size(), linesOnDisk);
    }

    // The proof lies in what the child prints, so the parent captures its output and searches it
    // after the child has passed.
    void standardOutput()
    {
        if (!inOwnProcess()) {
            const auto child = runInOwnProcess(currentTestCase());
            QVERIFY2(child.passed(), child.output.constData());
            QVERIFY(child.output.contains("]:\tto standard output"));
            return;
        }
        Logger *logger = Logger::instance();
        // The name "-" selects standard output. That counts as logging to a file, yet there is no
        // file name to report.
        logger->setLogFile(QStringLiteral("-"));
        QVERIFY(logger->isLoggingToFile());
        QVERIFY(logger->logFile().isEmpty());
        qCWarning(lcTest).noquote() << "to standard output";
    }

    // Closing by an empty name leaves nothing behind for rotation to reopen or compress.
    void closeByEmptyName()
    {
        IN_OWN_LOGGER_PROCESS();
        Logger *logger = Logger::instance();
        const QString name = runtimeDir() + QStringLiteral("/main.log");
        logger->setLogFile(name);
        qCWarning(lcTest) << "kept";
        logger->setLogFile(QString());
        QVERIFY(!logger->isLoggingToFile());
        QVERIFY(logger->logFile().isEmpty());

        const QString dir = runtimeDir() + QStringLiteral("/logs");
        logger->setLogDir(dir);
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        // Rotation replaces the file it leaves by a .gz and removes the plain one. main.log was
        // closed before, so it has to remain as it is, without a compressed twin.
        QVERIFY(QFile::exists(name));
        QVERIFY(!QFile::exists(name + QStringLiteral(".gz")));
        QCOMPARE(QFileInfo(logger->logFile()).absolutePath(), dir);
    }

    void openFailureIsReportedOnce()
    {
        IN_OWN_LOGGER_PROCESS();
        Logger *logger = Logger::instance();
        QSignalSpy spy(logger, &Logger::guiMessage);
        // The message is markup; the file's name in it stays text.
        const QString bad = runtimeDir() + QStringLiteral("/missing/<b>main</b>.log");
        // The folder "missing" is not created, so the open fails whatever rights the test runs
        // with. The tags in the name have to come back escaped, or they would act as markup in the
        // message.
        logger->setLogFile(bad);
        QVERIFY(!logger->isLoggingToFile());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toString(), QStringLiteral("Error"));
        QVERIFY2(spy.first().at(1).toString().contains(
                         QStringLiteral("File \"%1\"<br/>cannot be opened").arg(bad.toHtmlEscaped())),
                 qPrintable(spy.first().at(1).toString()));
        // A further failure raises no second message, even when it comes from the other log.
        logger->setPermanentDeleteLogFile(bad);
        QCOMPARE(spy.count(), 1);
        // A successful open ends the run of failures, so the next failure is reported again and
        // the count goes from 1 to 2.
        logger->setLogFile(runtimeDir() + QStringLiteral("/main.log"));
        logger->setLogFile(bad);
        QCOMPARE(spy.count(), 2);
    }

    // A log file the user named is checked and written through one open of it: opened again by
    // name after the checks, a name swapped for a link in between would escape them.
    void namedFileIsCheckedAndWrittenInOneOpen()
    {
        IN_OWN_LOGGER_PROCESS();
        const QString named = runtimeDir() + QStringLiteral("/named.log");
        // The file has to exist before a watch can be put on it. Making it first also keeps this
        // open out of the count.
        QVERIFY(QFile(named).open(QIODevice::WriteOnly));
        // Non-blocking, so that the read loop below ends once the queue is empty instead of
        // waiting for another event.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // The checks' changes are watched too: the queue folds an event into an equal one just
        // before it, so two opens in a row would count as one.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(named).constData(),
                                    IN_OPEN | IN_ATTRIB | IN_MODIFY | IN_CLOSE)
                >= 0);

        Logger *logger = Logger::instance();
        logger->setLogFile(named);
        // A warning is flushed at once, so the text is on disk when the file is read back while
        // the log is still open.
        qCWarning(lcTest) << "into the named file";
        QCOMPARE(logger->logFile(), named);

        // The events are queued as the opens happen; all of them are there now.
        int opens = 0;
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas(struct inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                // Records vary in length: a fixed head is followed by len bytes of name. Stepping
                // by the head alone would land inside a name.
                at += ssize_t(sizeof(struct inotify_event)) + event->len;
            }
        }
        ::close(watch);
        QCOMPARE(opens, 1);
        // This opens the file too, so it comes after the events are counted and the watch is
        // closed.
        QVERIFY(readFile(named).contains("into the named file"));
        // The file was made above with the ordinary mode of the process, so the logger has to
        // narrow an existing file as well as the ones it creates.
        QCOMPARE(modeOf(named), mode_t(0600));
    }

    void rotationNumbersAndCompresses_data()
    {
        QTest::addColumn<bool>("crowded");
        QTest::newRow("fresh directory") << false;
        QTest::newRow("after .9 and .10") << true;
    }

    // Rotates three times, writing one line after each step, and checks the number in each new
    // name. Afterwards the two files left behind must exist only compressed, each with its own
    // line, while the third is still open.
    void rotationNumbersAndCompresses()
    {
        IN_OWN_LOGGER_PROCESS();
        QFETCH(bool, crowded);
        const QString dir = runtimeDir() + QStringLiteral("/logs");
        QVERIFY(QDir().mkpath(dir));
        const QDateTime now = QDateTime::currentDateTime();
        // Files of another minute never count.
        QFile(dir + QStringLiteral("/20000101_0000_brackwind.log.5.gz")).open(QIODevice::WriteOnly);
        if (crowded) {
            // This minute and the next, in case the test straddles a minute.
            for (const auto &when : {now, now.addSecs(60)}) {
                const QString prefix = dir + QLatin1Char('/') + when.toString(QStringLiteral("yyyyMMdd_HHmm"))
                        + QStringLiteral("_brackwind.log.");
                // Compared as text, "9" sorts after "10", and the next number would come out as
                // 10, which is taken. Compared as numbers, the next one is 11. Both seeds are
                // compressed, so archives use up numbers like plain files do.
                QFile(prefix + QStringLiteral("9.gz")).open(QIODevice::WriteOnly);
                QFile(prefix + QStringLiteral("10.gz")).open(QIODevice::WriteOnly);
            }
        }
        const int firstNumber = crowded ? 11 : 0;

        Logger *logger = Logger::instance();
        logger->setLogDir(dir);
        QStringList names;
        std::pair<QString, int> previous;
        for (int i = 0; i < 3; ++i) {
            logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
            const QString name = logger->logFile();
            QCOMPARE(QFileInfo(name).absolutePath(), dir);
            const auto split = splitRotatedName(name);
            QVERIFY2(split.first.endsWith(QLatin1String("_brackwind.log")), qPrintable(name));
            // Within one minute the numbers run 0, 1, 2 in the fresh folder and 11, 12, 13 in the
            // crowded one. If the minute changes in between, the prefix differs and the count
            // starts again at firstNumber.
            QCOMPARE(split.second, i > 0 && split.first == previous.first ? previous.second + 1 : firstNumber);
            previous = split;
            names << name;
            qCInfo(lcTest).noquote() << "content of" << i;
        }
        // Leaving a file must also write out its waiting lines: one info line is below the flush
        // limit of ten, yet it has to be in the archive.
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(!QFile::exists(names[i]), qPrintable(names[i]));
            const auto lines = linesOf(readGz(names[i] + QStringLiteral(".gz")));
            QCOMPARE(lines.size(), 1);
            QVERIFY(lines.first().endsWith(QByteArray("]:\tcontent of " + QByteArray::number(i))));
        }
        QVERIFY(QFile::exists(names[2]));
    }

    // The logs name paths, files and servers: the log folder the logger makes and every log file,
    // current, rotated, compressed or named by the user, are the owner's alone, whatever the umask.
    // Files an earlier version left open to others are closed at the next rotation.
    void filesAreOwnerOnly()
    {
        IN_OWN_LOGGER_PROCESS();
        ::umask(022);
        // Under this umask an ordinary create gives 0644 for a file and 0755 for a folder, so
        // tighter modes below are the logger's doing. Neither "logs" nor "new" exists yet, so the
        // logger has to make the whole path.
        const QString dir = runtimeDir() + QStringLiteral("/logs/new");
        const QString named = runtimeDir() + QStringLiteral("/named.log");
        Logger *logger = Logger::instance();
        logger->setLogFile(named);
        qCInfo(lcTest) << "into the named file";
        QCOMPARE(modeOf(named), mode_t(0600));

        logger->setLogFile(QString());
        logger->setLogDir(dir);
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);
        QCOMPARE(modeOf(dir), mode_t(0700));
        // Made after the first log was opened, so it falls to the next rotation to close it. The
        // 0644 also confirms that the umask is in force.
        const QString old = dir + QStringLiteral("/20000101_0000_brackwind.log.0.gz");
        QVERIFY(QFile(old).open(QIODevice::WriteOnly));
        QCOMPARE(modeOf(old), mode_t(0644));
        // Kept now, because logFile() names the new file after the rotation. It refers to the main
        // log even though the delete log was opened last.
        const QString first = logger->logFile();
        qCInfo(lcTest) << "before the rotation";
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        qCInfo(lcTest) << "after the rotation";

        const QStringList files = filesIn(dir);
        QVERIFY(files.contains(QFileInfo(first).fileName() + QStringLiteral(".gz")));
        // The four are the first main log, now compressed, its successor, the delete log, which
        // the main log's rotation leaves alone, and the old archive.
        QCOMPARE(files.size(), 4);
        for (const QString &name : files)
            QVERIFY2(modeOf(dir + QLatin1Char('/') + name) == mode_t(0600), qPrintable(name));
    }

    void startUpCompressesLeftOver_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("expected");
        // Only the newest file is compressed at the start; an older plain one stays as it is.
        QTest::newRow("newest plain") << QStringList{"20200101_0000_brackwind.log.0", "20200101_0001_brackwind.log.0"}
                                      << QStringList{"20200101_0000_brackwind.log.0",
                                                     "20200101_0001_brackwind.log.0.gz"};
        // When the newest is already compressed, the start does not go on to look for an older
        // plain file.
        QTest::newRow("newest compressed")
                << QStringList{"20200101_0000_brackwind.log.0", "20200101_0001_brackwind.log.0.gz"}
                << QStringList{"20200101_0000_brackwind.log.0", "20200101_0001_brackwind.log.0.gz"};
        // A left-over under the other base name is treated alike and keeps its own name and
        // number.
        QTest::newRow("old client name") << QStringList{"20200101_0000_quenmark.log.3"}
                                         << QStringList{"20200101_0000_quenmark.log.3.gz"};
    }

    void startUpCompressesLeftOver()
    {
        IN_OWN_LOGGER_PROCESS();
        QFETCH(QStringList, existing);
        QFETCH(QStringList, expected);
        const QString dir = runtimeDir() + QStringLiteral("/logs");
        QVERIFY(QDir().mkpath(dir));
        for (const auto &name : existing) {
            QFile file(dir + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("left over\n");
        }
        Logger *logger = Logger::instance();
        logger->setLogDir(dir);
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        QStringList files = filesIn(dir);
        // Takes out the log just opened, so that the rest can be compared with the row. It fails
        // if the new log is not in the folder.
        QVERIFY(files.removeOne(QFileInfo(logger->logFile()).fileName()));
        QCOMPARE(files, expected);
        for (const auto &name : expected) {
            // Looks into just those archives that this start has made; the others were seeded as
            // plain text under a .gz name.
            if (name.endsWith(QLatin1String(".gz")) && !existing.contains(name))
                QCOMPARE(readGz(dir + QLatin1Char('/') + name), QByteArray("left over\n"));
        }
    }

    void expiry_data()
    {
        QTest::addColumn<int>("expireHours");
        QTest::addColumn<QStringList>("kept");
        // Listed in name order, since the result of filesIn() is compared with it entry by entry.
        const QStringList all{"20200101_0000_brackwind.log.0.gz",
                              "20200101_0001_brackwind.log.0",
                              "20200101_0002_quenmark.log.0.gz",
                              "20200101_0003_permanent_delete.log.0.gz",
                              "20200101_0004_brackwind.log.0.gz",
                              "20200101_0005_permanent_delete.log.0.gz",
                              "unrelated.txt"};
        QTest::newRow("never") << 0 << all;
        // The files of 5 hours are gone and those of 3 hours stay. The unrelated file is 100 hours
        // old and stays too, because its name is not that of a log.
        QTest::newRow("4 hours") << 4
                                 << QStringList{"20200101_0004_brackwind.log.0.gz",
                                                "20200101_0005_permanent_delete.log.0.gz", "unrelated.txt"};
    }

    void expiry()
    {
        IN_OWN_LOGGER_PROCESS();
        QFETCH(int, expireHours);
        QFETCH(QStringList, kept);
        const QString dir = runtimeDir() + QStringLiteral("/logs");
        QVERIFY(QDir().mkpath(dir));
        // The names all say 2020 while the ages are set in hours. A file named for 2020 but
        // changed 3 hours ago has to survive a limit of 4, so it is the modification time that
        // counts and not the date in the name.
        const QList<std::pair<QString, int>> files{{"20200101_0000_brackwind.log.0.gz", 5},
                                                   {"20200101_0001_brackwind.log.0", 5},
                                                   {"20200101_0002_quenmark.log.0.gz", 5},
                                                   {"20200101_0003_permanent_delete.log.0.gz", 5},
                                                   {"20200101_0004_brackwind.log.0.gz", 3},
                                                   {"20200101_0005_permanent_delete.log.0.gz", 3},
                                                   {"unrelated.txt", 100}};
        for (const auto &[name, age] : files)
            setAge(dir + QLatin1Char('/') + name, age);

        Logger *logger = Logger::instance();
        logger->setLogDir(dir);
        logger->setLogExpire(expireHours);
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);

        QStringList remaining;
        for (const auto &name : filesIn(dir)) {
            // The two new files, and the left-over plain file that the start compressed.
            if (!name.startsWith(QLatin1String("2020")) && name != QLatin1String("unrelated.txt"))
                continue;
            // Cutting the three characters of ".gz" brings the file back to the plain name the
            // rows use.
            remaining << (name == QLatin1String("20200101_0001_brackwind.log.0.gz") ? name.chopped(3) : name);
        }
        QCOMPARE(remaining, kept);
    }

    void rotationByCount_data()
    {
        QTest::addColumn<bool>("withLogDir");
        QTest::newRow("log directory") << true;
        QTest::newRow("named file only") << false;
    }

    // Writes one line more than a log file takes, 50001 against 50000, and then a last one. With a
    // folder the extra line opens the next file, while a file set by name alone simply goes on
    // growing.
    void rotationByCount()
    {
        IN_OWN_LOGGER_PROCESS();
        QFETCH(bool, withLogDir);
        Logger *logger = Logger::instance();
        const QString dir = runtimeDir() + QStringLiteral("/logs");
        if (withLogDir) {
            logger->setLogDir(dir);
            logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        } else {
            logger->setLogFile(runtimeDir() + QStringLiteral("/main.log"));
        }
        const QString first = logger->logFile();
        QVERIFY(!first.isEmpty());

        for (int i = 1; i <= 50001; ++i)
            qCInfo(lcTest).noquote() << "message" << i;
        // At this point the latest info line can still be waiting in the buffer. With flushing on,
        // "after" takes it along to disk, and the files can be counted while they are open.
        logger->setLogFlush(true);
        qCInfo(lcTest).noquote() << "after";

        QVERIFY(logger->isLoggingToFile());
        if (!withLogDir) {
            // Without a directory there is nowhere to rotate to: the file stays open.
            QCOMPARE(logger->logFile(), first);
            const auto lines = linesOf(readFile(first));
            QCOMPARE(lines.size(), 50002);
            QVERIFY(lines.last().endsWith("]:\tafter"));
            return;
        }
        const QString second = logger->logFile();
        QVERIFY(second != first);
        const auto oldLines = linesOf(readGz(first + QStringLiteral(".gz")));
        // The line that exceeds the limit goes to the new file: 1 to 50000 are in the archive,
        // 50001 and "after" make the 2 lines of the successor.
        QCOMPARE(oldLines.size(), 50000);
        QVERIFY(oldLines.last().endsWith("]:\tmessage 50000"));
        const auto newLines = linesOf(readFile(second));
        QCOMPARE(newLines.size(), 2);
        QVERIFY(newLines.first().endsWith("]:\tmessage 50001"));
    }

    void permanentDeleteLog()
    {
        IN_OWN_LOGGER_PROCESS();
        const QString dir = runtimeDir() + QStringLiteral("/logs");
        Logger *logger = Logger::instance();
        logger->setLogDir(dir);
        // The main log is read while it is open, so its lines must not wait in a buffer.
        logger->setLogFlush(true);
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);
        // The wildcard at the end also covers ".gz", so an empty suffix lists plain and compressed
        // files together. That is why the plain ones are filtered out by their final number
        // further down.
        const auto deleteLogs = [&dir](const QString &suffix) {
            return QDir(dir).entryList({QStringLiteral("*permanent_delete.log.*") + suffix}, QDir::Files, QDir::Name);
        };
        const QStringList firstFiles = deleteLogs(QString());
        QCOMPARE(firstFiles.size(), 1);
        const QString first = dir + QLatin1Char('/') + firstFiles.first();

        qCInfo(lcTest) << "ordinary";
        int written = 0;
        // Each line is longer than 100 bytes, so the limit of 10240 bytes is passed within 103
        // lines. The bound of 1000 ends the loop if no rotation comes.
        while (deleteLogs(QStringLiteral(".gz")).isEmpty() && written < 1000)
            qCInfo(lcPermanentLog).noquote() << "delete" << ++written << QByteArray(100, 'x');

        const QByteArray rotatedContent = readGz(first + QStringLiteral(".gz"));
        const auto rotated = linesOf(rotatedContent);
        QCOMPARE(rotated.size(), written);
        // The space after the number keeps "delete 7" from matching "delete 70".
        QVERIFY(rotated.last().contains(QByteArray("delete " + QByteArray::number(written) + ' ')));
        // The line that crossed the limit is the last one in the file.
        QVERIFY(rotatedContent.size() > 10240);
        // Without its last line and that line's newline the file was still within the limit, so
        // the rotation came neither late nor early.
        QVERIFY(rotatedContent.size() - rotated.last().size() - 1 <= 10240);
        QVERIFY(!QFile::exists(first));
        const QStringList current = deleteLogs(QString()).filter(QRegularExpression(QStringLiteral("\\.\\d+$")));
        QCOMPARE(current.size(), 1);
        // The rotation follows the write that crossed the limit, and the loop stops there, so the
        // successor is still empty.
        QCOMPARE(QFileInfo(dir + QLatin1Char('/') + current.first()).size(), 0);

        // Both kinds of line stay in the main log.
        const QByteArray main = readFile(logger->logFile());
        QCOMPARE(main.count("]:\tdelete "), written);
        QVERIFY(main.contains("]:\tordinary"));
        QVERIFY(!rotatedContent.contains("ordinary"));
    }

    void crashLog_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("runtime directory") << QStringLiteral("runtime");
        QTest::newRow("log directory without runtime directory") << QStringLiteral("logdir");
        QTest::newRow("runtime directory not private") << QStringLiteral("open");
        QTest::newRow("planted link") << QStringLiteral("link");
    }

    // The child logs three lines and dies by qFatal, so the parent has to do the checks. The log
    // folder is the fallback when the runtime folder is absent or open to others.
    void crashLog()
    {
        QFETCH(QString, where);
        if (inOwnProcess()) {
            Logger *logger = Logger::instance();
            // In these two cases the child gets no log folder, so the runtime folder is the one
            // place it is given for the crash log.
            if (where != QLatin1String("runtime") && where != QLatin1String("link"))
                logger->setLogDir(qEnvironmentVariable("PARVELL_TEST_LOG_DIR"));
            for (int i = 0; i < 3; ++i)
                qCInfo(lcTest).noquote() << "before" << i;
            qFatal("the end");
            return;
        }

        ScratchDir scratch;
        const QString runtime = scratch.mkpath(QStringLiteral("runtime"));
        const QString logDir = scratch.mkpath(QStringLiteral("logs"));
        // With 0755 others can enter and read the folder, and the logger has to pass it over in
        // favour of the log folder.
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), where == QLatin1String("open") ? 0755 : 0700) == 0);
        const QString victim = scratch.writeFile(QStringLiteral("victim"), "precious");
        if (where == QLatin1String("link"))
            QVERIFY(::symlink(QFile::encodeName(victim).constData(),
                              QFile::encodeName(runtime + QStringLiteral("/Parvell-crash.log")).constData())
                    == 0);
        QMap<QByteArray, QByteArray> env{{"PARVELL_TEST_LOG_DIR", logDir.toUtf8()}};
        env.insert("XDG_RUNTIME_DIR", where == QLatin1String("logdir") ? QByteArray() : runtime.toUtf8());

        const auto child = runInOwnProcess(currentTestCase(), env);
        // qFatal ends the process abnormally, so a child that passes would mean the crash did not
        // happen.
        QVERIFY2(!child.passed(), child.output.constData());

        if (where == QLatin1String("link")) {
            // The logger must neither write through the link nor replace it: the target keeps its
            // text and the link is still there.
            QCOMPARE(readFile(victim), QByteArray("precious"));
            QVERIFY(QFileInfo(runtime + QStringLiteral("/Parvell-crash.log")).isSymLink());
            return;
        }
        const QString crashLog
                = (where == QLatin1String("runtime") ? runtime : logDir) + QStringLiteral("/Parvell-crash.log");
        QVERIFY2(QFile::exists(crashLog), child.output.constData());
        QCOMPARE(modeOf(crashLog), mode_t(0600));
        const auto lines = readFile(crashLog).split('\n');
        // Twenty newlines split into 21 parts, the last one empty.
        QCOMPARE(lines.size(), 21); // 20 lines, each with its newline
        // Twenty lines are kept, oldest first. Three messages and the fatal one fill places 16 to
        // 19, and the 16 unused places before them come out as empty lines.
        for (int i = 0; i < 16; ++i)
            QVERIFY(lines[i].isEmpty());
        QVERIFY(lines[16].endsWith("]:\tbefore 0"));
        QVERIFY(lines[19].contains("[ fatal ") && lines[19].endsWith("]:\tthe end"));
        if (where == QLatin1String("open"))
            QVERIFY(!QFile::exists(runtime + QStringLiteral("/Parvell-crash.log")));
    }

    void temporaryLogDir_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("fresh") << QStringLiteral("fresh");
        QTest::newRow("own folder, too open") << QStringLiteral("open");
        QTest::newRow("planted link") << QStringLiteral("link");
        QTest::newRow("folder of another user") << QStringLiteral("foreign");
    }

    void temporaryLogDir()
    {
        QFETCH(QString, setup);
        // Giving a folder to another user takes root rights, so this row is skipped otherwise.
        if (setup == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("only root can make a folder of another user");
        IN_OWN_LOGGER_PROCESS();
        const QString path = runtimeDir() + QStringLiteral("/Parvell-logdir");
        const QString elsewhere = runtimeDir() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        if (setup == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(path));
            // The folder belongs to the user but is open to everyone. The logger may take it,
            // provided it narrows the mode to 0700.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        } else if (setup == QLatin1String("link")) {
            QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()) == 0);
        } else if (setup == QLatin1String("foreign")) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        }

        Logger *logger = Logger::instance();
        QCOMPARE(logger->temporaryFolderLogDirPath(), path);
        logger->setupTemporaryFolderLogDir();

        // A link or a foreign folder is refused as a whole: no folder is set, debug stays off and
        // nothing appears behind the link.
        if (setup == QLatin1String("link") || setup == QLatin1String("foreign")) {
            QVERIFY(logger->logDir().isEmpty());
            QVERIFY(!lcTest().isDebugEnabled());
            QVERIFY(filesIn(elsewhere).isEmpty());
            return;
        }
        QCOMPARE(logger->logDir(), path);
        QCOMPARE(modeOf(path), mode_t(0700));
        // Setting up the temporary folder switches the debug rules on as well, and disabling it
        // below has to take them back.
        QVERIFY(lcTest().isDebugEnabled());

        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        const QString first = logger->logFile();
        QCOMPARE(QFileInfo(first).absolutePath(), path);
        // Without a folder before, logging to a file ends with the temporary one.
        logger->disableTemporaryFolderLogDir();
        QVERIFY(logger->logDir().isEmpty());
        QVERIFY(!logger->isLoggingToFile());
        QVERIFY(!lcTest().isDebugEnabled());
        // With no folder set, asking for the next log opens nothing. Otherwise the temporary
        // folder would come back into use.
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        QVERIFY(!logger->isLoggingToFile());
    }

    // Switched off, logging goes back at once to the folder and settings it had before.
    void temporaryLogDirGivesBackTheEarlierFolder()
    {
        IN_OWN_LOGGER_PROCESS();
        const QString earlier = runtimeDir() + QStringLiteral("/logs");
        Logger *logger = Logger::instance();
        logger->setLogDir(earlier);
        logger->setLogExpire(24);
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        // Remembered here, because logFile() names a file in the earlier folder as soon as the
        // temporary one is given up.
        const QString temporary = logger->logFile();
        QCOMPARE(QFileInfo(temporary).absolutePath(), logger->temporaryFolderLogDirPath());

        logger->disableTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), earlier);
        // No enterNextLogFile comes in between: disabling alone leaves the temporary file,
        // compresses it and opens a log in the earlier folder.
        QCOMPARE(QFileInfo(logger->logFile()).absolutePath(), earlier);
        QVERIFY(QFile::exists(temporary + QStringLiteral(".gz")));
        QVERIFY(!lcTest().isDebugEnabled());
    }

    void temporaryLogDirWithoutRuntimeDir()
    {
        // Made before the macro because its path is handed to the child in the environment, where
        // the child picks it up again.
        ScratchDir scratch;
        PARVELL_IN_OWN_PROCESS({{"XDG_RUNTIME_DIR", QByteArray()}, {"PARVELL_TEST_LOG_DIR", scratch.path().toUtf8()}});
        const QString logDir = qEnvironmentVariable("PARVELL_TEST_LOG_DIR");
        Logger *logger = Logger::instance();
        logger->setLogDir(logDir);
        QCOMPARE(logger->temporaryFolderLogDirPath(), logDir + QStringLiteral("/Parvell-logdir"));
        logger->setupTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), logDir + QStringLiteral("/Parvell-logdir"));
        // The log folder is now the temporary one itself. The path must not be built on top of it,
        // which would give Parvell-logdir inside Parvell-logdir.
        QCOMPARE(logger->temporaryFolderLogDirPath(), logger->logDir());
        QCOMPARE(modeOf(logger->logDir()), mode_t(0700));
    }
};

// Starts a core application without a GUI, so no display is needed. The moc output has to be
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestLogger)
#include "testlogger.moc"
