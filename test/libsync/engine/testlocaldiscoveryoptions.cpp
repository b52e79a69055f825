/*
 * Uses a SyncEngine inside an EngineHarness to check which local paths a run reads from disk,
 * which paths count as touched, and when the options for a single item are valid. The path rules
 * are checked from a table against an engine that is not started; another test then makes real
 * runs and looks at the remote tree to see which folders were read. Touches go in through the meta
 * object, or come from a run's own local changes, and are read back with wasFileTouched. The touch
 * clock is a static of SyncEngine, so the test that replaces it has to put the real one back.
 */
#include "configfile.h"
#include "enginetestutil.h"

#include <QScopeGuard>
#include <QTest>

#include <utility>

using namespace HKV;
using namespace EngineTest;
using Style = LocalDiscoveryEnums::LocalDiscoveryStyle;

// Test columns are stored and fetched by metatype; this makes the set usable as the paths column.
Q_DECLARE_METATYPE(std::set<QString>)

class TestLocalDiscoveryOptions : public QObject
{
    Q_OBJECT

    static void touch(SyncEngine &engine, const QString &path)
    {
        // The slot is looked up by name at run time, so a renamed slot still compiles and shows up
        // here as a false result. A failed QVERIFY leaves only this helper: the calling test is
        // marked as failed but runs on.
        QVERIFY(QMetaObject::invokeMethod(&engine, "slotAddTouchedFile", Q_ARG(QString, path)));
    }

private Q_SLOTS:
    // A question about deleting everything would hold a run: a setting another test left in
    // a shared home must not ask it.
    void init() { ConfigFile().setPromptDeleteFiles(false); }

    void shouldDiscoverLocally_data()
    {
        // The style travels as an int and is cast back in the test, so the table needs no metatype
        // for the enum.
        QTest::addColumn<int>("style");
        QTest::addColumn<std::set<QString>>("paths");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("discover");

        const int db = int(Style::DatabaseAndFilesystem);
        const std::set<QString> ax{QStringLiteral("A/X")};
        // An empty set has opposite meanings in the two styles: here B is read although nothing is
        // listed, while in the next row nothing is read at all.
        QTest::newRow("filesystem only, empty set") << int(Style::FilesystemOnly) << std::set<QString>{} << "B" << true;
        QTest::newRow("empty set: not even the root") << db << std::set<QString>{} << "" << false;
        // Folders above a listed path must be read too, or the walk from the root would not reach
        // it: for A/X both the root and A answer true.
        QTest::newRow("root above a listed path") << db << ax << "" << true;
        QTest::newRow("folder above") << db << ax << "A" << true;
        QTest::newRow("the path itself") << db << ax << "A/X" << true;
        QTest::newRow("inside") << db << ax << "A/X/Y" << true;
        QTest::newRow("dot counts as a separator") << db << ax << "A/X.txt" << true;
        QTest::newRow("longer name is not inside") << db << ax << "A/Xb" << false;
        QTest::newRow("unrelated") << db << ax << "B" << false;
        // The path asked about is taken as written: A answers true, A/ does not, so a folder has
        // to be passed without its slash. In the listed set, as the next row shows, a trailing
        // slash is accepted.
        QTest::newRow("trailing slash") << db << ax << "A/" << false;
        QTest::newRow("listed folder with a slash") << db << std::set<QString>{QStringLiteral("A/")} << "A/b/c" << true;
        // Only with the nested entries dropped is the folder around a/c found.
        QTest::newRow("nested entries are normalised away")
                << db << std::set<QString>{QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("ab")} << "a/c"
                << true;
        // Dot and slash sort before letters, so the set's order is foo, foo.bar, foo/baz, foobar.
        // The entry sorted just before foo/other is foo/baz, which does not contain it; the answer
        // true has to come from foo.
        QTest::newRow("normalised: dotted sibling of a listed path")
                << db
                << std::set<QString>{QStringLiteral("foo"), QStringLiteral("foo.bar"), QStringLiteral("foo/baz"),
                                     QStringLiteral("foobar")}
                << "foo/other" << true;
        // foobar is neither foo nor inside it. Were it dropped as an entry nested in foo, foobar/x
        // would lie under no listed path and the answer would be false.
        QTest::newRow("normalised: a name that only shares the prefix stays")
                << db
                << std::set<QString>{QStringLiteral("foo"), QStringLiteral("foo.bar"), QStringLiteral("foo/baz"),
                                     QStringLiteral("foobar")}
                << "foobar/x" << true;
    }
    void shouldDiscoverLocally()
    {
        QFETCH(int, style);
        QFETCH(std::set<QString>, paths);
        QFETCH(QString, path);
        QFETCH(bool, discover);

        EngineHarness h;
        h.engine().setLocalDiscoveryOptions(Style(style), paths);
        QCOMPARE(h.engine().shouldDiscoverLocally(path), discover);
    }

    void oneArgumentFormThroughTheMetaObject()
    {
        EngineHarness h;
        h.engine().setLocalDiscoveryOptions(Style::DatabaseAndFilesystem, {QStringLiteral("x")});
        // The set of paths left out here counts as empty, and it replaces the x listed before
        // instead of adding to it.
        QVERIFY(QMetaObject::invokeMethod(
                &h.engine(), "setLocalDiscoveryOptions",
                Q_ARG(HKV::LocalDiscoveryEnums::LocalDiscoveryStyle, Style::DatabaseAndFilesystem)));
        QVERIFY(!h.engine().shouldDiscoverLocally(QStringLiteral("x")));
    }

