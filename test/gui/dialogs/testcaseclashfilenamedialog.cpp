/*
 * Takes the dialog for two names that differ only in case from the activity row that opens it to
 * the rename on a test server. setUpClash() builds the state a sync leaves behind,
 * openFromActivityRow() opens the dialog through the list model, and the tests then work its
 * widgets as a user would. Afterwards they compare the server's files, the local files and the
 * folder's journal, as a solved clash has to be gone from all three and a refused one has to stay
 * in all three. The fixture is made anew by each test that needs it and dropped in cleanup(). The
 * search for the clashing name is tested apart from this, on a scratch directory alone.
 */
#include "activity.h"
#include "activitylistmodel.h"
#include "caseclashfilenamedialog.h"
#include "conflictrecord.h"
#include "filenamedialogtestutil.h"
#include "fileproblemdialogs.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "waitfor.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>

using namespace HKV;
using namespace ParvellTest;

namespace {

// An upper limit in milliseconds for steps that wait for the server; a wait ends as soon as its
// condition holds.
constexpr int waitMs = 20000;

// Compared with the whole text of the error label, so it has to match the dialog's wording to the
// character.
const QString nameTaken = QStringLiteral(
        "Cannot rename file because a file with the same name already exists on the server. Please pick another name.");

// Records what the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // While the recorder lives, file URLs reach open() and no application is started. The list
    // remains the caller's and has to outlive the recorder.
    explicit UrlRecorder(QList<QUrl> *urls)
        : _urls(urls)
    {
        // The handler is found by name at run time, so open() has to stay a slot with this name
        // and a single QUrl argument.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    }
    // The registration holds for the whole process; left in place, it would point to a destroyed
    // object.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public Q_SLOTS:
    void open(const QUrl &url) { _urls->append(url); }

private:
    QList<QUrl> *_urls;
};

} // namespace

