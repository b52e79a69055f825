/*
 * Tests the table that edits ignore patterns and the dialog around it, mostly by comparing exact
 * file bytes before and after. A test writes an exclude file, loads it into a widget, changes rows
 * through the buttons and then compares the table and the rewritten file. Where the effect on
 * syncing matters, FolderFixture adds a sync folder whose journal and place in the queue show
 * whether a save forced a new remote listing. The folder manager and the user's exclude file are
 * shared between tests, so a test that depends on them sets them up first.
 */
#include "configfile.h"
#include "connectedaccount.h"
#include "filesizelimit.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "messageboxrecorder.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace HKV;

namespace {

using Rows = QList<QPair<QString, bool>>;

QTableWidget *tableOf(QWidget *widget)
{
    return widget->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

QPushButton *button(QWidget *widget, const char *name)
{
    return widget->findChild<QPushButton *>(QLatin1String(name));
}

// The pattern and the "Allow Deletion" tick of every row.
Rows rowsOf(QWidget *widget)
{
    // Column 0 holds the pattern text and column 1 the tick, so a row reads as ("*.tmp", false).
    Rows rows;
    const QTableWidget *table = tableOf(widget);
    for (int row = 0; row < table->rowCount(); ++row)
        rows.append({table->item(row, 0)->text(), table->item(row, 1)->checkState() == Qt::Checked});
    return rows;
}

// True when both cells are disabled. A row with just one disabled cell counts as editable here.
bool rowIsReadOnly(QWidget *widget, int row)
{
    const QTableWidget *table = tableOf(widget);
    return !(table->item(row, 0)->flags() & Qt::ItemIsEnabled) && !(table->item(row, 1)->flags() & Qt::ItemIsEnabled);
}

// The marker text tells a missing file from an empty one. Without it, a test expecting empty
// content would also pass if the file had been deleted.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The user's global exclude file, as the editor finds it.
QString writeUserExcludeFile(const QByteArray &content)
{
    // The folder may not exist yet on a first run, hence mkpath(). Opening for writing truncates,
    // so a file from an earlier test is replaced. A failure aborts the whole run, since the tests
    // that follow would compare against the wrong content.
    const QString path = ConfigFile().excludeFile(ConfigFile::UserScope);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A sync folder of the manager on a connected account, with one remote folder known by its etag.
struct FolderFixture : ParvellTest::ConnectedAccount
{
    // Destroyed after the destructor body has run, so the folder is removed while its directory
    // and journal path still exist.
    ParvellTest::ScratchDir dir;
    Folder *folder = nullptr;

    FolderFixture()
    {
        // Switched off before the folder is added and on again in the destructor, so it stays off
        // for the fixture's whole life.
        FolderMan::instance()->setSyncEnabled(false);
        FolderDefinition definition;
        definition.alias = QStringLiteral("f1");
        definition.localPath = dir.mkpath(QStringLiteral("sync")) + QLatin1Char('/');
        definition.journalPath = QStringLiteral(".sync_test.db");
        definition.targetPath = QStringLiteral("/");
        folder = FolderMan::instance()->addFolder(state.data(), definition);
        // The journal needs one record with a known etag. It starts as "etag-docs", so a later
        // "_invalid_" proves that something reset it.
        SyncJournalFileRecord record;
        record._path = "docs";
        record._type = VAzerEnums::ItemTypeDirectory;
        record._etag = "etag-docs";
        record._fileId = "1";
        record._modtime = 1;
        record._inode = 1;
        folder->journalDb()->setFileRecord(record);
    }
    ~FolderFixture()
    {
        FolderMan::instance()->removeFolder(folder);
        // Objects queued with deleteLater() would otherwise outlive the fixture, whose directory
        // and account go away right after this body.
        NetworkTest::flushDeferredDeletes();
        FolderMan::instance()->setSyncEnabled(true);
    }

    // The next sync lists the whole remote tree again once the folder's etags are invalid.
    bool forcedToRediscover() const
    {
        // Also false when the lookup fails, so a true result means that the record exists and was
        // invalidated.
        SyncJournalFileRecord record;
        return folder->journalDb()->getFileRecord(QByteArrayLiteral("docs"), &record) && record._etag == "_invalid_";
    }
    bool scheduled() const { return FolderMan::instance()->scheduleQueue().contains(folder); }
};

} // namespace

class TestIgnoreList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the first test, so from then on QStandardPaths gives test locations
    // instead of the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // "file" is the content on disk, "rows" the table expected after reading it, and "written" the
    // content expected after saving without a change. The last two differ from the input where
    // reading drops or normalises something.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QByteArray>("written");
        // A leading "]" sets the tick and is not part of the pattern, so "]._meta*" becomes
        // ("._meta*", true). The comment and the empty line make no row but are written back in
        // place. The line \#*# makes no row either, and it is missing from the result.
        QTest::newRow("comment, empty line, deletable, skipped line")
                << QByteArray("# a comment\n\n*.tmp\n]._meta*\n\\#*#\n")
                << Rows{{QStringLiteral("*.tmp"), false}, {QStringLiteral("._meta*"), true}}
                << QByteArray("# a comment\n\n*.tmp\n]._meta*\n");
        QTest::newRow("comments between and after the patterns")
                << QByteArray("a\n# about b\nb\n\n# the end\n")
                << Rows{{QStringLiteral("a"), false}, {QStringLiteral("b"), false}}
                << QByteArray("a\n# about b\nb\n\n# the end\n");
        // Saving ends the last line too, so the file grows by one byte.
        QTest::newRow("no final newline")
                << QByteArray("first\nlast") << Rows{{QStringLiteral("first"), false}, {QStringLiteral("last"), false}}
                << QByteArray("first\nlast\n");
        QTest::newRow("escaped hash keeps its backslash")
                << QByteArray("\\#backup#\n") << Rows{{QStringLiteral("\\#backup#"), false}}
                << QByteArray("\\#backup#\n");
        // The line starts with "]" and not "#", so it is a pattern and not a comment, and it needs
        // no backslash.
        QTest::newRow("deletable hash pattern")
                << QByteArray("]#draft\n") << Rows{{QStringLiteral("#draft"), true}} << QByteArray("]#draft\n");
        QTest::newRow("UTF-8") << QByteArray("Übersicht*\n") << Rows{{QStringLiteral("Übersicht*"), false}}
                               << QByteArray("Übersicht*\n");
        QTest::newRow("empty file") << QByteArray() << Rows{} << QByteArray();
    }

