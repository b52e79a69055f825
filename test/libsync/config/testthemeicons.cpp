/*
 * Checks icons, image paths, colours and the reaction to palette changes inside a running GUI
 * application. Icons are compared in two ways: equal cache keys mean the same cached icon, while
 * single pixels of rendered pixmaps show which artwork and colour were used. Theme, icon cache and
 * application palette are shared by the slots, so those that switch the mono flag on or change the
 * palette set it back. Cases that depend on environment variables run in a child process of their
 * own.
 */
#include "ownprocess.h"
#include "scratchdir.h"
#include "theme.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>

using namespace HKV;

namespace {

// At 32 by 32 the point (16, 3) is in the middle column, three rows below the top edge. An icon
// whose disc does not reach that far up would give a meaningless colour.
QRgb centrePixelNearEdge(const QIcon &icon)
{
    // Inside the disc of the state icons, away from the glyph.
    return icon.pixmap(32, 32).toImage().pixel(16, 3);
}

QPalette paletteWithWindow(const QColor &window)
{
    // Starting from the application palette leaves the other roles as they are, so a test that
    // uses this changes the window colour and nothing else.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}

} // namespace

class TestThemeIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trayFlavourHasItsOwnCacheEntry()
    {
        // The mono flag takes effect for tray requests only, which the second argument marks. Both
        // icons are fetched under one name while the flag is on, so a cache keyed by name alone
        // would return the first one for both.
        const auto theme = Theme::instance();
        theme->setSystrayUseMonoIcons(true);
        const auto tray = theme->themeIcon(QStringLiteral("state-ok"), true);
        const auto plain = theme->themeIcon(QStringLiteral("state-ok"), false);
        // The flag lives in the shared singleton and is put back before the checks, because a
        // failing check leaves the slot early. The icons already fetched are not affected.
        theme->setSystrayUseMonoIcons(false);

        QVERIFY(tray.cacheKey() != plain.cacheKey());
        // This tray is dark, so the mono icon is the white flavour; the plain one keeps its colour.
        QCOMPARE(QColor(centrePixelNearEdge(tray)), QColor(Qt::white));
        // QColor built from a raw pixel ignores alpha, so these comparisons are about the colour
        // alone.
        QVERIFY(QColor(centrePixelNearEdge(plain)) != QColor(Qt::white));
        // Leaving out the second argument means a non-tray request, and the entry cached while the
        // flag was on is still the one returned.
        QCOMPARE(theme->themeIcon(QStringLiteral("state-ok")).cacheKey(), plain.cacheKey());
        // The flavour follows the argument and not the flag, which is off again by now.
        QCOMPARE(theme->systrayIconFlavor(true), QStringLiteral("white"));
        QVERIFY(theme->monoIconsAvailable());
    }

    void svgRenderedAtEverySize()
    {
        const auto icon = Theme::instance()->themeIcon(QStringLiteral("ok"));
        // Five sizes, each twice the one before, in rising order; the comparison is sensitive to
        // that order.
        QCOMPARE(icon.availableSizes(),
                 (QList<QSize>{QSize(16, 16), QSize(32, 32), QSize(64, 64), QSize(128, 128), QSize(256, 256)}));
        // A pixmap of the right size could still be blank, so the opaque centre proves that the
        // SVG was really drawn.
        QVERIFY(qAlpha(icon.pixmap(256, 256).toImage().pixel(128, 128)) > 0);
    }

    void missingIconIsTransparent()
    {
        // An unknown name still gives an icon with the usual five sizes, filled with nothing.
        // Callers therefore get no null icon and cannot detect the gap with isNull().
        const auto icon = Theme::instance()->themeIcon(QStringLiteral("no-such-icon"));
        QCOMPARE(icon.availableSizes().size(), 5);
        const auto image = icon.pixmap(64, 64).toImage();
        QCOMPARE(qAlpha(image.pixel(32, 32)), 0);
    }

