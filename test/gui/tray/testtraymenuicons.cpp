/*
 * Checks how the tray menu gets its icons: drawings tinted from a palette, pictures named by a
 * URL, icons chosen for an activity, raw bytes decoded into an image, and app icons fetched over
 * the network. The network tests run against in-process servers whose request logs show what was
 * sent, and a fetched icon arrives later on the QAction it was asked for. Fetched icons share one
 * cache, so init() empties it before each test function and data row.
 */
#include "../accounts/connectedaccount.h"
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "secondorigin.h"
#include "server.h"
#include "theme.h"
#include "traymenuicons.h"

#include <QAction>
#include <QBuffer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;
namespace Menu = HKV::NativeTrayMenu;

namespace {

// Encodes a one-colour picture as PNG in memory. The proportions matter to the callers: 64 × 32
// must come out as 16 × 8 in a 16 × 16 box, so a stretched or padded result shows in the size.
QByteArray pngBytes(const QColor &color, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A dark menu: light text, a yellow highlighted text, grey when disabled.
QPalette darkPalette()
{
    QPalette palette;
    // The three colours differ, so the colour of a single pixel tells which palette entry an icon
    // mode was drawn with.
    palette.setColor(QPalette::Active, QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Active, QPalette::HighlightedText, QColor(0xff, 0xff, 0x00));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    return palette;
}

// Takes the middle from the size of the pixmap really delivered, which can be smaller than the one
// asked for: a 16 × 8 icon is read at (8, 4). The drawing has to cover its centre, or the pixel
// says nothing about the tint.
QColor centreOf(const QIcon &icon, QIcon::Mode mode, const QSize &size = QSize(16, 16))
{
    const QImage image = icon.pixmap(size, mode, QIcon::Off).toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestTrayMenuIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before each data row too. An icon left by an earlier row could otherwise be
    // served without a request and upset the request counts in remoteIcons().
    void init() { Menu::remoteIconCache().clear(); }

    void themeIconFollowsPalette_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QColor>("expected");

        QTest::newRow("normal") << int(QIcon::Normal) << QColor(0xee, 0xee, 0xee);
        // Active shares the text colour with Normal; only Selected switches to the highlighted
        // text.
        QTest::newRow("active") << int(QIcon::Active) << QColor(0xee, 0xee, 0xee);
        QTest::newRow("selected") << int(QIcon::Selected) << QColor(0xff, 0xff, 0x00);
        QTest::newRow("disabled") << int(QIcon::Disabled) << QColor(0x80, 0x80, 0x80);
    }

    void themeIconFollowsPalette()
    {
        QFETCH(int, mode);
        QFETCH(QColor, expected);

        // A black drawing in a dark menu.
        const QIcon icon = Menu::blackThemeIcon(QStringLiteral("more-apps.svg"), QSize(16, 16), darkPalette());
        QVERIFY(!icon.isNull());
        QCOMPARE(centreOf(icon, QIcon::Mode(mode)), expected);
        // A missing drawing must give a null icon, not an icon that paints nothing.
        QVERIFY(Menu::blackThemeIcon(QStringLiteral("no-such.svg"), QSize(16, 16), darkPalette()).isNull());
    }

    void aspectFit_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QRectF>("expected");

        // The width limits the scale: 16 / 24 turns 24 × 12 into 16 × 8, and the 8 rows left over
        // are split into 4 above and 4 below.
        QTest::newRow("wide") << QSize(24, 12) << QSize(16, 16) << QRectF(0, 4, 16, 8);
        // The height limits the scale: 10 × 16 / 30 is 5.33, which becomes a whole width of 5. The
        // 11 columns left over are halved without rounding, hence the x of 5.5 and a QRectF as the
        // result.
        QTest::newRow("tall, odd remainder") << QSize(10, 30) << QSize(16, 16) << QRectF(5.5, 0, 5, 16);
        // An invalid source size has no proportions to keep, so the whole target is used.
        QTest::newRow("no source size") << QSize() << QSize(16, 16) << QRectF(0, 0, 16, 16);
    }

