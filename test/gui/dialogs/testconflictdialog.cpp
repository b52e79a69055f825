/*
 * Drives ConflictDialog on real files in a scratch folder and checks what its labels show, which
 * button text its two tick boxes lead to, and what OK, Cancel and the icon buttons do. Before a
 * test, init writes a server file with a conflict file next to it and installs an answerer that
 * takes the place of message boxes. Tests queue their replies in _answers and read _boxes to see
 * how often a question came up; cleanup then removes the answerer and the folder. Two tests let
 * openFileProblemDialog create the dialog and have to look for it among the top-level widgets.
 */
#include "conflictdialog.h"
#include "conflictfiles.h"
#include "fileproblemdialogs.h"
#include "guiutility.h"
#include "logcapture.h"
#include "scratchdir.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace HKV;
using namespace ParvellTest;

namespace {

// By default a failing QVERIFY returns only from this helper: the test is marked as failed, but
// its caller carries on with the file's old time.
void setMtime(const QString &path, const QDateTime &time)
{
    // setFileTime needs an open file. ReadWrite keeps the content, where WriteOnly alone would
    // empty the file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

// Receives what the dialog hands the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to be a slot with exactly this name, as setUrlHandler in iconOpensFile is given the
    // string "open" and looks it up at run time.
    void open(const QUrl &url) { opened.append(url); }
};

class TestConflictDialog : public QObject
{
    Q_OBJECT

    ScratchDir *_dir = nullptr;
    // Path of the server's version, which has the plain name; _conflict is the local version with
    // the marker in its name. init writes both anew, so a test may move or delete them.
    QString _base;
    QString _conflict;
    // Replies for the coming boxes, taken from the front; _boxes counts the questions, answered or
    // not.
    QList<QMessageBox::StandardButton> _answers;
    int _boxes = 0;

    // The names end in Radio, but the widgets are check boxes: both can be ticked at once, which
    // is how keeping both versions is chosen. findChild gives null if name or type does not match,
    // and the callers use the result directly.
    QCheckBox *box(ConflictDialog &dialog, const char *name) { return dialog.findChild<QCheckBox *>(name); }
    QPushButton *ok(ConflictDialog &dialog)
    {
        return dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok);
    }
    QLabel *label(ConflictDialog &dialog, const char *name) { return dialog.findChild<QLabel *>(name); }

    // The same order of setters for each hand-made dialog. The conflict file is the local version
    // and the plainly named file the remote one; swapping them would turn every expectation round.
    void fill(ConflictDialog &dialog)
    {
        dialog.setBaseFilename(QFileInfo(_base).fileName());
        dialog.setLocalVersionFilename(_conflict);
        dialog.setRemoteVersionFilename(_base);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // No icon theme: what a MIME type's icon would be is the built-in file icon.
        QIcon::setThemeSearchPaths({});
        // showsBothVersions compares a button's icon with that built-in image, so a theme found on
        // the machine would change its result.
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
    }

    void init()
    {
        _dir = new ScratchDir;
        // The contents differ in length, 6 bytes here and 13 in the conflict file, so the size
        // labels can be told apart. The ampersand in the name makes missing or doubled escaping
        // visible.
        _base = _dir->writeFile(QStringLiteral("a&b.txt"), "server");
        _conflict = _dir->writeFile(QStringLiteral("a&b") + conflictMarker + ".txt", "the local one");
        _answers.clear();
        _boxes = 0;
        Utility::setMessageBoxAnswerer(
                [this](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
                    ++_boxes;
                    // With no reply queued the box counts as closed without a choice, so a
                    // question the test did not expect cannot confirm a deletion.
                    return _answers.isEmpty() ? QMessageBox::NoButton : _answers.takeFirst();
                });
    }

    void cleanup()
    {
        // The answerer holds this object's pointer and must not outlive it.
        Utility::setMessageBoxAnswerer({});
        delete _dir;
    }

