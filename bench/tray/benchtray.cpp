// The tray's models under a large sync, beside a bare list model in the same run: the engine's
// item and progress signals of a sync of 100 000 new files are replayed through the progress
// dispatcher in passes of the event loop, as a run sends them, into a tray user (its activity
// list) and the sync status summary of the account. A 1 ms timer on the same loop records the
// longest gap between its ticks; the inserts into the activity list are timed beside a bare
// QAbstractListModel appending the same records one row at a time; the memory kept per row is
// the resident size the rows added, right after the passes and again once the run has ended and
// the program has idled (what it freed trimmed), beside the bare model's; the
// CPU time per item counts the work the passes queued. The rows are checked before a figure is
// printed.

#include "accountstate.h"
#include "activity.h"
#include "activitylistmodel.h"
#include "benchhome.h"
#include "benchmedian.h"
#include "folder.h"
#include "folderman.h"
#include "idlememorytrimmer.h"
#include "loopgaptimer.h"
#include "networktestutil.h"
#include "progressdispatcher.h"
#include "progressinfo.h"
#include "server.h"
#include "syncfileitem.h"
#include "syncstatussummary.h"
#include "user.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <vector>

using namespace HKV;

namespace {

struct Options
{
    int items = 100000;
    int pass = 100; // items the engine reports in one pass of the event loop
    int repetitions = 3;
};

// The rows a bare model keeps: the reference for the activity list's inserts.
class BareModel : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return index.isValid() && role == Qt::DisplayRole ? QVariant(_rows.at(index.row()).file) : QVariant();
    }
    void append(const Activity &activity)
    {
        beginInsertRows({}, int(_rows.size()), int(_rows.size()));
        _rows.append(activity);
        endInsertRows();
    }
    const Activity &last() const { return _rows.last(); }

private:
    QList<Activity> _rows;
};

