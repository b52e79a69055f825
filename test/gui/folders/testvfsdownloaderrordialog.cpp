// The dialog of a failed download on demand: its widgets, and the dialog a program's open of a
// placeholder on a real mount of our FUSE helper brings up when the server's answer breaks off.

#include "folder.h"
#include "folderman.h"
#include "server.h"
#include "socketapitestutil.h"
#include "syncjournaldb.h"
#include "vfsdownloaderrordialog.h"
#include "waitfor.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace HKV;
using ParvellTest::fuseUnusableReason;
using ParvellTest::isFuseMount;

namespace {

// Searches all descendants by object name. The tests use the result without a null check, so the
// name must belong to an existing QLabel.
QLabel *label(QWidget *dialog, const char *name)
{
    return dialog->findChild<QLabel *>(QLatin1String(name));
}

// Hidden windows are left out, so a dialog that is closed but still awaits its deferred deletion
// is not counted.
QList<VfsDownloadErrorDialog *> openDialogs()
{
    QList<VfsDownloadErrorDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<VfsDownloadErrorDialog *>(widget); dialog && dialog->isVisible())
            dialogs.append(dialog);
    }
    return dialogs;
}

} // namespace

class TestVfsDownloadErrorDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both steps come before any test builds a fixture, because Qt takes the temporary directory
    // from TMPDIR on Unix and a later change would miss paths already chosen.
    void initTestCase()
    {
        ParvellTest::SocketApiFixture::prepareRuntimeDir();
        // Placeholders keep their records in extended attributes, which the test home keeps.
        qputenv("TMPDIR", QFile::encodeName(QDir::homePath()));
    }

    void details_data()
    {
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString();
        // A label left to detect its own format would render this as a link and swallow the tags.
        QTest::newRow("markup stays text") << QStringLiteral("<a href=\"https://evil.example\">click</a> & more");
        // The sentence has 93 characters, so six of them make 558: the one row long enough to
        // reach the wrapping check at the end of details().
        QTest::newRow("long") << QStringLiteral("Virtual file download failed with code \"2\", status \"0\" and "
                                                "error message \"Connection closed\" ")
                                         .repeated(6);
    }
    void details()
    {
        QFETCH(QString, error);
        VfsDownloadErrorDialog dialog(QStringLiteral("docs/report.odt"), error);
        dialog.show();
        // Visibility and widths are read below, and the layout has settled them only once the
        // window is really on screen.
        QVERIFY(ParvellTest::waitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Download error"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(label(&dialog, "descriptionLabel")->text(), QStringLiteral("Error downloading docs/report.odt"));
        QCOMPARE(label(&dialog, "explanationLabel")->text(),
                 QStringLiteral("docs/report.odt could not be downloaded."));
        QLabel *details = label(&dialog, "moreDetailsLabel");
        auto *button = dialog.findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        QVERIFY(!details->isVisible());
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("> More details"));

        // The click swaps the two widgets: the details appear and the button that revealed them
        // goes away.
        button->click();
        QVERIFY(details->isVisible());
        QVERIFY(!button->isVisible());
        QCOMPARE(details->text(), error);
        // text() returns the raw string whatever the format, so the comparison above would also
        // pass for rendered markup; this check is the one that rules it out.
        QCOMPARE(details->textFormat(), Qt::PlainText);
        // The reason appears in the details alone; errorLabel stays empty even when an error was
        // passed in.
        QVERIFY(label(&dialog, "errorLabel")->text().isEmpty());
        // A long reason is wrapped inside the dialog, not cut off at its edge.
        QVERIFY(details->wordWrap());
        QVERIFY(details->width() <= dialog.width());
        // The other rows may fit on one line. For the long one, the height needed at the current
        // width must exceed two lines of text, which shows that it really wraps.
        if (error.size() > 200)
            QVERIFY(details->heightForWidth(details->width()) > details->fontMetrics().height() * 2);
    }

    void okAccepts()
    {
        // Created on the heap because closing deletes it; the QPointer turns null when that
        // happens.
        QPointer<VfsDownloadErrorDialog> dialog = new VfsDownloadErrorDialog(QStringLiteral("a.txt"), {});
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QSignalSpy accepted(dialog.data(), &QDialog::accepted);
        dialog->show();
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.size(), 1);
        // WA_DeleteOnClose deletes through the event loop, so the pointer is still set right after
        // the click and has to be polled.
        QTRY_VERIFY(!dialog);
    }

    // The user's program only sees its open fail; the dialog tells which file and why.
    void failedOpenOnTheMount()
    {
        if (const QString reason = fuseUnusableReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        ParvellTest::SocketApiFixture fixture;
        fixture.server().files().insertFile(QStringLiteral("docs/broken.bin"), QByteArray(5000, 'x'));
        Folder *folder = fixture.addFolder(QStringLiteral("vfs"), QStringLiteral("/"), Vfs::Drasnel);
        QVERIFY(folder);
        // The sync must not start before the mount is in place, since the placeholder is looked up
        // below the mount's path.
        QVERIFY(QTest::qWaitFor([folder] { return isFuseMount(folder->cleanPath()); }, 10000));
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 30000));
        const QString path = folder->cleanPath() + QStringLiteral("/docs/broken.bin");
        // The sync has to leave a placeholder behind: with the content already local, reading the
        // file would need no download and nothing could fail.
        QVERIFY(folder->vfs().isDehydratedPlaceholder(path));
        // With no dialog open now, the single one found later must come from the failed open.
        QVERIFY(openDialogs().isEmpty());

        TestServer::FaultActions drop;
        // The file has 5000 bytes and the connection drops after 1000, so the answer starts well
        // and breaks off in the middle of its body. The fault is added after the sync, which
        // therefore runs undisturbed.
        drop.drop = TestServer::FaultActions::Drop::InBody;
        drop.dropAfterBodyBytes = 1000;
        fixture.server().faults.addActions("GET", {}, drop);
        QProcess reader;
        // The read happens in a process of its own, and waiting with qWaitFor keeps this process's
        // event loop running while cat is blocked in its open.
        reader.start(QStringLiteral("cat"), {path});
        QVERIFY(QTest::qWaitFor([&reader] { return reader.state() == QProcess::NotRunning; }, 30000));
        QVERIFY(reader.exitCode() != 0);
        fixture.server().faults.clear();

        QTRY_COMPARE_WITH_TIMEOUT(openDialogs().size(), 1, 30000);
        VfsDownloadErrorDialog *dialog = openDialogs().constFirst();
        // Without a parent nobody else would delete the dialog, so the attribute checked next is
        // what frees it.
        QVERIFY(!dialog->parent());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(label(dialog, "descriptionLabel")->text(), QStringLiteral("Error downloading docs/broken.bin"));
        const QString details = label(dialog, "moreDetailsLabel")->text();
        // Just the fixed beginning is compared, as the code, status and message after it depend on
        // how the transfer broke. The folder's last error string must match the whole text.
        QVERIFY2(details.startsWith(QStringLiteral("Virtual file download failed with code \"")), qPrintable(details));
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        QCOMPARE(folder->syncResult().errorStrings().constLast(), details);
        // The placeholder stays one, to be downloaded at the next open.
        QVERIFY(folder->vfs().isDehydratedPlaceholder(path));

        // The plain pointer dangles once the dialog is deleted, so the guard is taken before
        // close().
        QPointer<VfsDownloadErrorDialog> guard(dialog);
        dialog->close();
        QTRY_VERIFY(!guard);
    }
};

QTEST_MAIN(TestVfsDownloadErrorDialog)
#include "testvfsdownloaderrordialog.moc"