    void ubuntuTrayRecolours()
    {
        // The session name comes from the environment and icons are cached per process, so
        // recolouring is tested in a child that has cached nothing yet.
        PARVELL_IN_OWN_PROCESS({{"DESKTOP_SESSION", "ubuntu"}});
        const auto image = Theme::instance()->themeIcon(QStringLiteral("state-ok")).pixmap(32, 32).toImage();
        // The white check mark turns light grey; the coloured disc and the clear corners stay.
        QCOMPARE(QColor(image.pixel(14, 21)), QColor(223, 219, 210));
        QCOMPARE(QColor(image.pixel(16, 3)), QColor(QStringLiteral("#2e7d32")));
        // Alpha is read from the raw pixel, since a QColor made from it would report full opacity.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }

    void systemIconThemeWins()
    {
        ParvellTest::ScratchDir dir;
        // Only the parent writes the icon theme. The child has a scratch folder of its own, which
        // stays empty, and finds the parent's through XDG_DATA_DIRS. The parent's folder has to
        // outlive the child, hence its declaration at the top.
        if (!ParvellTest::inOwnProcess()) {
            // The folder name is the theme name that gets set below. The size range of 8 to 512
            // covers the 32 pixels asked for later.
            dir.writeFile(QStringLiteral("icons/parveltest/index.theme"),
                          "[Icon Theme]\nName=parveltest\nDirectories=scalable\n\n"
                          "[scalable]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
            dir.writeFile(QStringLiteral("icons/parveltest/scalable/state-sync.svg"),
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
                          "<rect width=\"48\" height=\"48\" fill=\"#00ff00\"/></svg>");
        }
        PARVELL_IN_OWN_PROCESS({{"XDG_DATA_DIRS", dir.path().toUtf8()}});

        // The desktop's platform theme finds icon themes below XDG_DATA_DIRS and names the theme;
        // the offscreen platform does neither, so do what it would.
        QStringList searchPaths;
        // An entry "/tmp/x" becomes "/tmp/x/icons", the level that holds the theme folders.
        for (const auto &dataDir : qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':')))
            searchPaths.append(dataDir + QStringLiteral("/icons"));
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(QStringLiteral("parveltest"));
        const auto icon = Theme::instance()->themeIcon(QStringLiteral("state-sync"));
        // QIcon reports a name just for icons taken from an icon theme, which makes it a test of
        // origin: set here, empty for the icon from the resources below.
        QCOMPARE(icon.name(), QStringLiteral("state-sync"));
        // Pure green is the fill written into the scratch SVG, so a match excludes an icon of the
        // same name from the desktop.
        QCOMPARE(QColor(icon.pixmap(32, 32).toImage().pixel(16, 16)), QColor(0, 255, 0));
        // A name the system theme lacks still comes from our resources.
        QVERIFY(Theme::instance()->themeIcon(QStringLiteral("state-ok")).name().isEmpty());
    }

    void imagePaths()
    {
        const auto theme = Theme::instance();
        // An SVG fits every size, so neither 16 nor -1 shows up in the path. With the mono flag
        // off, the extra true in the next check does not lead away from the coloured folder
        // either.
        QCOMPARE(theme->themeImagePath(QStringLiteral("ok"), 16), QStringLiteral(":/client/theme/colored/ok.svg"));
        QCOMPARE(theme->themeImagePath(QStringLiteral("state-ok"), -1, true),
                 QStringLiteral(":/client/theme/colored/state-ok.svg"));
        // QML wants qrc URLs, while QSvgRenderer wants a path with a leading colon. That is why
        // the loop below puts ':' before url.path(): "/client/theme/colored/ok.svg" becomes
        // ":/client/theme/colored/ok.svg".
        const auto online = theme->stateOnlineImageSource();
        QCOMPARE(online.scheme(), QStringLiteral("qrc"));
        QCOMPARE(online.path(), QStringLiteral("/client/theme/colored/state-ok.svg"));
        QCOMPARE(theme->statusInvisibleImageSource().path(),
                 QStringLiteral("/client/theme/colored/user-status-invisible.svg"));
        // Every image the QML and the tray name is really there.
        for (const auto &url :
             {theme->stateOfflineImageSource(), theme->statusOnlineImageSource(),
              theme->statusDoNotDisturbImageSource(), theme->statusAwayImageSource(), theme->statusBusyImageSource(),
              theme->syncStatusOk(), theme->syncStatusError(), theme->syncStatusRunning(), theme->syncStatusPause(),
              theme->syncStatusWarning(), theme->offline(), theme->ok(), theme->error(), theme->sync(), theme->pause(),
              theme->warning()})
            QVERIFY2(QSvgRenderer(QLatin1Char(':') + url.path()).isValid(), qPrintable(url.toString()));
        QVERIFY(!theme->applicationIcon().isNull());
        QVERIFY(!theme->wizardHeaderLogo().isNull());
        QVERIFY(!theme->wizardApplicationLogo().isNull());
    }