    void buttonFollowsTicks_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << false << false << "Keep selected version";
        QTest::newRow("local") << true << false << "Keep local version";
        QTest::newRow("server") << false << true << "Keep server version";
        QTest::newRow("both") << true << true << "Keep both versions";
    }
    void buttonFollowsTicks()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(QString, text);
        ConflictDialog dialog;
        fill(dialog);
        // Holds before any toggle, so the dialog has to set up the button itself and not only
        // react to ticks.
        QVERIFY(!ok(dialog)->isEnabled());
        QCOMPARE(ok(dialog)->text(), QStringLiteral("Keep selected version"));
        // Ticked and unticked again, so the text follows every toggle.
        box(dialog, "localVersionRadio")->setChecked(true);
        box(dialog, "remoteVersionRadio")->setChecked(true);
        // In the "local" row this goes from both ticked to the local one alone, so the text has to
        // change back from keeping both. In "none" the button has to be disabled again after being
        // enabled.
        box(dialog, "localVersionRadio")->setChecked(local);
        box(dialog, "remoteVersionRadio")->setChecked(remote);
        QCOMPARE(ok(dialog)->isEnabled(), local || remote);
        QCOMPARE(ok(dialog)->text(), text);

        // Without a tick, OK does nothing and the dialog stays.
        dialog.show();
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // Called directly because a click on the disabled button would not arrive; the check for a
        // missing tick has to be in accept itself.
        dialog.accept();
        if (!local && !remote) {
            QVERIFY(dialog.isVisible());
            QCOMPARE(accepted.size(), 0);
            QCOMPARE(contentOf(_conflict), QByteArray("the local one"));
        }
    }

    // Each choice through the dialog's own OK button, on real files; keeping both loses neither.
    void choices_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("expectedBase");
        QTest::addColumn<QString>("expectedNumbered");
        // "<missing>" is what contentOf is expected to give for a path without a file: only
        // keeping both creates a&b_1.txt.
        QTest::newRow("local") << true << false << "the local one"
                               << "<missing>";
        QTest::newRow("server") << false << true << "server"
                                << "<missing>";
        QTest::newRow("both") << true << true << "server"
                              << "the local one";
    }
    void choices()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(QString, expectedBase);
        QFETCH(QString, expectedNumbered);
        // Queued for each row, though only the server row uses it up, as the count of boxes at the
        // end shows.
        _answers = {QMessageBox::Yes};
        ConflictDialog dialog;
        fill(dialog);
        dialog.show();
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        box(dialog, "localVersionRadio")->setChecked(local);
        box(dialog, "remoteVersionRadio")->setChecked(remote);
        QTest::mouseClick(ok(dialog), Qt::LeftButton);

        QCOMPARE(accepted.size(), 1);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(contentOf(_base), expectedBase.toUtf8());
        // Holds for all three rows, for different reasons: the local version has replaced the
        // server's, has been deleted, or has moved to a&b_1.txt.
        QVERIFY(!QFileInfo::exists(_conflict));
        QCOMPARE(contentOf(_dir->filePath(QStringLiteral("a&b_1.txt"))), expectedNumbered.toUtf8());
        // Only keeping the server version alone deletes the local one, so only that row is asked
        // for confirmation.
        QCOMPARE(_boxes, remote && !local ? 1 : 0);
    }

    // Refusing the deletion keeps the dialog open with its ticks, ready for another choice.
    void refusedDeletionKeepsDialog()
    {
        _answers = {QMessageBox::No};
        ConflictDialog dialog;
        fill(dialog);
        dialog.show();
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        box(dialog, "remoteVersionRadio")->setChecked(true);
        QTest::mouseClick(ok(dialog), Qt::LeftButton);
        QCOMPARE(_boxes, 1);
        QCOMPARE(accepted.size(), 0);
        QVERIFY(dialog.isVisible());
        QVERIFY(box(dialog, "remoteVersionRadio")->isChecked());
        QCOMPARE(contentOf(_conflict), QByteArray("the local one"));
    }

    // The tick chooses the solution that would delete the local version, so Cancel has something
    // to prevent.
    void cancelTouchesNothing()
    {
        ConflictDialog dialog;
        fill(dialog);
        dialog.show();
        box(dialog, "remoteVersionRadio")->setChecked(true);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QTest::mouseClick(dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(_boxes, 0);
        QCOMPARE(contentOf(_conflict), QByteArray("the local one"));
    }

    void newerIsBold_data()
    {
        QTest::addColumn<int>("localAge"); // seconds before the server version's time
        QTest::addColumn<bool>("localBold");
        QTest::addColumn<bool>("remoteBold");
        QTest::newRow("equal") << 0 << false << false;
        // An age of -60 becomes addSecs(60): the local file is a minute younger than the server's
        // and its time is the bold one.
        QTest::newRow("local newer") << -60 << true << false;
        QTest::newRow("server newer") << 60 << false << true;
    }
    void newerIsBold()
    {
        QFETCH(int, localAge);
        QFETCH(bool, localBold);
        QFETCH(bool, remoteBold);
        // One fixed time for both files makes the "equal" row exact, which the two writes in init
        // would not guarantee.
        const QDateTime serverTime = QDateTime::fromSecsSinceEpoch(1715163300);
        setMtime(_base, serverTime);
        setMtime(_conflict, serverTime.addSecs(-localAge));
        ConflictDialog dialog;
        fill(dialog);
        QCOMPARE(label(dialog, "localVersionMtime")->font().weight(), localBold ? QFont::Bold : QFont::Normal);
        QCOMPARE(label(dialog, "remoteVersionMtime")->font().weight(), remoteBold ? QFont::Bold : QFont::Normal);
        QCOMPARE(label(dialog, "remoteVersionMtime")->text(), serverTime.toLocalTime().toString(Qt::TextDate));
    }

    void showsBothVersions()
    {
        ConflictDialog dialog;
        QCOMPARE(label(dialog, "localVersionSize")->text(), QStringLiteral("0 byte"));
        fill(dialog);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sync Conflict"));
        QCOMPARE(label(dialog, "conflictMessage")->text(), QStringLiteral("Conflicting versions of a&b.txt."));
        // As plain text a file name with markup characters in it is shown as it is, not
        // interpreted.
        QCOMPARE(label(dialog, "conflictMessage")->textFormat(), Qt::PlainText);
        // 13 bytes for "the local one" and 6 for "server", written in the dialog's own locale so
        // the test does not depend on the machine's language.
        QCOMPARE(label(dialog, "localVersionSize")->text(), dialog.locale().formattedDataSize(13, 2));
        QCOMPARE(label(dialog, "remoteVersionSize")->text(), dialog.locale().formattedDataSize(6, 2));
        // The link is markup: the file's URL is escaped into it.
        const QString link = label(dialog, "localVersionLink")->text();
        QVERIFY2(link.startsWith(QLatin1String("<a href=\"file://")), qPrintable(link));
        QVERIFY2(link.contains(QLatin1String("a&amp;b")), qPrintable(link));
        QVERIFY(link.endsWith(QLatin1String("\">Open local version</a>")));
        QVERIFY(label(dialog, "localVersionLink")->openExternalLinks());

        // No theme icon for the file's type: the built-in file icon.
        const QImage fallback
                = QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png")).pixmap(64).toImage();
        // Without this check a wrong resource path could compare two empty images and pass.
        QVERIFY(!fallback.isNull());
        QCOMPARE(dialog.findChild<QToolButton *>("remoteVersionButton")->icon().pixmap(64).toImage(), fallback);
    }

    // What an activity row asks for: its own dialog, deleted once closed, which reports the
    // solved conflict; a request naming too few files opens nothing.
    void fromActivityRow()
    {
        using Request = ActivityListModel::FileProblemDialogRequest;
        QStringList resolved;
        const auto record = [&resolved](const QString &path) { resolved.append(path); };
        LogCapture log;
        // One file only, where a conflict needs both the local and the server version.
        openFileProblemDialog({Request::Conflict, QStringLiteral("f"), {_conflict}, record});
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("as the request names other files than its dialog needs")), 1);

        openFileProblemDialog({Request::Conflict, QStringLiteral("f"), {_conflict, _base}, record});
        QList<ConflictDialog *> dialogs;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // Only visible dialogs count, as a closed one can still be among the widgets until its
            // deferred deletion has run.
            if (auto dialog = qobject_cast<ConflictDialog *>(widget); dialog && dialog->isVisible())
                dialogs.append(dialog);
        }
        QCOMPARE(dialogs.size(), 1);
        // A QPointer becomes null when the dialog is deleted, which the last check waits for.
        const QPointer<ConflictDialog> dialog = dialogs.first();
        QCOMPARE(dialog->baseFilename(), QStringLiteral("a&b.txt"));
        QCOMPARE(dialog->localVersionFilename(), _conflict);
        QCOMPARE(dialog->remoteVersionFilename(), _base);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));

        _answers = {QMessageBox::Yes};
        box(*dialog, "remoteVersionRadio")->setChecked(true);
        QTest::mouseClick(ok(*dialog), Qt::LeftButton);
        QCOMPARE(resolved, QStringList{_conflict});
        QVERIFY(!QFileInfo::exists(_conflict));
        // Closing only schedules the deletion, so the event loop has to run before the pointer is
        // null.
        QTRY_VERIFY(!dialog);
    }

    // A name wider than the screen as one line, from an activity row: the dialog still fits
    // the screen and can be made as narrow.
    void longNameFitsScreen()
    {
        // Nine letters twenty times plus the extension make 184 characters without a space to wrap
        // at.
        const QString name = QStringLiteral("Quarterly").repeated(20) + QStringLiteral(".txt");
        const QString base = _dir->writeFile(name, "server");
        const QString conflict
                = _dir->writeFile(QStringLiteral("Quarterly").repeated(20) + conflictMarker + ".txt", "the local one");
        openFileProblemDialog(
                {ActivityListModel::FileProblemDialogRequest::Conflict, QStringLiteral("f"), {conflict, base}, {}});
        QPointer<ConflictDialog> dialog;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto shown = qobject_cast<ConflictDialog *>(widget); shown && shown->isVisible())
                dialog = shown;
        }
        QVERIFY(dialog);
        QCOMPARE(dialog->baseFilename(), name);
        const int available = dialog->screen()->availableGeometry().width();
        // The minimum width is checked too, since a large one would keep the user from narrowing
        // the window even if it opened small enough.
        QVERIFY2(dialog->minimumWidth() <= available && dialog->width() <= available,
                 qPrintable(QStringLiteral("%1 wide, at least %2, on a screen of %3")
                                    .arg(dialog->width())
                                    .arg(dialog->minimumWidth())
                                    .arg(available)));
        // Waiting for the deletion also leaves no visible dialog behind for a test that counts
        // them.
        dialog->close();
        QTRY_VERIFY(!dialog);
    }

    // A click on a version's icon opens that file with the desktop's handler.
    void iconOpensFile()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        ConflictDialog dialog;
        fill(dialog);
        dialog.show();
        QTest::mouseClick(dialog.findChild<QToolButton *>("localVersionButton"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QToolButton *>("remoteVersionButton"), Qt::LeftButton);
        // Unregistered before the comparison, because a failing QCOMPARE leaves the function at
        // once and the handler would stay set while the recorder is destroyed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl::fromLocalFile(_conflict), QUrl::fromLocalFile(_base)}));
    }
};

// The moc output is included below because the Q_OBJECT classes are defined in this source file
// and not in a header.
QTEST_MAIN(TestConflictDialog)
#include "testconflictdialog.moc"
