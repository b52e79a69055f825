// The settings window's folder views over large server folders, each beside a bare
// QStandardItemModel that takes the same rows from the same listing in the same run:
// - the account page's folder tree (model, delegate and view, shown) expanded over a server
//   folder of 10 000 sub-folders, from the listing's start until the expanded rows are laid out;
// - the selective-sync tree listing a folder of 100 000 files and 10 sub-folders and giving its
//   size estimate with one sub-folder unticked;
// - a sync of the folder reporting progress to the open page, in passes of the event loop, while
//   a 1 ms timer on the same loop records the longest gap between its ticks.
// The rows and the estimate are checked before a figure is printed.

#include "accountstate.h"
#include "benchhome.h"
#include "benchmedian.h"
#include "davnamespaces.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "loopgaptimer.h"
#include "lscoljob.h"
#include "networktestutil.h"
#include "progressinfo.h"
#include "selectivesyncwidget.h"
#include "server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace HKV;

namespace {

// main takes folders, files, reports and repetitions from the command line and raises each to at
// least 1. pass has no option, so its value here is the batch size that replay uses and the last
// printed line shows.
struct Options
{
    int folders = 10000;
    int files = 100000;
    int reports = 100000;
    int pass = 100; // progress reports in one pass of the event loop
    int repetitions = 3;
};

// Turns the event loop until the condition holds or ms milliseconds have passed. The condition is
// asked once more at the end, so a change made by the last events still counts, and it must have
// no side effects.
bool waitFor(const std::function<bool()> &condition, int ms = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

int fail(const QString &why)
{
    std::fprintf(stderr, "benchsettings: %s\n", qPrintable(why));
    return 1;
}

// Pads to five digits: 7 gives sub-00007, and text order agrees with number order up to sub-99999.
// main relies on that order when it expects folderName(0) in the first row and the highest number
// in the last.
QString folderName(int i)
{
    return QStringLiteral("sub-%1").arg(i, 5, 10, QLatin1Char('0'));
}

QByteArray property(const char *ns, const char *localName)
{
    return QByteArray(ns) + ':' + localName;
}

// The reference: the same listing into a bare model, one checkable row per sub-folder with its
// size, shown expanded in a plain tree view; the sizes of the files are summed.
struct BareListing
{
    QStandardItemModel model;
    QTreeView view;
    // Sum of the sizes of the entries that are not folders, counted afresh for each listing; main
    // compares it with the bytes it put on the server.
    qint64 fileBytes = 0;
    double seconds = 0;

    // Returns when the listing has filled the model or the wait has run out, without saying which.
    // The caller finds out by counting the rows under item(0).
    void run(const AccountPtr &account, const QString &path, const QList<QByteArray> &properties)
    {
        model.clear();
        auto *parent = new QStandardItem(path);
        model.appendRow(parent);
        view.setModel(&model);
        view.setHeaderHidden(true);
        view.show();
        // The view is shown and the still empty parent expanded before the timer starts, so the
        // window's set-up stays out of the figure and the rows arrive in an open branch.
        view.expand(parent->index());
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        auto *job = new LsColJob(account, path);
        job->setProperties(properties);
        // The handler writes to run's locals by reference; the waitFor below keeps them alive
        // while the loop delivers the answer.
        QObject::connect(job, &LsColJob::directoryListingSubfolders, [&, job](const QStringList &list) {
            QList<QStandardItem *> rows;
            rows.reserve(list.size());
            // Entry 0 is the listed folder itself, so the rows start at 1.
            for (qsizetype i = 1; i < list.size(); ++i) {
                QString name = list.at(i);
                // The trailing slash has to go first: the last section of "big/sub-00003/" is
                // empty, that of "big/sub-00003" is the name. The size is still looked up under
                // the uncut path, which is the key.
                name.chop(1);
                auto *item = new QStandardItem(name.section(QLatin1Char('/'), -1));
                item->setCheckable(true);
                item->setCheckState(Qt::Checked);
                item->setData(job->_extraFolderInfos.value(list.at(i)).size, Qt::UserRole);
                rows.append(item);
            }
            // The set holds entry 0 too, so the folder's own size stays out of the sum along with
            // those of its sub-folders. Of the remaining entries, a negative size counts as 0.
            const QSet<QString> folders(list.cbegin(), list.cend());
            fileBytes = 0;
            for (auto it = job->_extraFolderInfos.cbegin(); it != job->_extraFolderInfos.cend(); ++it) {
                if (!folders.contains(it.key()))
                    fileBytes += std::max<qint64>(0, it.value().size);
            }
            // One call inserts the whole listing at once instead of row by row. The layout is
            // forced here because one left to the event loop would run after the time is taken.
            parent->appendRows(rows);
            view.doItemsLayout();
            view.sizeHint();
            seconds = timer.nsecsElapsed() / 1e9;
            done = true;
        });
        job->start();
        waitFor([&] { return done; });
    }
};

// longestMs is the longest silence between timer ticks; seconds adds up the time spent inside the
// passes, without the waits between them.
struct Gap
{
    double longestMs = 0;
    double seconds = 0;
};

// Runs the reports in passes of the event loop while a 1 ms timer ticks beside them.
Gap replay(const Options &options, const std::function<void(int)> &report)
{
    Gap result;
    int next = 0;
    QElapsedTimer busy;
    qint64 busyNs = 0;
    // Each pass sends at most options.pass reports and then posts itself again with a zero timer,
    // so the loop can tick in between. 250 reports in passes of 100 run as 100, 100 and 50. The
    // last pass posts nothing, so no queued copy refers to these locals once replay returns.
    std::function<void()> pass = [&] {
        busy.start();
        const int end = std::min(options.reports, next + options.pass);
        for (; next < end; ++next)
            report(next);
        busyNs += busy.nsecsElapsed();
        if (next < options.reports)
            QTimer::singleShot(0, pass);
    };
    // Exists before the first pass is posted, so that the first batch is measured as well.
    LoopGapTimer gaps;
    QTimer::singleShot(0, pass);
    waitFor([&] { return next >= options.reports; }, 600000);
    result.longestMs = gaps.longestMsAfterTicks();
    result.seconds = busyNs / 1e9;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the directory is removed only after the application,
    // the server and the account state that live below it in main.
    QTemporaryDir home;
    useOwnHome(home);
    QApplication app(argc, argv);
    // Critical messages are left on; the others would add their output to the measured times.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false\nqt.*=false"));

    QCommandLineParser parser;
    parser.addHelpOption();
    Options options;
    const QCommandLineOption folders(QStringLiteral("folders"), QStringLiteral("Sub-folders of the folder tree."),
                                     QStringLiteral("count"), QString::number(options.folders));
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("Files of the selective-sync folder."),
                                   QStringLiteral("count"), QString::number(options.files));
    const QCommandLineOption reports(QStringLiteral("reports"), QStringLiteral("Progress reports of the sync."),
                                     QStringLiteral("count"), QString::number(options.reports));
    const QCommandLineOption repetitions(QStringLiteral("repetitions"), QStringLiteral("Repetitions (median)."),
                                         QStringLiteral("count"), QString::number(options.repetitions));
    parser.addOptions({folders, files, reports, repetitions});
    parser.process(app);
    // toInt gives 0 for text that is no number, so such a value, like 0 or a negative one, becomes
    // 1. Later code needs at least one row, one report and one measurement.
    options.folders = std::max(1, parser.value(folders).toInt());
    options.files = std::max(1, parser.value(files).toInt());
    options.reports = std::max(1, parser.value(reports).toInt());
    options.repetitions = std::max(1, parser.value(repetitions).toInt());

    TestServer::Server server;
    TestServer::RemoteTree &tree = server.files();
    for (int i = 0; i < options.folders; ++i)
        tree.insertDirectory(QStringLiteral("big/") + folderName(i));
    qint64 filesTotal = 0;
    for (int i = 0; i < options.files; ++i) {
        // Sizes run from 10 to 99 bytes and start over every 90 files. The default 100000 files
        // make 1111 full rounds of 4905 bytes and ten files of 10 to 19 bytes, 5449600 bytes in
        // all.
        const QByteArray content(10 + i % 90, 'x');
        tree.insertFile(QStringLiteral("files/file-%1.bin").arg(i), content);
        filesTotal += content.size();
    }
    qint64 subFolderTotal = 0;
    for (int i = 0; i < 10; ++i) {
        // Sub-folder i holds one file of 1000 * (i + 1) bytes, 55000 bytes over the ten. The
        // differing sizes let the estimate show which sub-folder was left out.
        const QByteArray content(1000 * (i + 1), 'y');
        tree.insertFile(QStringLiteral("files/") + folderName(i) + QStringLiteral("/inside.bin"), content);
        subFolderTotal += content.size();
    }

    AccountStatePtr state(new AccountState(NetworkTest::inProcessAccount(server)));
    // The state is forced to Connected only when no connection check is running, so that a check
    // still under way does not set it afterwards.
    waitFor([&] { return !state->isValidatorRunning(); });
    state->setState(AccountState::Connected);
    FolderMan *manager = FolderMan::instance();
    // Switched off before the folder is added: the progress measured below is emitted by hand, and
    // a real sync would mix its own work into the figures.
    manager->setSyncEnabled(false);
    const QString localPath = home.path() + QStringLiteral("/big/");
    QDir().mkpath(localPath);
    FolderDefinition definition;
    definition.alias = QStringLiteral("big");
    definition.localPath = localPath;
    definition.targetPath = QStringLiteral("/big");
    Folder *folder = manager->addFolder(state.data(), definition);
    if (!folder)
        return fail(QStringLiteral("no folder"));

    const QList<QByteArray> modelProperties{"resourcetype",
                                            property(DavNamespaces::server, "size"),
                                            property(DavNamespaces::server, "permissions"),
                                            property(DavNamespaces::maker, "is-mount-root"),
                                            property(DavNamespaces::server, "fileid"),
                                            property(DavNamespaces::maker, "is-encrypted")};
    const QList<QByteArray> widgetProperties{"resourcetype", property(DavNamespaces::server, "size"),
                                             property(DavNamespaces::maker, "is-encrypted")};

    std::vector<double> treeSeconds, treeBare, syncSeconds, syncBare, gaps, idleGaps;
    QWidget page;
    page.resize(800, 600);
    page.show();
    for (int r = 0; r < options.repetitions; ++r) {
        // The folder tree, expanded as the listing arrives.
        {
            // The page is the model's parent and outlives the loop, so the model is deleted by
            // hand at the end of the block; otherwise one would pile up per repetition.
            auto *model = new FolderStatusModel(&page);
            FolderStatusView view(&page);
            FolderStatusDelegate delegate;
            view.setItemDelegate(&delegate);
            view.setHeaderHidden(true);
            view.setModel(model);
            view.show();
            bool listed = false;
            QElapsedTimer timer;
            double seconds = 0;
            // Connected after setModel, so the view has handled the insertion before this slot
            // forces the layout. Only the insertion under the folder's row that brings the last
            // expected row stops the clock.
            QObject::connect(model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &parent, int, int last) {
                if (parent == model->index(0, 0) && last == options.folders - 1) {
                    view.doItemsLayout();
                    view.sizeHint();
                    seconds = timer.nsecsElapsed() / 1e9;
                    listed = true;
                }
            });
            timer.start();
            model->setAccountState(state.data());
            view.expand(model->index(0, 0));
            if (!waitFor([&] { return listed; }))
                return fail(QStringLiteral("the folder tree was not listed"));
            // The count, the first and last names and one tick are compared, so a listing that is
            // short, out of order or unticked ends the run instead of giving a figure.
            const QModelIndex folderIndex = model->index(0, 0);
            if (model->rowCount(folderIndex) != options.folders
                || model->subFolderInfo(model->index(0, 0, folderIndex))->_name != folderName(0)
                || model->subFolderInfo(model->index(options.folders - 1, 0, folderIndex))->_name
                        != folderName(options.folders - 1)
                || model->index(7, 0, folderIndex).data(Qt::CheckStateRole).toInt() != Qt::Checked)
                return fail(QStringLiteral("the folder tree holds %1 rows of %2")
                                    .arg(model->rowCount(folderIndex))
                                    .arg(options.folders));
            treeSeconds.push_back(seconds);

            // The page stays open over the expanded tree while the folder's sync reports.
            ProgressInfo progress;
            progress._status = ProgressInfo::Propagation;
            // Report i stands for one finished download of 1000 bytes: it is added to the totals,
            // set to half, then completed. Report 2500 names dir2/file-2500.bin. The signal is
            // emitted on the folder itself, so the page's model gets it as it would from a sync.
            const Gap gap = replay(options, [&](int i) {
                SyncFileItem item;
                item._file = QStringLiteral("dir%1/file-%2.bin").arg(i / 1000).arg(i);
                item._instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
                item._direction = SyncFileItem::Down;
                item._size = 1000;
                progress.adjustTotalsForFile(item);
                progress.setProgressItem(item, 500);
                progress.setProgressComplete(item);
                Q_EMIT folder->progressInfo(progress);
            });
            // An empty text would mean the reports never reached the row, and the gap would have
            // measured nothing.
            if (folderIndex.data(FolderStatusModel::OverallTextRole).toString().isEmpty())
                return fail(QStringLiteral("the folder row shows no progress"));
            gaps.push_back(gap.longestMs);
            // The same passes with an empty report, while the tree is still open, give the gap
            // that the loop has by itself.
            idleGaps.push_back(replay(options, [](int) {}).longestMs);
            delete model;
        }
        BareListing bareTree;
        bareTree.run(state->account(), QStringLiteral("/big"), modelProperties);
        if (bareTree.model.item(0)->rowCount() != options.folders)
            return fail(QStringLiteral("the bare model holds %1 rows").arg(bareTree.model.item(0)->rowCount()));
        treeBare.push_back(bareTree.seconds);

        // The selective-sync tree and its estimate with one sub-folder unticked.
        {
            SelectiveSyncWidget widget(state->account());
            widget.show();
            QElapsedTimer timer;
            timer.start();
            widget.setFolderInfo(QStringLiteral("files"), QStringLiteral("files"), {});
            if (!waitFor([&] { return widget.folderTree()->topLevelItem(0) != nullptr; }))
                return fail(QStringLiteral("the selective-sync tree was not listed"));
            QTreeWidgetItem *root = widget.folderTree()->topLevelItem(0);
            // The first child must be sub-00000, whose 1000 bytes are what expected leaves out.
            // Unticking sub-00003 instead would take away 4000 and fail the check. With the
            // default sizes the estimate has to be 5449600 + 54000 = 5503600 bytes.
            root->child(0)->setCheckState(0, Qt::Unchecked);
            const qint64 estimate = widget.estimatedSize();
            syncSeconds.push_back(timer.nsecsElapsed() / 1e9);
            const qint64 expected = filesTotal + subFolderTotal - 1000;
            if (root->childCount() != 10 || estimate != expected)
                return fail(QStringLiteral("the estimate is %1 bytes, not %2").arg(estimate).arg(expected));
        }
        BareListing bareSync;
        bareSync.run(state->account(), QStringLiteral("files"), widgetProperties);
        // fileBytes covers only the files directly in the folder, so it is compared with
        // filesTotal alone; the sub-folders' sizes sit in their rows.
        if (bareSync.fileBytes != filesTotal || bareSync.model.item(0)->rowCount() != 10)
            return fail(QStringLiteral("the bare model's files hold %1 bytes").arg(bareSync.fileBytes));
        syncBare.push_back(bareSync.seconds);
    }

    // Each list has one value per repetition, since a failed check ends the program early. The
    // ratios printed below are those of the two medians. The goals are only printed: a slower run
    // still returns 0.
    const double treeTime = median(treeSeconds);
    const double treeRef = median(treeBare);
    const double syncTime = median(syncSeconds);
    const double syncRef = median(syncBare);
    std::printf("settings window, median of %d\n", options.repetitions);
    std::printf("  folder tree expanded over %d sub-folders: %.3f s, bare QStandardItemModel %.3f s: %.2fx "
                "(goal <= 2x)\n",
                options.folders, treeTime, treeRef, treeTime / treeRef);
    std::printf("  selective-sync estimate over %d files: %.3f s, bare QStandardItemModel %.3f s: %.2fx "
                "(goal <= 2x)\n",
                options.files, syncTime, syncRef, syncTime / syncRef);
    std::printf("  longest event-loop gap, %d progress reports in passes of %d to the open page: %.1f ms "
                "(the loop alone: %.1f ms; goal <= 50 ms)\n",
                options.reports, options.pass, median(gaps), median(idleGaps));
    return 0;
}