// The tests share no state but _f and _copy, which setUpClash() fills and which are meaningless
// before it has returned true.
class TestCaseClashFilenameDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileNameDialogFixture> _f;
    QString _copy; // the sync's local copy of the server's "photo.jpg", relative to the folder

    // On the server "Photo.jpg" and "photo.jpg" (or the names given) below remoteRoot; here
    // "Photo.jpg" and the copy the sync stored "photo.jpg" as, with the folder's record of the clash.
    bool setUpClash(const QString &remoteRoot, const QString &existing = QStringLiteral("Photo.jpg"),
                    const QString &clashing = QStringLiteral("photo.jpg"))
    {
        _f = std::make_unique<FileNameDialogFixture>();
        if (!_f->setUp(remoteRoot))
            return false;
        // The server's tree uses paths without a leading slash: "/" becomes an empty prefix and
        // "/Remote" becomes "Remote/".
        const QString remoteDir = remoteRoot == QStringLiteral("/") ? QString() : remoteRoot.mid(1) + QLatin1Char('/');
        _f->writeFile(existing, "existing", remoteDir + existing);
        // The clashing file goes to the server only under its own name; on disk it exists just as
        // the copy written below.
        _f->files().insertFile(remoteDir + clashing, "clashing");
        // A fixed time stamp, so the copy has the same name on every run.
        _copy = Utility::makeCaseClashConflictFileName(clashing, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        _f->writeFile(_copy, "clashing", {});
        // Ties the local copy to the server file. The base path is relative to the folder, so it
        // is "photo.jpg" even when the folder syncs "/Remote". Size and time are read back after
        // the copy was last written, because a copy that does not match them counts as changed and
        // is kept after the rename.
        ConflictRecord record;
        record.path = _copy.toUtf8();
        record.initialBasePath = clashing.toUtf8();
        record.baseFileId = _f->files().find(remoteDir + clashing)->ocId();
        // As the sync records the copy it writes.
        record.copySize = FileSystem::getSize(_f->local(_copy));
        record.copyModtime = FileSystem::getModTime(_f->local(_copy));
        _f->folder->journalDb()->setCaseConflictRecord(record);
        return true;
    }

    // The dialog the activity row of the clash opens, as the tray shows that row.
    QPointer<CaseClashFilenameDialog> openFromActivityRow(const QString &clashing = QStringLiteral("photo.jpg"))
    {
        // The opener is static and so shared by all models; it is set for this one action and
        // cleared again below.
        ActivityListModel::setFileProblemDialogOpener(&openFileProblemDialog);
        ActivityListModel model(_f->account.state);
        Activity activity;
        activity.type = Activity::SyncFileItemType;
        activity.id = 1;
        activity.syncFileItemStatus = SyncFileItem::FileNameClash;
        activity.folder = QStringLiteral("f");
        activity.file = clashing;
        activity.message = clashing + QStringLiteral(" clashes with another file");
        model.addSyncFileItemToActivityList(activity);
        // The model is new and holds just the activity added above, which is therefore row 0.
        model.slotTriggerDefaultAction(0);
        ActivityListModel::setFileProblemDialogOpener({});
        QPointer<CaseClashFilenameDialog> dialog;
        // The action does not hand back the dialog it opens, so it is looked up among the
        // top-level windows. Invisible ones are skipped, as a closed dialog may still await its
        // deletion. The result is null when none was opened, and it turns null later when the
        // dialog deletes itself, which the tests wait for.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto found = qobject_cast<CaseClashFilenameDialog *>(widget); found && found->isVisible())
                dialog = found;
        }
        return dialog;
    }

    // Waits for the rename to be allowed, then enters the new name and confirms it as the user does.
    static bool confirmNewName(CaseClashFilenameDialog &dialog, const QString &name)
    {
        // The field stays disabled until the server has granted the rename; if it never does, this
        // gives up after waitMs.
        if (!QTest::qWaitFor([&dialog] { return nameField(dialog)->isEnabled(); }, waitMs))
            return false;
        typeName(dialog, name);
        // click() does nothing on a disabled button, so true means that the name was entered, not
        // that the rename went through.
        button(dialog, QDialogButtonBox::Ok)->click();
        return true;
    }

    // Empty for a file that cannot be opened as well as for an empty one; callers compare with
    // content that is not empty, so a missing file fails the test.
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps settings and data of the test out of the user's own directories.
        QStandardPaths::setTestModeEnabled(true);
        // With no theme to be found, icons do not depend on the desktop the test runs on.
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
    }
    // A dialog still open goes with its folder.
    void cleanup() { _f.reset(); }

    void solvedFromActivityRow_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("renamedTo");
        QTest::newRow("folder at the server's root") << QStringLiteral("/") << QStringLiteral("/photo-2.jpg");
        QTest::newRow("folder in a server folder")
                << QStringLiteral("/Remote") << QStringLiteral("/Remote/photo-2.jpg");
    }

    // The row's dialog shows both files, renames the clashing one on the server without
    // touching the existing one, then the local copy and the record of the clash go.
    void solvedFromActivityRow()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, renamedTo);
        QVERIFY(setUpClash(remoteRoot));
        QPointer<CaseClashFilenameDialog> dialog = openFromActivityRow();
        QVERIFY(dialog);
        // Without this attribute the dialog would only be hidden on closing, and the wait for the
        // pointer to turn null would not end.
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        // The clashing name itself cannot be taken: OK waits for an edit.
        QTRY_VERIFY_WITH_TIMEOUT(nameField(*dialog)->isEnabled(), waitMs);
        QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(nameField(*dialog)->text(), QStringLiteral("photo.jpg"));
        QCOMPARE(label(*dialog, "localVersionFilename")->text(), QStringLiteral("Photo.jpg"));
        QCOMPARE(label(*dialog, "remoteVersionFilename")->text(), QStringLiteral("photo.jpg"));
        QVERIFY(label(*dialog, "localVersionLink")
                        ->text()
                        .contains(QUrl::fromLocalFile(_f->local("Photo.jpg")).toString()));
        // The label shows the name on the server, but the link leads to the local copy, which is
        // where that content can be opened.
        QVERIFY(label(*dialog, "remoteVersionLink")->text().contains(QUrl::fromLocalFile(_f->local(_copy)).toString()));
        QVERIFY(label(*dialog, "descriptionLabel")->text().contains(QStringLiteral("\"photo.jpg\"")));

        QSignalSpy renamed(dialog.data(), &CaseClashFilenameDialog::successfulRename);
        typeName(*dialog, QStringLiteral("photo-2.jpg"));
        QVERIFY(button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        button(*dialog, QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(renamed.size(), 1, waitMs);
        // The signal carries the path from the server's root, including the server folder the
        // local folder syncs.
        QCOMPARE(renamed.first().first().toString(), renamedTo);
        QTRY_VERIFY(!dialog);

        // From "/Remote/photo-2.jpg", mid(1) drops the slash and chopped(11) the name, which
        // leaves "Remote/"; from "/photo-2.jpg" nothing is left.
        const QString remoteDir = renamedTo.mid(1).chopped(QStringLiteral("photo-2.jpg").size());
        const auto moves = _f->account.server->log.find("MOVE");
        QCOMPARE(moves.size(), 1);
        // "F" tells the server to refuse the move if the target exists, which covers a file that
        // appears after the dialog has checked the name.
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        QCOMPARE(_f->files().find(remoteDir + QStringLiteral("photo-2.jpg"))->content, QByteArray("clashing"));
        QVERIFY(!_f->files().contains(remoteDir + QStringLiteral("photo.jpg")));
        QCOMPARE(_f->files().find(remoteDir + QStringLiteral("Photo.jpg"))->content, QByteArray("existing"));
        QCOMPARE(contentOf(_f->local(QStringLiteral("Photo.jpg"))), QByteArray("existing"));
        QVERIFY(!QFileInfo::exists(_f->local(_copy)));
        QVERIFY(!_f->folder->journalDb()->caseConflictRecordByBasePath(QStringLiteral("photo.jpg")).isValid());
    }

    void changedCopyKept_data()
    {
        QTest::addColumn<bool>("olderJournal"); // the record does not know the copy as written
        QTest::addColumn<QString>("why");
        QTest::newRow("written into") << false << QStringLiteral("as it was changed after it was stored");
        QTest::newRow("of an older journal") << true << QStringLiteral("as it is not known whether it was changed");
    }

    // A copy the user may have written into outlives the rename with its record: the server
    // file is renamed, the dialog stays open to say where the copy is, and closes on request.
    void changedCopyKept()
    {
        QFETCH(bool, olderJournal);
        QFETCH(QString, why);
        QVERIFY(setUpClash(QStringLiteral("/")));
        if (olderJournal) {
            ConflictRecord record = _f->folder->journalDb()->caseConflictRecordByPath(_copy);
            // -1 stands for not known. The copy itself is untouched in this row, but nothing is
            // left to prove it, so it has to be kept as well.
            record.copySize = record.copyModtime = -1;
            _f->folder->journalDb()->setCaseConflictRecord(record);
        } else {
            // The content grows from 8 to 26 bytes, so the change shows in the size even if the
            // modification time happens to stay the same.
            _f->writeFile(_copy, "clashing, and what I added", {});
        }
        // Taken after the change and before the dialog opens: this is what has to be on disk to
        // the end.
        const QByteArray held = contentOf(_f->local(_copy));
        QPointer<CaseClashFilenameDialog> dialog = openFromActivityRow();
        QVERIFY(dialog);
        QSignalSpy renamed(dialog.data(), &CaseClashFilenameDialog::successfulRename);
        QVERIFY(confirmNewName(*dialog, QStringLiteral("photo-2.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(renamed.size(), 1, waitMs);
        // Keeping the copy does not hold up the rename: the server file has its new name by now.
        QCOMPARE(_f->files().find(QStringLiteral("photo-2.jpg"))->content, QByteArray("clashing"));
        QVERIFY(!_f->files().contains(QStringLiteral("photo.jpg")));

        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        const QString notice = label(*dialog, "errorLabel")->text();
        QVERIFY2(notice.contains(QStringLiteral("\"%1\" was kept, %2").arg(_copy, why)), qPrintable(notice));
        QVERIFY(notice.contains(QStringLiteral("\"photo-2.jpg\"")));
        // The notice quotes file names, which must not be read as markup.
        QCOMPARE(label(*dialog, "errorLabel")->textFormat(), Qt::PlainText);
        QVERIFY(!nameField(*dialog)->isEnabled());
        // The button box gives null for a button it does not have: OK is gone, not merely
        // disabled, and Close is there to end the dialog.
        QVERIFY(!button(*dialog, QDialogButtonBox::Ok));
        QCOMPARE(contentOf(_f->local(_copy)), held);
        QVERIFY(_f->folder->journalDb()->caseConflictRecordByPath(_copy).isValid());

        button(*dialog, QDialogButtonBox::Close)->click();
        QTRY_VERIFY(!dialog);
        QCOMPARE(contentOf(_f->local(_copy)), held);
        // The record stays with the copy, also after closing, so the journal still knows what the
        // file is.
        QVERIFY(_f->folder->journalDb()->caseConflictRecordByPath(_copy).isValid());
    }

    void nameTakenOnServer_data()
    {
        QTest::addColumn<bool>("beforeMove");
        QTest::newRow("taken at the check") << false;
        QTest::newRow("taken as the move arrives") << true;
    }

    // A new name that the server has is refused, also when it was taken after the check: the
    // file there keeps its content and the clash stays as it was.
    void nameTakenOnServer()
    {
        QFETCH(bool, beforeMove);
        QVERIFY(setUpClash(QStringLiteral("/")));
        auto *server = _f->account.server.get();
        if (beforeMove) {
            // Puts the file in place when the MOVE arrives, after the dialog has found the name
            // free, so only the server's refusal of the move can protect it.
            TestServer::Fault fault;
            fault.verb = "MOVE";
            fault.onHit = [server](const TestServer::ServerRequest &) {
                // The hook changes the files while the server is handling a request, so it takes
                // the model's lock first.
                QMutexLocker lock(&server->model.mutex());
                server->files().insertFile(QStringLiteral("photo-2.jpg"), "theirs");
            };
            server->faults.add(fault);
        } else {
            _f->files().insertFile(QStringLiteral("photo-2.jpg"), "theirs");
        }
        QPointer<CaseClashFilenameDialog> dialog = openFromActivityRow();
        QVERIFY(dialog);
        QSignalSpy renamed(dialog.data(), &CaseClashFilenameDialog::successfulRename);
        QVERIFY(confirmNewName(*dialog, QStringLiteral("photo-2.jpg")));
        // Waits for either outcome, so that a rename that wrongly succeeds fails on the next line
        // and not only after the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!renamed.isEmpty() || label(*dialog, "errorLabel")->text() == nameTaken, waitMs);
        QCOMPARE(renamed.size(), 0);
        QVERIFY(dialog->isVisible());
        QCOMPARE(_f->files().find(QStringLiteral("photo-2.jpg"))->content, QByteArray("theirs"));
        QCOMPARE(_f->files().find(QStringLiteral("photo.jpg"))->content, QByteArray("clashing"));
        QCOMPARE(contentOf(_f->local(_copy)), QByteArray("clashing"));
        QVERIFY(_f->folder->journalDb()->caseConflictRecordByBasePath(QStringLiteral("photo.jpg")).isValid());
    }

    // Each "Open … file" link opens its file, as the icon beside it does; the text blames the
    // folder's file system, not the system, which keeps such names apart.
    void linksOpenTheFiles()
    {
        QVERIFY(setUpClash(QStringLiteral("/")));
        QPointer<CaseClashFilenameDialog> dialog = openFromActivityRow();
        QVERIFY(dialog);
        // The labels have their final size and position only once the window is shown, and the
        // clicks below depend on both.
        QVERIFY(ParvellTest::waitForWindowExposed(dialog));
        QList<QUrl> opened;
        UrlRecorder recorder(&opened);
        for (const char *name : {"localVersionLink", "remoteVersionLink"}) {
            QLabel *link = label(*dialog, name);
            // Clicks near the left edge, where the text starts; the centre of a label wider than
            // its text would miss the link.
            QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() / 2));
        }
        QCOMPARE(opened,
                 (QList<QUrl>{QUrl::fromLocalFile(_f->local(QStringLiteral("Photo.jpg"))),
                              QUrl::fromLocalFile(_f->local(_copy))}));
        QVERIFY(!label(*dialog, "explanationLabel")->text().contains(QSysInfo::prettyProductName()));
        dialog->close();
    }

    // Names are shown as the characters they are, also those that look like markup.
    void namesShownAsTheyAre()
    {
        // Holds tags, an entity and quotes, but no closing tag, as its slash cannot be part of a
        // file name.
        const QString existing = QStringLiteral("<b>Photo &amp; <img src=\"x.png\"><br>.jpg");
        const QString clashing = QStringLiteral("<b>photo &amp; <img src=\"x.png\"><br>.jpg");
        QVERIFY(setUpClash(QStringLiteral("/"), existing, clashing));
        QPointer<CaseClashFilenameDialog> dialog = openFromActivityRow(clashing);
        QVERIFY(dialog);
        for (const auto &[name, shown] :
             {std::pair{"localVersionFilename", existing}, std::pair{"remoteVersionFilename", clashing}}) {
            QCOMPARE(label(*dialog, name)->text(), shown);
            // text() returns the string as it was set in either format, so the format has to be
            // checked too.
            QCOMPARE(label(*dialog, name)->textFormat(), Qt::PlainText);
        }
        dialog->close();
    }

    // Without the right to rename the server file the dialog says so and offers only to close.
    void renameNotAllowed()
    {
        QVERIFY(setUpClash(QStringLiteral("/")));
        // Set before the dialog opens, as it asks the server for the permissions on its own.
        _f->files().find(QStringLiteral("photo.jpg"))->permissions = QStringLiteral("RGDW");
        QPointer<CaseClashFilenameDialog> dialog = openFromActivityRow();
        QVERIFY(dialog);
        // The button appears only after the server's answer, so it is polled for; until then the
        // lookup gives null.
        QTRY_VERIFY_WITH_TIMEOUT(button(*dialog, QDialogButtonBox::No), waitMs);
        QCOMPARE(label(*dialog, "errorLabel")->text(),
                 QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file "
                                "to rename it."));
        QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(!nameField(*dialog)->isEnabled());
        button(*dialog, QDialogButtonBox::No)->click();
        QTRY_VERIFY(!dialog);
        // Nothing was renamed, so the local copy has to stay.
        QVERIFY(QFileInfo::exists(_f->local(_copy)));
    }

    void caseClashConflictFile_data()
    {
        QTest::addColumn<QStringList>("entries"); // folders end with "/"
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");

        const QString photo = QStringLiteral("photo.jpg");
        QTest::newRow("beside it") << QStringList{"Photo.jpg", "other.jpg"} << photo << QStringLiteral("Photo.jpg");
        QTest::newRow("only in a sub-folder") << QStringList{"sub/PHOTO.jpg"} << photo << QString();
        // The sub-folders sort before and after "Photo.jpg", so a search that went down into them
        // would meet a wrong match in either order.
        QTest::newRow("beside it and in a sub-folder")
                << QStringList{"a/PHOTO.JPG", "z/photo.JPG", "Photo.jpg"} << photo << QStringLiteral("Photo.jpg");
        // The file does not clash with itself: a name has to differ in case to count.
        QTest::newRow("only the name itself") << QStringList{"photo.jpg"} << photo << QString();
        // Only an entry of the same kind counts. The target does not exist here, so it is taken
        // for a file.
        QTest::newRow("a folder for a file") << QStringList{"Photo.jpg/"} << photo << QString();
        QTest::newRow("a folder for a folder")
                << QStringList{"docs/", "Docs/"} << QStringLiteral("docs") << QStringLiteral("Docs");
    }

    // The name a file clashes with is looked for in the file's own folder, never further down.
    void caseClashConflictFile()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        ScratchDir dir;
        for (const QString &entry : std::as_const(entries)) {
            if (entry.endsWith(QLatin1Char('/')))
                dir.mkpath(QStringLiteral("c/") + entry);
            else
                dir.writeFile(QStringLiteral("c/") + entry, "x");
        }
        // The target is passed as a full path, whether or not it exists, and the match comes back
        // as a full path too.
        const QString found
                = CaseClashFilenameDialog::caseClashConflictFile(dir.filePath(QStringLiteral("c/") + target));
        // With nothing expected the result has to be empty, not the path of the directory.
        QCOMPARE(found, expected.isEmpty() ? QString() : dir.filePath(QStringLiteral("c/") + expected));
    }
};

QTEST_MAIN(TestCaseClashFilenameDialog)
#include "testcaseclashfilenamedialog.moc"
