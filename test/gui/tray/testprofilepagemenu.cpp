/*
 * Runs ProfilePageMenu against a server inside the test process and checks the entries it builds
 * from a user's hovercard actions. A test stores the actions in the server's model, makes the menu
 * and waits in settle for the answers before it looks at the popup. The server and the account are
 * shared by the tests; the request log and the pixmap cache are cleared before each one, because
 * settle counts requests from zero.
 */
#include "account.h"
#include "guiutility.h"
#include "networktestutil.h"
#include "profilepagemenu.h"
#include "server.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenu>
#include <QPixmapCache>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Red all over, so one pixel from the middle is enough to recognise it.
const QByteArray redSquareSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                                "<rect width=\"16\" height=\"16\" fill=\"#ff0000\"/></svg>";

QJsonObject action(const QString &title, const QString &icon, const QString &link)
{
    return QJsonObject{{"title", title}, {"icon", icon}, {"hyperlink", link}};
}

// The menu is a window of its own: the only one the test has.
QMenu *shownMenu()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *menu = qobject_cast<QMenu *>(widget))
            return menu;
    }
    return nullptr;
}

} // namespace

class TestProfilePageMenu : public QObject
{
    Q_OBJECT

    Server _server;
    AccountPtr _account;

    // The "/icons/" in the path is also what settle counts the icon requests by.
    QString iconUrl(const QString &name) const
    {
        return _server.inProcessUrl().toString() + QStringLiteral("/icons/") + name;
    }

    // To be called before the menu is made, so that the hovercard it fetches already holds the
    // actions.
    void setActions(const QJsonArray &actions)
    {
        _server.model.user(QStringLiteral("alice"))->hovercardActions = actions;
    }

    // Until the hovercard and the given number of its icons were fetched and answered.
    void settle(int icons = 0)
    {
        // The counts come before inFlight: with no request sent yet that is 0 too, and the wait
        // would end too early.
        QTRY_COMPARE(_server.log.count("GET", QStringLiteral("hovercard")), 1);
        QTRY_COMPARE(_server.log.count("GET", QStringLiteral("/icons/")), icons);
        QTRY_COMPARE(_server.log.inFlight(), 0);
        QCoreApplication::processEvents();
        NetworkTest::flushDeferredDeletes();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _account = NetworkTest::inProcessAccount(_server);
        _account->setServerVersion(QStringLiteral("30.0.0"));
        _server.model.icons.insert(QStringLiteral("red.svg"), redSquareSvg);
    }

    void init()
    {
        _server.log.clear();
        // An icon still in the cache could spare a request, and settle would then wait in vain for
        // its count.
        QPixmapCache::clear();
    }

    void entriesInServerOrder()
    {
        setActions({action(QStringLiteral("Profile"), iconUrl(QStringLiteral("red.svg")),
                           QStringLiteral("https://parvell.test/u/alice")),
                    action(QStringLiteral("R&D mail"), iconUrl(QStringLiteral("missing.svg")),
                           QStringLiteral("https://parvell.test/mail/alice"))});
        ProfilePageMenu menu(_account, QStringLiteral("alice"));
        // Two, as the request for the missing icon counts as well.
        settle(2);
        QMenu *popup = shownMenu();
        QVERIFY(popup);
        const auto actions = popup->actions();
        QCOMPARE(actions.size(), 2);
        // As the entries show them: an "&" of the server's is no shortcut mark.
        QCOMPARE(actions[0]->iconText(), QStringLiteral("Profile"));
        QCOMPARE(actions[1]->iconText(), QStringLiteral("R&D mail"));
        // An unescaped "R&D mail" would give Alt+D here.
        QVERIFY(QKeySequence::mnemonic(actions[1]->text()).isEmpty());
        // The loaded icon reached its own entry only.
        QTRY_VERIFY(!actions[0]->icon().isNull());
        QCOMPARE(actions[0]->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
        QVERIFY(actions[1]->icon().isNull());

        QList<QUrl> opened;
        // Stands in for the browser. It is reset right after the trigger, as the lambda refers to
        // a local list.
        Utility::setBrowserOpener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        actions[1]->trigger();
        Utility::setBrowserOpener({});
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://parvell.test/mail/alice"))});
    }

    void noActionsNoEntries()
    {
        setActions({});
        ProfilePageMenu menu(_account, QStringLiteral("alice"));
        settle();
        QVERIFY(shownMenu());
        QCOMPARE(shownMenu()->actions().size(), 0);
    }

    void secondFetchReplacesEntries()
    {
        // "no-icon" leads to no request below "/icons/", so settle waits for none.
        setActions({action(QStringLiteral("Profile"), QStringLiteral("no-icon"), QStringLiteral("https://a.example/")),
                    action(QStringLiteral("Talk"), QStringLiteral("no-icon"), QStringLiteral("https://b.example/"))});
        ProfilePageMenu menu(_account, QStringLiteral("alice"));
        settle();
        QCOMPARE(shownMenu()->actions().size(), 2);
        // Handles the hovercard a second time; entries added to the old ones would make 4.
        menu.onHovercardFetched();
        QCOMPARE(shownMenu()->actions().size(), 2);
        // An icon for an index past the entries changes nothing.
        menu.onIconLoaded(2);
        // The largest index there is, while 2 is the first one past the two entries.
        menu.onIconLoaded(std::size_t(-1));
        for (QAction *entry : shownMenu()->actions())
            QVERIFY(entry->icon().isNull());
    }
};

QTEST_MAIN(TestProfilePageMenu)
#include "testprofilepagemenu.moc"
