/*
 * Tests a DiscoveryPhase on its own, without running a whole discovery. Most tests fill its public
 * lists and maps by hand, call one query or slot and compare the result, so no server takes part.
 * The size-limit and new-folder tests use the shared fixture's account and test server instead;
 * there the answer arrives through a callback, and the test spins the event loop until it is set.
 * Tests with a matching _data() function run once per row, and the last column or columns of a row
 * hold the expected result.
 */
#include "account.h"
#include "discoveryphase.h"
#include "discoverytestutil.h"
#include "networktestutil.h"
#include "processdirectoryjob.h"
#include "syncjournaldb.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace HKV::TestServer;

class TestDiscoveryPhase : public QObject
{
    Q_OBJECT

    DiscoveryTest::ServerWithAccount _fixture;

private Q_SLOTS:
    // QTest calls this before each test function and again before each data row. The tests rely on
    // it: sizeLimit() inserts the same folder in every row and never takes back the PROPFIND fault
    // it adds for one of them.
    void init() { _fixture.reset(); }
    void cleanupTestCase() { _fixture.clear(); }

    // List entries end in a slash while the queried path does not. An entry covers the folder it
    // names and everything below it.
    void selectiveSyncLists_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("listed");

        QTest::newRow("empty") << QStringList() << QStringLiteral("A") << false;
        // "/" has to be matched as a special case: "any/path" does not begin with a slash, so a
        // plain prefix test would miss it.
        QTest::newRow("root") << QStringList{QStringLiteral("/")} << QStringLiteral("any/path") << true;
        QTest::newRow("folder itself") << QStringList{QStringLiteral("A/")} << QStringLiteral("A") << true;
        QTest::newRow("below") << QStringList{QStringLiteral("A/")} << QStringLiteral("A/B") << true;
        // "AB" begins with "A" but not with "A/"; the slash at the end of the entry keeps the two
        // folders apart.
        QTest::newRow("same prefix") << QStringList{QStringLiteral("A/")} << QStringLiteral("AB") << false;
        QTest::newRow("parent of entry") << QStringList{QStringLiteral("A/B/")} << QStringLiteral("A") << false;
        // The one-element-before test saw only "A/B/" before "A/C/" and missed "A/".
        QTest::newRow("nested entries") << QStringList{QStringLiteral("A/"), QStringLiteral("A/B/")}
                                        << QStringLiteral("A/C") << true;
        // In sorted order both "A/B/" and "A/B/C/" stand between "A/" and the place of "A/D/x", so
        // the lookup has to get past two entries that do not match before it reaches the one that
        // does.
        QTest::newRow("nested entries deeper")
                << QStringList{QStringLiteral("A/"), QStringLiteral("A/B/"), QStringLiteral("A/B/C/")}
                << QStringLiteral("A/D/x") << true;
        // The counterpart without "A/": the entries sorted before "A/D" share its parent but are
        // no prefix of it, so the lookup must end without a match.
        QTest::newRow("sibling of nested")
                << QStringList{QStringLiteral("A/B/"), QStringLiteral("A/B/C/")} << QStringLiteral("A/D") << false;
    }

    void selectiveSyncLists()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, listed);
        DiscoveryPhase phase;
        // Given unsorted: the setter sorts.
        std::reverse(list.begin(), list.end());
        phase.setSelectiveSyncBlackList(list);
        QCOMPARE(phase.isInSelectiveSyncBlackList(path), listed);
        // The static check is given the list as the setter stored it, not the reversed local copy.
        QCOMPARE(DiscoveryPhase::isInSelectiveSyncList(phase._selectiveSyncBlackList, path), listed);

        // The same entries now serve as keys of _removalBlockedSources, which must follow the same
        // folder-and-below rule as the selective sync lists.
        for (const QString &folder : std::as_const(list))
            phase._removalBlockedSources.insert(folder, true);
        // The "/" row is left out here, so this test says nothing about how a blocked root
        // behaves.
        if (list != QStringList{QStringLiteral("/")})
            QCOMPARE(phase.isRemovalBlocked(path), listed);
    }

    void renamedPaths()
    {
        // The keys are nested, so "A/B/c" lies below both. The deeper key must win, giving
        // "Y/Z/c"; applying "A" first would give "X/B/c".
        const QMap<QString, QString> renames{{QStringLiteral("A"), QStringLiteral("X")},
                                             {QStringLiteral("A/B"), QStringLiteral("Y/Z")}};
        QCOMPARE(adjustRenamedPath(renames, QStringLiteral("A/B/c")), QStringLiteral("Y/Z/c"));
        QCOMPARE(adjustRenamedPath(renames, QStringLiteral("A/c")), QStringLiteral("X/c"));
        // Only paths below a renamed folder are rewritten; the folder's own path comes back
        // unchanged.
        QCOMPARE(adjustRenamedPath(renames, QStringLiteral("A")), QStringLiteral("A"));
        // Keys are relative paths, so a leading slash keeps "/A/c" from matching "A".
        QCOMPARE(adjustRenamedPath(renames, QStringLiteral("/A/c")), QStringLiteral("/A/c"));

        DiscoveryPhase phase;
        phase._serverRenames = renames;
        phase._localRenames.insert(QStringLiteral("L"), QStringLiteral("M"));
        // The direction selects the rename map. "A" is known only to _serverRenames, so Down turns
        // "A/c" into "X/c" while Up leaves it alone. "L" is known only to _localRenames, and None
        // still finds it.
        QCOMPARE(phase.adjustRenamedPath(QStringLiteral("A/c"), SyncFileItem::Down), QStringLiteral("X/c"));
        QCOMPARE(phase.adjustRenamedPath(QStringLiteral("A/c"), SyncFileItem::Up), QStringLiteral("A/c"));
        QCOMPARE(phase.adjustRenamedPath(QStringLiteral("L/c"), SyncFileItem::None), QStringLiteral("M/c"));
        // isRenamed() looks for the exact path in either map. "A/B/c" moves along with its parent
        // but is not a renamed entry itself.
        QVERIFY(phase.isRenamed(QStringLiteral("L")));
        QVERIFY(phase.isRenamed(QStringLiteral("A/B")));
        QVERIFY(!phase.isRenamed(QStringLiteral("A/B/c")));
    }

    // The lookup starts at the path itself and climbs through its parents, never down: a removed
    // "A/B/c" says nothing about "A/B", while a removed "A" covers "A/x/y" two levels below. "AB"
    // is no child of "A".
    void deletedParents()
    {
        DiscoveryPhase phase;
        phase._removedItemsByPath.insert(QStringLiteral("A/B/c"), SyncFileItemPtr::create());
        QVERIFY(phase.recursiveCheckForDeletedParents(QStringLiteral("A/B/c")));
        QVERIFY(!phase.recursiveCheckForDeletedParents(QStringLiteral("A/B")));
        phase._removedItemsByPath.insert(QStringLiteral("A"), SyncFileItemPtr::create());
        QVERIFY(phase.recursiveCheckForDeletedParents(QStringLiteral("A/x/y")));
        QVERIFY(!phase.recursiveCheckForDeletedParents(QStringLiteral("AB")));
    }

    void cancelDeletion_data()
    {
        // The enum values travel as int, a type QTest can store without further registration, and
        // cancelDeletion() casts them back.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<bool>("deferredJob");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<bool>("fatal");

        const int file = VAzerEnums::ItemTypeFile;
        const int remove = VAzerEnums::VAZER_INSTRUCTION_REMOVE;
        const int neu = VAzerEnums::VAZER_INSTRUCTION_NEW;
        QTest::newRow("planned removal") << remove << file << false << false << QByteArray("item") << false;
        // Both ETags exist in this row, "item" on the removed item and "job" on the deferred job's
        // directory item, and the second must be returned.
        QTest::newRow("deferred job's etag wins") << remove << file << false << true << QByteArray("job") << false;
        QTest::newRow("new virtual file")
                << neu << int(VAzerEnums::ItemTypeVirtualFile) << false << false << QByteArray("item") << false;
        QTest::newRow("restoration") << neu << file << true << false << QByteArray("item") << false;
        QTest::newRow("ignored virtual file")
                << int(VAzerEnums::VAZER_INSTRUCTION_IGNORE) << int(VAzerEnums::ItemTypeVirtualFile) << false << false
                << QByteArray("item") << false;
        // SYNC on a plain file does not fit an item recorded as removed, so one fatal error and
        // one GUI error are expected. The cancellation still completes: the entry is found and
        // dropped, and the item ends up as NONE.
        QTest::newRow("inconsistent") << int(VAzerEnums::VAZER_INSTRUCTION_SYNC) << file << false << false
                                      << QByteArray("item") << true;
    }

    void cancelDeletion()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, restoration);
        QFETCH(bool, deferredJob);
        QFETCH(QByteArray, etag);
        QFETCH(bool, fatal);

        DiscoveryPhase phase;
        // The spies have to exist before findAndCancelDeletedJob() is called, since they record
        // only what is emitted while they are connected.
        QSignalSpy fatalErrors(&phase, &DiscoveryPhase::fatalError);
        QSignalSpy guiErrors(&phase, &DiscoveryPhase::addErrorToGui);
        auto item = SyncFileItemPtr::create();
        item->_instruction = VAzerEnums::SyncInstructions(instruction);
        item->_type = VAzerEnums::ItemType(type);
        item->_isRestoration = restoration;
        item->_etag = "item";
        phase._removedItemsByPath.insert(QStringLiteral("A"), item);
        // A QPointer turns null when its object is destroyed, which lets the test see the deletion
        // without touching freed memory.
        QPointer<ProcessDirectoryJob> job;
        if (deferredJob) {
            job = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
            job->_dirItem = SyncFileItemPtr::create();
            job->_dirItem->_etag = "job";
            phase.enqueueDirectoryToDelete(QStringLiteral("A"), job);
        }

        const auto [found, oldEtag] = phase.findAndCancelDeletedJob(QStringLiteral("A"));
        QVERIFY(found);
        QCOMPARE(oldEtag, etag);
        QVERIFY(phase._removedItemsByPath.isEmpty());
        QVERIFY(phase._deferredDeletedDirectoryJobs.isEmpty());
        // No event loop runs between the call and this check, so the job must be deleted at once
        // and not through deleteLater(). In rows without a deferred job the pointer is null from
        // the start.
        QVERIFY(!job);
        QCOMPARE(fatalErrors.size(), fatal ? 1 : 0);
        QCOMPARE(guiErrors.size(), fatal ? 1 : 0);
        // An ignored item keeps its instruction; in the other rows the planned action is reset to
        // NONE so that it is no longer carried out.
        if (instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE)
            QCOMPARE(item->_instruction, VAzerEnums::VAZER_INSTRUCTION_IGNORE);
        else
            QCOMPARE(item->_instruction, VAzerEnums::VAZER_INSTRUCTION_NONE);
        // The first call used up the entry, so a second one reports nothing found and an empty
        // ETag.
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("A")), qMakePair(false, QByteArray()));
    }

    void restoredDirectories()
    {
        DiscoveryPhase phase;
        auto *job = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        // The directory item must be filled in before the job is queued, because
        // enqueueDirectoryToDelete() decides from it whether the path is a restored directory.
        job->_dirItem = SyncFileItemPtr::create();
        job->_dirItem->_isRestoration = true;
        job->_dirItem->_direction = SyncFileItem::Down;
        job->_dirItem->_instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
        phase.enqueueDirectoryToDelete(QStringLiteral("R"), job);
        auto *plain = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        plain->_dirItem = SyncFileItemPtr::create();
        plain->_dirItem->_instruction = VAzerEnums::VAZER_INSTRUCTION_REMOVE;
        phase.enqueueDirectoryToDelete(QStringLiteral("P"), plain);
        QCOMPARE(phase._restoredDirectoryPaths, QStringList{QStringLiteral("R")});
        // Both jobs are queued, though only "R" counts as restored. The keys come back in key
        // order, so "P" stands first although it was queued second.
        QCOMPARE(phase._deferredDeletedDirectoryJobs.keys(), QStringList({QStringLiteral("P"), QStringLiteral("R")}));
    }

    void etags()
    {
        QVERIFY(DiscoveryPhase::isSameEtag("e1", "e1"));
        QVERIFY(!DiscoveryPhase::isSameEtag("e1", "e2"));
        // Empty says nothing: the folder must be listed.
        QVERIFY(!DiscoveryPhase::isSameEtag("", ""));
        // One empty side is never a match, whichever side it is.
        QVERIFY(!DiscoveryPhase::isSameEtag("", "e1"));
        QVERIFY(!DiscoveryPhase::isSameEtag("e1", ""));
    }

    void itemBookkeeping()
    {
        // The same item is fed in three times with changed fields. The flags belong to the phase
        // and start out false, so each check must come right after the step that may set the flag.
        DiscoveryPhase phase;
        auto item = SyncFileItemPtr::create();
        item->_instruction = VAzerEnums::VAZER_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
        phase.slotItemDiscovered(item);
        QVERIFY(!phase._sawDownloadRemoval);
        item->_direction = SyncFileItem::Down;
        phase.slotItemDiscovered(item);
        QVERIFY(phase._sawDownloadRemoval);
        QVERIFY(!phase._sawUploadError);
        // Neither removal touched _sawUploadError; it takes an item with the ERROR instruction and
        // direction Up.
        item->_instruction = VAzerEnums::VAZER_INSTRUCTION_ERROR;
        item->_direction = SyncFileItem::Up;
        phase.slotItemDiscovered(item);
        QVERIFY(phase._sawUploadError);
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("tooBig");
        // The folder holds 10 bytes.
        QTest::newRow("below") << qint64(11) << 0 << false;
        // A folder that reaches the limit exactly already counts as too big: 10 bytes against a
        // limit of 10.
        QTest::newRow("equal") << qint64(10) << 0 << true;
        QTest::newRow("above") << qint64(5) << 0 << true;
        // The folder would exceed this limit, but without a size from the server it is not
        // reported as too big.
        QTest::newRow("failed query") << qint64(5) << 500 << false;
        // A negative limit switches the check off. Compared as a number, 10 >= -1 would make every
        // folder too big.
        QTest::newRow("no limit") << qint64(-1) << 0 << false;
    }

    void sizeLimit()
    {
        QFETCH(qint64, limit);
        QFETCH(int, fault);
        QFETCH(bool, tooBig);
        _fixture.server->files().insertDirectory(QStringLiteral("big"));
        _fixture.server->files().insertFile(QStringLiteral("big/f"), "0123456789");
        if (fault)
            _fixture.server->faults.addStatus("PROPFIND", QStringLiteral("*"), fault);

        DiscoveryPhase phase;
        phase._account = _fixture.account;
        phase._remoteRootPath = QStringLiteral("/");
        phase._syncOptions._newBigFolderSizeLimit = limit;
        // The optional keeps "no answer yet" apart from the answer false, which QTRY_VERIFY needs
        // to know when to stop waiting.
        std::optional<bool> answer;
        phase.checkFolderSizeLimit(QStringLiteral("big"), [&answer](bool big) { answer = big; });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, tooBig);
    }

    void newFolders()
    {
        _fixture.server->files().insertDirectory(QStringLiteral("big"));
        _fixture.server->files().insertFile(QStringLiteral("big/f"), "0123456789");
        _fixture.server->files().insertDirectory(QStringLiteral("small"));

        DiscoveryPhase phase;
        phase._account = _fixture.account;
        phase._remoteRootPath = QStringLiteral("/");
        phase._syncOptions._newBigFolderSizeLimit = 10;
        phase._syncOptions._confirmExternalStorage = true;
        phase.setSelectiveSyncWhiteList({QStringLiteral("Ext/")});
        QSignalSpy bigFolders(&phase, &DiscoveryPhase::newBigFolder);

        std::optional<bool> skip;
        // Turns the asynchronous check into a plain call that returns true when the folder is to
        // be skipped. Clearing skip first keeps the answer of an earlier call from ending the
        // wait.
        const auto check = [&](const QString &path, RemotePermissions perms = {}) {
            skip.reset();
            phase.checkSelectiveSyncNewFolder(path, perms, [&skip](bool s) { skip = s; });
            return QTest::qWaitFor([&skip] { return skip.has_value(); }) && *skip;
        };

        QVERIFY(check(QStringLiteral("big")));
        QCOMPARE(bigFolders.size(), 1);
        // The flag is false because the folder was held back for its size, not as external
        // storage. takeFirst() also empties the spy, so the next signal is again the first entry.
        QCOMPARE(bigFolders.takeFirst(), QVariantList({QStringLiteral("big"), false}));

        const int requests = _fixture.server->log.entries().size();
        QVERIFY(!check(QStringLiteral("small")));
        // An accepted folder is added to the white list with a trailing slash, at its sorted place
        // after "Ext/".
        QVERIFY(phase._selectiveSyncWhiteList.contains(QStringLiteral("small/")));
        QVERIFY(std::is_sorted(phase._selectiveSyncWhiteList.cbegin(), phase._selectiveSyncWhiteList.cend()));
        // Not asked again in the same run.
        const int afterFirst = _fixture.server->log.entries().size();
        // Exactly one request was needed to learn the size of "small". "small/sub" is then covered
        // by the new "small/" entry and adds none.
        QCOMPARE(afterFirst, requests + 1);
        QVERIFY(!check(QStringLiteral("small/sub")));
        QCOMPARE(_fixture.server->log.entries().size(), afterFirst);

        // External storage needs the exact white-list entry.
        const RemotePermissions mounted = RemotePermissions::fromServerString(
                QStringLiteral("M"), RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty,
                QMap<QString, QString>());
        QVERIFY(mounted.hasPermission(RemotePermissions::IsMounted));
        // "Ext/" covers "Ext" but not a mounted folder below it, unlike "small/" above, which
        // covered "small/sub". "Ext/Sub" is therefore held back and signalled with the flag set to
        // true.
        QVERIFY(check(QStringLiteral("Ext/Sub"), mounted));
        QCOMPARE(bigFolders.takeFirst(), QVariantList({QStringLiteral("Ext/Sub"), true}));
        QVERIFY(!check(QStringLiteral("Ext"), mounted));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryPhase)
#include "testdiscoveryphase.moc"