bool waitFor(const std::function<bool()> &condition, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

QString fileOf(int i)
{
    return QStringLiteral("dir%1/file-%2.txt").arg(i / 1000).arg(i);
}

SyncFileItemPtr newFile(int i)
{
    auto item = SyncFileItemPtr::create();
    item->_file = fileOf(i);
    item->_discoveredPath = item->_file;
    item->_instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_status = SyncFileItem::Success;
    item->_type = VAzerEnums::ItemTypeFile;
    item->_size = 100;
    return item;
}

struct Replay
{
    double seconds = 0; // of the passes alone
    double cpuSeconds = 0; // of the whole replay, the work the passes queued included
    double longestGapMs = 0;
    qint64 before = 0; // resident size before the passes
    qint64 bytes = 0;
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Sends the items in passes of the event loop while a 1 ms timer ticks beside them.
Replay replay(const Options &options, const QString &alias, const std::function<void(int)> &one)
{
    Replay result;
    ProgressInfo progress;
    progress._status = ProgressInfo::Propagation;
    result.before = IdleMemoryTrimmer::residentBytes();
    int next = 0;
    QElapsedTimer busy;
    qint64 busyNs = 0;
    std::function<void()> pass = [&] {
        busy.start();
        const int end = std::min(options.items, next + options.pass);
        for (; next < end; ++next)
            one(next);
        if (!alias.isEmpty())
            Q_EMIT ProgressDispatcher::instance()->progressInfo(alias, progress);
        busyNs += busy.nsecsElapsed();
        if (next < options.items)
            QTimer::singleShot(0, pass);
    };
    LoopGapTimer gaps;
    const double cpuBefore = processCpuSeconds();
    QTimer::singleShot(0, pass);
    waitFor([&] { return next >= options.items; }, 600000);
    // What the last pass queued (previews, the account's alert) belongs to the replay too.
    QCoreApplication::processEvents();
    result.cpuSeconds = processCpuSeconds() - cpuBefore;
    result.longestGapMs = gaps.longestMsAfterTicks();
    result.seconds = busyNs / 1e9;
    result.bytes = IdleMemoryTrimmer::residentBytes() - result.before;
    return result;
}

int fail(const QString &why)
{
    std::fprintf(stderr, "benchtray: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    useOwnHome(home);
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false\nqt.*=false"));

    QCommandLineParser parser;
    parser.addHelpOption();
    Options options;
    const QCommandLineOption items(QStringLiteral("items"), QStringLiteral("Items of the sync."),
                                   QStringLiteral("count"), QString::number(options.items));
    const QCommandLineOption pass(QStringLiteral("pass"), QStringLiteral("Items reported in one pass of the loop."),
                                  QStringLiteral("count"), QString::number(options.pass));
    const QCommandLineOption repetitions(QStringLiteral("repetitions"), QStringLiteral("Repetitions (median)."),
                                         QStringLiteral("count"), QString::number(options.repetitions));
    parser.addOptions({items, pass, repetitions});
    parser.process(app);
    options.items = std::max(1, parser.value(items).toInt());
    options.pass = std::max(1, parser.value(pass).toInt());
    options.repetitions = std::max(1, parser.value(repetitions).toInt());

    TestServer::Server server;
    AccountStatePtr state(new AccountState(NetworkTest::inProcessAccount(server)));
    waitFor([&] { return !state->isValidatorRunning(); });
    state->setState(AccountState::Connected);
    FolderMan *manager = FolderMan::instance();
    manager->setSyncEnabled(false);
    const QString localPath = home.path() + QStringLiteral("/tray/");
    QDir().mkpath(localPath);
    // The files exist, as after a real sync: each row's preview looks its file up. They are
    // written before the folder watches them: what the folder keeps of the changes it is told
    // about stays out of what the rows keep.
    for (int i = 0; i < options.items; ++i) {
        const QString path = localPath + fileOf(i);
        if (i % 1000 == 0)
            QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return fail(QStringLiteral("cannot write %1").arg(path));
    }

    FolderDefinition definition;
    definition.alias = QStringLiteral("tray");
    definition.localPath = localPath;
    definition.targetPath = QStringLiteral("/tray");
    Folder *folder = manager->addFolder(state.data(), definition);
    if (!folder)
        return fail(QStringLiteral("no folder"));

    // As in the program: the trim comes once a run has ended and nothing runs; here at once.
    IdleMemoryTrimmer trimmer(0);
    std::vector<double> traySeconds, bareSeconds, trayCpu, bareCpu, gaps, bareGaps;
    double bytesPerRow = 0, idleBytesPerRow = 0, bareBytesPerRow = 0;
    for (int r = 0; r < options.repetitions; ++r) {
        {
            User user(state, true);
            SyncStatusSummary summary;
            summary.loadForAccount(state);
            ActivityListModel *model = user.activityModel();
            const int rowsBefore = model->rowCount();
            const Replay tray = replay(options, folder->alias(), [&](int i) {
                Q_EMIT ProgressDispatcher::instance()->itemCompleted(folder->alias(), newFile(i),
                                                                     ErrorCategory::NoError);
            });
            const int rows = model->rowCount() - rowsBefore;
            if (rows != options.items)
                return fail(QStringLiteral("the activity list holds %1 rows of %2").arg(rows).arg(options.items));
            // The records are built for the check alone: they must be gone before memory is read.
            if (model->activityAt(model->rowCount() - 1).file != fileOf(options.items - 1))
                return fail(QStringLiteral("the last file is not the last row of the activity list"));
            traySeconds.push_back(tray.seconds);
            trayCpu.push_back(tray.cpuSeconds);
            gaps.push_back(tray.longestGapMs);
            if (r == 0) {
                bytesPerRow = double(tray.bytes) / rows;
                bool trimmed = false;
                QObject::connect(&trimmer, &IdleMemoryTrimmer::trimmed, &user, [&trimmed] { trimmed = true; });
                ProgressInfo done;
                done._status = ProgressInfo::Done;
                Q_EMIT ProgressDispatcher::instance()->progressInfo(folder->alias(), done);
                if (!waitFor([&trimmed] { return trimmed; }))
                    return fail(QStringLiteral("no trim after the run"));
                if (model->rowCount() - rowsBefore != options.items)
                    return fail(QStringLiteral("the run's end changed the activity list"));
                idleBytesPerRow = double(IdleMemoryTrimmer::residentBytes() - tray.before) / rows;
            }
        }
        // The bare rows must not take the pages the tray's rows left: they would seem free.
        malloc_trim(0);
        BareModel bare;
        const Replay reference = replay(options, QString(), [&](int i) {
            const SyncFileItemPtr item = newFile(i);
            Activity activity;
            activity.type = Activity::SyncFileItemType;
            activity.objectType = QStringLiteral("files");
            activity.syncFileItemStatus = item->_status;
            activity.dateTime = QDateTime::currentDateTime();
            activity.message = item->_discoveredPath;
            activity.file = item->_file;
            activity.folder = folder->alias();
            activity.fileAction = QStringLiteral("file_created");
            bare.append(activity);
        });
        if (bare.rowCount() != options.items || bare.last().file != fileOf(options.items - 1))
            return fail(QStringLiteral("the bare model holds %1 rows of %2").arg(bare.rowCount()).arg(options.items));
        bareSeconds.push_back(reference.seconds);
        bareCpu.push_back(reference.cpuSeconds);
        bareGaps.push_back(reference.longestGapMs);
        if (r == 0)
            bareBytesPerRow = double(reference.bytes) / options.items;
    }

    const double tray = median(traySeconds);
    const double bare = median(bareSeconds);
    std::printf("tray models, %d items in passes of %d, median of %d\n", options.items, options.pass,
                options.repetitions);
    std::printf("  longest event-loop gap: %.1f ms (bare model: %.1f ms; goal <= 50 ms)\n", median(gaps),
                median(bareGaps));
    std::printf("  inserts: activity list %.3f s, bare QAbstractListModel %.3f s: %.2fx (goal <= 2x)\n", tray, bare,
                tray / bare);
    std::printf("  CPU per item, the queued work included: activity list %.1f us, bare model %.1f us\n",
                median(trayCpu) * 1e6 / options.items, median(bareCpu) * 1e6 / options.items);
    std::printf("  memory kept per row: %.0f bytes right after the run, %.0f bytes once it has ended and the "
                "program idles (bare model: %.0f bytes; goal <= 500)\n",
                bytesPerRow, idleBytesPerRow, bareBytesPerRow);
    return 0;
}
