/*
 * Checks the info page and the legal notice dialog it opens by driving their widgets, found by
 * object name, the way a user would. Browser calls go to a replaceable opener, so a click on the
 * documentation button can be compared with the address the theme supplies. The opener and the
 * application palette are state shared by the whole process, and cleanup() resets both after each
 * case. The two helpers above the class serve the palette case, which compares the link colour
 * before and after a switch from light to dark.
 */
#include "guiutility.h"
#include "infosettings.h"
#include "legalnotice.h"
#include "settingstestutil.h"
#include "theme.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace HKV;
using ParvellTest::child;

namespace {

// Starts from the current application palette, so roles not named here keep their colours. Base
// and Window get the same background, and Text and WindowText the same foreground, so the result
// does not depend on which pair a widget reads.
QPalette paletteWithBase(const QColor &base, const QColor &text)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Window, base);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

// Returns the six-digit colour of the first styled link, so "<a style='color:#1a2b3c;' href" gives
// "#1a2b3c". Without a match the result is an empty string, which also differs from any real
// colour; callers therefore test for emptiness separately.
QString linkColour(const QString &html)
{
    static const QRegularExpression colour(QStringLiteral("<a style='color:(#[0-9a-fA-F]{6});' href"));
    return colour.match(html).captured(1);
}

} // namespace

class TestInfoSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // The opener set in versionAndDocumentation() refers to a local list of that case, so it
        // must not outlive it. QTest runs this also after a case that failed halfway.
        Utility::setBrowserOpener({});
        QApplication::setPalette(QPalette());
    }

    void versionAndDocumentation()
    {
        QList<QUrl> opened;
        Utility::setBrowserOpener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        InfoSettings page;
        QCOMPARE(page.sizeHint().width(), 720);
        auto *version = child<QLabel>(&page, "infoAndUpdatesLabel");
        QVERIFY(!version->text().contains(QStringLiteral("x.x.x")));
        QVERIFY(version->text().contains(Theme::instance()->version()));
        QVERIFY(version->openExternalLinks());
        QCOMPARE(version->textInteractionFlags(), Qt::TextBrowserInteraction);

        child<QPushButton>(&page, "usageDocumentationButton")->click();
        QCOMPARE(opened, QList<QUrl>{QUrl(Theme::instance()->helpUrl())});
    }

    void updatesStayHidden()
    {
        InfoSettings page;
        page.show();
        auto *updates = child<QGroupBox>(&page, "updatesGroupBox");
        QVERIFY(!updates->isVisible());
        // Shown by hand first, so that slotStyleChanged() has something to hide again.
        updates->show();
        child<QWidget>(&page, "updatesContainer")->show();
        page.slotStyleChanged();
        QVERIFY(!updates->isVisible());
        QVERIFY(!child<QWidget>(&page, "updatesContainer")->isVisibleTo(&page));
    }

    void legalNoticeIsFreshEachTime()
    {
        InfoSettings page;
        page.show();
        auto *button = child<QPushButton>(&page, "legalNoticeButton");
        button->click();
        // QPointer turns null when the dialog is destroyed, which lets the test watch for deletion
        // without touching a dangling pointer.
        QPointer<LegalNotice> first = page.findChild<LegalNotice *>();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->windowModality(), Qt::WindowModal);
        QCOMPARE(first->windowTitle(), QString());
        auto *notice = child<QLabel>(first.data(), "notice");
        QVERIFY(notice->text().contains(Theme::instance()->version()));
        QVERIFY(notice->text().contains(QStringLiteral("<p>&nbsp;</p>")));
        QVERIFY(notice->wordWrap());

        child<QPushButton>(first.data(), "closeButton")->click();
        // Hiding the dialog is not enough here: it has to be destroyed, and that may need the
        // event loop, hence the retries.
        QTRY_VERIFY(first.isNull());

        button->click();
        const auto notices = page.findChildren<LegalNotice *>();
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first()->isVisible());
        QCOMPARE(notices.first()->result(), 0);
    }

    // The build line's link takes a colour readable on the palette's background.
    void legalNoticeFollowsThePalette()
    {
        QApplication::setPalette(paletteWithBase(Qt::white, Qt::black));
        LegalNotice notice;
        notice.show();
        auto *text = child<QLabel>(&notice, "notice");
        const QString onLight = linkColour(text->text());
        QVERIFY(!onLight.isEmpty());

        QApplication::setPalette(paletteWithBase(QColor(0x20, 0x21, 0x24), Qt::white));
        // A palette change can reach the label through the event loop, so the text is read again
        // until its colour differs. The next line rules out that it differs merely because the
        // link is gone.
        QTRY_VERIFY(linkColour(text->text()) != onLight);
        QVERIFY(!linkColour(text->text()).isEmpty());
    }
};

QTEST_MAIN(TestInfoSettings)
#include "testinfosettings.moc"
