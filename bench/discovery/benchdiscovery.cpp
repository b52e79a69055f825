// Discovery of a synchronised tree against the test server, in-process and over loopback with
// real sockets: once when nothing changed, once when every file changed on the server, and for
// a tree whose files were all moved on the server, each beside a plain walk of the same local
// tree (lstat of every entry, the median of five) as the floor. Prints time, server requests and peak
// memory per item above the state before the run. Runs as a Qt Test so that the harness's
// checks report like everywhere else.

#include "benchmedian.h"
#include "discoverytestutil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

using DiscoveryTest::DiscoveryHarness;

namespace {

// VmRSS or VmHWM of this process, in kB.
qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Starts a new peak: the kernel sets the high-water mark back to the current size.
void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

qint64 plainWalk(const QByteArray &path)
{
    qint64 entries = 0;
    DIR *dir = opendir(path.constData());
    if (!dir)
        return 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' && (!entry->d_name[1] || (entry->d_name[1] == '.' && !entry->d_name[2])))
            continue;
        const QByteArray child = path + '/' + entry->d_name;
        struct stat sb;
        if (lstat(child.constData(), &sb) != 0)
            continue;
        ++entries;
        if (S_ISDIR(sb.st_mode))
            entries += plainWalk(child);
    }
    closedir(dir);
    return entries;
}

// With BENCH_PERF_CONTROL naming the control FIFO of "perf record --control=fifo:PATH -D -1",
// a profile holds the discovery runs and nothing of the set-up.
void perfControl(const char *command)
{
    const QByteArray path = qgetenv("BENCH_PERF_CONTROL");
    if (path.isEmpty())
        return;
    QFile control(QFile::decodeName(path));
    if (control.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        control.write(QByteArray(command) + '\n');
}

// The floor: the median of a few walks, since one walk right after the set-up varies by half
// with the machine's load. False when a walk missed entries.
bool floorWalkMs(const QByteArray &root, qint64 expected, double *ms)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (plainWalk(root) != expected)
            return false;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    *ms = median(times);
    return true;
}

// The engine brackets a sync with the journal's run, in which the journal looks for its file
// at commits only instead of before every statement.
bool runAsTheEngine(DiscoveryHarness &h)
{
    h.journal().beginRun();
    const bool ok = h.run();
    h.journal().endRun();
    return ok;
}

int argumentOr(const char *name, int fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : value.toInt();
}

} // namespace

class BenchDiscovery : public QObject
{
    Q_OBJECT

    void report(const QString &what, DiscoveryHarness &h, qint64 items, qint64 baselineKb, double ms, double floorMs)
    {
        const qint64 peakKb = statusKb("VmHWM");
        std::printf("%-32s %9.1f ms  %5.2fx walk  %6d PROPFIND  %7.3f kB/item peak above start  (%lld items)\n",
                    qPrintable(what), ms, ms / floorMs, h.propfinds(), double(peakKb - baselineKb) / double(items),
                    static_cast<long long>(items));
        std::fflush(stdout);
    }

private Q_SLOTS:
    void discovery_data()
    {
        QTest::addColumn<bool>("loopback");
        QTest::newRow("in-process") << false;
        QTest::newRow("loopback") << true;
    }

