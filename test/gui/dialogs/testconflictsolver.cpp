/*
 * Runs ConflictSolver on real files and compares what solve returns with what then lies on disk
 * and which message boxes came up. Each solution is covered: keeping the local version, the remote
 * one or both, together with a conflict file that is gone and moves that cannot work. An answerer
 * installed by init records each box in _boxes and replies from _answers, so no window waits for a
 * user. Where a test makes a folder read-only, it gives the write permission back before its
 * checks, as a failing check leaves the function at once.
 */
#include "conflictfiles.h"
#include "conflictsolver.h"
#include "guiutility.h"
#include "logcapture.h"
#include "messageboxfit.h"
#include "scratchdir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace HKV;
using namespace ParvellTest;

namespace {

// The arguments of one message box, kept so that a test can check its wording and buttons after
// solve has returned.
struct Box
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

} // namespace

class TestConflictSolver : public QObject
{
    Q_OBJECT

    QList<Box> _boxes;
    // Replies taken from the front, one for each box. When none is left the box counts as closed
    // without a choice, which keepRemote shows to mean no deletion.
    QList<QMessageBox::StandardButton> _answers;

    void answerWith(QList<QMessageBox::StandardButton> answers) { _answers = std::move(answers); }

private Q_SLOTS:
    void init()
    {
        _boxes.clear();
        _answers.clear();
        // The lambda works on this object's lists, so cleanup has to take it out again.
        Utility::setMessageBoxAnswerer([this](QMessageBox::Icon icon, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons) {
            _boxes.append({icon, title, text, buttons});
            return _answers.isEmpty() ? QMessageBox::NoButton : _answers.takeFirst();
        });
    }
    void cleanup() { Utility::setMessageBoxAnswerer({}); }

    // The local version goes over the server's, whose content is given up by choice.
    void keepLocal()
    {
        ScratchDir dir;
        const QString base = dir.writeFile(QStringLiteral("report.txt"), "server");
        const QString conflict = dir.writeFile(QStringLiteral("report") + conflictMarker + ".txt", "local");
        ConflictSolver solver;
        // Only the local path is set at first. The failed solve has to leave both files as they
        // were, and the same solver has to work once the remote path follows.
        solver.setLocalVersionFilename(conflict);

        // Without the base's name nothing is moved.
        QVERIFY(!solver.solve(ConflictSolver::KeepLocalVersion));
        QCOMPARE(contentOf(base), QByteArray("server"));
        QCOMPARE(contentOf(conflict), QByteArray("local"));

        solver.setRemoteVersionFilename(base);
        QVERIFY(solver.solve(ConflictSolver::KeepLocalVersion));
        QCOMPARE(contentOf(base), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(conflict));
        // Replacing the server's content is not confirmed by a question; only deleting the local
        // version is.
        QVERIFY(_boxes.isEmpty());
    }

