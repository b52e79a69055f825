/*
 * Checks the model that lists the navigation apps of one account, chosen by a user id that is the
 * account's position in the account manager, with -1 for none. Three accounts, each with an
 * in-process server, stay listed for the whole run: ids 0 and 1 have five apps each, id 2 has
 * none. The model is a shared instance, so init() sets it back to -1 before each test function and
 * data row. The tests then switch the id and compare rows, signals and values with what the
 * servers were given.
 */
#include "accountmanager.h"
#include "accountstate.h"
#include "guiutility.h"
#include "networktestutil.h"
#include "server.h"
#include "trayaccountappsmodel.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Builds apps numbered from 0: prefix "a" and count 5 give a0 to a4, named A0 to A4. The blank in
// the icon path is deliberate test data, as roles() expects it to come through unencoded.
QJsonArray navigation(const QString &prefix, int count)
{
    QJsonArray apps;
    for (int i = 0; i < count; ++i) {
        const QString id = prefix + QString::number(i);
        apps.append(QJsonObject{{"id", id},
                                {"name", id.toUpper()},
                                {"href", QStringLiteral("/apps/%1/").arg(id)},
                                {"icon", QStringLiteral("/icons/%1 app.svg").arg(id)}});
    }
    return apps;
}

// An account of its own server, listed by the account manager, with its navigation apps.
struct AppsAccount
{
    // Members are destroyed after the destructor's body has run, so the server is still there
    // while the account is being removed.
    std::unique_ptr<Server> server = std::make_unique<Server>();
    AccountState *state = nullptr;

    explicit AppsAccount(const QJsonArray &apps)
    {
        // Set before the account is added, because the account's state fetches the list by itself;
        // initTestCase merely waits for it.
        server->model.navigationApps = apps;
        state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(*server));
    }
    ~AppsAccount()
    {
        AccountManager::instance()->removeAccountState(state);
        // Carries out pending deleteLater() calls now, while the server those objects may refer to
        // still exists.
        NetworkTest::flushDeferredDeletes();
    }
};

} // namespace

class TestTrayAccountAppsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppsAccount> _first;
    std::unique_ptr<AppsAccount> _second;
    std::unique_ptr<AppsAccount> _none;

    TrayAccountAppsModel *model() const { return TrayAccountAppsModel::instance(); }