    void roundTrip()
    {
        QFETCH(QByteArray, file);
        QFETCH(Rows, rows);
        QFETCH(QByteArray, written);
        ParvellTest::ScratchDir scratch;
        const QString path = scratch.writeFile(QStringLiteral(".sync-exclude.lst"), file);

        IgnoreListTableWidget widget;
        widget.readIgnoreFile(path, false);
        QCOMPARE(rowsOf(&widget), rows);
        widget.slotWriteIgnoreFile(path);
        QCOMPARE(contentOf(path), written);

        // A second widget reads the saved file and must show the same rows, so whatever the first
        // save normalised did not change the meaning.
        IgnoreListTableWidget again;
        again.readIgnoreFile(path, false);
        QCOMPARE(rowsOf(&again), rows);
    }

    // Typed with a leading "#", the pattern must not come back as a comment.
    void typedHashPattern()
    {
        ParvellTest::ScratchDir scratch;
        const QString path = scratch.filePath(QStringLiteral("exclude.lst"));
        IgnoreListTableWidget widget;
        // The click below blocks in a modal dialog until that closes. The timer is therefore set
        // beforehand and fires inside the dialog's own event loop, where it can fill in the text
        // and accept.
        QTimer::singleShot(0, &widget, [&widget] {
            auto *dialog = widget.findChild<QInputDialog *>();
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Ignore Pattern"));
            dialog->setTextValue(QStringLiteral("#draft#"));
            dialog->accept();
        });
        button(&widget, "addPushButton")->click();
        QCOMPARE(rowsOf(&widget), (Rows{{QStringLiteral("#draft#"), false}}));
        widget.slotWriteIgnoreFile(path);
        // Saving puts a backslash before a leading "#": the row "#draft#" is written as \#draft#.
        QCOMPARE(contentOf(path), QByteArray("\\#draft#\n"));

        IgnoreListTableWidget again;
        again.readIgnoreFile(path, false);
        // Reading keeps the backslash in the row text. That text no longer starts with "#", so the
        // next save adds no second one and the file stays the same.
        QCOMPARE(rowsOf(&again), (Rows{{QStringLiteral("\\#draft#"), false}}));
        again.slotWriteIgnoreFile(path);
        QCOMPARE(contentOf(path), QByteArray("\\#draft#\n"));
    }