    void discovery()
    {
        QFETCH(bool, loopback);
        const QString suffix = loopback ? QStringLiteral(", loopback") : QString();
        const int folders = argumentOr("BENCH_FOLDERS", 10000);
        const int filesPerFolder = argumentOr("BENCH_FILES", 10);
        const qint64 items = qint64(folders) * (filesPerFolder + 1);

        DiscoveryHarness h(loopback ? DiscoveryHarness::Front::Loopback : DiscoveryHarness::Front::InProcess);
        h.runTimeoutMs = 600000;
        h.keepUnchangedItems = false;
        QElapsedTimer timer;
        timer.start();
        for (int d = 0; d < folders; ++d) {
            const QString folder = QStringLiteral("D%1").arg(d, 5, 10, QLatin1Char('0'));
            h.addSyncedDir(folder);
            for (int f = 0; f < filesPerFolder; ++f)
                h.addSynced(folder + QStringLiteral("/file%1.txt").arg(f), "content");
        }
        h.journal().commit(QStringLiteral("benchmark set-up"));
        std::printf("set-up of %lld items: %.1f s\n", static_cast<long long>(items), double(timer.elapsed()) / 1000);

        const QByteArray root = QFile::encodeName(h.localRoot());
        double floorMs = 0;
        QVERIFY(floorWalkMs(root.left(root.size() - 1), items, &floorMs));
        std::printf("%-32s %9.1f ms\n", "plain walk (lstat)", floorMs);

        // More runs of the unchanged case make it stand out in a profile.
        const int runs = std::max(1, argumentOr("BENCH_NOCHANGE_RUNS", 1));
        qint64 baseline = 0;
        perfControl("enable");
        for (int run = 0; run < runs; ++run) {
            baseline = statusKb("VmRSS");
            resetPeak();
            timer.restart();
            QVERIFY2(runAsTheEngine(h), qPrintable(h.fatalError));
            report(QStringLiteral("no change") + suffix, h, items, baseline, double(timer.nsecsElapsed()) / 1e6,
                   floorMs);
            QCOMPARE(h.propfinds(), 1);
        }
        perfControl("disable");
        if (qEnvironmentVariableIsSet("BENCH_NOCHANGE_ONLY"))
            return;

        for (int d = 0; d < folders; ++d) {
            const QString folder = QStringLiteral("D%1").arg(d, 5, 10, QLatin1Char('0'));
            for (int f = 0; f < filesPerFolder; ++f)
                h.remote().modifyFile(folder + QStringLiteral("/file%1.txt").arg(f), "changed!",
                                      DiscoveryHarness::baseMtime + 60);
        }
        h.items.clear();
        baseline = statusKb("VmRSS");
        resetPeak();
        timer.restart();
        QVERIFY2(runAsTheEngine(h), qPrintable(h.fatalError));
        report(QStringLiteral("every file changed") + suffix, h, items, baseline, double(timer.nsecsElapsed()) / 1e6,
               floorMs);
        QCOMPARE(h.items.size(), items);
    }

    // Files moved on the server into another folder: every move is first seen as a planned
    // removal, and each new path is checked against all of them.
    void serverMoves()
    {
        if (qEnvironmentVariableIsSet("BENCH_NOCHANGE_ONLY"))
            QSKIP("only the unchanged tree was asked for");
        const int moves = argumentOr("BENCH_MOVES", 10000);
        constexpr int filesPerFolder = 100;
        const int folders = (moves + filesPerFolder - 1) / filesPerFolder;
        const auto folderName = [](int d) { return QStringLiteral("M%1").arg(d, 5, 10, QLatin1Char('0')); };

        DiscoveryHarness h;
        h.runTimeoutMs = 600000;
        h.keepUnchangedItems = false;
        for (int i = 0; i < moves; ++i) {
            if (i % filesPerFolder == 0)
                h.addSyncedDir(folderName(i / filesPerFolder));
            h.addSynced(folderName(i / filesPerFolder) + QStringLiteral("/file%1.txt").arg(i), "content");
        }
        h.journal().commit(QStringLiteral("benchmark set-up"));
        const qint64 items = qint64(folders) + moves;

        const QByteArray root = QFile::encodeName(h.localRoot());
        double floorMs = 0;
        QVERIFY(floorWalkMs(root.left(root.size() - 1), items, &floorMs));

        // Into a new folder listed after the old ones, so every move's source is seen first.
        h.remote().insertDirectory(QStringLiteral("moved"));
        for (int i = 0; i < moves; ++i) {
            QVERIFY(h.remote().rename(folderName(i / filesPerFolder) + QStringLiteral("/file%1.txt").arg(i),
                                      QStringLiteral("moved/file%1.txt").arg(i)));
        }
        const qint64 baseline = statusKb("VmRSS");
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(runAsTheEngine(h), qPrintable(h.fatalError));
        report(QStringLiteral("server moves"), h, items, baseline, double(timer.nsecsElapsed()) / 1e6, floorMs);
        const auto renames = std::count_if(h.items.cbegin(), h.items.cend(), [](const HKV::SyncFileItemPtr &item) {
            return item->_instruction == VAzerEnums::VAZER_INSTRUCTION_RENAME
                    && item->_direction == HKV::SyncFileItem::Down;
        });
        QCOMPARE(renames, moves);
    }
};

QTEST_GUILESS_MAIN(BenchDiscovery)
#include "benchdiscovery.moc"
