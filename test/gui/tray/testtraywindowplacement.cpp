/*
 * Checks where the tray's windows go. The first tests give TrayWindowPlacement plain rectangles
 * and compare the task bar's edge, the reference point and the window position it works out, with
 * no window involved. Later ones move real windows on two offscreen screens and under a window
 * manager on an X server. Expected values follow QRect, whose right() and bottom() are the last
 * pixel inside: a 1920 × 1080 screen at the origin ends at (1919, 1079).
 */
#include "envguard.h"
#include "sessionbus.h"
#include "traywindowplacement.h"
#include "waitfor.h"
#include "xserver.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace HKV;
using Edge = Systray::TaskBarPosition;
using Corner = Systray::NotificationPosition;

namespace {

// A tray icon of 22 × 22 pixels whose centre is c.
QRect iconAt(const QPoint &c)
{
    // An even size has no middle pixel and QRect::center() rounds: for c = (40, 40) the rectangle
    // covers 30 to 51, and (30 + 51) / 2 gives 40 again. An offset of 11 would end up beside c.
    return {c - QPoint(10, 10), QSize(22, 22)};
}

// The second screen of the platform's configuration: right of the first and lower.
const QRect offsetScreen(1920, 200, 1280, 1024);
// Used for arithmetic only; the platform has no such screen. Its coordinates are negative and its
// right() is -1, which catches code that takes the origin for the left edge.
const QRect leftOfPrimary(-1280, 0, 1280, 1024);

} // namespace

class TestTrayWindowPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void taskBarPosition_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("icon");
        QTest::addColumn<Edge>("edge");

        const QRect screen(0, 0, 1920, 1080);
        // The nearest edge wins: 1079 - 1060 = 19 pixels to the bottom against 1919 - 1880 = 39 to
        // the right.
        QTest::newRow("bottom") << screen << QPoint(1880, 1060) << Edge::Bottom;
        // This row and the next two are ties of 40 pixels each. Together they fix the order in
        // which edges are preferred: bottom, left, top, right. Changing the order of the
        // comparisons changes these results.
        QTest::newRow("as far from the bottom as from the left") << screen << QPoint(40, 1039) << Edge::Bottom;
        QTest::newRow("as far from the left as from the top") << screen << QPoint(40, 40) << Edge::Left;
        QTest::newRow("as far from the top as from the right") << screen << QPoint(1879, 40) << Edge::Top;
        QTest::newRow("right") << screen << QPoint(1896, 800) << Edge::Right;
        // Measured from the screen's own edges: 1223 - 1202 = 21 to the bottom, 3199 - 3170 = 29
        // to the right.
        QTest::newRow("offset screen, bottom") << offsetScreen << QPoint(3170, 1202) << Edge::Bottom;
        QTest::newRow("offset screen, top") << offsetScreen << QPoint(2500, 214) << Edge::Top;
        QTest::newRow("left of the primary, left") << leftOfPrimary << QPoint(-1270, 500) << Edge::Left;
    }
    void taskBarPosition()
    {
        QFETCH(QRect, screen);
        QFETCH(QPoint, icon);
        QFETCH(Edge, edge);

        QCOMPARE(TrayWindowPlacement(screen, screen, iconAt(icon), {}).taskBarPosition(), edge);
        // Without the icon's geometry the cursor stands in for it.
        const TrayWindowPlacement byCursor(screen, screen, {}, icon);
        // A null icon rectangle makes the placement fall back to the cursor, given as the last
        // argument.
        QCOMPARE(byCursor.trayIconCenter(), icon);
        QCOMPARE(byCursor.taskBarPosition(), edge);
    }

    void notificationPosition_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("icon");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<Corner>("corner");
        QTest::addColumn<QPoint>("reference");
        QTest::addColumn<QPoint>("topLeft");

        const QRect screen(0, 0, 1920, 1080);
        const QSize dialog(300, 100);
        // The reference point is the corner of the available area moved inwards by the spacing:
        // 1919 - 20 = 1899 and 1039 - 20 = 1019. The window's size is then taken off: 1899 - 300 =
        // 1599 and 1019 - 100 = 919.
        QTest::newRow("bottom task bar, icon on the right")
                << screen << QRect(0, 0, 1920, 1040) << QPoint(1880, 1060) << dialog << 20 << Corner::Default
                << QPoint(1899, 1019) << QPoint(1599, 919);
        // With a task bar at the side, the icon's half of the screen decides between top and
        // bottom. Here x is 48 + 20 = 68, and at the top left the window begins at the reference
        // point itself.
        QTest::newRow("left task bar, icon in the upper half")
                << screen << QRect(48, 0, 1872, 1080) << QPoint(24, 300) << dialog << 20 << Corner::Default
                << QPoint(68, 20) << QPoint(68, 20);
        QTest::newRow("left task bar, icon in the lower half")
                << screen << QRect(48, 0, 1872, 1080) << QPoint(24, 900) << dialog << 20 << Corner::Default
                << QPoint(68, 1059) << QPoint(68, 959);
        QTest::newRow("right task bar, icon in the lower half")
                << screen << QRect(0, 0, 1872, 1080) << QPoint(1896, 800) << dialog << 20 << Corner::Default
                << QPoint(1851, 1059) << QPoint(1551, 959);
        QTest::newRow("top task bar, icon on the right")
                << screen << QRect(0, 32, 1920, 1048) << QPoint(1800, 16) << dialog << 20 << Corner::Default
                << QPoint(1899, 52) << QPoint(1599, 52);
        // 1851 - 2000 would be -149, off the screen. The window is held at the left edge plus the
        // spacing, so it is the right side that sticks out.
        QTest::newRow("wider than the screen, kept inside on the left")
                << screen << QRect(0, 0, 1872, 1080) << QPoint(1896, 200) << QSize(2000, 100) << 20 << Corner::Default
                << QPoint(1851, 20) << QPoint(20, 20);
        QTest::newRow("offset screen, bottom task bar")
                << offsetScreen << QRect(1920, 200, 1280, 984) << QPoint(3170, 1202) << dialog << 20 << Corner::Default
                << QPoint(3179, 1163) << QPoint(2879, 1063);
        // The corners of a screen that does not begin at (0, 0) lie on their own side.
        QTest::newRow("offset screen, top right, below a top bar")
                << offsetScreen << QRect(1920, 228, 1280, 996) << QPoint() << dialog << 0 << Corner::TopRight
                << QPoint(3199, 228) << QPoint(2899, 228);
        // No icon from here on in the corner rows: the corner alone decides. 3199 - 10 = 3189 and
        // 1223 - 10 = 1213; measured from the origin, the result would be short by the screen's
        // offset.
        QTest::newRow("offset screen, bottom right") << offsetScreen << offsetScreen << QPoint() << dialog << 10
                                                     << Corner::BottomRight << QPoint(3189, 1213) << QPoint(2889, 1113);
        QTest::newRow("offset screen, bottom left") << offsetScreen << offsetScreen << QPoint() << dialog << 10
                                                    << Corner::BottomLeft << QPoint(1930, 1213) << QPoint(1930, 1113);
        QTest::newRow("left of the primary, top left") << leftOfPrimary << leftOfPrimary << QPoint() << dialog << 10
                                                       << Corner::TopLeft << QPoint(-1270, 10) << QPoint(-1270, 10);
        // right() is -1 here, so the window starts at -1 - 300 = -301.
        QTest::newRow("left of the primary, top right") << leftOfPrimary << leftOfPrimary << QPoint() << dialog << 0
                                                        << Corner::TopRight << QPoint(-1, 0) << QPoint(-301, 0);
        // A corner wins over where the icon is.
        QTest::newRow("top left with the icon at the bottom right")
                << screen << screen << QPoint(1880, 1060) << dialog << 10 << Corner::TopLeft << QPoint(10, 10)
                << QPoint(10, 10);
    }
    void notificationPosition()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QPoint, icon);
        QFETCH(QSize, size);
        QFETCH(int, spacing);
        QFETCH(Corner, corner);
        QFETCH(QPoint, reference);
        QFETCH(QPoint, topLeft);

        // A null point in a row means no icon; the cursor is then put in the middle of the
        // available area.
        const TrayWindowPlacement placement(screen, available, icon.isNull() ? QRect() : iconAt(icon),
                                            available.center());
        // The position is derived from the reference point, so checking both tells a wrong corner
        // from a wrong use of the window's size.
        QCOMPARE(placement.computeNotificationReferencePoint(spacing, corner), reference);
        QCOMPARE(placement.computeNotificationPosition(size.width(), size.height(), spacing, corner), topLeft);
    }

    void screenCenter_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("topLeft");

        // The centre is (1919 / 2, 1049 / 2) = (959, 524) in whole numbers; half of 400 × 300
        // taken off leaves (759, 374).
        QTest::newRow("primary") << QRect(0, 0, 1920, 1050) << QPoint(759, 374);
        QTest::newRow("offset screen") << offsetScreen << QPoint(2359, 561);
        // Integer division rounds towards zero: (-1280 - 1) / 2 is -640, and -640 - 200 = -840.
        // Rounding down would give -841.
        QTest::newRow("left of the primary") << leftOfPrimary << QPoint(-840, 361);
    }
    void screenCenter()
    {
        QFETCH(QRect, available);
        QFETCH(QPoint, topLeft);

        QCOMPARE(TrayWindowPlacement(available, available, {}, {}).screenCenterPosition(400, 300), topLeft);
    }

    // Next to the icon when its geometry is known, else the top-right corner on GNOME and the
    // centre elsewhere.
    void notificationWindowPosition_data()
    {
        QTest::addColumn<bool>("iconKnown");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<std::optional<QPoint>>("topLeft");

        // Placed with a spacing of 20 in the corner near the icon: 3199 - 20 - 300 = 2879 and 1223
        // - 20 - 100 = 1103.
        QTest::newRow("icon known") << true << "GNOME" << std::optional<QPoint>(QPoint(2879, 1103));
        // The desktop variable can list several names separated by colons, and one of them being
        // GNOME is enough. This corner has no spacing: 3199 - 300 = 2899.
        QTest::newRow("GNOME") << false << "ubuntu:GNOME" << std::optional<QPoint>(QPoint(2899, 200));
        // The name is matched with regard to case. An empty result leaves the place to the caller,
        // and positionNotificationWindow() then centres the window.
        QTest::newRow("GNOME in lower case") << false << "gnome" << std::optional<QPoint>();
        QTest::newRow("another desktop") << false << "KDE" << std::optional<QPoint>();
        QTest::newRow("no desktop") << false << "" << std::optional<QPoint>();
    }
    void notificationWindowPosition()
    {
        QFETCH(bool, iconKnown);
        QFETCH(QString, desktop);
        QFETCH(std::optional<QPoint>, topLeft);

        const QPoint icon(3170, 1202);
        const TrayWindowPlacement placement(offsetScreen, offsetScreen, iconKnown ? iconAt(icon) : QRect(), icon);
        QCOMPARE(placement.notificationWindowPosition(300, 100, desktop), topLeft);
    }

    // Real windows on the platform's two screens: the one under the cursor is used.
    void windowsOnTheScreenUnderTheCursor()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        // Any point inside the second screen will do: it spans 1920 to 3199 across and 200 to 1223
        // down.
        QCursor::setPos(2500, 600);
        QCOMPARE(TrayWindowPlacement::currentScreen(), screens.at(1));
        QCOMPARE(TrayWindowPlacement::currentScreen()->geometry(), offsetScreen);

        QQuickWindow window;
        window.resize(400, 300);
        // Never shown on the way: the window manager has nothing to withdraw before it is shown.
        QSignalSpy shown(&window, &QWindow::visibleChanged);
        TrayWindowPlacement::forceWindowInit(&window);
        // The platform window has to exist before it is shown, so that a position can be set on it
        // beforehand.
        QVERIFY(window.handle());
        QVERIFY(!window.isVisible());
        // isVisible() alone would miss a window shown and hidden again; the signal count does not.
        QCOMPARE(shown.count(), 0);

        TrayWindowPlacement::positionWindowAtScreenCenter(&window);
        QCOMPARE(window.screen(), screens.at(1));
        // The centre (2559, 711) less half of 400 × 300.
        QCOMPARE(window.position(), QPoint(2359, 561));

        // positionNotificationWindow() takes no desktop name, so the test sets it through the
        // environment.
        ParvellTest::EnvGuard desktop("XDG_CURRENT_DESKTOP", "GNOME");
        TrayWindowPlacement::positionNotificationWindow(&window, {});
        QCOMPARE(window.position(), QPoint(2799, 200));

        desktop.set("XDG_CURRENT_DESKTOP", "KDE");
        // (0, 0) lies on the first screen. Ending up in the middle of the second shows that the
        // cursor picks the screen, not the window's last place.
        window.setPosition(0, 0);
        TrayWindowPlacement::positionNotificationWindow(&window, {});
        QCOMPARE(window.position(), QPoint(2359, 561));

        // Back on the first screen, next to an icon at its bottom right.
        QCursor::setPos(100, 100);
        // The known icon takes precedence over the desktop's rule: 1919 - 20 - 400 = 1499 and 1079
        // - 20 - 300 = 759.
        TrayWindowPlacement::positionNotificationWindow(&window, iconAt({1880, 1060}));
        QCOMPARE(window.screen(), screens.at(0));
        QCOMPARE(window.position(), QPoint(1499, 759));
    }

    // On an X server with a window manager, a window is shown where it was placed: centred on
    // the screen, and next to an icon in a corner.
    void placedUnderAWindowManager()
    {
        // The child's waits together (20 s, 60 s, two of 5 s and 10 s to end the window manager)
        // stay within what the test's time-out leaves it.
        PARVELL_IN_X_PROCESS();
        QTemporaryDir dir;
        const QString started = dir.filePath(QStringLiteral("started"));
        QProcess openbox;
        ParvellTest::announceStep("starting the window manager");
        // The window manager runs the startup command once it is up, so the file's appearance is
        // the signal to go on. That the process has started does not yet mean that it manages
        // windows.
        openbox.start(QStringLiteral("openbox"), {QStringLiteral("--startup"), QStringLiteral("touch ") + started});
        QVERIFY2(openbox.waitForStarted(), qPrintable(openbox.errorString()));
        // Runs on every way out, including a failed check, which returns from the function early.
        // It is declared after the process and so acts before that is destroyed.
        const auto stop = qScopeGuard([&openbox] {
            ParvellTest::announceStep("ending the window manager");
            ParvellTest::stopProcess(openbox);
        });
        ParvellTest::announceStep("waiting for the window manager");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);

        QQuickWindow window;
        window.setFlags(Qt::Dialog);
        window.resize(400, 300);
        TrayWindowPlacement::forceWindowInit(&window);
        TrayWindowPlacement::positionWindowAtScreenCenter(&window);
        const QRect available = window.screen()->availableGeometry();
        const QPoint centred = TrayWindowPlacement(QRect()).screenCenterPosition(400, 300);
        // The position must be set before show(); the same value is checked again afterwards, when
        // the window manager has had its say.
        QCOMPARE(window.position(), centred);
        ParvellTest::announceStep("waiting for the window");
        window.show();
        QVERIFY(ParvellTest::waitForWindowExposed(&window));
        ParvellTest::announceStep("waiting for the window at the centre");
        QTRY_COMPARE(window.position(), centred);

        ParvellTest::EnvGuard desktop("XDG_CURRENT_DESKTOP", "KDE");
        // The icon's centre is about 20 pixels from the bottom and 40 from the right, so the
        // bottom edge is the nearest one and the window belongs in the lower right corner.
        TrayWindowPlacement::positionNotificationWindow(&window, iconAt(available.bottomRight() - QPoint(40, 20)));
        const QPoint corner = window.position();
        // The available area depends on the X server and the window manager, so the test checks
        // that the window is wholly inside and in the lower right quarter instead of comparing
        // fixed numbers.
        QVERIFY(available.contains(window.geometry()));
        QVERIFY(corner.x() > available.center().x() && corner.y() > available.center().y());
        ParvellTest::announceStep("waiting for the window beside the icon");
        QTRY_COMPARE(window.position(), corner);
    }
};

int main(int argc, char **argv)
{
    // Two screens, the second one offset, from the offscreen platform's configuration; a test
    // case on an X server sets its own platform.
    if (!ParvellTest::inOwnProcess())
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TWO_SCREENS_CONFIG);
    // The platform is chosen in this constructor, so the environment has to be complete before it.
    // This is why the test has its own main() instead of QTEST_MAIN.
    QGuiApplication app(argc, argv);
    TestTrayWindowPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "testtraywindowplacement.moc"
