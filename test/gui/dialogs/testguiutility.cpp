/*
 * Covers the helpers that open links and mail, the question asked before placeholder files are
 * turned on, and the label that shortens its text. Around each test, init() puts recording
 * functions in place of the desktop's link opener and of the warning boxes, and cleanup() takes
 * them out again. Link and mail tests then read _opened, _boxes and _lastText. The placeholder
 * question does not pass through that replacement: its test looks for a real, visible box among
 * the top-level widgets and presses its buttons.
 */
#include "elidedlabel.h"
#include "guiutility.h"
#include "logcapture.h"
#include "messageboxfit.h"
#include "scratchdir.h"
#include "vfs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {

// Plug-ins are searched along the library paths only: the folder picks the best mode.
void usePluginFolder(const QString &folder)
{
    // The call replaces the whole list of paths, so a row never sees the plug-ins of the row
    // before it. A folder that does not exist leaves nothing to be found.
    QCoreApplication::setLibraryPaths({QStringLiteral(TEST_VFS_PLUGIN_DIR "/") + folder});
}

// Hidden boxes are skipped, since one that was already answered may still wait for its deletion.
// Null means that no question is on screen, which one branch of the test relies on.
QMessageBox *openQuestion()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Compares the full text, so the button names in the data rows must match to the letter: the
// caller clicks the result directly.
QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestGuiUtility : public QObject
{
    Q_OBJECT

    QList<QUrl> _opened;
    int _boxes = 0;
    QString _lastText;

private Q_SLOTS:
    // Qt Test runs this before each data row as well as before each plain test, so the counts
    // compared below start from zero in every row.
    void init()
    {
        _opened.clear();
        _boxes = 0;
        // Returning true stands for a desktop that accepted the link.
        Utility::setBrowserOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        Utility::setMessageBoxAnswerer(
                [this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
                    ++_boxes;
                    _lastText = text;
                    return QMessageBox::Ok;
                });
    }

    void cleanup()
    {
        // Runs after a failed row too. It also drops the failing opener that openBrowserFailure()
        // installs over the one from init().
        Utility::setBrowserOpener({});
        Utility::setMessageBoxAnswerer({});
    }

    void openBrowserSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("warning");
        QTest::newRow("https") << "https://example.org/a" << true << QString();
        // QUrl turns the scheme into lower case while parsing, so "HTTP" has to pass like "http".
        QTest::newRow("capital scheme") << "HTTP://example.org/a" << true << QString();
        QTest::newRow("mail") << "mailto:a@example.org" << false << "URL scheme is not allowed";
        QTest::newRow("file") << "file:///etc/passwd" << false << "URL scheme is not allowed";
        QTest::newRow("own scheme") << "parvell://open?x" << false << "URL scheme is not allowed";
        // An empty string gives an invalid QUrl, so the complaint is about the format and not
        // about the scheme.
        QTest::newRow("empty") << "" << false << "URL format is invalid";
    }
    void openBrowserSchemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QFETCH(QString, warning);
        LogCapture log;
        QCOMPARE(Utility::openBrowser(QUrl(url)), opened);
        // A refused link must not reach the opener at all; checking the return value alone would
        // not show that.
        QCOMPARE(_opened.size(), opened ? 1 : 0);
        if (!warning.isEmpty())
            QCOMPARE(log.count(QtWarningMsg, warning), 1);
    }

    // A desktop that cannot open the link warns the user only where there is a window to warn on.
    void openBrowserFailure_data()
    {
        QTest::addColumn<bool>("withParent");
        QTest::newRow("no parent") << false;
        QTest::newRow("parent") << true;
    }
    void openBrowserFailure()
    {
        QFETCH(bool, withParent);
        // Replaces the opener from init(), so from here on each link fails to open.
        Utility::setBrowserOpener([](const QUrl &) { return false; });
        QWidget parent;
        LogCapture log;
        // A link longer than a box can show as one line.
        const QString longPart = QStringLiteral("Quarterly").repeated(20);
        // Nine letters repeated 20 times make 180 characters without a blank at which the line
        // could be wrapped.
        const QUrl link(QStringLiteral("https://example.org/s/%1/end").arg(longPart));
        QVERIFY(!Utility::openBrowser(link, withParent ? &parent : nullptr));
        QCOMPARE(_boxes, withParent ? 1 : 0);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("QDesktopServices::openUrl failed for")), 1);
        if (!withParent)
            return;
        // Shortened in its middle, so that the box does not cut it off at its edge.
        QVERIFY2(_lastText.contains(QLatin1String("URL https://example.org/s/Qua")) && !_lastText.contains(longPart)
                         && _lastText.contains(QLatin1String("rly/end. Maybe")) && _lastText.contains(QChar(0x2026)),
                 qPrintable(_lastText));
        // The helper returns an empty string when nothing is cut off; otherwise its text serves as
        // the failure message.
        const QString cut = ParvellTest::cutInMessageBox(_lastText, Qt::PlainText);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }

    void emptyMail()
    {
        // openBrowser() refuses a mailto link, but the composer has to reach the same opener with
        // one. Both query keys stay in place even though their values are empty.
        QVERIFY(Utility::openEmailComposer(QString(), QString()));
        QCOMPARE(_opened.size(), 1);
        QCOMPARE(_opened.first().scheme(), QStringLiteral("mailto"));
        QCOMPARE(_opened.first().query(), QStringLiteral("subject=&body="));
    }

    // Exactly one answer for every mode: at once where no consent is needed or nothing could
    // serve the files, from the question where the mode is experimental.
    void askEnableVirtualFiles_data()
    {
        QTest::addColumn<QString>("plugins");
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("expected");
        QTest::newRow("drasnel") << "drasnel" << QString() << true;
        QTest::newRow("none") << "nothing-here" << QString() << false;
        QTest::newRow("suffix, enable") << "suffix"
                                        << "Enable experimental placeholder mode" << true;
        QTest::newRow("suffix, stay safe") << "suffix"
                                           << "Stay safe" << false;
        // "Escape" and "Close" are not button texts: the test turns them into a key press and a
        // call to close(). Leaving the question either way must count as a no.
        QTest::newRow("suffix, escape") << "suffix"
                                        << "Escape" << false;
        QTest::newRow("suffix, closed") << "suffix"
                                        << "Close" << false;
        QTest::newRow("xattr, enable") << "xattr"
                                       << "Enable experimental placeholder mode" << true;
        QTest::newRow("xattr, escape") << "xattr"
                                       << "Escape" << false;
    }
    void askEnableVirtualFiles()
    {
        QFETCH(QString, plugins);
        QFETCH(QString, press);
        QFETCH(bool, expected);
        usePluginFolder(plugins);

        // A list and not a single bool, so that a callback that runs twice or not at all is
        // noticed.
        QList<bool> answers;
        Utility::askEnableVirtualFiles(nullptr, [&answers](bool enable) { answers.append(enable); });
        if (press.isEmpty()) {
            // The event loop has not run since the call, so the answer must have been given before
            // it returned.
            QCOMPARE(answers, QList<bool>{expected});
            QVERIFY(!openQuestion());
            return;
        }
        // The call returns while the question is still open, and nothing may be answered before
        // the user acts.
        QVERIFY(answers.isEmpty());
        QMessageBox *box = openQuestion();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Enable experimental feature?"));
        // Only the suffix mode makes ".parvell" files.
        QCOMPARE(box->text().contains(QLatin1String("a tiny \".parvell\" file")), plugins == QLatin1String("suffix"));
        QCOMPARE(box->text().contains(QLatin1String("placeholder under its own name")),
                 plugins == QLatin1String("xattr"));
        QCOMPARE(box->buttons().size(), 2);
        // The pointer turns null when the box is destroyed, which shows that the box is deleted
        // after the answer without the test doing it.
        const QPointer<QMessageBox> guard(box);
        if (press == QLatin1String("Escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (press == QLatin1String("Close"))
            box->close();
        else
            buttonWithText(box, press)->click();
        QCOMPARE(answers, QList<bool>{expected});
        QTRY_VERIFY(!guard);
        // Counted again after the deletion, because closing or destroying the box must not answer
        // a second time.
        QCOMPARE(answers.size(), 1);
    }

    void elidedLabel()
    {
        const QString text = QStringLiteral("a rather long text that cannot fit into a narrow label at all");
        ElidedLabel label(text);
        label.setElideMode(Qt::ElideRight);
        // The qualified call reads the text held by the QLabel base, which is the one painted.
        // Before a resize event it is still the whole text.
        QCOMPARE(label.QLabel::text(), text);

        // The label is never shown, so the event is sent by hand. Sending it does not change the
        // label's own size: the limit of 60 has to be taken from the event.
        QResizeEvent narrow(QSize(60, 20), label.size());
        QCoreApplication::sendEvent(&label, &narrow);
        const QString shown = label.QLabel::text();
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // Without its last character, the ellipsis, the shown text must be an unchanged beginning
        // of the original.
        QVERIFY(text.startsWith(shown.chopped(1)));
        QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= 60);

        // A new text is shown whole at first, even after a narrow resize.
        label.setText(text + QLatin1Char('!'));
        QCOMPARE(label.QLabel::text(), text + QLatin1Char('!'));

        // Without a mode the whole text stays whatever the width.
        ElidedLabel plain(text);
        QCoreApplication::sendEvent(&plain, &narrow);
        QCOMPARE(plain.QLabel::text(), text);
    }
};

QTEST_MAIN(TestGuiUtility)
#include "testguiutility.moc"