private Q_SLOTS:
    // The order of creation fixes the user ids 0, 1 and 2 that the rows of switching_data use.
    void initTestCase()
    {
        _first = std::make_unique<AppsAccount>(navigation(QStringLiteral("a"), 5));
        _second = std::make_unique<AppsAccount>(navigation(QStringLiteral("b"), 5));
        _none = std::make_unique<AppsAccount>(QJsonArray());
        QTRY_COMPARE_WITH_TIMEOUT(_first->state->appList().size(), 5, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_second->state->appList().size(), 5, 10000);
        // An empty app list looks the same before and after the fetch, so this account is watched
        // through its validator instead.
        QTRY_VERIFY(!_none->state->isValidatorRunning());
        // Exactly three accounts, which makes 3 the first id past the end.
        QCOMPARE(AccountManager::instance()->accounts().size(), 3);
    }

    void cleanupTestCase()
    {
        // Detaches the model from its account before the accounts go away.
        model()->setUserId(-1);
        _first.reset();
        _second.reset();
        _none.reset();
    }

    void init() { model()->setUserId(-1); }

    void roles()
    {
        // Qt::UserRole is 256, so the model's own roles start one above it. QML delegates refer to
        // them by these names.
        QCOMPARE(model()->roleNames(),
                 (QHash<int, QByteArray>{{257, "appName"}, {258, "appUrl"}, {259, "appIconUrl"}}));
        model()->setUserId(0);
        QCOMPARE(model()->count(), 5);
        const QModelIndex row = model()->index(1, 0);
        QCOMPARE(model()->data(row, TrayAccountAppsModel::NameRole), QVariant(QStringLiteral("A1")));
        const QVariant url = model()->data(row, TrayAccountAppsModel::UrlRole);
        // The types are part of what is checked: the app's address is a QUrl, its icon a plain
        // string.
        QCOMPARE(url.metaType(), QMetaType::fromType<QUrl>());
        QCOMPARE(url.toUrl().path(), QStringLiteral("/apps/a1/"));
        const QVariant icon = model()->data(row, TrayAccountAppsModel::IconUrlRole);
        QCOMPARE(icon.metaType(), QMetaType::fromType<QString>());
        QVERIFY(icon.toString().endsWith(QStringLiteral("/icons/a1 app.svg")));
        QVERIFY(!model()->data(row, Qt::DisplayRole).isValid());
        // With five rows the last index is 4, so row 5 yields an invalid index and an empty value.
        QVERIFY(!model()->data(model()->index(5, 0), TrayAccountAppsModel::NameRole).isValid());
        QCOMPARE(model()->rowCount(row), 0);
    }

    // From one state (the user id set first) to another: the row signals and countChanged.
    void switching_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("countChanges");
        QTest::addColumn<int>("count");

        QTest::newRow("same account again") << 0 << 0 << 0 << 0 << 0 << 5;
        // Five rows leave and five arrive, but the count is 5 before and after, so countChanged
        // stays silent.
        QTest::newRow("to another account as large") << 0 << 1 << 5 << 5 << 0 << 5;
        QTest::newRow("to no account") << 0 << -1 << 5 << 0 << 1 << 0;
        QTest::newRow("past the last account") << 1 << 3 << 5 << 0 << 1 << 0;
        QTest::newRow("to an account without apps") << 1 << 2 << 5 << 0 << 1 << 0;
        QTest::newRow("from nothing") << -1 << 1 << 0 << 5 << 1 << 5;
        QTest::newRow("between accounts without apps") << 2 << -1 << 0 << 0 << 0 << 0;
    }

    void switching()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(int, countChanges);
        QFETCH(int, count);

        // The starting state is set before the spies exist, so they record the second switch
        // alone.
        model()->setUserId(from);
        QSignalSpy removes(model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserts(model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy counts(model(), &TrayAccountAppsModel::countChanged);
        model()->setUserId(to);

        // The row signals carry parent, first and last row. Five rows give 0 and 4, and 4 - 0 + 1
        // = 5; without a signal the span is 0.
        const auto span = [](const QSignalSpy &spy) {
            return spy.isEmpty() ? 0 : spy.first().at(2).toInt() - spy.first().at(1).toInt() + 1;
        };
        // A change is announced as one signal for the whole range, and an empty range sends none.
        QCOMPARE(removes.size(), removed ? 1 : 0);
        QCOMPARE(span(removes), removed);
        QCOMPARE(inserts.size(), inserted ? 1 : 0);
        QCOMPARE(span(inserts), inserted);
        QCOMPARE(counts.size(), countChanges);
        QCOMPARE(model()->count(), count);
    }

    void refreshedAppsNeedTheSameUserIdAgain()
    {
        model()->setUserId(0);
        _first->server->model.navigationApps = navigation(QStringLiteral("c"), 2);
        _first->state->fetchNavigationApps();
        QTRY_COMPARE(_first->state->appList().size(), 2);
        // The old apps are gone with the refresh; their rows tell nothing rather than read them.
        QTRY_VERIFY(!model()->data(model()->index(0, 0), TrayAccountAppsModel::NameRole).isValid());

        QSignalSpy counts(model(), &TrayAccountAppsModel::countChanged);
        // The id is the same as before, yet the rows are read again because the apps have changed.
        // The count goes from 5 to 2, hence one countChanged, while "same account again" expects
        // none.
        model()->setUserId(0);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(model()->data(model()->index(1, 0), TrayAccountAppsModel::NameRole), QVariant(QStringLiteral("C1")));

        // Restores the five apps, since other functions count on them for id 0.
        _first->server->model.navigationApps = navigation(QStringLiteral("a"), 5);
        _first->state->fetchNavigationApps();
        QTRY_COMPARE(_first->state->appList().size(), 5);
    }

    void opensInBrowser()
    {
        QList<QUrl> opened;
        Utility::setBrowserOpener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        model()->openAppUrl(QUrl(QStringLiteral("https://parvell.test/apps/a0/")));
        model()->openAppUrl(QUrl(QStringLiteral("file:///etc/passwd")));
        // Reset before the comparison, which returns on failure: the opener refers to the local
        // list and must not outlive it.
        Utility::setBrowserOpener({});
        // The file URL is missing from the list: the model does not pass it to the browser.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://parvell.test/apps/a0/"))});
    }
};

QTEST_MAIN(TestTrayAccountAppsModel)
#include "testtrayaccountappsmodel.moc"
