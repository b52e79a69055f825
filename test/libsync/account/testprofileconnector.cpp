/*
 * Tests fetching a user's hovercard and the icons of its actions from an in-process server. A
 * fetch first checks the server version, then requests the card, parses its actions and announces
 * them; the icons follow one by one, each announced with the index of its action. All tests share
 * one server and one account, so init() restores whatever they change, including the process-wide
 * pixmap cache. Results are read from the connector's signals, the server's request log and the
 * captured warnings.
 */
#include "account.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "ocsprofileconnector.h"
#include "ownprocess.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Ends with a slash because the encoded user id is appended directly.
const QString hovercardPath = QStringLiteral("/ocs/v2.php/hovercard/v1/");

// Red over its whole 16x16 area, so one pixel in the middle is enough to tell that it was
// rendered. It begins directly with the svg element, which matters: the same picture behind an XML
// prolog is refused.
const QByteArray redSquareSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                                "<rect width=\"16\" height=\"16\" fill=\"#ff0000\"/></svg>";

// A valid image that is served under an .svg name, so its refusal has to come from the content and
// not from the name or from damage.
QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save() writes only to a device that is open for writing; the bytes end up in the
    // array behind the buffer.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The server's icons by name.
QMap<QString, QByteArray> icons()
{
    // There is no "missing.svg" here, so the svgOnly() row of that name asks for an icon the
    // server does not have.
    return {{QStringLiteral("red.svg"), redSquareSvg},
            {QStringLiteral("png.svg"), pngBytes()},
            {QStringLiteral("prolog.svg"), "<?xml version=\"1.0\"?>" + redSquareSvg},
            {QStringLiteral("doctype.svg"),
             "<svg xmlns=\"http://www.w3.org/2000/svg\"><!DOCTYPE svg [<!ENTITY a \"b\">]></svg>"},
            {QStringLiteral("broken.svg"), "<svg this is not xml"}};
}

QJsonObject action(const QString &title, const QString &icon, const QString &link)
{
    return QJsonObject{{"title", title}, {"icon", icon}, {"hyperlink", link}};
}

} // namespace

class TestProfileConnector : public QObject
{
    Q_OBJECT

    Server _server;
    AccountPtr _account;

    QString iconUrl(const QString &name) const
    {
        // An absolute URL on the test server. The same string serves as the key in the pixmap
        // cache, which cachedIconShowsAtOnce() relies on.
        return _server.inProcessUrl().toString() + QStringLiteral("/icons/") + name;
    }

    // For users the model already has, since the result is dereferenced directly. New ids are set
    // up through addUser(), as in userIdIsOneSegment().
    void setActions(const QJsonArray &actions, const QString &user = QStringLiteral("alice"))
    {
        _server.model.user(user)->hovercardActions = actions;
    }

    // Waits until every request the server got was answered and its reply handled.
    void settle()
    {
        // Nothing is in flight before the first request arrives either, so without this check the
        // next wait could pass too early. For the same reason a test clears the log before a
        // second fetch it wants to settle.
        QTRY_VERIFY(!_server.log.entries().isEmpty());
        QTRY_VERIFY(_server.log.inFlight() == 0);
        QCoreApplication::processEvents();
        NetworkTest::flushDeferredDeletes();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _account = NetworkTest::inProcessAccount(_server);
        _server.model.icons = icons();
    }

    void init()
    {
        _server.faults.clear();
        _server.log.clear();
        // versionGate() leaves another version on the shared account, and an old one would make
        // every later fetch fail.
        _account->setServerVersion(QStringLiteral("30.0.0"));
        // The cache outlives the connectors. An icon left from an earlier test would show up where
        // none was loaded.
        QPixmapCache::clear();
        setActions({action(QStringLiteral("Profile"), iconUrl(QStringLiteral("red.svg")),
                           QStringLiteral("https://parvell.test/u/alice"))});
    }

