/*
 * Drives the folder selection tree against a test server and checks the blacklist, the size
 * estimate, the texts and the journal entries that come out of it. A test starts from a fresh
 * fixture holding the tree of fillTree(); most then call show(), which builds the widget and waits
 * for the root item, and expand(), which waits for a sub-folder's listing. Listings arrive through
 * the event loop, so item() finds a folder only once its parent has been listed. After that the
 * tests set check states on the items and read the result back from the widget.
 */
#include "folderfixture.h"
#include "selectivesyncdialog.h"
#include "selectivesyncwidget.h"
#include "settingstestutil.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLabel>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

using namespace HKV;
using ParvellTest::FolderFixture;

// The rootState column holds a Qt::CheckState, and a test data column needs a type that QVariant
// can carry.
Q_DECLARE_METATYPE(Qt::CheckState)

namespace {

// Milliseconds. The waits return as soon as their condition holds, so just a failing test takes
// this long.
constexpr int listingBound = 10000;

// Sizes chosen so that the size text sorts otherwise than the bytes do.
void fillTree(TestServer::RemoteTree &files)
{
    // The estimates below are built from these sizes: A has 100 + 200 = 300 bytes, B 9, Enc 50,
    // Encore 20 and the root's own file 1000, together 1379.
    files.insertFile(QStringLiteral("A/A1/one"), QByteArray(100, '1'));
    files.insertFile(QStringLiteral("A/A2/two"), QByteArray(200, '2'));
    files.insertFile(QStringLiteral("B/b"), QByteArray(9, 'b'));
    files.insertFile(QStringLiteral("Enc/x/secret"), QByteArray(50, 's'));
    // Has to follow the insert above, which brings Enc into being as a parent folder; find() has
    // an entry to return from then on.
    files.find(QStringLiteral("Enc"))->encrypted = true;
    // Not encrypted, though its name begins with that of the encrypted folder: a match by bare
    // prefix would hide y as well.
    files.insertFile(QStringLiteral("Encore/y/open"), QByteArray(20, 'o'));
    files.insertFile(QStringLiteral("root.txt"), QByteArray(1000, 'r'));
}

} // namespace

class TestSelectiveSyncWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> fixture;
    std::unique_ptr<SelectiveSyncWidget> widget;

    // Null until the first listing has arrived, and still null after a listing that is empty or
    // failed.
    QTreeWidgetItem *root() const { return widget->folderTree()->topLevelItem(0); }
    // Walks down from the root by the names shown, one level per part: "A/A1" goes root, A, A1. An
    // empty path has no parts and gives the root itself. Once a part is missing, current stays
    // null through the remaining parts, so the caller gets null.
    QTreeWidgetItem *item(const QString &path) const
    {
        QTreeWidgetItem *current = root();
        for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; current && i < current->childCount(); ++i) {
                if (current->child(i)->text(0) == name)
                    next = current->child(i);
            }
            current = next;
        }
        return current;
    }
    // The entries of blackList are relative to folder: with folder "/A" the sub-folder A2 is given
    // as "A2/". False means that no root item came within the bound.
    bool show(const QStringList &blackList, const QString &folder = {})
    {
        widget = std::make_unique<SelectiveSyncWidget>(fixture->account());
        widget->setFolderInfo(folder, QStringLiteral("Everything"), blackList);
        return QTest::qWaitFor([this] { return root() != nullptr; }, listingBound);
    }
    // Needs the parent of path to be listed already, or item() finds nothing and the result is
    // false. Expanding asks the server and the children come later, hence the wait; a number of
    // children other than the expected one runs into the bound and gives false too.
    bool expand(const QString &path, int expectedChildren)
    {
        QTreeWidgetItem *folder = item(path);
        if (!folder)
            return false;
        folder->setExpanded(true);
        return QTest::qWaitFor([folder, expectedChildren] { return folder->childCount() == expectedChildren; },
                               listingBound);
    }