    void keepBoth_data()
    {
        QTest::addColumn<QString>("conflict");
        QTest::addColumn<QStringList>("present"); // next to the conflict file beforehand
        QTest::addColumn<QString>("expected"); // where the local version ends; empty: not moved

        QTest::newRow("first free number")
                << "report" + conflictMarker + ".txt" << QStringList{"report.txt"} << "report_1.txt";
        // With report.txt and report_1.txt both there, the search for a number goes on to 2 and
        // report_1.txt keeps its content.
        QTest::newRow("number taken") << "report" + conflictMarker + ".txt" << QStringList{"report.txt", "report_1.txt"}
                                      << "report_2.txt";
        // Without an extension the number goes to the end of the name.
        QTest::newRow("no extension") << "notes" + conflictMarker << QStringList{"notes"} << "notes_1";
        // A second form of conflict name, in which the tag with its date and time is cut out:
        // data_conflict-20240506-101500.txt belongs to data.txt and so becomes data_1.txt.
        QTest::newRow("conflict tag") << "data_conflict-20240506-101500.txt" << QStringList{"data.txt"} << "data_1.txt";
        // Everything from the leading dot on is treated as the extension, so the part before it is
        // empty and the number comes first.
        QTest::newRow("leading dot") << ".profile" + conflictMarker << QStringList{".profile"} << "_1.profile";
        // With no marker in the name there is no base name to number, so solve returns false and
        // the file stays.
        QTest::newRow("no marker") << "plain.txt" << QStringList{} << QString();
    }
    // Neither content is lost: the server's stays, the local one moves to a free name.
    void keepBoth()
    {
        QFETCH(QString, conflict);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        ScratchDir dir;
        // Each file holds its own name as content, so an overwritten neighbour shows up in the
        // comparison after solve.
        for (const QString &name : present)
            dir.writeFile(name, name.toUtf8());
        const QString conflictPath = dir.writeFile(conflict, "local");

        ConflictSolver solver;
        // No remote path is set: keeping both finds its target from the conflict file's own name.
        solver.setLocalVersionFilename(conflictPath);
        QCOMPARE(solver.solve(ConflictSolver::KeepBothVersions), !expected.isEmpty());
        for (const QString &name : present)
            QCOMPARE(contentOf(dir.filePath(name)), name.toUtf8());
        if (expected.isEmpty()) {
            QCOMPARE(contentOf(conflictPath), QByteArray("local"));
        } else {
            QVERIFY(!QFileInfo::exists(conflictPath));
            QCOMPARE(contentOf(dir.filePath(expected)), QByteArray("local"));
        }
        // The local version exists once, moved or not, next to the files that were there: 2 + 1 =
        // 3 for "number taken". Hidden is needed to count the .profile files.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), present.size() + 1);
        QVERIFY(_boxes.isEmpty());
    }

    void keepRemote_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("bulk");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("deleted");