    void versionGate_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("supported");
        // 23.0.0 is the lowest version accepted, and an unknown version counts as unsupported.
        QTest::newRow("22.2.9") << "22.2.9" << false;
        QTest::newRow("unknown") << "" << false;
        QTest::newRow("23.0.0") << "23.0.0" << true;
    }

    void versionGate()
    {
        QFETCH(QString, version);
        QFETCH(bool, supported);
        _account->setServerVersion(version);
        OcsProfileConnector connector(_account);
        // The spies are connected before the fetch because an unsupported version may be reported
        // within the call itself.
        QSignalSpy error(&connector, &OcsProfileConnector::error);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("alice"));
        if (supported) {
            QVERIFY(fetched.wait(10000));
        } else {
            NetworkTest::flushDeferredDeletes();
            // An unsupported version is refused on the client side: one error signal and not a
            // single request.
            QCOMPARE(_server.log.entries().size(), 0);
        }
        QCOMPARE(error.size(), supported ? 0 : 1);
    }

    void parsesActions()
    {
        // One complete action, one entry that is not an object and one object without any fields.
        // The number is skipped, while the empty object becomes an action with default texts.
        setActions({action(QStringLiteral("Profile"), iconUrl(QStringLiteral("red.svg")),
                           QStringLiteral("https://parvell.test/u/alice")),
                    42, QJsonObject{}});
        OcsProfileConnector connector(_account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait(10000));

        const auto actions = connector.hovercard().actions;
        QCOMPARE(actions.size(), 2); // the number is no action
        QCOMPARE(actions[0].title, QStringLiteral("Profile"));
        QCOMPARE(actions[0].iconUrl, QUrl(iconUrl(QStringLiteral("red.svg"))));
        QCOMPARE(actions[0].link, QUrl(QStringLiteral("https://parvell.test/u/alice")));
        QCOMPARE(actions[1].title, QStringLiteral("No title"));
        QCOMPARE(actions[1].iconUrl, QUrl(QStringLiteral("no-icon")));
        QVERIFY(actions[1].link.isEmpty()); // "no-link" is no web link
    }

    void linkSchemes_data()
    {
        QTest::addColumn<QString>("hyperlink");
        QTest::addColumn<bool>("handedOn");

        QTest::newRow("https") << "https://parvell.test/u/alice" << true;
        QTest::newRow("http") << "http://parvell.test/u/alice" << true;
        // QUrl turns the scheme into lower case, so capitals neither cause a refusal nor disturb
        // the comparison in linkSchemes().
        QTest::newRow("scheme in capitals") << "HTTPS://parvell.test/u/alice" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("mail") << "mailto:alice@example.invalid" << false;
        QTest::newRow("custom handler") << "parvell://open?path=/x" << false;
        // A link without a scheme is not completed from the server's address; it is dropped like a
        // foreign scheme.
        QTest::newRow("scheme relative") << "//elsewhere.invalid/x" << false;
        QTest::newRow("relative") << "u/alice" << false;
    }

    void linkSchemes()
    {
        QFETCH(QString, hyperlink);
        QFETCH(bool, handedOn);
        setActions({action(QStringLiteral("Go"), iconUrl(QStringLiteral("red.svg")), hyperlink)});
        OcsProfileConnector connector(_account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait(10000));
        const auto actions = connector.hovercard().actions;
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions[0].title, QStringLiteral("Go")); // the action stays, without its link
        // A refused link arrives as an empty QUrl, so whoever shows the action can test for that.
        QCOMPARE(actions[0].link, handedOn ? QUrl(hyperlink) : QUrl());
    }

    void userIdIsOneSegment_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("encoded");
        // An unencoded slash would split the id into two path segments and ask for something else.
        // In the next row "?" and "#" would cut the path short.
        QTest::newRow("slash") << "team/blue"
                               << "team%2Fblue";
        QTest::newRow("query and fragment") << "a b?c#d"
                                            << "a%20b%3Fc%23d";
    }

    void userIdIsOneSegment()
    {
        QFETCH(QString, userId);
        QFETCH(QString, encoded);
        // The action is set on the new user only, so the title "Theirs" can be received only if
        // the server decoded the id back to exactly this user.
        _server.model.addUser(userId, QStringLiteral("pw")).hovercardActions = QJsonArray{
                action(QStringLiteral("Theirs"), iconUrl(QStringLiteral("red.svg")), QStringLiteral("https://x/"))};
        OcsProfileConnector connector(_account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(userId);
        QVERIFY(fetched.wait(10000));
        QCOMPARE(connector.hovercard().actions.value(0).title, QStringLiteral("Theirs"));
        const QUrl sent = _server.log.find("GET", hovercardPath).value(0).url;
        // Compared in encoded form, because plain path() decodes and would show "team/blue"
        // whether or not the slash had been encoded.
        QCOMPARE(sent.path(QUrl::FullyEncoded), hovercardPath + encoded);
        // The question mark in the id has not begun a query of its own.
        QCOMPARE(sent.query(), QStringLiteral("format=json"));
    }

    void svgOnly_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("warning"); // empty: the icon loads

        QTest::newRow("svg") << "red.svg"
                             << "";
        QTest::newRow("png") << "png.svg"
                             << "Could not load Svg icon from data";
        QTest::newRow("xml prolog") << "prolog.svg"
                                    << "Could not load Svg icon from data";
        QTest::newRow("document type") << "doctype.svg"
                                       << "Refusing icon";
        QTest::newRow("broken") << "broken.svg"
                                << "Could not load Svg icon from data";
        QTest::newRow("missing") << "missing.svg"
                                 << "Could not fetch icon:";
    }

    void svgOnly()
    {
        QFETCH(QString, icon);
        QFETCH(QString, warning);
        // The first action always has a good icon and acts as the control; the icon under test is
        // at index 1. A bad icon must not affect its neighbour.
        setActions({action(QStringLiteral("Other"), iconUrl(QStringLiteral("red.svg")), QString()),
                    action(QStringLiteral("This"), iconUrl(icon), QString())});

        ParvellTest::LogCapture log;
        OcsProfileConnector connector(_account);
        QSignalSpy loaded(&connector, &OcsProfileConnector::iconLoaded);
        connector.fetchHovercard(QStringLiteral("alice"));
        // The icon requests start only after the card has arrived, so settle() alone could return
        // in between. Two are expected in every row, even when both actions name the same URL.
        QTRY_COMPARE(_server.log.count("GET", QStringLiteral("/icons/")), 2);
        settle();

        const auto actions = connector.hovercard().actions;
        QVERIFY(!actions[0].icon.isNull());
        if (warning.isEmpty()) {
            QCOMPARE(loaded.size(), 2);
            QCOMPARE(actions[1].icon.size(), QSize(16, 16));
            QCOMPARE(actions[1].icon.toImage().pixelColor(8, 8), QColor(Qt::red));
            // The signal carries the action's index as std::size_t, and the variant must have that
            // type to match. The order in which the icons arrive is left open.
            QVERIFY(loaded.contains(QVariantList{QVariant::fromValue(std::size_t(1))}));
        } else {
            QCOMPARE(loaded.size(), 1);
            // The only icon announced is the control at index 0; the refused one leaves its pixmap
            // null and logs its warning once.
            QCOMPARE(loaded.first().first().value<std::size_t>(), std::size_t(0));
            QVERIFY(actions[1].icon.isNull());
            QCOMPARE(log.count(QtWarningMsg, warning), 1);
        }
    }

    void hidpiIconIsLarger()
    {
        // Qt reads the scale factor when the application object is created, so setting it in the
        // running test would have no effect.
        PARVELL_IN_OWN_PROCESS({{"QT_SCALE_FACTOR", "2"}});
        OcsProfileConnector connector(_account);
        QSignalSpy loaded(&connector, &OcsProfileConnector::iconLoaded);
        connector.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(loaded.wait(10000));
        // 16 logical pixels at a factor of 2 give 32 device pixels, which is what QPixmap::size()
        // reports.
        QCOMPARE(connector.hovercard().actions[0].icon.size(), QSize(32, 32));
    }

    void cachedIconShowsAtOnce()
    {
        {
            OcsProfileConnector first(_account);
            QSignalSpy loaded(&first, &OcsProfileConnector::iconLoaded);
            first.fetchHovercard(QStringLiteral("alice"));
            // Leaving the block destroys the first connector, so the second can get the picture
            // early only through the cache.
            QVERIFY(loaded.wait(10000));
        }
        QPixmap cached;
        QVERIFY(QPixmapCache::find(iconUrl(QStringLiteral("red.svg")), &cached));
        // Drops the first connector's requests, so the count at the end covers the second one
        // alone.
        _server.log.clear();

        OcsProfileConnector second(_account);
        bool iconAtFetch = false;
        // Looks at the icon at the moment the card is announced. Checking after iconLoaded would
        // prove nothing, since by then the icon has been downloaded anyway.
        connect(&second, &OcsProfileConnector::hovercardFetched, this,
                [&] { iconAtFetch = !second.hovercard().actions.value(0).icon.isNull(); });
        QSignalSpy loaded(&second, &OcsProfileConnector::iconLoaded);
        second.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(loaded.wait(10000));
        QVERIFY(iconAtFetch);
        QCOMPARE(_server.log.count("GET", QStringLiteral("/icons/")), 1); // and loaded again
    }

    void failedFetchKeepsHovercard()
    {
        OcsProfileConnector connector(_account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait(10000));
        // Lets the icon request finish too, so it cannot slip into the log that is cleared below.
        settle();

        _server.faults.addStatus("GET", hovercardPath + QStringLiteral("alice"), 500);
        QSignalSpy error(&connector, &OcsProfileConnector::error);
        ParvellTest::LogCapture log;
        _server.log.clear();
        connector.fetchHovercard(QStringLiteral("alice"));
        settle();
        // Still the one signal from the first fetch. The failure is only logged: the error signal
        // stays silent and the card already shown keeps its action.
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(error.size(), 0);
        QCOMPARE(connector.hovercard().actions.size(), 1);
        QCOMPARE(log.count(QStringLiteral("Fetching of hovercard finished with status code")), 1);
    }
};

// QPixmap needs a QGuiApplication, which QTEST_MAIN creates when Qt Gui is linked;
// QTEST_GUILESS_MAIN would not do.
QTEST_MAIN(TestProfileConnector)
#include "testprofileconnector.moc"
