/*
 * Checks which status the tracker reports for a path, both when asked directly and through its
 * change signal, while the engine's signals are raised by hand. A test builds items, announces
 * them through aboutToPropagate, ends them through itemCompleted or finished, and compares the
 * recorded emissions. Reading the emissions also empties the spy, so a comparison covers just what
 * came since the last clear. The last test runs a real sync instead of raising the signals itself.
 */
#include "configfile.h"
#include "enginetestutil.h"
#include "excludedfiles.h"
#include "propagationtestutil.h"
#include "syncfilestatustracker.h"

#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace EngineTest;

namespace {
using I = VAzerEnums::SyncInstructions;
using Tag = SyncFileStatus::SyncFileStatusTag;

// Items go upwards; error cases pass NormalError up front, as the tracker is handed such items
// with their status already set.
SyncFileItemPtr item(const QString &file, I instruction, SyncFileItem::Status status = SyncFileItem::NoStatus)
{
    auto item = PropagationTest::makeItem(file, instruction, SyncFileItem::Up);
    item->_status = status;
    return item;
}

// The tracker of a fresh engine, fed through the engine's signals as a run would.
class TrackerFixture
{
public:
    TrackerFixture()
        : spy(&tracker(), &SyncFileStatusTracker::fileStatusChanged)
    { }

    SyncFileStatusTracker &tracker() { return h.engine().syncFileStatusTracker(); }
    SyncFileStatus status(const QString &path) { return tracker().fileStatus(path); }

    // Nothing is transferred: the signal alone drives the tracker. Older emissions are dropped
    // first, so that emitted() then holds what this announcement caused.
    void propagate(SyncFileItemVector items)
    {
        spy.clear();
        Q_EMIT h.engine().aboutToPropagate(items);
    }
    // The status goes into the shared item before the signal, because a directly connected slot
    // runs inside the emit and would otherwise still see the old one. The spy is not cleared here,
    // so unread emissions would show up in the next emitted().
    void complete(const SyncFileItemPtr &item, SyncFileItem::Status status)
    {
        item->_status = status;
        Q_EMIT h.engine().itemCompleted(item, ErrorCategory::NoError);
    }

    // "path WORD" per emission since the last clear, the root as "/".
    QStringList emitted()
    {
        QStringList lines;
        for (const QList<QVariant> &args : std::as_const(spy)) {
            QString path = args.at(0).toString();
            // The root arrives without its trailing slash, so mid() would leave nothing of it.
            // With a local root of "/tmp/r/", "/tmp/r" becomes "/" and "/tmp/r/a/b" becomes "a/b".
            QString relative = path == h.localRoot().chopped(1) ? QStringLiteral("/") : path.mid(h.localRoot().size());
            const auto status = args.at(1).value<SyncFileStatus>();
            lines.append(relative + QLatin1Char(' ') + status.toSocketAPIString());
        }
        spy.clear();
        return lines;
    }

    // Has to stay declared before the spy: members are built in this order, and the spy's
    // initializer already reaches through tracker() into the harness.
    EngineHarness h;
    QSignalSpy spy;
};
} // namespace