private Q_SLOTS:
    // Sends the standard paths to test locations, away from the user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        fixture = std::make_unique<FolderFixture>();
        fillTree(fixture->files());
    }
    void cleanup()
    {
        // The widget works on the fixture's account, so it goes before the fixture does.
        widget.reset();
        fixture.reset();
    }

    // The single entry "/" means that nothing was chosen before. It is read back as one entry per
    // folder, not as "/".
    void previousNothingUnticksEveryFolder()
    {
        QVERIFY(show({QStringLiteral("/")}));
        QCOMPARE(root()->text(0), QStringLiteral("Everything"));
        QCOMPARE(root()->childCount(), 4);
        for (int i = 0; i < root()->childCount(); ++i)
            QCOMPARE(root()->child(i)->checkState(0), Qt::Unchecked);
        // Not Unchecked, since the root's own files are still synced: root.txt counts in the
        // estimate even with the four folders left out.
        QCOMPARE(root()->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(widget->createBlackList(), (QStringList{"A/", "B/", "Enc/", "Encore/"}));
    }

    void checkStatesFollowTheClick_data()
    {
        QTest::addColumn<QStringList>("clicks"); // "path=state", state 0 or 2; "" is the root
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<Qt::CheckState>("rootState");

        QTest::newRow("untick the root") << QStringList{"=0"} << QStringList{"A/", "B/", "Enc/", "Encore/"}
                                         << Qt::PartiallyChecked;
        // Unticking B makes the root partly ticked; ticking it again leaves no folder out, so the
        // root must return to fully ticked by itself.
        QTest::newRow("tick the last unticked child") << QStringList{"B=0", "B=2"} << QStringList{} << Qt::Checked;
        QTest::newRow("untick a folder with sub-folders")
                << QStringList{"A=0"} << QStringList{"A/"} << Qt::PartiallyChecked;
        QTest::newRow("untick one sub-folder") << QStringList{"A/A1=0"} << QStringList{"A/A1/"} << Qt::PartiallyChecked;
        // Unticking A takes both its sub-folders along. Ticking A2 turns A partly ticked again, so
        // the entry "A/" has to give way to "A/A1/", the one sub-folder still out.
        QTest::newRow("tick a sub-folder of an unticked folder")
                << QStringList{"A=0", "A/A2=2"} << QStringList{"A/A1/"} << Qt::PartiallyChecked;
    }
    void checkStatesFollowTheClick()
    {
        QFETCH(QStringList, clicks);
        QVERIFY(show({}));
        // The rows name sub-folders of A, which are items only after A has been opened.
        QVERIFY(expand(QStringLiteral("A"), 2));
        // The order matters, as a click works on the states the one before left behind. "=0"
        // splits into "" and "0": item("") is the root, and 0 is Qt::Unchecked; 2 is Qt::Checked.
        for (const QString &click : std::as_const(clicks)) {
            const QStringList parts = click.split(QLatin1Char('='));
            QTreeWidgetItem *target = item(parts.at(0));
            QVERIFY(target);
            target->setCheckState(0, static_cast<Qt::CheckState>(parts.at(1).toInt()));
        }
        QTEST(widget->createBlackList(), "blackList");
        QTEST(root()->checkState(0), "rootState");
    }

    // A folder that was never opened keeps what was left out below it, and only that: a
    // sibling whose name starts the same keeps its own entries.
    void unopenedFolderKeepsItsEntries()
    {
        fixture->files().insertDirectory(QStringLiteral("AB/x"));
        QVERIFY(show({QStringLiteral("A/A1/"), QStringLiteral("AB/x/")}));
        QCOMPARE(item(QStringLiteral("A"))->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(item(QStringLiteral("AB"))->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(widget->createBlackList(), (QStringList{"A/A1/", "AB/x/"}));
        // A and AB are partly ticked but were not opened, and -1 stands for no estimate. With A
        // opened, the last row of estimatedSize_data() gets a number for the same kind of choice.
        QCOMPARE(widget->estimatedSize(), -1);
    }

    void estimatedSize_data()
    {
        QTest::addColumn<QStringList>("unticked");
        // A1 has to be an item before it can be unticked, so that row opens A first.
        QTest::addColumn<bool>("openA");
        QTest::addColumn<qint64>("size");

        QTest::newRow("everything") << QStringList{} << false << qint64(1379);
        // 1379 less the 9 bytes of B.
        QTest::newRow("one folder left out") << QStringList{"B"} << false << qint64(1370);
        // 1379 - 300 - 9 - 50 - 20 leaves the 1000 bytes of root.txt.
        QTest::newRow("nothing") << QStringList{"A", "B", "Enc", "Encore"} << false << qint64(1000);
        // The root's own files count once, not again for the partly ticked folder A.
        QTest::newRow("a sub-folder left out") << QStringList{"A/A1"} << true << qint64(1279);
    }
    void estimatedSize()
    {
        QFETCH(QStringList, unticked);
        QFETCH(bool, openA);
        QVERIFY(show({}));
        if (openA)
            QVERIFY(expand(QStringLiteral("A"), 2));
        for (const QString &path : std::as_const(unticked))
            item(path)->setCheckState(0, Qt::Unchecked);
        QTEST(widget->estimatedSize(), "size");
    }

    void sortsBySizeInBytes()
    {
        QVERIFY(show({}));
        // In bytes the order is 9, 20, 50, 300. Sorted as text, "20 B", "300 B", "50 B", "9 B"
        // would put Encore first and B last.
        widget->folderTree()->sortByColumn(1, Qt::AscendingOrder);
        QStringList names;
        for (int i = 0; i < root()->childCount(); ++i)
            names.append(root()->child(i)->text(0));
        QCOMPARE(names, (QStringList{"B", "Encore", "Enc", "A"}));
        QCOMPARE(item(QStringLiteral("B"))->text(1), QStringLiteral("9 B"));
    }

    void encryptedSubtreeStaysHidden()
    {
        QVERIFY(show({}));
        QTreeWidgetItem *enc = item(QStringLiteral("Enc"));
        QVERIFY(enc);
        const int before = fixture->server->log.count("PROPFIND");
        root()->setExpanded(false);
        root()->setExpanded(true); // the root is listed already: no new listing
        QCOMPARE(fixture->server->log.count("PROPFIND"), before);
        enc->setExpanded(true);
        // Answers come in the order asked; once the sibling's arrived, so had the encrypted one.
        QVERIFY(expand(QStringLiteral("Encore"), 1));
        // The last two requests are those for Enc and Encore. Finding Enc's among them shows that
        // it was asked for, so its missing children were kept out of the tree and not merely
        // unrequested.
        const auto listings = fixture->server->log.find("PROPFIND");
        QVERIFY(listings.at(listings.size() - 2).path.endsWith(QStringLiteral("/Enc")));
        QCOMPARE(enc->childCount(), 0);
        QCOMPARE(enc->data(0, Qt::UserRole).toString(), QStringLiteral("Enc"));
    }

    void emptyOrFailedListingSaysSo_data()
    {
        QTest::addColumn<int>("status");
        // Status 0 sets up no fault: B holds a file but no folder, so its listing is empty. A
        // folder that is not found reads the same as an empty one.
        QTest::addColumn<QString>("text");
        QTest::newRow("no sub-folders") << 0 << "No subfolders currently on the server.";
        QTest::newRow("not found") << 404 << "No subfolders currently on the server.";
        QTest::newRow("server error") << 500 << "An error occurred while loading the list of sub folders.";
    }
    void emptyOrFailedListingSaysSo()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        if (status)
            fixture->server->faults.addStatus("PROPFIND", QStringLiteral("*/B"), status);
        // show() waits for a root item, which none of these rows gets, so the widget is set up by
        // hand.
        widget = std::make_unique<SelectiveSyncWidget>(fixture->account());
        widget->setFolderInfo(QStringLiteral("/B"), QStringLiteral("B"));
        // Read before the event loop runs again, so no answer can have replaced the text yet.
        QCOMPARE(widget->loadingLabel()->text(), QStringLiteral("Loading …"));
        QVERIFY(QTest::qWaitFor([&] { return widget->loadingLabel()->text() == text; }, listingBound));
        QVERIFY(!root());
    }

    void folderToolTipShowsThePath_data() { ParvellTest::addFolderNameRows(); }
    // The tool tip of a server folder shows its path as the characters it is.
    void folderToolTipShowsThePath()
    {
        QFETCH(QString, name);
        // The tree shows folders, so the name is given to one by placing a file in it.
        fixture->files().insertFile(name + QStringLiteral("/f"), "f");
        QVERIFY(show({}));
        QVERIFY(item(name));
        QCOMPARE(ParvellTest::shownToolTip(item(name)->toolTip(0)), name);
    }

    void listsASubFolderRelativeToIt()
    {
        QVERIFY(show({QStringLiteral("A2/")}, QStringLiteral("/A")));
        QCOMPARE(root()->childCount(), 2);
        QCOMPARE(item(QStringLiteral("A2"))->checkState(0), Qt::Unchecked);
        QCOMPARE(item(QStringLiteral("A1"))->data(0, Qt::UserRole).toString(), QStringLiteral("A1"));
        // A has no files of its own and A2 is out, which leaves the 100 bytes of A1.
        QCOMPARE(widget->estimatedSize(), 100);
    }

    void dialogStoresTheListAndRevisitsWhatChanged()
    {
        Folder *folder = fixture->addFolder(QStringLiteral("f"));
        QVERIFY(folder);
        SyncJournalDb *journal = folder->journalDb();
        // These records give accept() something to mark; Encore is the control that must stay as
        // it is.
        for (const QByteArray &path : {"A", "B", "Encore"})
            QVERIFY(ParvellTest::addDirectoryRecord(journal, path));
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("B/")});

        SelectiveSyncDialog dialog(fixture->account(), folder);
        QTreeWidget *tree = dialog.widget()->folderTree();
        QVERIFY(QTest::qWaitFor([&] { return tree->topLevelItem(0) != nullptr; }, listingBound));
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("f"));
        QCOMPARE(dialog.oldBlackList(), QStringList{QStringLiteral("B/")});
        for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) {
            QTreeWidgetItem *child = tree->topLevelItem(0)->child(i);
            // A goes from synced to left out, B the other way round, and Encore stays ticked.
            child->setCheckState(0, child->text(0) == QLatin1String("A") ? Qt::Unchecked : Qt::Checked);
        }
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        bool ok = false;
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("A/")});
        const auto etag = [journal](const QString &path) { return ParvellTest::etagOf(journal, path); };
        // Both directions of change replace the stored etag, so the next sync looks into A and B
        // again. Encore was not changed and keeps the etag of its record.
        QCOMPARE(etag(QStringLiteral("A")), QByteArray("_invalid_"));
        QCOMPARE(etag(QStringLiteral("B")), QByteArray("_invalid_"));
        QCOMPARE(etag(QStringLiteral("Encore")), QByteArray("e1"));
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
    }
};

QTEST_MAIN(TestSelectiveSyncWidget)
#include "testselectivesyncwidget.moc"