    void statusIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("syncState");
        QTest::addColumn<QString>("folderState");
        // The literals land in QString columns because Qt Test converts a const char pointer to
        // QString when a row is filled.
        QTest::newRow("undefined") << 0 << "state-warning"
                                   << "warning";
        QTest::newRow("not started") << 1 << "state-sync"
                                     << "sync";
        QTest::newRow("preparing") << 2 << "state-ok"
                                   << "ok";
        QTest::newRow("running") << 3 << "state-sync"
                                 << "sync";
        QTest::newRow("abort requested") << 4 << "state-pause"
                                         << "pause";
        QTest::newRow("success") << 5 << "state-ok"
                                 << "ok";
        QTest::newRow("ignored files") << 6 << "state-warning"
                                       << "warning";
        QTest::newRow("error") << 7 << "state-error"
                               << "error";
        // The one row where the two names differ by more than the "state-" prefix: a folder with a
        // setup error is shown as offline, the sync state as an error.
        QTest::newRow("setup error") << 8 << "state-error"
                                     << "offline";
        QTest::newRow("paused") << 9 << "state-pause"
                                << "pause";
        // 42 stands for values outside the known range, which must fall back to the error icon and
        // not to an empty one.
        QTest::newRow("other") << 42 << "state-error"
                               << "error";
    }

    void statusIcons()
    {
        QFETCH(int, status);
        QFETCH(QString, syncState);
        QFETCH(QString, folderState);
        const auto theme = Theme::instance();
        // Equal keys mean that both calls returned the same cached icon. Rendering and comparing
        // pixels is not needed, but the test would break if the icons were built anew on each
        // call.
        QCOMPARE(theme->syncStateIcon(status).cacheKey(), theme->themeIcon(syncState).cacheKey());
        QCOMPARE(theme->folderStateIcon(status).cacheKey(), theme->themeIcon(folderState).cacheKey());
    }

    void monoFlagSignalsEveryTime()
    {
        const auto theme = Theme::instance();
        QSignalSpy spy(theme, &Theme::systrayUseMonoIconsChanged);
        // The setter does not compare with the old value: storing false twice emits two signals.
        // Listeners have to cope with a signal that brings no change.
        theme->setSystrayUseMonoIcons(false);
        theme->setSystrayUseMonoIcons(false);
        QCOMPARE(spy.count(), 2);
    }

    void hidpiFileName()
    {
        ParvellTest::ScratchDir dir;
        const auto withDouble = dir.writeFile(QStringLiteral("a.png"));
        dir.writeFile(QStringLiteral("a@2x.png"));
        const auto single = dir.writeFile(QStringLiteral("b.png"));
        // The images are just paint devices that carry a pixel ratio, 2 for the first and 1 for
        // the second; their content does not matter.
        QImage hidpi(4, 4, QImage::Format_ARGB32);
        hidpi.setDevicePixelRatio(2);
        QImage lowdpi(4, 4, QImage::Format_ARGB32);

        QCOMPARE(Theme::hidpiFileName(withDouble, &hidpi), dir.filePath(QStringLiteral("a@2x.png")));
        QCOMPARE(Theme::hidpiFileName(withDouble, &lowdpi), withDouble);
        QCOMPARE(Theme::hidpiFileName(single, &hidpi), single);
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("nodot"), &hidpi), QStringLiteral("nodot"));
    }

    void colours()
    {
        QCOMPARE(Theme::getColorDarkness(Qt::black), 1.0);
        QCOMPARE(Theme::getColorDarkness(Qt::white), 0.0);
        // Black is 1 and white 0. On a linear scale grey 128 gives 1 - 128/255 = 0.498 and grey
        // 127 gives 0.502, so these two neighbours pin the limit at one half.
        QVERIFY(!Theme::isDarkColor(QColor(128, 128, 128)));
        QVERIFY(Theme::isDarkColor(QColor(127, 127, 127)));
        QCOMPARE(Theme::defaultColor(), QColor(QStringLiteral("#0b57d0")));
        // A dark background gets a fixed light blue, a light one the link colour of the
        // application palette.
        QCOMPARE(Theme::getBackgroundAwareLinkColor(Qt::black), QColor(97, 147, 220));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(Qt::white), QGuiApplication::palette().color(QPalette::Link));
    }

    void replaceLinkColor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // An anchor that begins with href gets a style in front, one that begins with a colour
        // style has the colour exchanged and not a second style added, and each anchor in the text
        // is treated.
        QTest::newRow("plain") << "see <a href='x'>x</a>"
                               << "see <a style='color:#123456;' href='x'>x</a>";
        QTest::newRow("coloured") << "<a style='color:#abcdef;' href='y'>y</a>"
                                  << "<a style='color:#123456;' href='y'>y</a>";
        QTest::newRow("two") << "<a href='1'></a><a href='2'></a>"
                             << "<a style='color:#123456;' href='1'></a><a style='color:#123456;' href='2'></a>";
        // With another attribute first the anchor matches neither form and stays as it was.
        QTest::newRow("other attribute first") << "<a class='c' href='z'>z</a>"
                                               << "<a class='c' href='z'>z</a>";
    }

    void replaceLinkColor()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The text is changed in place. QFETCH made a local copy, so the row itself is not
        // touched.
        Theme::replaceLinkColorString(text, QColor(0x12, 0x34, 0x56));
        QCOMPARE(text, expected);
    }

    void settingsPanelColor()
    {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(200, 200, 200));
        palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
        palette.setColor(QPalette::Light, QColor(255, 255, 255));
        // When Light is brighter than the window it is taken as it is, without mixing.
        QCOMPARE(Theme::settingsPanelColor(palette), QColor(255, 255, 255));

        // With Light equal to Window the panel would not stand out, so a little text colour is
        // mixed in: 200 * 0.97 + 0 * 0.03 = 194. The result is a solid colour, not an overlay with
        // alpha.
        palette.setColor(QPalette::Light, QColor(200, 200, 200));
        const auto blend = Theme::settingsPanelColor(palette);
        QCOMPARE(blend.red(), qRound(200 * 0.97));
        QCOMPARE(blend.alpha(), 255);

        // A dark window takes twice the share of text colour: 20 * 0.94 + 255 * 0.06 = 34.1,
        // rounded to 34.
        palette.setColor(QPalette::Window, QColor(20, 20, 20));
        palette.setColor(QPalette::Light, QColor(20, 20, 20));
        palette.setColor(QPalette::WindowText, QColor(255, 255, 255));
        QCOMPARE(Theme::settingsPanelColor(palette).red(), qRound(20 * 0.94 + 255 * 0.06));
    }

    void colorAwareImages()
    {
        ParvellTest::ScratchDir dir;
        QImage black(2, 2, QImage::Format_ARGB32);
        black.fill(Qt::black);
        const auto path = dir.filePath(QStringLiteral("black.png"));
        QVERIFY(black.save(path));
        QPalette dark;
        dark.setColor(QPalette::Base, Qt::black);
        QPalette light;
        light.setColor(QPalette::Base, Qt::white);
        // The Base role decides: on a dark base the image is inverted, so black turns white, and
        // on a light base it is left alone.
        QCOMPARE(QColor(Theme::createColorAwarePixmap(path, dark).toImage().pixel(0, 0)), QColor(Qt::white));
        QCOMPARE(QColor(Theme::createColorAwarePixmap(path, light).toImage().pixel(0, 0)), QColor(Qt::black));

        // The state icons are white inside where the glyph is drawn; inverted on a dark base.
        dark.setColor(QPalette::HighlightedText, Qt::black);
        const auto icon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/colored/state-ok.svg"), dark);
        const auto normal = icon.pixmap(64, 64, QIcon::Normal, QIcon::Off).toImage();
        const auto selected = icon.pixmap(64, 64, QIcon::Selected, QIcon::On).toImage();
        // XOR with 0x00ffffff inverts red, green and blue and leaves alpha, so 2e7d32 pairs with
        // d182cd. Passing both pixels through QColor sets alpha to ff on each side. The check thus
        // says that exactly one of the two modes was inverted.
        QCOMPARE(QColor(normal.pixel(32, 5)).rgb(), QColor(selected.pixel(32, 5)).rgb() ^ 0x00ffffff);
    }

    void darkModeFollowsPalette()
    {
        const auto theme = Theme::instance();
        // Kept so that later slots see the palette they started with; the header colour used for
        // the banner depends on it.
        const auto original = QGuiApplication::palette();
        QGuiApplication::setPalette(paletteWithWindow(Qt::white));
        QVERIFY(!theme->darkMode());
        QCOMPARE(theme->wizardHeaderBackgroundColor(), QColor(QStringLiteral("#0b57d0")));
        QCOMPARE(theme->destructiveActionTextColor(), QColor(186, 26, 26));

        // The spy starts after the switch to white, so it counts from a known light state.
        QSignalSpy changed(theme, &Theme::darkModeChanged);
        QGuiApplication::setPalette(paletteWithWindow(Qt::black));
        // Nothing waits here: the signal has to arrive while setPalette() is still running.
        QCOMPARE(changed.count(), 1);
        QVERIFY(theme->darkMode());
        QCOMPARE(theme->wizardHeaderBackgroundColor(), QColor(QStringLiteral("#B2C5FF")));
        QCOMPARE(theme->destructiveActionTextColor(), QColor(255, 218, 214));
        QCOMPARE(theme->systemPalette().value(QStringLiteral("window")).value<QColor>(), QColor(Qt::black));
        // The map handed to QML has a fixed number of entries, so adding or dropping a role must
        // be matched here.
        QCOMPARE(theme->systemPalette().size(), 20);

        // A change that keeps the mode stays quiet; going back to light is announced.
        QGuiApplication::setPalette(paletteWithWindow(QColor(10, 10, 10)));
        QCOMPARE(changed.count(), 1);
        QGuiApplication::setPalette(paletteWithWindow(Qt::white));
        QCOMPARE(changed.count(), 2);
        QGuiApplication::setPalette(original);
    }

    void wizardBanner()
    {
        const auto banner = Theme::instance()->wizardHeaderBanner();
        // These are the least dimensions the banner may have; a larger one passes too.
        QVERIFY(banner.width() >= 750 && banner.height() >= 78);
        // The corner has to show the header colour of the moment, which ties the banner's
        // background to light and dark mode.
        QCOMPARE(QColor(banner.toImage().pixel(0, 0)), Theme::instance()->wizardHeaderBackgroundColor());
    }
};

// Pixmaps and palettes need a GUI application, so the guiless main would not do.
QTEST_MAIN(TestThemeIcons)
#include "testthemeicons.moc"
