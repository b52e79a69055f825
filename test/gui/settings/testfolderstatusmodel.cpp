/*
 * Tests the tree model behind the list of sync folders, with the delegate and view that display
 * it, against a test server holding a small remote tree. A case prepares faults or journal lists
 * first and then calls load(), which creates the model and sets off the listing of the first
 * level; deeper levels are listed through fetchMore(), and listed() walks a path that way. Listing
 * is asynchronous, so checks wait on the model's record of each folder, and some count the
 * requests in the server's log. The selective sync cases compare the ticks with the black, white
 * and undecided lists in the folder's journal. Fixture, page and model are built anew for each
 * case.
 */
#include "folderfixture.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "layoutdirection.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "waitfor.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

using namespace HKV;
using ParvellTest::addDirectoryRecord;
using ParvellTest::etagOf;
using ParvellTest::FolderFixture;
using Model = FolderStatusModel;

// Lets the test tables carry this enum as a column type.
Q_DECLARE_METATYPE(Qt::CheckState)

namespace {

// An upper bound in milliseconds, not a delay: the waits end as soon as their condition holds. It
// has to stay above the longest delay given to the server here, 2500.
constexpr int listingBound = 10000;

// A remote tree three folders deep, with a file of known size, an external mount and an
// encrypted folder.
void fillTree(TestServer::RemoteTree &files)
{
    // The 10 bytes come back in the expected text "A (10 B)".
    files.insertFile(QStringLiteral("A/a.txt"), QByteArray(10, 'a'));
    files.insertDirectory(QStringLiteral("A/A1/A11"));
    files.insertDirectory(QStringLiteral("A/A2"));
    // These permissions make B the external folder: listsEachLevelWhenExpanded() expects
    // _isExternal for it and not for A.
    files.insertDirectory(QStringLiteral("B")).permissions = QStringLiteral("RGDNVCKM");
    files.insertDirectory(QStringLiteral("Enc/m1")); // m1 stands for an encrypted name
    // Enc came into being as the parent of m1, so it is looked up afterwards to receive the flag.
    files.find(QStringLiteral("Enc"))->encrypted = true;
    files.insertFile(QStringLiteral("root.txt"), "r");
}

// Asks for a finished listing with no job under way. A listing that fails with a server error
// leaves _fetched false, so waiting on it runs to the bound and returns false. The record is
// looked up anew at each poll, so no pointer to it is kept while the event loop runs.
bool waitListed(Model &model, const QModelIndex &index)
{
    return QTest::qWaitFor(
            [&] {
                const Model::SubFolderInfo *info = model.subFolderInfo(index);
                return info && info->_fetched && !info->_fetchingJob;
            },
            listingBound);
}

// Listings only: the folders' own etag checks are PROPFINDs of depth 0.
int listings(const TestServer::Server &server)
{
    // The comparison adds 1 for a request of depth 1 and 0 for others.
    int count = 0;
    for (const auto &entry : server.log.find("PROPFIND"))
        count += entry.header("Depth") == "1";
    return count;
}

// Rows for which the model has no SubFolderInfo are passed over, so the result holds the folders
// in row order.
QStringList childNames(const Model &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        if (const Model::SubFolderInfo *info = model.subFolderInfo(model.index(row, 0, parent)))
            names.append(info->_name);
    }
    return names;
}

} // namespace

class TestFolderStatusModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> fixture;
    std::unique_ptr<QWidget> page;
    // Not owned here: the model is a child of page and is deleted with it, after which cleanup()
    // clears the pointer.
    Model *model = nullptr;
    Folder *folder = nullptr;

    // The page with its model over one sync folder of the whole account; the first level is
    // listed when the account is set.
    void load(bool withTester = false)
    {
        model = new Model(page.get());
        // Off by default, because the tester fetches rows by itself and would upset the cases that
        // count listings. It is attached before the account is set, so it sees the first rows
        // arrive.
        if (withTester)
            new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        model->setAccountState(fixture->state.data());
    }
    QModelIndex folderIndex() const { return model->index(0, 0); }
    // Compares _name and not the displayed text, which can carry a size, as in "A (10 B)". The
    // result is an invalid index if no listed child has the name.
    QModelIndex child(const QModelIndex &parent, const QString &name) const
    {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (const Model::SubFolderInfo *info = model->subFolderInfo(index); info && info->_name == name)
                return index;
        }
        return {};
    }
    // Lists level by level: it waits for the sync folder's row, then finds, fetches and awaits
    // each part of the path in turn. "A/A1/A11" thus needs four listings, the root's included. An
    // invalid index means that a part was not found or its listing did not succeed in time.
    QModelIndex listed(const QString &path)
    {
        QModelIndex index = folderIndex();
        if (!waitListed(*model, index))
            return {};
        for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            index = child(index, name);
            if (!index.isValid())
                return {};
            model->fetchMore(index);
            if (!waitListed(*model, index))
                return {};
        }
        return index;
    }
    // Takes effect on requests made afterwards, so it is called before load() or fetchMore() sends
    // the listing to be slowed down.
    void delayListing(const QString &path, int ms)
    {
        TestServer::Fault slow;
        slow.verb = "PROPFIND";
        slow.path = path;
        slow.actions.delayMs = ms;
        fixture->server->faults.add(slow);
    }
    // An invalid index yields an empty variant, which reads as 0, Qt::Unchecked: a missing row
    // looks like an unticked one, so check the index first where that matters.
    Qt::CheckState checkState(const QModelIndex &index) const
    {
        return static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        fixture = std::make_unique<FolderFixture>();
        // The remote tree is complete before a sync folder or a model exists, so the first listing
        // finds all of it.
        fillTree(fixture->files());
        folder = fixture->addFolder(QStringLiteral("f"));
        QVERIFY(folder);
        page = std::make_unique<QWidget>();
        // Shown because a hidden page takes no progress reports, as the end of progressTexts()
        // checks.
        page->show();
    }
    void cleanup()
    {
        // The page goes first and takes the model with it, while the account state and the folder
        // the model works on still exist in the fixture.
        page.reset();
        model = nullptr;
        fixture.reset();
    }

    void listsEachLevelWhenExpanded()
    {
        load();
        QCOMPARE(model->rowCount(), 2); // the folder and the add-folder row
        QCOMPARE(model->itemKind(model->index(1, 0)), Model::AddButtonItem);
        QVERIFY(waitListed(*model, folderIndex()));
        QCOMPARE(childNames(*model, folderIndex()), (QStringList{"A", "B", "Enc"}));
        // One request for the whole first level: the children are not fetched ahead.
        QCOMPARE(listings(*fixture->server), 1);

        const QModelIndex a = child(folderIndex(), QStringLiteral("A"));
        QCOMPARE(a.data().toString(), QStringLiteral("A (10 B)"));
        QVERIFY(model->hasChildren(a)); // not listed yet: shows an expander
        QVERIFY(model->subFolderInfo(child(folderIndex(), QStringLiteral("B")))->_isExternal);
        QVERIFY(!model->subFolderInfo(a)->_isExternal);
        QCOMPARE(model->data(a, Model::LocalPathRole).toString(), folder->path() + QStringLiteral("A/"));

        const QModelIndex a11 = listed(QStringLiteral("A/A1/A11"));
        QVERIFY(a11.isValid());
        QCOMPARE(model->subFolderInfo(a11)->_path, QStringLiteral("A/A1/A11/"));
        // One row number per level, starting at the sync folder: the folder, A, A1 and A11 are
        // each the first row of their parent.
        QCOMPARE(model->subFolderInfo(a11)->_rowPath, (QList<int>{0, 0, 0, 0}));
        // Walking up with parent() and looking up with indexOfPath() must both arrive at the
        // indexes that walking down gave.
        QCOMPARE(model->parent(a11), child(child(folderIndex(), QStringLiteral("A")), QStringLiteral("A1")));
        QCOMPARE(model->indexOfPath(folder, QStringLiteral("A/A1/A11")), a11);
        QVERIFY(!model->hasChildren(a11)); // listed and empty
        // One listing each for the root, A, A1 and A11. A2, B and Enc were not expanded and cost
        // no request.
        QCOMPARE(listings(*fixture->server), 4);
    }

    // The tester lists every folder it meets, so the whole tree is loaded under its checks, also
    // through label rows coming and going.
    void keepsTheModelContractWhileListing()
    {
        // One slow and one failing folder, so that label rows are part of what the tester sees.
        // Both faults are in place before load(), as the tester may ask for these folders at any
        // time after it.
        delayListing(QStringLiteral("*/A/A1/"), 1500);
        fixture->server->faults.addStatus("PROPFIND", QStringLiteral("*/B/"), 500);
        // From here on the tester fetches by itself. The total of 8 awaited below is the root, A,
        // A1, A11, A2, B, Enc and m1.
        load(true);
        const QModelIndex a1 = listed(QStringLiteral("A/A1"));
        QVERIFY(a1.isValid());
        // Every folder once, the failing one too: a failure is not listed again by itself.
        QVERIFY(QTest::qWaitFor([&] { return listings(*fixture->server) == 8; }, listingBound));
        QVERIFY(model->index(0, 0, a1).isValid());
        const QModelIndex b = child(folderIndex(), QStringLiteral("B"));
        // Waited for separately, because a request in the server's log does not mean that its
        // answer has reached the model.
        QVERIFY(QTest::qWaitFor([&] { return model->subFolderInfo(b)->_hasError; }, listingBound));
        QCOMPARE(model->itemKind(model->index(0, 0, b)), Model::FetchLabelItem);
        // Renews the first level and then the whole model with the tester still attached, so that
        // replacing filled levels is checked as well as filling them for the first time.
        model->refetch(folderIndex());
        QVERIFY(waitListed(*model, folderIndex()));
        model->resetFolders();
        QVERIFY(waitListed(*model, folderIndex()));
    }

    void encryptedFolderWithoutServerSupportIsDisabled()
    {
        load();
        QVERIFY(waitListed(*model, folderIndex()));
        const QModelIndex enc = child(folderIndex(), QStringLiteral("Enc"));
        QVERIFY(model->subFolderInfo(enc)->_isEncrypted);
        // The row keeps its check box but is disabled, so the tick can be seen and not changed by
        // the user. A shows that its neighbours are unaffected.
        const Qt::ItemFlags flags = model->flags(enc);
        QVERIFY(flags & Qt::ItemIsUserCheckable);
        QVERIFY(!(flags & Qt::ItemIsEnabled));
        QVERIFY(model->flags(child(folderIndex(), QStringLiteral("A"))) & Qt::ItemIsEnabled);
        // The question is about the folders above the row, not the row itself: Enc is encrypted
        // and still gives false, while its child gives true.
        QVERIFY(!model->hasEncryptedAncestor(enc));
        // A disabled row can still be listed.
        model->fetchMore(enc);
        QVERIFY(waitListed(*model, enc));
        QVERIFY(model->hasEncryptedAncestor(model->index(0, 0, enc)));
    }

    void noListingWhileDisconnected()
    {
        // Set before load(), so the model meets a disconnected account from the start.
        fixture->state->setState(AccountState::Disconnected);
        load();
        QVERIFY(!model->canFetchMore(folderIndex()));
        QVERIFY(!(model->flags(model->index(1, 0)) & Qt::ItemIsEnabled));
        QCOMPARE(model->index(1, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("You need to be connected to add a folder"));
        // Gives a wrongly queued request the chance to go out before the count is taken.
        QCoreApplication::processEvents();
        QCOMPARE(listings(*fixture->server), 0);
    }

    void checkStateRunsUpAndDown_data()
    {
        // The numbers are those of Qt::CheckState: 0 is unchecked, 1 partially checked and 2
        // checked.
        QTest::addColumn<QStringList>("steps"); // "path=state", state 0, 1 or 2
        QTest::addColumn<Qt::CheckState>("a");
        QTest::addColumn<Qt::CheckState>("a1");
        QTest::addColumn<Qt::CheckState>("a2");

        QTest::newRow("untick one child")
                << QStringList{"A/A1=0"} << Qt::PartiallyChecked << Qt::Unchecked << Qt::Checked;
        QTest::newRow("tick the last unticked child")
                << QStringList{"A/A1=0", "A/A1=2"} << Qt::Checked << Qt::Checked << Qt::Checked;
        QTest::newRow("untick the parent") << QStringList{"A=0"} << Qt::Unchecked << Qt::Unchecked << Qt::Unchecked;
        // Shows both directions. "A=0" unticks A1 and A2 along with A; "A/A1=2" then ticks A1
        // alone, so A2 stays unticked and A, with mixed children, becomes partially checked.
        QTest::newRow("tick one child of an unticked parent")
                << QStringList{"A=0", "A/A1=2"} << Qt::PartiallyChecked << Qt::Checked << Qt::Unchecked;
        QTest::newRow("tick the parent again")
                << QStringList{"A/A1=0", "A=2"} << Qt::Checked << Qt::Checked << Qt::Checked;
    }
    void checkStateRunsUpAndDown()
    {
        QFETCH(QStringList, steps);
        load();
        const QModelIndex a = listed(QStringLiteral("A"));
        QVERIFY(a.isValid());
        for (const QString &step : std::as_const(steps)) {
            // "A/A1=0" splits into the path "A/A1" and the state "0". The index is looked up by
            // path for each step.
            const QStringList parts = step.split(QLatin1Char('='));
            const QModelIndex index = model->indexOfPath(folder, parts.at(0));
            QVERIFY(index.isValid());
            QVERIFY(model->setData(index, parts.at(1).toInt(), Qt::CheckStateRole));
        }
        QTEST(checkState(a), "a");
        QTEST(checkState(child(a, QStringLiteral("A1"))), "a1");
        QTEST(checkState(child(a, QStringLiteral("A2"))), "a2");
        // Holds also for the row that unticks A1 and ticks it again: the model counts as edited
        // even though the ticks end where they began.
        QVERIFY(model->isDirty());
    }

    void sameStateStillMarksDirty()
    {
        load();
        QVERIFY(waitListed(*model, folderIndex()));
        QSignalSpy dirty(model, &Model::dirtyChanged);
        const QModelIndex a = child(folderIndex(), QStringLiteral("A"));
        // The premise of the case: A is ticked already, so the setData() below changes no tick and
        // must be reported as an edit all the same.
        QCOMPARE(checkState(a), Qt::Checked);
        QVERIFY(model->setData(a, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(dirty.count(), 1);
        QVERIFY(model->isDirty());
    }

    void blackListDecidesFirstLevel_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<Qt::CheckState>("a");
        QTest::addColumn<Qt::CheckState>("b");

        // The entry "/" stands for the whole account, so both folders are unticked without being
        // named.
        QTest::newRow("nothing") << QStringList{"/"} << Qt::Unchecked << Qt::Unchecked;
        QTest::newRow("one folder") << QStringList{"B/"} << Qt::Checked << Qt::Unchecked;
        // A is not in the list itself, but a folder below it is, which makes A partially checked
        // before its own children have been listed.
        QTest::newRow("deeper") << QStringList{"A/A1/"} << Qt::PartiallyChecked << Qt::Checked;
        // "AB/" begins with the letter A but does not lie below "A/". The comparison has to
        // include the slash, or A would come out partially checked.
        QTest::newRow("name prefix only") << QStringList{"AB/"} << Qt::Checked << Qt::Checked;
    }
    void blackListDecidesFirstLevel()
    {
        QFETCH(QStringList, blackList);
        // Written before load(), as the ticks of a level are worked out from the journal's list
        // when that level is listed.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
        load();
        QVERIFY(waitListed(*model, folderIndex()));
        QTEST(checkState(child(folderIndex(), QStringLiteral("A"))), "a");
        QTEST(checkState(child(folderIndex(), QStringLiteral("B"))), "b");
    }

    // Inside an encrypted folder the server lists encrypted names while the black list holds the
    // clear ones: an unticked encrypted sub-folder stays unticked, and applying keeps it listed.
    void encryptedSubFolderKeepsItsUntick()
    {
        SyncJournalDb *journal = folder->journalDb();
        QVERIFY(addDirectoryRecord(journal, "Enc"));
        // The record ties the clear path Enc/Secret to Enc/m1, the name the server lists. Through
        // it the model can show m1 as Secret and match it with the black list.
        QVERIFY(addDirectoryRecord(journal, "Enc/Secret", "Enc/m1"));
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Enc/Secret/")});
        load();
        const QModelIndex enc = listed(QStringLiteral("Enc"));
        QVERIFY(enc.isValid());
        QCOMPARE(checkState(enc), Qt::PartiallyChecked);
        // Taken by row, since m1 is the one child of Enc on the server.
        const QModelIndex secret = model->index(0, 0, enc);
        const Model::SubFolderInfo *info = model->subFolderInfo(secret);
        // _name and _path hold the clear form, which the black list is compared with; _mangledName
        // keeps the server's form.
        QCOMPARE(info->_name, QStringLiteral("Secret"));
        QCOMPARE(info->_path, QStringLiteral("Enc/Secret/"));
        QCOMPARE(info->_mangledName, QStringLiteral("Enc/m1/"));
        QCOMPARE(checkState(secret), Qt::Unchecked);

        // No tick was touched, so applying has to write back the same clear path. Had the server's
        // name been written, the entry would no longer match and the folder would lose its untick.
        model->slotApplySelectiveSync();
        bool ok = false;
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("Enc/Secret/")});
        QVERIFY(ok);
        QCOMPARE(etagOf(journal, QStringLiteral("Enc/Secret")), QByteArray("e1")); // nothing changed
    }

    void applyWritesListsAndSchedulesChangedPaths()
    {
        SyncJournalDb *journal = folder->journalDb();
        // Each record starts with the etag "e1", so a later comparison shows which folders were
        // marked for a new listing and which were left alone.
        for (const QByteArray &path : {"A", "A/A1", "A/A2", "B", "Enc"})
            QVERIFY(addDirectoryRecord(journal, path));
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("B/")});
        load();
        // A has to be listed first, or A1 would have no row to untick.
        const QModelIndex a = listed(QStringLiteral("A"));
        QVERIFY(a.isValid());
        // One folder leaves the black list and another enters it, so both kinds of change go
        // through a single apply.
        QVERIFY(model->setData(child(folderIndex(), QStringLiteral("B")), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(child(a, QStringLiteral("A1")), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(model->isDirty());

        model->slotApplySelectiveSync();
        bool ok = false;
        // A is partially checked now and is not written itself; the entry is the unticked A1 below
        // it.
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("A/A1/")});
        // The white list receives B, which has just left the black list, and not the folders that
        // were ticked all along.
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
                 QStringList{QStringLiteral("B/")});
        QVERIFY(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok).isEmpty());
        // The changed folders (and the parents above them) are listed again; nothing else is.
        QCOMPARE(etagOf(journal, QStringLiteral("A/A1")), QByteArray("_invalid_"));
        QCOMPARE(etagOf(journal, QStringLiteral("A")), QByteArray("_invalid_"));
        QCOMPARE(etagOf(journal, QStringLiteral("B")), QByteArray("_invalid_"));
        QCOMPARE(etagOf(journal, QStringLiteral("A/A2")), QByteArray("e1"));
        QCOMPARE(etagOf(journal, QStringLiteral("Enc")), QByteArray("e1"));
        // The new choice takes effect with a sync run, so applying also has to put the folder in
        // the queue.
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
        QVERIFY(!model->isDirty()); // reloaded
    }

    void applyLeavesAnUnlistedFolderAlone()
    {
        SyncJournalDb *journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("B/")});
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("B/")});
        // Offline, the first level is not listed and there are no ticks to build a black list
        // from. The stored list must then survive the apply, or B would start to sync.
        fixture->state->setState(AccountState::Disconnected);
        load();
        model->slotApplySelectiveSync();
        bool ok = false;
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("B/")});
        // The undecided list is emptied even so, and B does not move to the white list, as nobody
        // accepted it.
        QVERIFY(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok).isEmpty());
        QVERIFY(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok).isEmpty());
    }

    void undecidedFoldersAreShownAndAccepted()
    {
        SyncJournalDb *journal = folder->journalDb();
        // A/A1 exists on the server and Gone does not. Both are black-listed as well as undecided,
        // so they are held back until the user decides.
        const QStringList undecided{QStringLiteral("A/A1/"), QStringLiteral("Gone/")};
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, undecided);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        // load() is not used here, because the spy has to be connected before setAccountState()
        // starts the listing that emits suggestExpand.
        model = new Model(page.get());
        QSignalSpy expand(model, &Model::suggestExpand);
        model->setAccountState(fixture->state.data());
        QVERIFY(waitListed(*model, folderIndex()));

        const QModelIndex a = child(folderIndex(), QStringLiteral("A"));
        // The suggestion names A, the parent to be opened for the undecided A1 to come into view.
        // A itself is not undecided, and nothing is suggested for Gone.
        QCOMPARE(expand.count(), 1);
        QCOMPARE(expand.at(0).at(0).toModelIndex(), a);
        QVERIFY(!model->subFolderInfo(a)->_isUndecided);
        bool ok = false;
        // Not on the server any more: dropped from the undecided list.
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok),
                 QStringList{QStringLiteral("A/A1/")});

        // A1 gets its row, and with it the undecided mark and the red text, once A has been
        // listed.
        model->fetchMore(a);
        QVERIFY(waitListed(*model, a));
        const QModelIndex a1 = child(a, QStringLiteral("A1"));
        QVERIFY(model->subFolderInfo(a1)->_isUndecided);
        QCOMPARE(a1.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));

        // Accepting moves A/A1 from the black list to the white list. Gone had already been
        // dropped from the undecided list, so it is not accepted and stays black-listed.
        model->slotSyncAllPendingBigFolders();
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("Gone/")});
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
                 QStringList{QStringLiteral("A/A1/")});
        QVERIFY(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok).isEmpty());
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
    }

    void rejectingUndecidedKeepsThemBlackListed()
    {
        SyncJournalDb *journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("B/")});
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("B/")});
        load();
        QVERIFY(waitListed(*model, folderIndex()));
        // The counterpart of accepting: the question is settled by emptying the undecided list,
        // while the black list keeps B from being synced.
        model->slotSyncNoPendingBigFolders();
        bool ok = false;
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("B/")});
        QVERIFY(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok).isEmpty());
    }

    void failedListingShowsALabel_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("label");
        QTest::newRow("server error") << 500 << true;
        // A folder the server no longer has counts as fetched and empty, with no label. A server
        // error leaves the folder unfetched and puts a label row in it.
        QTest::newRow("folder gone") << 404 << false;
    }
    void failedListingShowsALabel()
    {
        QFETCH(int, status);
        QFETCH(bool, label);
        // The pattern names A alone, so the first level can still be listed.
        fixture->server->faults.addStatus("PROPFIND", QStringLiteral("*/A/"), status);
        load();
        QVERIFY(waitListed(*model, folderIndex()));
        const QModelIndex a = child(folderIndex(), QStringLiteral("A"));
        model->fetchMore(a);
        // waitListed() would not do here: after a server error _fetched stays false, and it would
        // wait out the whole bound.
        QVERIFY(QTest::qWaitFor([&] { return !model->subFolderInfo(a)->_fetchingJob; }, listingBound));
        const Model::SubFolderInfo *info = model->subFolderInfo(a);
        QCOMPARE(info->_hasError, label);
        QCOMPARE(info->_fetched, !label);
        QCOMPARE(model->rowCount(a), label ? 1 : 0);
        QVERIFY(!model->canFetchMore(a)); // a failed folder is listed again only on request
        if (label) {
            const QModelIndex labelIndex = model->index(0, 0, a);
            QCOMPARE(model->itemKind(labelIndex), Model::FetchLabelItem);
            QVERIFY(labelIndex.data().toString().startsWith(
                    QStringLiteral("Error while loading the list of folders from the server.\n")));
            // The fault is taken away first, so that the explicit refetch succeeds and the label
            // row gives way to the two real folders.
            fixture->server->faults.clear();
            model->refetch(a);
            QVERIFY(waitListed(*model, a));
            QCOMPARE(childNames(*model, a), (QStringList{"A1", "A2"}));
        }
    }

    void slowListingShowsFetchingLabelUntilAnswered()
    {
        // Has to outlast the time the model lets pass before it shows the label; an earlier answer
        // would leave the wait below without anything to see.
        delayListing(QStringLiteral("*/A/"), 2500);
        load();
        QVERIFY(waitListed(*model, folderIndex()));
        const QModelIndex a = child(folderIndex(), QStringLiteral("A"));
        model->fetchMore(a);
        QVERIFY(QTest::qWaitFor([&] { return model->subFolderInfo(a)->_fetchingLabel; }, listingBound));
        // The label is a row of its own and stands where the children will be, so it must be gone
        // once they are listed.
        QCOMPARE(model->rowCount(a), 1);
        QCOMPARE(model->index(0, 0, a).data().toString(), QStringLiteral("Fetching folder list from server …"));
        QVERIFY(waitListed(*model, a));
        QCOMPARE(childNames(*model, a), (QStringList{"A1", "A2"}));
    }

    void progressTexts_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<int>("deletions");
        QTest::addColumn<QString>("overall");
        QTest::addColumn<int>("percent");

        QTest::newRow("remote discovery")
                << int(ProgressInfo::Discovery) << "A/A1" << 0 << "Checking for changes in remote \"A/A1\"" << 0;
        QTest::newRow("reconcile") << int(ProgressInfo::Reconcile) << "" << 0 << "Syncing local and remote changes"
                                   << 0;
        QTest::newRow("deletions only") << int(ProgressInfo::Propagation) << "" << 4 << "File 2 of 4" << 25;
    }
    void progressTexts()
    {
        QFETCH(int, phase);
        QFETCH(QString, remoteFolder);
        QFETCH(int, deletions);
        load();
        ProgressInfo progress;
        progress._status = static_cast<ProgressInfo::Status>(phase);
        progress._currentDiscoveredRemoteFolder = remoteFolder;
        // Removals transfer no data, so the progress has to be reckoned in files. For the rows
        // with 0 deletions the loop does nothing.
        for (int i = 0; i < deletions; ++i) {
            SyncFileItem item;
            item._file = QStringLiteral("gone%1").arg(i);
            item._instruction = VAzerEnums::VAZER_INSTRUCTION_REMOVE;
            progress.adjustTotalsForFile(item);
            // Item 0 is finished and item 1 is under way. Of the four removals in the totals that
            // makes the current one "File 2 of 4", and the one finished gives 25 percent.
            if (i == 0)
                progress.setProgressComplete(item);
            if (i == 1)
                progress.setProgressItem(item, 0);
        }
        QSignalSpy changed(model, &Model::dataChanged);
        // Reports of one pass of the event loop reach the row once.
        Q_EMIT folder->progressInfo(progress);
        Q_EMIT folder->progressInfo(progress);
        QVERIFY(changed.wait());
        // wait() returns at the first signal. This pass gives a second one, if the two reports
        // were not merged, the chance to arrive before the count.
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
        QTEST(folderIndex().data(Model::OverallTextRole).toString(), "overall");
        QTEST(folderIndex().data(Model::OverallPercentRole).toInt(), "percent");

        // A hidden page takes no reports.
        page->hide();
        progress._status = ProgressInfo::Reconcile;
        Q_EMIT folder->progressInfo(progress);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
    }

    void waitingFolderCountsThoseAhead()
    {
        Folder *second = fixture->addFolder(QStringLiteral("g"), QStringLiteral("/A"));
        Folder *third = fixture->addFolder(QStringLiteral("h"), QStringLiteral("/B"));
        load();
        FolderMan *folderMan = FolderMan::instance();
        // The order of these calls is the order of the queue: f has no folder ahead of it, g has
        // one and h has two, which the texts below repeat.
        folderMan->scheduleFolder(folder);
        folderMan->scheduleFolder(second);
        folderMan->scheduleFolder(third);
        QCOMPARE(folderMan->scheduleQueue().indexOf(third), 2);
        // All three get the same status, so that their texts differ by their place in the queue
        // alone.
        for (Folder *f : {folder, second, third})
            f->setSyncStatus(SyncResult::NotYetStarted);
        model->slotFolderScheduleQueueChanged();
        // Collected by alias, so the case does not depend on the order in which the model lists
        // the folders.
        QHash<QString, QString> texts;
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = model->index(row, 0);
            texts.insert(index.data(Model::AliasRole).toString(), index.data(Model::OverallTextRole).toString());
        }
        QCOMPARE(texts.value(QStringLiteral("h")), QStringLiteral("Waiting for 2 other folder(s) …"));
        QCOMPARE(texts.value(QStringLiteral("g")), QStringLiteral("Waiting for 1 other folder(s) …"));
        QCOMPARE(texts.value(QStringLiteral("f")), QStringLiteral("About to start syncing"));
    }

    // Read from the disk once, and again when the folder's state changes.
    void folderLinkedToTwoAccountsSaysSo()
    {
        load();
        QVERIFY(folderIndex().data(Model::ErrorMessagesRole).toStringList().isEmpty());
        // A second journal file beside the folder's own is the sign of another account. Creating
        // it does not make the model look again; the signal emitted below does.
        QFile other(folder->path() + QStringLiteral(".sync_0123456789ab.db"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        Q_EMIT FolderMan::instance()->folderSyncStateChange(folder);
        const QStringList errors = folderIndex().data(Model::ErrorMessagesRole).toStringList();
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.first(), QStringLiteral("The folder %1 is linked to multiple accounts.").arg(folder->path()));
    }

    void folderRowGrowsWithItsMessages()
    {
        load();
        FolderStatusDelegate delegate;
        QStyleOptionViewItem option;
        option.font = QFont();
        option.rect = QRect(0, 0, 600, 100);
        const QFontMetrics fm(option.font);
        const QFontMetrics headerFm(FolderStatusDelegate::headerFont(option.font));
        const int base = FolderStatusDelegate::folderRowBaseHeight(fm, headerFm);
        QCOMPARE(delegate.sizeHint(option, folderIndex()).height(), base);

        folder->slotSyncError(QStringLiteral("Disk full"), ErrorCategory::GenericError);
        const int withError = delegate.sizeHint(option, folderIndex()).height();
        // One message adds its line of text and three gaps of a quarter line each. With a line
        // height of 16 that is 3 * 4 + 16 = 28 pixels.
        QCOMPARE(withError, base + 3 * (fm.height() / 4) + fm.height());
        // The message area starts right where the row without messages would end.
        QCOMPARE(FolderStatusDelegate::errorsListRect(QRect(0, 0, 600, withError)).top(), base);
    }

    void buttonsFollowTheLayoutDirection_data() { ParvellTest::addLayoutDirectionRows(); }
    void buttonsFollowTheLayoutDirection()
    {
        QFETCH(Qt::LayoutDirection, direction);
        const QRect area(0, 0, 600, 200);
        const QRect options = FolderStatusDelegate::optionsButtonRect(area, direction);
        const QRect add = FolderStatusDelegate::addButtonRect(area, direction);
        QVERIFY(area.contains(options));
        QVERIFY(area.contains(add));
        const bool leftToRight = direction == Qt::LeftToRight;
        // The options button at the end of the row, the add button at its start.
        QCOMPARE(options.center().x() > area.center().x(), leftToRight);
        QCOMPARE(add.center().x() < area.center().x(), leftToRight);
        // The add button touches the edge at the start of the row: x = 0 from left to right, and x
        // = 599 from right to left, as QRect::right() is left plus width minus one. Together the
        // two checks also rule out a button as wide as the row.
        QCOMPARE(add.left() == area.left(), leftToRight);
        QCOMPARE(add.right() == area.right(), !leftToRight);
    }

    void onlyTheAddButtonIsItsRow()
    {
        load();
        FolderStatusView view(page.get());
        FolderStatusDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setModel(model);
        view.setHeaderHidden(true);
        view.resize(600, 400);
        view.show();
        // Waits until the view is on screen, so that the rectangles and hit tests below refer to a
        // finished layout.
        QVERIFY(ParvellTest::waitForWindowExposed(&view));
        const QModelIndex addRow = model->index(1, 0);
        const QRect button = view.visualRect(addRow);
        QCOMPARE(button.left(), 0);
        // The row's rectangle is that of the button and not the usual full width, so the space
        // beside it belongs to no item.
        QVERIFY(button.width() < view.viewport()->width());
        QCOMPARE(view.indexAt(button.center()), addRow);
        // Ten pixels past the button's right edge, at the same height: still beside the button,
        // but no longer a hit on the row.
        QVERIFY(!view.indexAt(QPoint(button.right() + 10, button.center().y())).isValid());
    }

    // Sub-folder rows are measured once per kind of row; each keeps the height the styled
    // delegate gives it, and a longer name asks for more width.
    void subFolderRowsKeepTheirHeight()
    {
        // Added before load(), so that the long name is part of the first listing.
        fixture->files().insertDirectory(QStringLiteral("A much longer folder name than the others"));
        load();
        QVERIFY(waitListed(*model, folderIndex()));
        FolderStatusDelegate delegate;
        // Qt's own delegate serves as the yardstick. A short and a long name are measured one
        // after the other, so a size remembered from the first must not spoil the second: the
        // heights match, yet the widths differ.
        QStyledItemDelegate styled;
        QStyleOptionViewItem option;
        option.font = QFont();
        const QModelIndex shortName = child(folderIndex(), QStringLiteral("B"));
        const QModelIndex longName = child(folderIndex(), QStringLiteral("A much longer folder name than the others"));
        for (const QModelIndex &index : {shortName, longName})
            QCOMPARE(delegate.sizeHint(option, index).height(), styled.sizeHint(option, index).height());
        QVERIFY(delegate.sizeHint(option, longName).width() > delegate.sizeHint(option, shortName).width());
    }

    void viewGrowsWhenAFolderIsExpanded()
    {
        load();
        FolderStatusView view(page.get());
        FolderStatusDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setModel(model);
        view.setHeaderHidden(true);
        QVERIFY(waitListed(*model, folderIndex()));
        // Measured after the listing, so the children already exist and are merely hidden while
        // the folder is collapsed.
        const int collapsed = view.sizeHint().height();
        view.expand(folderIndex());
        const int expanded = view.sizeHint().height();
        // The expected growth is summed from the rectangles of the child rows, so no fixed row
        // height is assumed.
        int rows = 0;
        for (int row = 0; row < model->rowCount(folderIndex()); ++row)
            rows += view.visualRect(model->index(row, 0, folderIndex())).height();
        // Guards the comparison below: a sum of 0 would let a view that does not grow pass.
        QVERIFY(rows > 0);
        QCOMPARE(expanded, collapsed + rows);
        // With both hints equal, a layout that respects the minimum cannot squeeze the view below
        // the height of its rows.
        QCOMPARE(view.minimumSizeHint(), view.sizeHint());
    }
};

QTEST_MAIN(TestFolderStatusModel)
#include "testfolderstatusmodel.moc"