    // A partial run reads only the listed paths and takes the rest from the journal; its end
    // drops the options again.
    void partialRunReadsOnlyListedPaths()
    {
        EngineHarness h;
        h.addSyncedDir(QStringLiteral("seen"));
        h.addSyncedDir(QStringLiteral("unseen"));
        // The same change waits in a listed and in an unlisted folder, so only the options can
        // explain a difference on the remote side.
        h.mkdirLocal(QStringLiteral("seen/new"));
        h.mkdirLocal(QStringLiteral("unseen/new"));

        h.engine().setLocalDiscoveryOptions(Style::DatabaseAndFilesystem, {QStringLiteral("seen")});
        QVERIFY(h.sync());
        // The style of the finished run can still be asked for, although the options themselves
        // have already been reset.
        QCOMPARE(h.engine().runLocalDiscoveryStyle(), Style::DatabaseAndFilesystem);
        QVERIFY(h.remote().contains(QStringLiteral("seen/new")));
        QVERIFY(!h.remote().contains(QStringLiteral("unseen/new")));

        // Back to a full run.
        QVERIFY(h.engine().shouldDiscoverLocally(QStringLiteral("unseen")));
        // That unseen/new goes up now also shows that the partial run did not record it as synced.
        QVERIFY(h.sync());
        QVERIFY(h.remote().contains(QStringLiteral("unseen/new")));
    }

    void touchedFiles()
    {
        EngineHarness h;
        SyncEngine &engine = h.engine();
        // A touched path is cleaned when it is stored, so /x/a//b is found as /x/a/b. The path
        // asked about is compared as given: a trailing slash, a doubled slash or another letter
        // case finds nothing.
        touch(engine, QStringLiteral("/x/a//b"));
        QVERIFY(engine.wasFileTouched(QStringLiteral("/x/a/b")));
        touch(engine, QStringLiteral("/x/c"));
        QVERIFY(!engine.wasFileTouched(QStringLiteral("/x/c/")));
        QVERIFY(!engine.wasFileTouched(QStringLiteral("/x/a//b")));
        QVERIFY(!engine.wasFileTouched(QStringLiteral("/x/C")));
        QVERIFY(QMetaObject::invokeMethod(&engine, "slotClearTouchedFiles"));
        QVERIFY(!engine.wasFileTouched(QStringLiteral("/x/a/b")));
    }

    // A path's newest touch counts, also once an older touch of it has run out.
    void touchedAgain()
    {
        // Static, so that the clock lambda can read it without a capture and can convert to a
        // plain function pointer.
        static qint64 nowMs = 0;
        const auto realClock = std::exchange(SyncEngine::touchClockMs, [] { return nowMs; });
        // Runs on an early return from a failed check too, or later tests would get the stopped
        // clock. It is declared before the harness, so the engine is destroyed before the clock
        // changes back.
        const auto restore = qScopeGuard([realClock] { SyncEngine::touchClockMs = realClock; });
        EngineHarness h;
        SyncEngine &engine = h.engine();
        const QString path = QStringLiteral("/x/a");
        touch(engine, path);
        nowMs += 2000;
        touch(engine, path);
        nowMs += 1100;
        // More than the three seconds after the first touch: this one lets it run out.
        touch(engine, QStringLiteral("/x/b"));
        // The clock stands at 3100 ms: the first touch is 3100 ms old and has run out, the second,
        // made at 2000 ms, is 1100 ms old and still counts.
        QVERIFY(engine.wasFileTouched(path));
        // Now 5001 ms, which makes the second touch 3001 ms old, just past the limit.
        nowMs += 1901;
        QVERIFY(!engine.wasFileTouched(path));
    }

    void localChangesOfARunAreTouched()
    {
        EngineHarness h;
        h.addSyncedDir(QStringLiteral("gone"));
        QVERIFY(h.remote().remove(QStringLiteral("gone")));
        h.remote().insertDirectory(QStringLiteral("made"));
        QVERIFY(h.sync());
        // The run itself removed gone and created made on the local side. Both are remembered by
        // absolute path, hence the local root in front.
        QVERIFY(h.engine().wasFileTouched(h.localRoot() + QStringLiteral("gone")));
        QVERIFY(h.engine().wasFileTouched(h.localRoot() + QStringLiteral("made")));
    }

    void singleItemOptions_data()
    {
        QTest::addColumn<QString>("directoryPath");
        QTest::addColumn<QString>("itemPath");
        QTest::addColumn<bool>("withItem");
        QTest::addColumn<bool>("valid");
        // The root is valid without an item, any other folder needs one, and neither of the two
        // paths may be empty.
        QTest::newRow("root without item") << "/"
                                           << "a.txt" << false << true;
        QTest::newRow("sub folder without item") << "sub"
                                                 << "sub/a.txt" << false << false;
        QTest::newRow("sub folder with item") << "sub"
                                              << "sub/a.txt" << true << true;
        QTest::newRow("no item path") << "/"
                                      << "" << false << false;
        QTest::newRow("no folder") << ""
                                   << "a.txt" << true << false;
    }
    void singleItemOptions()
    {
        QFETCH(QString, directoryPath);
        QFETCH(QString, itemPath);
        QFETCH(bool, withItem);
        QFETCH(bool, valid);

        SyncEngine::SingleItemDiscoveryOptions options;
        options.directoryPath = directoryPath;
        options.itemPath = itemPath;
        if (withItem) {
            options.directoryItem = SyncFileItemPtr::create();
            options.directoryItem->_file = directoryPath;
        }
        QCOMPARE(options.isValid(), valid);
        // An empty item is no item.
        if (withItem && directoryPath != QLatin1String("/")) {
            options.directoryItem->_file.clear();
            QVERIFY(!options.isValid());
        }
    }
};

// Runs under a QCoreApplication, which gives the runs an event loop without a display. The moc
// output is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLocalDiscoveryOptions)
#include "testlocaldiscoveryoptions.moc"
