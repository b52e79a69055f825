/*
 * Exercises the dialog that creates a folder inside a given base folder: the name it proposes, the
 * names it refuses, its warning while typing, and a creation that fails. Every case gets a fresh
 * scratch directory, finds the dialog's widgets by object name and calls accept() or reject()
 * directly in place of clicking. Outcomes are read from the folderCreated signal, the dialog's
 * state and the disk.
 */
#include "foldercreationdialog.h"
#include "guiutility.h"
#include "scratchdir.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace HKV;

class TestFolderCreationDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::ScratchDir> dir;
    // A sub-folder of dir and not dir itself, so that a folder made through "../outside" would
    // land inside dir, where the case can look for it.
    QString base;

    // The object names are something these cases rely on: findChild() returns null for an unknown
    // name, and the callers use the result directly.
    static QLineEdit *edit(FolderCreationDialog &dialog)
    {
        return dialog.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
    }
    static QLabel *warning(FolderCreationDialog &dialog)
    {
        return dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
    }

private Q_SLOTS:
    void init()
    {
        dir = std::make_unique<ParvellTest::ScratchDir>();
        base = dir->mkpath(QStringLiteral("sync"));
    }
    void cleanup()
    {
        // Runs after failed cases too. The answerer of reportsAFailedCreation() holds a local list
        // by reference, so it must not outlive that case.
        Utility::setMessageBoxAnswerer({});
        dir.reset();
    }

    void proposesAFreeName_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("none") << QStringList{} << "New folder";
        QTest::newRow("taken") << QStringList{"New folder"} << "New folder (2)";
        QTest::newRow("taken twice") << QStringList{"New folder", "New folder (2)"} << "New folder (3)";
        // The lowest free number is proposed, not the highest plus one: with the plain name and
        // (3) taken, (2) comes next.
        QTest::newRow("a gap") << QStringList{"New folder", "New folder (3)"} << "New folder (2)";
    }
    void proposesAFreeName()
    {
        QFETCH(QStringList, existing);
        for (const QString &name : std::as_const(existing))
            QVERIFY(QDir(base).mkdir(name));
        FolderCreationDialog dialog(base);
        QTEST(edit(dialog)->text(), "proposal");
        // The whole proposal is selected, so the first key typed replaces it.
        QCOMPARE(edit(dialog)->selectedText(), edit(dialog)->text());
        // isVisibleTo() is used because the dialog is not shown here; isVisible() would be false
        // for the label whatever its own state.
        QVERIFY(!warning(dialog)->isVisibleTo(&dialog));
    }

    void createsTheFolder()
    {
        FolderCreationDialog dialog(base);
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        edit(dialog)->setText(QStringLiteral("Photos"));
        dialog.accept();
        QCOMPARE(created.count(), 1);
        QCOMPARE(created.at(0).at(0).toString(), base + QStringLiteral("/Photos"));
        QVERIFY(QFileInfo(base + QStringLiteral("/Photos")).isDir());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Names that would make no folder, or one outside the base, are refused and the dialog
    // stays open; an existing name likewise.
    void refusesNamesThatLeaveTheBase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << ""
                               << "Invalid folder name";
        QTest::newRow("dot") << "."
                             << "Invalid folder name";
        QTest::newRow("dot dot") << ".."
                                 << "Invalid folder name";
        QTest::newRow("parent") << "../outside"
                                << "Invalid folder name";
        QTest::newRow("nested") << "a/b"
                                << "Invalid folder name";
        QTest::newRow("existing") << "Docs"
                                  << "Folder already exists";
    }
    void refusesNamesThatLeaveTheBase()
    {
        QFETCH(QString, name);
        QVERIFY(QDir(base).mkdir(QStringLiteral("Docs")));
        // With "a" present, "a/b" could really be created, so its refusal has to come from the
        // check of the name and not from a missing parent.
        QVERIFY(QDir(base).mkdir(QStringLiteral("a")));
        FolderCreationDialog dialog(base);
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        // Shown first, so that isVisible() after accept() can tell a dialog that stayed open from
        // one that closed.
        dialog.show();
        edit(dialog)->setText(name);
        dialog.accept();
        QVERIFY(dialog.isVisible());
        QCOMPARE(created.count(), 0);
        QVERIFY(warning(dialog)->isVisible());
        QTEST(warning(dialog)->text(), "text");
        QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("outside"))));
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/a/b")));
    }

    void warnsWhileTyping_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        QTest::newRow("free") << "Fresh" << false;
        QTest::newRow("existing") << "Docs" << true;
        // An empty field brings no warning while typing, although accept() refuses it, as the case
        // above checks.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("parent") << "../x" << true;
    }
    void warnsWhileTyping()
    {
        QFETCH(QString, name);
        QFETCH(bool, shown);
        QVERIFY(QDir(base).mkdir(QStringLiteral("Docs")));
        FolderCreationDialog dialog(base);
        dialog.show();
        edit(dialog)->setText(name);
        QCOMPARE(warning(dialog)->isVisible(), shown);
    }

    void reportsAFailedCreation()
    {
        if (geteuid() == 0)
            QSKIP("root makes folders in read-only folders");
        QStringList boxes;
        Utility::setMessageBoxAnswerer(
                [&](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
                    boxes.append(title + QLatin1Char(':') + text);
                    return QMessageBox::Ok;
                });
        // Without write permission nothing can be created in the base, while read and execute
        // still allow looking for existing names.
        QVERIFY(QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        FolderCreationDialog dialog(base);
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        // No name is typed, so the proposed one is what fails.
        dialog.accept();
        QCOMPARE(boxes, QStringList{QStringLiteral("Error:Could not create a folder! Check your write permissions.")});
        QCOMPARE(created.count(), 0);
        // The dialog closes as accepted even though nothing was made; the message box and the
        // missing signal are what tell the failure.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Restored so that cleanup() disposes of an ordinary directory again.
        QVERIFY(QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    void cancelMakesNothing()
    {
        FolderCreationDialog dialog(base);
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        dialog.reject();
        QCOMPARE(created.count(), 0);
        // The whole base is checked, which would also catch a folder made under the proposed name.
        QVERIFY(QDir(base).isEmpty());
    }
};

QTEST_MAIN(TestFolderCreationDialog)
#include "testfoldercreationdialog.moc"