class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A question about deleting everything would hold a run: a setting another test left in
    // a shared home must not ask it.
    void init() { ConfigFile().setPromptDeleteFiles(false); }

    // A folder shows "syncing" from its first descendant's start to its last one's end.
    void parentsFollowTheirFirstAndLastDescendant()
    {
        TrackerFixture f;
        const auto c = item(QStringLiteral("a/b/c.txt"), I::VAZER_INSTRUCTION_NEW);
        const auto d = item(QStringLiteral("a/b/d.txt"), I::VAZER_INSTRUCTION_NEW);
        f.propagate({c, d});
        // The first item lifts its whole chain, deepest folder first. The second finds a/b already
        // syncing and adds just its own line.
        QCOMPARE(f.emitted(), (QStringList{"a/b/c.txt SYNC", "a/b SYNC", "a SYNC", "/ SYNC", "a/b/d.txt SYNC"}));
        QCOMPARE(f.status(QStringLiteral("a")).tag(), Tag::StatusSync);

        f.complete(c, SyncFileItem::Success);
        // d.txt is still pending below a/b, so no parent may report yet.
        QCOMPARE(f.emitted(), QStringList{"a/b/c.txt OK"});
        f.complete(d, SyncFileItem::Success);
        // No journal rows for the folders: they are not known, the root is.
        QCOMPARE(f.emitted(), (QStringList{"a/b/d.txt OK", "a/b NOP", "a NOP", "/ OK"}));
    }

    void errorsMakeParentsWarnUntilTheyGo()
    {
        TrackerFixture f;
        // With these rows the folders have a real state to return to, so they read OK instead of
        // NOP once the error is gone.
        f.h.addSyncedDir(QStringLiteral("a/b"));
        const auto bad = item(QStringLiteral("a/b/c.txt"), I::VAZER_INSTRUCTION_ERROR, SyncFileItem::NormalError);
        f.propagate({bad, item(QStringLiteral("ab/x"), I::VAZER_INSTRUCTION_ERROR, SyncFileItem::NormalError)});
        QCOMPARE(f.status(QStringLiteral("a/b/c.txt")).tag(), Tag::StatusError);
        QCOMPARE(f.status(QStringLiteral("a/b")).tag(), Tag::StatusWarning);
        QCOMPARE(f.status(QStringLiteral("a")).tag(), Tag::StatusWarning);
        QCOMPARE(f.status(QString()).tag(), Tag::StatusWarning);
        // ab/x lies in ab, not in a.
        QCOMPARE(f.status(QStringLiteral("ab")).tag(), Tag::StatusWarning);
        f.emitted();

        // The next run has no problem there: the old one is dropped and reported.
        f.propagate({item(QStringLiteral("ab/x"), I::VAZER_INSTRUCTION_ERROR, SyncFileItem::NormalError)});
        const QStringList lines = f.emitted();
        QVERIFY2(lines.contains(QStringLiteral("a/b OK")), qPrintable(lines.join(QLatin1Char(','))));
        // The file itself never got a journal row, so without its error it is unknown.
        QVERIFY(lines.contains(QStringLiteral("a/b/c.txt NOP")));
        // ab/x still fails, so matching parents by bare string prefix would keep a at warning
        // here. The root does contain ab/x and stays at warning.
        QCOMPARE(f.status(QStringLiteral("a")).tag(), Tag::StatusUpToDate);
        QCOMPARE(f.status(QString()).tag(), Tag::StatusWarning);
    }

    void exclusionsBelowAFolderAreNoWarning()
    {
        TrackerFixture f;
        f.h.addSyncedDir(QStringLiteral("a"));
        // The folder a holds just an ignored child, while e is ignored itself and also holds a
        // failing one, so both rules meet in e.
        f.propagate({item(QStringLiteral("a/ignored"), I::VAZER_INSTRUCTION_IGNORE),
                     item(QStringLiteral("e"), I::VAZER_INSTRUCTION_IGNORE),
                     item(QStringLiteral("e/bad"), I::VAZER_INSTRUCTION_ERROR, SyncFileItem::NormalError)});
        QCOMPARE(f.status(QStringLiteral("a")).tag(), Tag::StatusUpToDate);
        QCOMPARE(f.status(QStringLiteral("a/ignored")).tag(), Tag::StatusExcluded);
        // Its own entry wins over the errors below it.
        QCOMPARE(f.status(QStringLiteral("e")).tag(), Tag::StatusExcluded);
    }

    void excludedByTheListEvenWhilePropagated()
    {
        TrackerFixture f;
        // The item alone would show syncing; the engine's exclude list has to take precedence over
        // it.
        f.h.engine().excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        f.propagate({item(QStringLiteral("x.tmp"), I::VAZER_INSTRUCTION_NEW)});
        QCOMPARE(f.status(QStringLiteral("x.tmp")).tag(), Tag::StatusExcluded);
    }

    void sharedAndUnknownPaths()
    {
        TrackerFixture f;
        f.h.addSynced(QStringLiteral("shared.txt"), "s");
        SyncJournalFileRecord record;
        QVERIFY(f.h.journal().getFileRecord(QStringLiteral("shared.txt"), &record));
        // The share flag is put into the stored row, so the status below can take it from nothing
        // but the journal.
        record._remotePerm.setPermission(RemotePermissions::IsShared);
        QVERIFY(f.h.journal().setFileRecord(record));

        const SyncFileStatus shared = f.status(QStringLiteral("shared.txt"));
        QCOMPARE(shared.tag(), Tag::StatusUpToDate);
        QVERIFY(shared.shared());
        QCOMPARE(f.status(QStringLiteral("nowhere")).tag(), Tag::StatusNone);

        // up.txt has no journal row, so here the flag must come from the item's own permissions;
        // it appears as "+SWM" behind the status word.
        auto sharedItem = item(QStringLiteral("up.txt"), I::VAZER_INSTRUCTION_NEW);
        sharedItem->_remotePerm.setPermission(RemotePermissions::IsShared);
        f.propagate({sharedItem});
        QCOMPARE(f.emitted().value(0), QStringLiteral("up.txt SYNC+SWM"));
    }

    void touchedPathsShowSyncUntilPropagation()
    {
        TrackerFixture f;
        f.h.addSynced(QStringLiteral("t.txt"), "t");
        f.spy.clear();
        // This slot takes an absolute path, unlike fileStatus(). Just the file is reported,
        // without its parents.
        f.tracker().slotPathTouched(f.h.localRoot() + QStringLiteral("t.txt"));
        QCOMPARE(f.emitted(), QStringList{"t.txt SYNC"});
        QCOMPARE(f.status(QStringLiteral("t.txt")).tag(), Tag::StatusSync);

        // No item of the run covers it: back to its real state.
        f.propagate({});
        QCOMPARE(f.emitted(), QStringList{"t.txt OK"});
    }

    void silentlyExcludedFolders()
    {
        TrackerFixture f;
        f.tracker().slotAddSilentlyExcluded(QStringLiteral("quiet"));
        QCOMPARE(f.emitted(), QStringList{"quiet IGNORE"});
        f.tracker().slotCheckAndRemoveSilentlyExcluded(QStringLiteral("quiet"));
        // Removal reports OK although nothing put quiet into the journal. The second removal finds
        // nothing to remove and must stay silent.
        QCOMPARE(f.emitted(), QStringList{"quiet OK"});
        f.tracker().slotCheckAndRemoveSilentlyExcluded(QStringLiteral("quiet"));
        QVERIFY(f.emitted().isEmpty());
    }

    void abortedRunClearsSyncing()
    {
        TrackerFixture f;
        f.propagate({item(QStringLiteral("d/x"), I::VAZER_INSTRUCTION_NEW)});
        f.emitted();
        // No itemCompleted came for d/x, as when a run stops midway, so the end of the run has to
        // release the item and the parents waiting for it.
        Q_EMIT f.h.engine().finished(false);
        const QStringList lines = f.emitted();
        for (const QString &expected : {QStringLiteral("d/x NOP"), QStringLiteral("d NOP")})
            QVERIFY2(lines.contains(expected), qPrintable(lines.join(QLatin1Char(','))));
        QCOMPARE(lines.last(), QStringLiteral("/ OK"));
        QCOMPARE(f.status(QStringLiteral("d")).tag(), Tag::StatusNone);
    }

    // A real run: the tracker sees every item through the engine.
    void followsARealRun()
    {
        TrackerFixture f;
        f.h.remote().insertDirectory(QStringLiteral("new/deeper"));
        QVERIFY(f.h.sync());
        // The spy has listened since before the run, so both the start and the end of the folder
        // are in this one list.
        const QStringList lines = f.emitted();
        QVERIFY2(lines.contains(QStringLiteral("new/deeper SYNC")), qPrintable(lines.join(QLatin1Char(','))));
        QVERIFY(lines.contains(QStringLiteral("new/deeper OK")));
        // After a real run the folder is known, so it ends up to date rather than at NOP.
        QCOMPARE(f.status(QStringLiteral("new")).tag(), Tag::StatusUpToDate);
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "testsyncfilestatustracker.moc"