    void aspectFit()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(QRectF, expected);
        QCOMPARE(Menu::aspectFitRect(source, target), expected);
    }

    // Icon URLs come from the server; only the program's resources are read from here.
    void iconFromUrl_data()
    {
        QTest::addColumn<QString>("url"); // %1 an existing picture file
        QTest::addColumn<bool>("expectIcon");

        QTest::newRow("qrc") << "qrc:/client/theme/black/bell.svg" << true;
        QTest::newRow("resource path") << ":/client/theme/black/bell.svg" << true;
        QTest::newRow("empty") << "" << false;
        // This row and the next name a picture that does exist, so a null icon means the URL was
        // refused and not that the file was missing.
        QTest::newRow("file URL") << "file://%1" << false;
        QTest::newRow("plain path") << "%1" << false;
        QTest::newRow("http") << "https://parvell.test/icons/app.svg" << false;
    }

    void iconFromUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, expectIcon);

        ParvellTest::ScratchDir dir;
        const QString picture = dir.path() + QStringLiteral("/icon.png");
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // Without the file on disk, the rows that expect no icon would pass for the wrong reason.
        QVERIFY(image.save(picture));

        // replace() changes its string in place, so it works on a copy. Rows without %1 go through
        // unchanged.
        const QIcon icon = Menu::iconFromUrl(QUrl(QString(url).replace(QLatin1String("%1"), picture)));
        QCOMPARE(!icon.isNull(), expectIcon);
        // A QIcon can be non-null and still have nothing to draw, so a pixmap is asked for as
        // well.
        if (expectIcon)
            QVERIFY(!icon.pixmap(16, 16).isNull());
    }

    void activityIcons_data()
    {
        QTest::addColumn<QVariant>("systemIconName");
        QTest::addColumn<QString>("expectedFile");

        QTest::newRow("bell") << QVariant("bell") << "black/bell.svg";
        QTest::newRow("warning") << QVariant("exclamationmark.triangle") << "warning.svg";
        QTest::newRow("trash") << QVariant("trash") << "delete.svg";
        QTest::newRow("pencil") << QVariant("pencil") << "change.svg";
        QTest::newRow("message") << QVariant("message") << "black/comment.svg";
        QTest::newRow("calendar") << QVariant("calendar") << "black/calendar.svg";
        // The names are matched with regard to case: "Bell" is not "bell" and gets the general
        // activity icon, as an entry without a name does.
        QTest::newRow("other") << QVariant("Bell") << "black/activity.svg";
        QTest::newRow("missing") << QVariant() << "black/activity.svg";
    }

    void activityIcons()
    {
        QFETCH(QVariant, systemIconName);
        QFETCH(QString, expectedFile);

        QVariantMap entry;
        // The "missing" row leaves the key out altogether instead of storing an invalid value
        // under it.
        if (systemIconName.isValid())
            entry.insert(QStringLiteral("systemIconName"), systemIconName);
        // Icons cannot be compared with each other, so both are rendered at the same size and
        // their pixels compared.
        const QImage actual = Menu::activityIcon(entry).pixmap(32, 32).toImage();
        const QImage expected = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/") + expectedFile)
                                        .pixmap(32, 32)
                                        .toImage();
        QVERIFY(!expected.isNull());
        // A fully transparent picture would make any two icons equal.
        QVERIFY(expected != QImage(expected.size(), expected.format()));
        QCOMPARE(actual, expected);
    }

    void decodedIcons_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("expectedSize"); // invalid: null

        // A PNG comes back in its fitted size, 16 × 8, without a margin. The SVG in the next row
        // has the same proportions but fills the whole 16 × 16 image, with its drawing fitted
        // inside.
        QTest::newRow("wide PNG fitted") << pngBytes(Qt::blue, 64, 32) << QSize(16, 8);
        QTest::newRow("SVG in its rectangle")
                << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"12\">"
                              "<rect width=\"24\" height=\"12\"/></svg>")
                << QSize(16, 16);
        // The drawing itself is valid and the entity is never used; its declaration alone is
        // enough for the data to be turned down.
        QTest::newRow("SVG with an entity") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY e \"x\">]>"
                                                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" "
                                                          "height=\"4\"><rect width=\"4\" height=\"4\"/></svg>")
                                            << QSize();
        QTest::newRow("not a picture") << QByteArray("<html>no</html>") << QSize();
        QTest::newRow("empty") << QByteArray() << QSize();
    }

    void decodedIcons()
    {
        QFETCH(QByteArray, data);
        QFETCH(QSize, expectedSize);

        const QImage image = Menu::decodeIconData(data, QSize(16, 16));
        // An invalid expected size stands for "no image", so the two conditions are opposites.
        QCOMPARE(image.isNull(), !expectedSize.isValid());
        if (expectedSize.isValid())
            QCOMPARE(image.size(), expectedSize);
    }

    void svgFillsFittedRectangle()
    {
        const QImage image
                = Menu::decodeIconData("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"12\">"
                                       "<rect width=\"24\" height=\"12\"/></svg>",
                                       QSize(16, 16));
        // The 24 × 12 drawing is fitted to rows 4 to 11 of the 16 rows. Rows 2 and 13 lie in the
        // transparent margins, row 8 inside the drawing.
        QCOMPARE(image.pixelColor(8, 2).alpha(), 0);
        QCOMPARE(image.pixelColor(8, 8).alpha(), 255);
        QCOMPARE(image.pixelColor(8, 13).alpha(), 0);
    }

    // App icons: fetched once per account, size and palette, and only from the account's own
    // server. The in-process server is sent the account's credentials with every request, so
    // any request to another host would have carried them there.
    void remoteIcons_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fetched");

        QTest::newRow("own server") << "https://parvell.test/icons/app.png" << true;
        QTest::newRow("other host") << "https://apps.example/icons/app.png" << false;
        // Begins with the account's host name, so comparing only the start of the host would let
        // it through.
        QTest::newRow("longer host") << "https://parvell.test.evil.net/icons/app.png" << false;
        // Everything before the @ is a user name; the host is evil.net.
        QTest::newRow("user info") << "https://parvell.test@evil.net/icons/app.png" << false;
        // The account's URL has no port and so means 443. The same host on another port counts as
        // another origin, as does the same host with another scheme in the next row.
        QTest::newRow("other port") << "https://parvell.test:8443/icons/app.png" << false;
        QTest::newRow("plain http") << "http://parvell.test/icons/app.png" << false;
        QTest::newRow("local file") << "file:///icons/app.png" << false;
    }

    void remoteIcons()
    {
        QFETCH(QString, url);
        QFETCH(bool, fetched);

        ParvellTest::ConnectedAccount fixture;
        Server &server = *fixture.server;
        const AccountStatePtr &state = fixture.state;
        server.model.icons.insert(QStringLiteral("app.png"), pngBytes(Qt::black, 64, 32));
        // Drops what was logged while the fixture was set up, so the counts below begin at zero.
        server.log.clear();
        const auto appRequests = [&server] { return server.log.count("GET", QStringLiteral("/icons/app.png")); };

        QAction first;
        Menu::loadRemoteIcon(&first, state, QUrl(url), QSize(16, 16), darkPalette());
        if (!fetched) {
            // A request sent before the one of the own server would have been served before it.
            const QUrl own(QStringLiteral("https://parvell.test/icons/app.png"));
            // That nothing was sent cannot be waited for, so a permitted request is made
            // afterwards and its icon awaited instead.
            QAction control;
            Menu::loadRemoteIcon(&control, state, own, QSize(16, 16), darkPalette());
            QTRY_VERIFY(!control.icon().isNull());
            // The refused URLs have the same path as the permitted one. A request that slipped out
            // would be a second entry here, and the URL check shows whose the single entry is.
            const auto requests = server.log.find("GET", QStringLiteral("/icons/app.png"));
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests.first().url, own);
            QVERIFY(first.icon().isNull());
            return;
        }
        QTRY_VERIFY(!first.icon().isNull());
        QCOMPARE(appRequests(), 1);
        // 64 × 32 fitted into 16 × 16 is 16 × 8.
        QCOMPARE(first.icon().pixmap(16, 16).toImage().size(), QSize(16, 8));
        // The server's picture is black, so yellow proves that a fetched icon is tinted from the
        // palette like the built-in ones.
        QCOMPARE(centreOf(first.icon(), QIcon::Selected), QColor(0xff, 0xff, 0x00));

        // Once had, the same icon comes from the cache; another palette is fetched anew.
        QAction second;
        Menu::loadRemoteIcon(&second, state, QUrl(url), QSize(16, 16), darkPalette());
        // Checked without waiting: a cached icon is set before loadRemoteIcon() returns.
        QVERIFY(!second.icon().isNull());
        QCOMPARE(appRequests(), 1);
        QAction light;
        Menu::loadRemoteIcon(&light, state, QUrl(url), QSize(16, 16), QPalette(Qt::white));
        QTRY_VERIFY(!light.icon().isNull());
        QCOMPARE(appRequests(), 2);
        NetworkTest::flushDeferredDeletes();
    }

    void remoteIconOnSecondOrigin()
    {
        Server server;
        QVERIFY(server.startLoopback());
        SecondOrigin *second = server.startSecondOrigin();
        QVERIFY(second);
        server.model.icons.insert(QStringLiteral("app.png"), pngBytes(Qt::black, 16, 16));
        AccountStatePtr state(new AccountState(NetworkTest::loopbackAccount(server)));
        // qWaitFor() tests its condition before it handles events, so one round of events runs
        // first; otherwise a check that is still queued would pass for one that has ended.
        QCoreApplication::processEvents();
        QVERIFY(QTest::qWaitFor([&state] { return !state->isValidatorRunning(); }));

        QUrl foreign = second->url();
        foreign.setPath(QStringLiteral("/icons/app.png"));
        QAction action;
        // The foreign URL goes first and the account's own second, so the wait for the own icon
        // also gives the foreign request time to show up.
        Menu::loadRemoteIcon(&action, state, foreign, QSize(16, 16), darkPalette());
        QUrl own = server.loopbackUrl();
        own.setPath(QStringLiteral("/icons/app.png"));
        QAction ownAction;
        Menu::loadRemoteIcon(&ownAction, state, own, QSize(16, 16), darkPalette());
        QTRY_VERIFY(!ownAction.icon().isNull());
        QVERIFY(action.icon().isNull());
        // No request at all may reach the second server, and so no credentials either.
        QCOMPARE(second->log.entries().size(), 0);
        QCOMPARE(second->receivedAuthorizations(), QList<QByteArray>());
    }

    void lateReplyAfterActionIsGone()
    {
        ParvellTest::ConnectedAccount fixture;
        Server &server = *fixture.server;
        const AccountStatePtr &state = fixture.state;
        server.model.icons.insert(QStringLiteral("app.png"), pngBytes(Qt::black, 16, 16));
        FaultActions never;
        // The server takes the request but does not answer, which keeps the load pending for as
        // long as the test needs.
        never.stall = true;
        server.faults.addActions("GET", QStringLiteral("/icons/app.png"), never);
        auto *action = new QAction;
        Menu::loadRemoteIcon(action, state, QUrl(QStringLiteral("https://parvell.test/icons/app.png")), QSize(16, 16),
                             darkPalette());
        // The action may go only once the request has reached the server; deleted earlier, it
        // would leave nothing in flight to cancel.
        QTRY_COMPARE(server.log.inFlight(), 1);
        delete action; // takes its job along
        QTRY_COMPARE(server.log.inFlight(), 0);
        // One more round of events gives a late completion the chance to run before the cache is
        // looked at. An aborted load must leave no entry behind.
        QTest::qWait(0);
        QVERIFY(Menu::remoteIconCache().isEmpty());
    }
};

QTEST_MAIN(TestTrayMenuIcons)
#include "testtraymenuicons.moc"
