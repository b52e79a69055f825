/*
 * Checks the status text, detail, icon, progress and file count that a SyncStatusSummary shows for
 * the folders of one account. The tests register folders through a Fixture on in-process servers
 * and let a summary follow an account with loadForAccount(). They then push a folder into a state,
 * mostly by emitting its engine's signals through drive() or report() instead of syncing, so a
 * state such as a failed or still open run is reached on demand. A folder first gets one real run
 * to settle it, except in realRun(), which watches that first run itself. Several tests compare a
 * summary that followed the changes live with one loaded only afterwards, since both must show the
 * same.
 */
#include "connectedaccount.h"
#include "folder.h"
#include "folderman.h"
#include "networktestutil.h"
#include "progressinfo.h"
#include "scratchdir.h"
#include "syncengine.h"
#include "syncstatussummary.h"
#include "theme.h"

#include <QLocale>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace HKV;

namespace {

// Folders of the folder manager on real accounts of in-process test servers.
struct Fixture
{
    // The accounts and the directory are destroyed after the destructor's body has run, so they
    // still exist while the folders that use them are being removed.
    ParvellTest::ConnectedAccount mine;
    ParvellTest::ConnectedAccount other;
    ParvellTest::ScratchDir dir;
    // Each folder addFolder() registers, including one whose first run did not finish. The folder
    // manager creates them; the list is kept so that the destructor can remove them again.
    QList<Folder *> folders;

    // Waits for each folder to go idle, removes it, then lets deferred deletions run while the
    // accounts are still there.
    ~Fixture()
    {
        for (Folder *folder : std::as_const(folders)) {
            // A run still going would outlive its folder; the folder goes all the same.
            if (!QTest::qWaitFor([folder] { return !folder->isBusy(); }))
                QTest::qFail("the folder's run did not end", __FILE__, __LINE__);
            FolderMan::instance()->removeFolder(folder);
        }
        NetworkTest::flushDeferredDeletes();
        // The flag is static and outlives the fixture, so it is cleared here for the next test.
        SyncEngine::s_anySyncRunning = false;
    }

    // Unless told otherwise, the folder has had its first run, so that no run of its own changes
    // its state under the test.
    Folder *addFolder(const QString &alias, const AccountStatePtr &state, bool settle = true)
    {
        // The alias also names the local directory, so folders of one fixture need different
        // aliases. That keeps their journals apart although the file name is the same for each.
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = dir.mkpath(alias) + QLatin1Char('/');
        definition.journalPath = QStringLiteral(".sync_test.db");
        definition.targetPath = QStringLiteral("/");
        Folder *folder = FolderMan::instance()->addFolder(state.data(), definition);
        // Recorded before the first run, so that the destructor removes the folder even when that
        // run times out and the caller gets nullptr.
        folders.append(folder);
        if (settle && !runOnce(folder))
            return nullptr;
        return folder;
    }

