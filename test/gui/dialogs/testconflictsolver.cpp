#include "conflictfiles.h"
#include "conflictsolver.h"
#include "guiutility.h"
#include "logcapture.h"
#include "scratchdir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {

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
    QList<QMessageBox::StandardButton> _answers;

    void answerWith(QList<QMessageBox::StandardButton> answers) { _answers = std::move(answers); }

private Q_SLOTS:
    void init()
    {
        _boxes.clear();
        _answers.clear();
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
        solver.setLocalVersionFilename(conflict);

        // Without the base's name nothing is moved.
        QVERIFY(!solver.solve(ConflictSolver::KeepLocalVersion));
        QCOMPARE(contentOf(base), QByteArray("server"));
        QCOMPARE(contentOf(conflict), QByteArray("local"));

        solver.setRemoteVersionFilename(base);
        QVERIFY(solver.solve(ConflictSolver::KeepLocalVersion));
        QCOMPARE(contentOf(base), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(conflict));
        QVERIFY(_boxes.isEmpty());
    }

    void keepBoth_data()
    {
        QTest::addColumn<QString>("conflict");
        QTest::addColumn<QStringList>("present"); // next to the conflict file beforehand
        QTest::addColumn<QString>("expected"); // where the local version ends; empty: not moved

        QTest::newRow("first free number")
                << "report" + conflictMarker + ".txt" << QStringList{"report.txt"} << "report_1.txt";
        QTest::newRow("number taken") << "report" + conflictMarker + ".txt" << QStringList{"report.txt", "report_1.txt"}
                                      << "report_2.txt";
        QTest::newRow("no extension") << "notes" + conflictMarker << QStringList{"notes"} << "notes_1";
        QTest::newRow("conflict tag") << "data_conflict-20240506-101500.txt" << QStringList{"data.txt"} << "data_1.txt";
        QTest::newRow("leading dot") << ".profile" + conflictMarker << QStringList{".profile"} << "_1.profile";
        QTest::newRow("no marker") << "plain.txt" << QStringList{} << QString();
    }
    // Neither content is lost: the server's stays, the local one moves to a free name.
    void keepBoth()
    {
        QFETCH(QString, conflict);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        ScratchDir dir;
        for (const QString &name : present)
            dir.writeFile(name, name.toUtf8());
        const QString conflictPath = dir.writeFile(conflict, "local");

        ConflictSolver solver;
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
        const QString base = dir.writeFile(QStringLiteral("a<b>.txt"), "server");
        const QString name = QStringLiteral("a<b>") + conflictMarker + (directory ? "" : ".txt");
        const QString conflict = directory ? dir.mkpath(name) : dir.writeFile(name, "local");
        if (directory)
            dir.writeFile(name + QStringLiteral("/deep/inner.txt"), "x");
        answerWith({answer});

        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        solver.setLocalVersionFilename(conflict);
        solver.setRemoteVersionFilename(base);
        QSignalSpy yesToAll(&solver, &ConflictSolver::yesToAllRequestedChanged);
        QCOMPARE(solver.solve(ConflictSolver::KeepRemoteVersion), deleted);
        QCOMPARE(QFileInfo::exists(conflict), !deleted);
        QCOMPARE(contentOf(base), QByteArray("server"));

        QCOMPARE(_boxes.size(), 1);
        QCOMPARE(_boxes.first().title, QStringLiteral("Confirm deletion"));
        const QString escaped = QStringLiteral("a&lt;b&gt;") + conflictMarker + (directory ? "" : ".txt");
        QCOMPARE(_boxes.first().text,
                 directory ? QStringLiteral("Do you want to delete the directory <i>%1</i> and all its contents "
                                            "permanently?")
                                     .arg(escaped)
                           : QStringLiteral("Do you want to delete the file <i>%1</i> permanently?").arg(escaped));
        const QMessageBox::StandardButtons offered
                = QMessageBox::Yes | QMessageBox::No | (bulk ? QMessageBox::YesToAll : QMessageBox::NoButton);
        QCOMPARE(_boxes.first().buttons, offered);

        // Yes to All is kept, and the next deletion of the same run is not asked again.
        QCOMPARE(solver.yesToAllRequested(), answer == QMessageBox::YesToAll);
        QCOMPARE(yesToAll.size(), answer == QMessageBox::YesToAll ? 1 : 0);
        if (solver.yesToAllRequested()) {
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
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        answerWith({QMessageBox::Yes});

        ConflictSolver solver;
        solver.setLocalVersionFilename(conflict);
        const bool solved = solver.solve(ConflictSolver::KeepRemoteVersion);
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
        solver.setLocalVersionFilename(dir.filePath(QStringLiteral("a") + conflictMarker + ".txt"));
        solver.setRemoteVersionFilename(base);
        answerWith({QMessageBox::Yes});
        QVERIFY(!solver.solve(solution));
        QVERIFY(_boxes.isEmpty());
        QCOMPARE(contentOf(base), QByteArray("server"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    // A move that fails says so, and the local version stays where it was.
    void moveFails()
    {
        ScratchDir dir;
        const QString base = dir.writeFile(QStringLiteral("a.txt"), "server");
        const QString conflict = dir.writeFile(QStringLiteral("a") + conflictMarker + ".txt", "local");
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        ConflictSolver solver;
        solver.setLocalVersionFilename(conflict);
        solver.setRemoteVersionFilename(base);
        LogCapture log;
        const bool local = solver.solve(ConflictSolver::KeepLocalVersion);
        const bool both = solver.solve(ConflictSolver::KeepBothVersions);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!local);
        QVERIFY(!both);
        QCOMPARE(contentOf(conflict), QByteArray("local"));
        QCOMPARE(contentOf(base), QByteArray("server"));
        QCOMPARE(_boxes.size(), 2);
        for (const Box &box : std::as_const(_boxes)) {
            QCOMPARE(box.title, QStringLiteral("Error"));
            QVERIFY(box.text.startsWith(QLatin1String("Moving file failed:\n\n")));
            QVERIFY(box.text.size() > QStringLiteral("Moving file failed:\n\n").size());
        }
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Rename error:")), 2);
    }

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

QTEST_MAIN(TestConflictSolver)
#include "testconflictsolver.moc"