    // A removed pattern takes no comment with it: the comments stay where they stood, before the
    // next pattern or at the end.
    void removedRowKeepsTheComments_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QByteArray>("written");
        // Removing "a" joins the two comments that stood around it: "# head" and "# about b" now
        // both come before "b".
        QTest::newRow("first") << 0 << QByteArray("# head\n# about b\nb\n# tail\n");
        QTest::newRow("last") << 1 << QByteArray("# head\na\n# about b\n# tail\n");
    }
    void removedRowKeepsTheComments()
    {
        QFETCH(int, row);
        QFETCH(QByteArray, written);
        ParvellTest::ScratchDir scratch;
        const QString path = scratch.writeFile(QStringLiteral("exclude.lst"), "# head\na\n# about b\nb\n# tail\n");
        IgnoreListTableWidget widget;
        widget.readIgnoreFile(path, false);
        // The remove button acts on the current row, so this decides which pattern goes.
        tableOf(&widget)->setCurrentCell(row, 0);
        button(&widget, "removePushButton")->click();
        widget.slotWriteIgnoreFile(path);
        QCOMPARE(contentOf(path), written);
    }

    void removeButtons()
    {
        ParvellTest::ScratchDir scratch;
        const QString path = scratch.writeFile(QStringLiteral("exclude.lst"), "a\nb\n");
        IgnoreListTableWidget widget;
        widget.readIgnoreFile(path, false);
        QTableWidget *table = tableOf(&widget);
        QVERIFY(!button(&widget, "removePushButton")->isEnabled());
        table->setCurrentCell(0, 0);
        QVERIFY(button(&widget, "removePushButton")->isEnabled());
        button(&widget, "removePushButton")->click();
        QCOMPARE(rowsOf(&widget), (Rows{{QStringLiteral("b"), false}}));
        QVERIFY(button(&widget, "removeAllPushButton")->isEnabled());
        // "b" moved up to row 0 when "a" was removed. Setting the cell again makes sure that the
        // button has a current row.
        table->setCurrentCell(0, 0);
        button(&widget, "removePushButton")->click();
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(!button(&widget, "removeAllPushButton")->isEnabled());
    }

    // Written whole or not at all: a write that fails midway (the disk full) keeps every pattern,
    // and no folder is made to list its whole server tree again for nothing.
    void failedWriteKeepsFile()
    {
        FolderFixture fixture;
        ParvellTest::ScratchDir scratch;
        QByteArray original;
        // The patterns make 2490 bytes, well above the 512 byte limit set below. The write
        // therefore breaks off partway instead of failing at the start or fitting in.
        for (int i = 0; i < 200; ++i)
            original += "pattern-" + QByteArray::number(i) + "*\n";
        const QString path = scratch.writeFile(QStringLiteral("sync-exclude.lst"), original);
        IgnoreListTableWidget widget;
        widget.readIgnoreFile(path, false);
        widget.addPattern(QStringLiteral("one more"), false, false);

        // Records the text of the error box so that the message can be compared.
        ParvellTest::MessageBoxRecorder boxes;
        {
            // The limit lasts for this block only, so the second save further down can succeed.
            ParvellTest::FileSizeLimit fullDisk(512);
            QVERIFY(fullDisk.isActive());
            widget.slotWriteIgnoreFile(path);
        }

        QCOMPARE(contentOf(path), original);
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("Could not open file: Cannot write changes to \"%1\".").arg(path)});
        // The failed save must leave the journal alone: an invalid etag would cost a full remote
        // listing although no pattern changed on disk.
        QVERIFY(!fixture.forcedToRediscover());
        QVERIFY(!fixture.scheduled());

        // The widget still holds the added row after the failure, so saving again is enough. This
        // time the file changes, and the folder must be invalidated and queued.
        widget.slotWriteIgnoreFile(path);
        QCOMPARE(contentOf(path), original + "one more\n");
        QVERIFY(fixture.forcedToRediscover());
        QVERIFY(fixture.scheduled());
    }

    // Built-in patterns come first as rows 0 to 2, and the user's own rows follow from row 3.
    void editorReadOnlyRows()
    {
        const QString userFile = writeUserExcludeFile("*.bak\n]Thumbs.db\n");
        IgnoreListEditor editor;
        auto *table = editor.findChild<IgnoreListTableWidget *>(QStringLiteral("ignoreTableWidget"));
        QVERIFY(table);
        QCOMPARE(rowsOf(table),
                 (Rows{{QStringLiteral(".vazer_journal.db*"), false},
                       {QStringLiteral("._sync_*.db*"), false},
                       {QStringLiteral(".sync_*.db*"), false},
                       {QStringLiteral("*.bak"), false},
                       {QStringLiteral("Thumbs.db"), true}}));
        for (int row = 0; row < 3; ++row) {
            QVERIFY(rowIsReadOnly(table, row));
            // The tooltip must name the system exclude file, with the platform's separators as the
            // user would see the path.
            QVERIFY(tableOf(table)->item(row, 0)->toolTip().contains(
                    QDir::toNativeSeparators(ConfigFile().excludeFile(ConfigFile::SystemScope))));
            tableOf(table)->setCurrentCell(row, 0);
            QVERIFY(!button(table, "removePushButton")->isEnabled());
        }
        QVERIFY(!rowIsReadOnly(table, 3));
        // Removing the user's rows leaves only the built-in ones, which cannot be removed one by one.
        for (int i = 0; i < 2; ++i) {
            // Row 3 both times: once "*.bak" is gone, "Thumbs.db" moves up from row 4.
            tableOf(table)->setCurrentCell(3, 0);
            QVERIFY(button(table, "removePushButton")->isEnabled());
            button(table, "removePushButton")->click();
        }
        QCOMPARE(tableOf(table)->rowCount(), 3);
        // Three rows remain, yet the button is disabled, so it depends on editable rows and not on
        // the row count.
        QVERIFY(!button(table, "removeAllPushButton")->isEnabled());

        // Never written to the user's file.
        editor.accept();
        // The file must still exist and be empty; a deleted one would give the marker text of
        // contentOf().
        QCOMPARE(contentOf(userFile), QByteArray());
    }

    void editorRestoreDefaults_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("then OK") << true;
        QTest::newRow("then Cancel") << false;
    }

    // Restoring the defaults changes just the table. The user's file must keep "mine" until OK is
    // clicked, and Cancel must leave it alone.
    void editorRestoreDefaults()
    {
        QFETCH(bool, accept);
        const QString userFile = writeUserExcludeFile("mine\n");
        IgnoreListEditor editor;
        auto *table = editor.findChild<IgnoreListTableWidget *>(QStringLiteral("ignoreTableWidget"));
        button(table, "removeAllPushButton")->click();
        // Unlike the single remove button, this one clears the built-in rows as well, so restoring
        // has to bring them back.
        QCOMPARE(tableOf(table)->rowCount(), 0);

        auto *buttons = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        buttons->button(QDialogButtonBox::RestoreDefaults)->click();
        // The system's patterns become editable rows below the built-in ones.
        IgnoreListTableWidget system;
        // A separate widget reads the system file to get the expected rows, so the test does not
        // depend on which patterns that file holds.
        system.readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
        const Rows systemRows = rowsOf(&system);
        QCOMPARE(rowsOf(table).mid(3), systemRows);
        QCOMPARE(tableOf(table)->rowCount(), 3 + systemRows.size());
        QVERIFY(rowIsReadOnly(table, 2));
        QCOMPARE(contentOf(userFile), QByteArray("mine\n"));

        buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        QCOMPARE(editor.result(), accept ? int(QDialog::Accepted) : int(QDialog::Rejected));
        if (!accept) {
            QCOMPARE(contentOf(userFile), QByteArray("mine\n"));
            return;
        }
        QByteArray expected;
        // Rebuilds the file format from the rows: a ticked "#x" gives "]#x", an unticked "#x"
        // gives "\#x", and other patterns stay as they are. The three built-in rows are left out
        // because they must not reach the user's file.
        for (const auto &[pattern, deletable] : systemRows)
            expected
                    += (deletable ? "]" : (pattern.startsWith(QLatin1Char('#')) ? "\\" : "")) + pattern.toUtf8() + '\n';
        QCOMPARE(contentOf(userFile), expected);
    }

    void editorHiddenFiles_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::newRow("no sync folder") << false;
        QTest::newRow("one sync folder") << true;
    }

    void editorHiddenFiles()
    {
        QFETCH(bool, withFolder);
        // Declared before the editor, so the folder exists when the editor reads its state and is
        // removed after the editor is gone.
        std::unique_ptr<FolderFixture> fixture;
        if (withFolder) {
            fixture = std::make_unique<FolderFixture>();
            FolderMan::instance()->setIgnoreHiddenFiles(true);
        }
        IgnoreListEditor editor;
        auto *hidden = editor.findChild<QAbstractButton *>(QStringLiteral("syncHiddenFilesCheckBox"));
        QVERIFY(hidden);
        // Without a folder there is nothing that ignores hidden files.
        QCOMPARE(hidden->isChecked(), !withFolder);
        // The check box says "sync" while the getter says "ignore", so the two are opposites. With
        // a folder set to ignore hidden files, the box starts unchecked and the getter gives true;
        // after the click the box is checked and the getter gives false.
        QCOMPARE(editor.ignoreHiddenFiles(), withFolder);
        hidden->click();
        QCOMPARE(editor.ignoreHiddenFiles(), !withFolder);
        editor.accept();
        // False in both cases for different reasons. With a folder, the click turned ignoring off.
        // Without one, the editor asked for ignoring, but there is no folder to carry the setting.
        QCOMPARE(FolderMan::instance()->ignoreHiddenFiles(), false);
        if (fixture) {
            QVERIFY(!fixture->folder->ignoreHiddenFiles());
            // Only the switch changed: the patterns are written again and the folder rescheduled.
            QVERIFY(fixture->forcedToRediscover());
            QVERIFY(fixture->scheduled());
        }
    }
};

QTEST_MAIN(TestIgnoreList)
#include "testignorelist.moc"