        QTest::newRow("file, yes") << false << false << QMessageBox::Yes << true;
        QTest::newRow("file, no") << false << false << QMessageBox::No << false;
        // Closing the box without a choice has to count as a refusal.
        QTest::newRow("file, box closed") << false << false << QMessageBox::NoButton << false;
        QTest::newRow("directory, yes") << true << false << QMessageBox::Yes << true;
        QTest::newRow("bulk, yes to all") << false << true << QMessageBox::YesToAll << true;
    }
    void keepRemote()
    {
        QFETCH(bool, directory);
        QFETCH(bool, bulk);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, deleted);
        ScratchDir dir;
        // Longer than a box can show as one line.
        const QString longPart = QStringLiteral("Quarterly").repeated(20);
        // The angle brackets would be read as a tag in rich text, so the expected question has
        // them as &lt; and &gt;.
        const QString base = dir.writeFile(QStringLiteral("a<b>%1.txt").arg(longPart), "server");
        const QString name = QStringLiteral("a<b>") + longPart + conflictMarker + (directory ? "" : ".txt");
        // In the directory row only the conflict is a directory; the base stays a file. The nested
        // file written next means that the deletion has to work through the contents.
        const QString conflict = directory ? dir.mkpath(name) : dir.writeFile(name, "local");
        if (directory)
            dir.writeFile(name + QStringLiteral("/deep/inner.txt"), "x");
        answerWith({answer});

        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        solver.setLocalVersionFilename(conflict);
        solver.setRemoteVersionFilename(base);
        QSignalSpy yesToAll(&solver, &ConflictSolver::yesToAllRequestedChanged);
        // The return value says whether the conflict is gone, so a refusal gives false just as a
        // failure does.
        QCOMPARE(solver.solve(ConflictSolver::KeepRemoteVersion), deleted);
        QCOMPARE(QFileInfo::exists(conflict), !deleted);
        QCOMPARE(contentOf(base), QByteArray("server"));

        QCOMPARE(_boxes.size(), 1);
        QCOMPARE(_boxes.first().title, QStringLiteral("Confirm deletion"));
        // The name as it is, shortened in its middle so that the box shows it whole.
        const QString text = _boxes.first().text;
        const QString prefix = directory ? QStringLiteral("Do you want to delete the directory <i>a&lt;b&gt;Quarterly")
                                         : QStringLiteral("Do you want to delete the file <i>a&lt;b&gt;Quarterly");
        const QString suffix = directory ? QStringLiteral(" 101500)</i> and all its contents permanently?")
                                         : QStringLiteral(" 101500).txt</i> permanently?");
        QVERIFY2(text.startsWith(prefix) && text.endsWith(suffix), qPrintable(text));
        // U+2026 is the ellipsis put in place of the middle of the name. The start and the end
        // with its time and extension stay readable.
        QVERIFY2(text.contains(QChar(0x2026)), qPrintable(text));
        // An empty result means the box shows the text whole; otherwise it serves as the failure
        // message. Rich text is passed because the question sets the name in italics.
        const QString cut = cutInMessageBox(text, Qt::RichText);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        // NoButton is zero, so outside a bulk run it adds nothing and only Yes and No are
        // expected.
        const QMessageBox::StandardButtons offered
                = QMessageBox::Yes | QMessageBox::No | (bulk ? QMessageBox::YesToAll : QMessageBox::NoButton);
        QCOMPARE(_boxes.first().buttons, offered);

        // Yes to All is kept, and the next deletion of the same run is not asked again.
        QCOMPARE(solver.yesToAllRequested(), answer == QMessageBox::YesToAll);
        QCOMPARE(yesToAll.size(), answer == QMessageBox::YesToAll ? 1 : 0);
        if (solver.yesToAllRequested()) {
            // No reply is left in the queue: if the solver asked again, the box would count as
            // closed, the file would stay and the number of boxes would rise to 2.
            solver.setLocalVersionFilename(dir.writeFile(QStringLiteral("second") + conflictMarker, "x"));
            QVERIFY(solver.solve(ConflictSolver::KeepRemoteVersion));
            QVERIFY(!QFileInfo::exists(solver.localVersionFilename()));
            QCOMPARE(_boxes.size(), 1);
        }
    }

    // The folder is writable only for the deletion and read-only again afterwards.
    void keepRemoteInReadOnlyFolder()
    {
        ScratchDir dir;
        const QString folder = dir.mkpath(QStringLiteral("shared"));
        const QString conflict = dir.writeFile(QStringLiteral("shared/a") + conflictMarker + ".txt", "local");
        // Removing an entry needs write permission on the folder that holds it, not on the file,
        // so the deletion can only work if the solver lifts this for a moment.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        answerWith({QMessageBox::Yes});

        ConflictSolver solver;
        solver.setLocalVersionFilename(conflict);
        const bool solved = solver.solve(ConflictSolver::KeepRemoteVersion);
        // Read before the next line makes the folder writable again, as otherwise the test would
        // see its own permissions and not those the solver left.
        const QFile::Permissions after = QFileInfo(folder).permissions();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(solved);
        QVERIFY(!QFileInfo::exists(conflict));
        QVERIFY(!(after & QFile::WriteOwner));
    }

    // Nothing to solve: no question, no box, nothing touched.
    void vanished_data()
    {
        QTest::addColumn<ConflictSolver::Solution>("solution");
        QTest::newRow("keep local") << ConflictSolver::KeepLocalVersion;
        QTest::newRow("keep remote") << ConflictSolver::KeepRemoteVersion;
        QTest::newRow("keep both") << ConflictSolver::KeepBothVersions;
    }
    void vanished()
    {
        QFETCH(ConflictSolver::Solution, solution);
        ScratchDir dir;
        const QString base = dir.writeFile(QStringLiteral("a.txt"), "server");
        ConflictSolver solver;
        // filePath only builds the path; no conflict file is written.
        solver.setLocalVersionFilename(dir.filePath(QStringLiteral("a") + conflictMarker + ".txt"));
        solver.setRemoteVersionFilename(base);
        // Queued although no box is expected, so that a question asked by mistake would be
        // confirmed and not simply end as a refusal.
        answerWith({QMessageBox::Yes});
        QVERIFY(!solver.solve(solution));
        QVERIFY(_boxes.isEmpty());
        QCOMPARE(contentOf(base), QByteArray("server"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    // A move that fails says so, naming the file it could not move, and the local version stays
    // where it was.
    void moveFails_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("read-only folder") << true;
        QTest::newRow("a folder where the file goes") << false;
    }
    void moveFails()
    {
        QFETCH(bool, readOnlyFolder);
        // Permissions do not hold root back, so the move would succeed. The row with a folder in
        // the way does not depend on them and still runs.
        if (readOnlyFolder && geteuid() == 0)
            QSKIP("root moves files of read-only folders");
        ScratchDir dir;
        // Longer than a box can show as one line.
        const QString name = QStringLiteral("<b>report ") + QStringLiteral("Quarterly").repeated(20);
        // In the second row a folder has the base's name. The file put into it gives the test
        // something to find untouched afterwards.
        const QString base = readOnlyFolder ? dir.writeFile(name + QStringLiteral(".txt"), "server")
                                            : dir.mkpath(name + QStringLiteral(".txt"));
        if (!readOnlyFolder)
            dir.writeFile(name + QStringLiteral(".txt/inner.txt"), "server");
        const QString conflict = dir.writeFile(name + conflictMarker + ".txt", "local");
        // Set only after all files are written, since nothing can be created in the folder from
        // here on.
        if (readOnlyFolder)
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        ConflictSolver solver;
        solver.setLocalVersionFilename(conflict);
        solver.setRemoteVersionFilename(base);
        LogCapture log;
        const bool local = solver.solve(ConflictSolver::KeepLocalVersion);
        // Keeping both finds a free name beside a folder in the way.
        const bool both = readOnlyFolder && solver.solve(ConflictSolver::KeepBothVersions);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!local);
        QVERIFY(!both);
        QCOMPARE(contentOf(conflict), QByteArray("local"));
        if (readOnlyFolder)
            QCOMPARE(contentOf(base), QByteArray("server"));
        else
            QCOMPARE(contentOf(base + QStringLiteral("/inner.txt")), QByteArray("server"));
        // Two refused moves in the read-only folder, keeping local and keeping both, against one
        // where a folder is in the way. Each has to bring one box and one logged warning.
        const int moves = readOnlyFolder ? 2 : 1;
        QCOMPARE(_boxes.size(), moves);
        for (const Box &box : std::as_const(_boxes)) {
            QCOMPARE(box.title, QStringLiteral("Error"));
            const QStringList parts = box.text.split(QStringLiteral("\n\n"));
            // Heading, file name and reason, separated by blank lines. The reason is only checked
            // for not being empty, as its wording can depend on the system.
            QCOMPARE(parts.size(), 3);
            QCOMPARE(parts.at(0), QStringLiteral("Moving file failed:"));
            // The file's name, shortened in its middle, as the box shows it whole.
            QVERIFY2(parts.at(1).startsWith(QLatin1String("<b>report Quarterly")), qPrintable(parts.at(1)));
            QVERIFY2(parts.at(1).endsWith(QLatin1String(" 101500).txt")), qPrintable(parts.at(1)));
            QVERIFY2(parts.at(1).contains(QChar(0x2026)), qPrintable(parts.at(1)));
            QVERIFY(!parts.at(2).isEmpty());
            // Checked as plain text: the name keeps its literal <b>, unlike in the deletion
            // question, where it is escaped.
            const QString cut = cutInMessageBox(box.text, Qt::PlainText);
            QVERIFY2(cut.isEmpty(), qPrintable(cut));
        }
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Rename error:")), moves);
    }

    // Setting "/a" twice signals once. A new solver is not in a bulk run, so setting false changes
    // nothing and only true is reported.
    void settersSignalOnChange()
    {
        ConflictSolver solver;
        QSignalSpy local(&solver, &ConflictSolver::localVersionFilenameChanged);
        QSignalSpy bulk(&solver, &ConflictSolver::isBulkSolutionChanged);
        solver.setLocalVersionFilename(QStringLiteral("/a"));
        solver.setLocalVersionFilename(QStringLiteral("/a"));
        solver.setIsBulkSolution(false);
        solver.setIsBulkSolution(true);
        QCOMPARE(local.size(), 1);
        QCOMPARE(bulk.size(), 1);
    }
};

// The test class is defined in this source file, so its moc output has to be included after it.
QTEST_MAIN(TestConflictSolver)
#include "testconflictsolver.moc"