    // A real run of the folder, as its first check of the server starts it; afterwards the server
    // has nothing new for it.
    static bool runOnce(Folder *folder)
    {
        // The spy has to exist before the run is scheduled. The result is false if no run ends
        // within 30 seconds; true says only that one ended, not that it succeeded.
        QSignalSpy finished(folder, &Folder::syncFinished);
        FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        return finished.wait(30000);
    }
};

// The states drive() can bring a folder into. Started leaves the run open, Paused involves no run,
// and the others end with the engine's finished signal.
enum class Run { Clean, RunError, IgnoredItem, Conflict, Started, Paused };

// Builds a downloaded file's item; only name, status and instruction vary. The size is left alone,
// so fill() sets it where the totals depend on it.
SyncFileItemPtr item(const QString &file, SyncFileItem::Status status, VAzerEnums::SyncInstructions instruction)
{
    auto result = SyncFileItemPtr::create();
    result->_file = file;
    result->_status = status;
    result->_instruction = instruction;
    result->_direction = SyncFileItem::Down;
    result->_type = VAzerEnums::ItemTypeFile;
    return result;
}

// Brings the folder into a state the way its engine does, through the engine's signals.
bool drive(Folder *folder, Run run)
{
    if (run == Run::Paused) {
        // Pausing is a setting of the folder and not the outcome of a run, so no engine signal is
        // sent and the last result is not reset.
        folder->setSyncPaused(true);
        return true;
    }
    // A start empties the last result, as the folder manager's does.
    folder->resetSyncResult();
    // The signals are emitted on the folder's own engine, so they reach the folder, and through it
    // the summary, along the same connections a real run uses.
    SyncEngine &engine = folder->syncEngine();
    Q_EMIT engine.started();
    switch (run) {
    case Run::Started:
        // Returns without a finished signal, so the folder still counts as running for the caller.
        // False means it never reported SyncRunning.
        return QTest::qWaitFor([folder] { return folder->syncResult().status() == SyncResult::SyncRunning; });
    case Run::RunError:
        Q_EMIT engine.syncError(QStringLiteral("boom"), ErrorCategory::GenericError);
        break;
    case Run::IgnoredItem:
        Q_EMIT engine.itemCompleted(
                item(QStringLiteral("x.txt"), SyncFileItem::FileIgnored, VAzerEnums::VAZER_INSTRUCTION_IGNORE),
                ErrorCategory::NoError);
        break;
    case Run::Conflict:
        Q_EMIT engine.itemCompleted(
                item(QStringLiteral("c.txt"), SyncFileItem::Conflict, VAzerEnums::VAZER_INSTRUCTION_CONFLICT),
                ErrorCategory::NoError);
        break;
    default:
        break;
    }
    // Finishing may reach the folder's syncFinished during the emit or only later from the event
    // loop. QSignalSpy::wait() sees only signals that arrive while it waits, so the count is
    // checked first; otherwise an immediate finish would be followed by a pointless wait and a
    // false result.
    QSignalSpy finished(folder, &Folder::syncFinished);
    Q_EMIT engine.finished(true);
    return finished.size() == 1 || finished.wait(10000);
}

// Names a Theme icon in a data row; iconUrl() looks up the URL when the test runs. SyncStatusOk
// and Ok are separate icons: a fresh summary shows the first, a folder synced without errors the
// second.
enum class Icon { SyncStatusOk, FolderOffline, Ok, Sync, Pause, Warning, Error };

QUrl iconUrl(Icon icon)
{
    const Theme *theme = Theme::instance();
    switch (icon) {
    case Icon::SyncStatusOk:
        return theme->syncStatusOk();
    case Icon::FolderOffline:
        return theme->folderOffline();
    case Icon::Ok:
        return theme->ok();
    case Icon::Sync:
        return theme->sync();
    case Icon::Pause:
        return theme->pause();
    case Icon::Warning:
        return theme->warning();
    case Icon::Error:
        return theme->error();
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum.
    return {};
}

// Ten files of 1000 bytes in all, the first ones done; below ten, the next one (200 bytes) is
// wholly transferred but not yet complete.
void fill(ProgressInfo &progress, int done)
{
    // With done = 3, files 0 to 2 are complete (300 bytes) and file 3 has all its 200 bytes
    // transferred, which gives 500 of 1000 bytes but only three complete files. With done = 10 no
    // index equals done, so all files are complete and none is in transfer.
    const QList<qint64> sizes{100, 100, 100, 200, 100, 100, 100, 100, 50, 50};
    for (int i = 0; i < sizes.size(); ++i) {
        SyncFileItemPtr file
                = item(QStringLiteral("f%1").arg(i), SyncFileItem::NoStatus, VAzerEnums::VAZER_INSTRUCTION_NEW);
        file->_size = sizes.at(i);
        progress.adjustTotalsForFile(*file);
        if (i < done)
            progress.setProgressComplete(*file);
        else if (i == done)
            progress.setProgressItem(*file, file->_size);
    }
}

// What a summary shows, in one comparable and printable value.
QStringList shown(const QString &status, const QString &detail, const QUrl &icon, bool syncing)
{
    // A single list lets one QCOMPARE check all four values, and a mismatch names the index and
    // both strings.
    return {status, detail, icon.toString(), syncing ? QStringLiteral("syncing") : QStringLiteral("idle")};
}

// Reads the four values from a summary in the order of the overload above, so the result compares
// directly with an expected list.
QStringList shown(const SyncStatusSummary &summary)
{
    return shown(summary.syncStatusString(), summary.syncStatusDetailString(), summary.syncIcon(), summary.syncing());
}

// Sends progress the way a run would. A default-constructed ProgressInfo stands for a run that has
// counted nothing.
void report(Folder *folder, const ProgressInfo &progress)
{
    Q_EMIT folder->syncEngine().transmissionProgress(progress);
}

} // namespace

// Qt Test stores column values as QVariant, so addColumn and QFETCH need both enums known to the
// meta-type system.
Q_DECLARE_METATYPE(Run)
Q_DECLARE_METATYPE(Icon)

class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The expected details contain formatted sizes such as "1000 B"; a fixed default locale
        // keeps the machine's own settings out of them.
        QLocale::setDefault(QLocale::c());
    }

    void freshSummary()
    {
        SyncStatusSummary summary;
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncStatusDetailString(), QString());
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        // With nothing to sync the progress counts as complete, not as zero.
        QCOMPARE(summary.syncProgress(), 1.0);
        QVERIFY(!summary.syncing());
        QCOMPARE(summary.totalFiles(), 0);
        QVERIFY(!summary.needsSandboxReapproval());

        // Nothing to follow yet: no folder's state reaches it.
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"), f.mine.state);
        QVERIFY(folder);
        QVERIFY(drive(folder, Run::RunError));
        // An empty account state is accepted and leaves the initial text, even though a folder
        // with an error exists by now.
        summary.loadForAccount({});
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
    }

    void folderStates_data()
    {
        QTest::addColumn<Run>("run");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<Icon>("icon");
        QTest::addColumn<bool>("syncing");
        QTest::newRow("success") << Run::Clean << "All synced!" << QString() << Icon::Ok << false;
        // The wording differs by severity: "couldn't" goes with errors, "could not" with warnings.
        // The comparison is exact, so the two texts cannot be swapped.
        QTest::newRow("run error") << Run::RunError << "Some files couldn't be synced!"
                                   << "See below for errors" << Icon::Error << false;
        // An ignored file is reported as an item of the run, yet the row expects the same values
        // as "success".
        QTest::newRow("ignored file, no conflict")
                << Run::IgnoredItem << "All synced!" << QString() << Icon::Ok << false;
        QTest::newRow("unresolved conflict") << Run::Conflict << "Some files could not be synced!"
                                             << "See below for warnings" << Icon::Warning << false;
        // No progress report follows the start, so the summary has no file count to show.
        QTest::newRow("running, nothing counted yet")
                << Run::Started << "Checking folder changes" << QString() << Icon::Sync << true;
        QTest::newRow("paused") << Run::Paused << "Sync paused" << QString() << Icon::Pause << false;
    }
    void folderStates()
    {
        QFETCH(Run, run);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        QFETCH(Icon, icon);
        QFETCH(bool, syncing);
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"), f.mine.state);
        // Belongs to the other account and serves as the control at the end of the test.
        Folder *foreign = f.addFolder(QStringLiteral("b"), f.other.state);
        QVERIFY(folder && foreign);

        // Live, while the summary follows the account.
        SyncStatusSummary live;
        live.loadForAccount(f.mine.state);
        QVERIFY(drive(folder, run));
        const QStringList expected = shown(status, detail, iconUrl(icon), syncing);
        QCOMPARE(shown(live), expected);

        // And from the folder's last result, for a window opened afterwards.
        SyncStatusSummary later;
        later.loadForAccount(f.mine.state);
        QCOMPARE(shown(later), expected);

        // Another account's folder changes nothing.
        QVERIFY(drive(foreign, run == Run::RunError ? Run::Clean : Run::RunError));
        // The foreign folder was given an outcome unlike the row's: a clean run for the error row,
        // an error for the others. Had it been counted, the live summary could have changed.
        QCOMPARE(shown(live), expected);
    }

    void withoutFolders()
    {
        Fixture f;
        // A folder does exist, but on the other account, so the text has to depend on the followed
        // account's folders alone.
        f.addFolder(QStringLiteral("b"), f.other.state);
        SyncStatusSummary summary;
        summary.loadForAccount(f.mine.state);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("No synchronisation configured"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->pause());
        QCOMPARE(summary.syncStatusDetailString(), QString());
    }

    void offline_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("withFolder");
        // True changes the account's state before the summary loads, so it is read at load time;
        // false changes it under a summary that already follows the account and has to react to
        // the signal.
        QTest::addColumn<bool>("beforeLoad");
        QTest::addColumn<QString>("detail");
        const QString terms = QStringLiteral("You need to accept the terms of service");
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << true << true << QString();
        QTest::newRow("terms of service") << int(AccountState::NeedToSignTermsOfService) << true << true << terms;
        // Same account state as the row above, but without a folder the hint about the terms is
        // not shown.
        QTest::newRow("terms of service, no folder")
                << int(AccountState::NeedToSignTermsOfService) << false << true << QString();
        QTest::newRow("connection lost while shown") << int(AccountState::Disconnected) << true << false << QString();
    }
    void offline()
    {
        QFETCH(int, state);
        QFETCH(bool, withFolder);
        QFETCH(bool, beforeLoad);
        QFETCH(QString, detail);
        Fixture f;
        if (withFolder) {
            Folder *folder = f.addFolder(QStringLiteral("a"), f.mine.state);
            QVERIFY(folder);
            // A run is open when the connection goes, so the checks below show that being offline
            // takes precedence over a running sync.
            QVERIFY(drive(folder, Run::Started));
        }
        SyncStatusSummary summary;
        if (!beforeLoad) {
            summary.loadForAccount(f.mine.state);
            QVERIFY(summary.syncing());
        }
        f.mine.state->setState(AccountState::State(state));
        if (beforeLoad)
            summary.loadForAccount(f.mine.state);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncStatusDetailString(), detail);
        QCOMPARE(summary.syncIcon(), Theme::instance()->folderOffline());
        QVERIFY(!summary.syncing());

        // Back online: the folders' state shows again.
        f.mine.state->setState(AccountState::Connected);
        // With a folder the idle text is expected, although drive() left its run open. Without one
        // it is the text that withoutFolders() checks.
        QCOMPARE(summary.syncStatusString(),
                 withFolder ? QStringLiteral("All synced!") : QStringLiteral("No synchronisation configured"));
    }

    void errorOfOneFolderStaysShown()
    {
        Fixture f;
        Folder *a = f.addFolder(QStringLiteral("a"), f.mine.state);
        Folder *b = f.addFolder(QStringLiteral("b"), f.mine.state);
        QVERIFY(a && b);
        SyncStatusSummary summary;
        summary.loadForAccount(f.mine.state);
        QVERIFY(drive(a, Run::RunError));
        // B's run showed itself while it ran; once it is done, A's error is back, not a run that has ended.
        QVERIFY(drive(b, Run::Clean));
        // B finished last and without errors. A summary built from the latest event alone would
        // now say "All synced!", so A's stored result has to be considered again.
        QVERIFY(!summary.syncing());
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files couldn't be synced!"));
        QCOMPARE(summary.syncStatusDetailString(), QStringLiteral("See below for errors"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->error());

        // A window opened now sees the same, whatever order the folders are walked in.
        SyncStatusSummary later;
        later.loadForAccount(f.mine.state);
        QCOMPARE(later.syncStatusString(), QStringLiteral("Some files couldn't be synced!"));

        // Only a new run of A itself clears the error: drive() empties A's last result before the
        // run starts.
        QVERIFY(drive(a, Run::Clean));
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncStatusDetailString(), QString());
        QCOMPARE(summary.syncIcon(), Theme::instance()->ok());
    }

    void progress_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<bool>("estimated");
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("totalFiles");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        // Tells progress() to skip fill(). Zero would not do, because fill() takes it as "first
        // file in transfer, none complete".
        const int nothing = -1;
        QTest::newRow("nothing counted") << nothing << false << 0.0 << qint64(0) << "Checking folder changes"
                                         << QString();
        // 503 of 1010 units: 50 %.
        QTest::newRow("halfway, no rate yet") << 3 << false << 0.5 << qint64(10) << "Syncing file 4 of 10"
                                              << "500 B of 1000 B \u00B7 0 second(s) left";
        // Same transfer as the row above. The units are bytes plus one per file: 500 + 3 of 1000 +
        // 10, or 49.8 %, shown as 50 %. Three complete files and one in transfer make it file 4.
        // Only the estimated time differs, from 0 to 1 second.
        QTest::newRow("halfway, with a rate") << 3 << true << 0.5 << qint64(10) << "Syncing file 4 of 10"
                                              << "500 B of 1000 B \u00B7 1 second(s) left";
        // Nothing left to estimate.
        QTest::newRow("all transferred") << 10 << true << 1.0 << qint64(10) << "Syncing file 10 of 10"
                                         << "1000 B of 1000 B";
    }
    void progress()
    {
        QFETCH(int, done);
        QFETCH(bool, estimated);
        QFETCH(double, progress);
        QFETCH(qint64, totalFiles);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"), f.mine.state);
        QVERIFY(folder);
        SyncStatusSummary summary;
        summary.loadForAccount(f.mine.state);
        // The run has to be open, since the reports below are expected to refine a running state
        // and not to start one.
        QVERIFY(drive(folder, Run::Started));

        ProgressInfo info;
        if (done >= 0)
            fill(info, done);
        // Comes after fill(), so the estimate covers the transferred bytes.
        if (estimated)
            info.updateEstimates();
        QStringList seen;
        // Connected after the start, so the text change caused by drive() is not recorded.
        connect(&summary, &SyncStatusSummary::syncStatusStringChanged, &summary,
                [&seen, &summary] { seen.append(summary.syncStatusString()); });
        report(folder, info);
        QCOMPARE(summary.syncProgress(), progress);
        QCOMPARE(summary.totalFiles(), totalFiles);
        QCOMPARE(summary.syncStatusString(), status);
        QCOMPARE(summary.syncStatusDetailString(), detail);
        // Progress never changes whether a sync runs, nor the icon.
        QVERIFY(summary.syncing());
        QCOMPARE(summary.syncIcon(), Theme::instance()->sync());
        // The run's first counted report says "Syncing" on its way.
        const QStringList expected = done >= 0 ? QStringList{QStringLiteral("Syncing"), status} : QStringList();
        // A report with nothing counted adds no entry, because the text was already "Checking
        // folder changes" and stays so.
        QCOMPARE(seen, expected);
    }

    void progressOfOtherFolders()
    {
        Fixture f;
        Folder *mine = f.addFolder(QStringLiteral("a"), f.mine.state);
        Folder *foreign = f.addFolder(QStringLiteral("b"), f.other.state);
        QVERIFY(mine && foreign);
        SyncStatusSummary summary;
        summary.loadForAccount(f.mine.state);
        ProgressInfo info;
        fill(info, 3);
        report(foreign, info);
        // The foreign report carried ten files; zero shows that none of them were taken over.
        QCOMPARE(summary.totalFiles(), 0);

        // A folder added later is followed from the folder list's change on.
        Folder *added = f.addFolder(QStringLiteral("c"), f.mine.state);
        QVERIFY(added);
        report(added, info);
        QCOMPARE(summary.totalFiles(), 10);

        // Following another account moves the bindings.
        summary.loadForAccount(f.other.state);
        report(foreign, info);
        QCOMPARE(summary.totalFiles(), 10);
        // An empty report from a followed folder sets the count back to 0, which makes it a probe
        // for live bindings. From the former account's folder it must leave the 10 alone; from the
        // newly followed one it must clear it.
        ProgressInfo done;
        report(mine, done);
        QCOMPARE(summary.totalFiles(), 10);
        report(foreign, done);
        QCOMPARE(summary.totalFiles(), 0);
    }

    void realRun()
    {
        Fixture f;
        for (int i = 0; i < 3; ++i)
            f.mine.server->files().insertFile(QStringLiteral("file%1.txt").arg(i), QByteArray(100, 'x'));
        // Not settled, so the three files are still on the server only and the run below has
        // something to download.
        Folder *folder = f.addFolder(QStringLiteral("a"), f.mine.state, false);
        QVERIFY(folder);
        SyncStatusSummary summary;
        summary.loadForAccount(f.mine.state);
        QStringList seen;
        connect(&summary, &SyncStatusSummary::syncStatusStringChanged, &summary,
                [&seen, &summary] { seen.append(summary.syncStatusString()); });
        QVERIFY(Fixture::runOnce(folder));
        // runOnce() tells only that the run ended, so its success is checked separately.
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);

        // How many texts appear in between is left open. Only the last file's text and the final
        // state are required, and on failure the whole sequence is printed.
        QVERIFY2(seen.contains(QStringLiteral("Syncing file 3 of 3")), qPrintable(seen.join(QLatin1String(", "))));
        QCOMPARE(seen.last(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->ok());
        QVERIFY(!summary.syncing());
        // The count belongs to the run and is back at zero once it has ended.
        QCOMPARE(summary.totalFiles(), 0);
    }
};

// Generates main() with an application object, whose event loop the waits above rely on. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(TestSyncStatusSummary)
#include "testsyncstatussummary.moc"
