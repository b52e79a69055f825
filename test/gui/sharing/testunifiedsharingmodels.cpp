/*
 * Exercises the Qt item models behind unified sharing and checks their rows, roles and signals,
 * each under a QAbstractItemModelTester. The permission, property and recipient tests feed JSON
 * straight into a Share with a null account, so the model under test reacts to updateFromJson()
 * alone. The share list and search tests go through the test server instead, where replies arrive
 * asynchronously and its log and injected faults show which requests were sent. The server fixture
 * is started before and retired after every test function, and cleared once at the end.
 */
#include "permissionmodel.h"
#include "propertymodel.h"
#include "recipientmodel.h"
#include "recipientsearchmodel.h"
#include "sharingcontroller.h"
#include "sharingtestserver.h"
#include "unifiedsharelistmodel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HKV;
using namespace HKV::Gui::Sharing;
using ParvellTest::sharingPath;

namespace {

// Upper limit for the asynchronous waits, in milliseconds. A wait ends as soon as its condition
// holds, so the large value costs time only when a test fails.
constexpr int waitMs = 20000;
const QString fileId = QStringLiteral("4711");

// Wraps data in the ocs/data nesting that Share::updateFromJson() is given throughout. The data
// may be partial: testShareListRows passes just a state to change an existing share.
QJsonDocument envelope(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"data", data}}}});
}

// The display name is the class in upper case, "read" giving "READ", so a ClassNameRole that
// returned the label by mistake would fail the comparisons.
QJsonObject permissionJson(const QString &className, bool enabled)
{
    return {{"class", className}, {"display_name", className.toUpper()}, {"enabled", enabled}};
}

// Leaving value out and passing JSON null are different cases. The Undefined default omits the
// "value" key altogether, while Null inserts it; testPropertyModelRowsAndTypes depends on the two
// being told apart.
QJsonObject propertyJson(const QString &className, const QString &type, int priority, bool advanced,
                         const QJsonValue &value = QJsonValue(QJsonValue::Undefined))
{
    QJsonObject property{{"class", className}, {"type", type}, {"priority", priority}, {"advanced", advanced}};
    if (!value.isUndefined())
        property.insert("value", value);
    return property;
}

// Every stored share has fileId as its single source, the same id testShareListRows hands to the
// controller.
QJsonObject storedShare(const QString &id, const QString &state, const QJsonArray &recipients)
{
    return {{"id", id},
            {"state", state},
            {"recipients", recipients},
            {"sources", QJsonArray{QJsonObject{{"class", QString::fromLatin1(nodeSourceClass)}, {"value", fileId}}}}};
}

QJsonObject recipientJson(const QString &className, const QString &value, const QString &displayName)
{
    return {{"class", className}, {"value", value}, {"display_name", displayName}};
}

// Collects one role over the top-level rows, in row order. toString() turns an invalid variant
// into "", so a missing value and an empty one look alike here; tests that care about the
// difference check isValid() on the index.
QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.index(row, 0).data(role).toString());
    return values;
}

} // namespace

class TestUnifiedSharingModels : public QObject
{
    Q_OBJECT

    ParvellTest::SharingServers _server;

    TestServer::Server &server() { return _server.server(); }

    // Counts the recipient searches logged so far, not those since the last call, so a test that
    // triggers a second search expects 2.
    int searches() const { return _server.server().log.count("GET", sharingPath(QStringLiteral("recipients"))); }

private Q_SLOTS:
    // QTest calls this before each test function. Tests that expect searches() to be exactly 1
    // rely on the log holding no requests from an earlier test.
    void init() { _server.start(); }
    void cleanup() { _server.retire(); }
    void cleanupTestCase() { _server.clear(); }

    void testPermissionModel()
    {
        // Held by pointer so that the test can destroy the share while the model is still using
        // it.
        auto share = std::make_unique<Share>(AccountPtr());
        share->updateFromJson(
                envelope({{"permissions", QJsonArray{permissionJson("read", true), permissionJson("edit", false)}},
                          {"recipients",
                           QJsonArray{QJsonObject{{"class", "user"},
                                                  {"value", "bob"},
                                                  {"permissions", QJsonArray{permissionJson("read", false)}}}}}}));
        Recipient *bob = share->recipients().first();

        PermissionModel model;
        QAbstractItemModelTester tester(&model);
        QCOMPARE(model.rowCount(), 0);

        // With a recipient but no share yet, the rows come from the recipient's own permissions,
        // so just "read" appears and "edit" is absent.
        model.setRecipient(bob);
        QCOMPARE(column(model, PermissionModel::ClassNameRole), QStringList{"read"});
        QCOMPARE(model.index(0, 0).data(PermissionModel::AvailableRole), QVariant(true));

        QSignalSpy shareChanged(&model, &ShareDetailsListModel::shareChanged);
        model.setShare(share.get());
        // Setting the same share again must not emit shareChanged, hence a count of 1 after two
        // calls.
        model.setShare(share.get());
        QCOMPARE(shareChanged.count(), 1);
        QCOMPARE(column(model, PermissionModel::ClassNameRole), (QStringList{"read", "edit"}));
        // The recipient's own value where it has one, else the share's; only what the share grants
        // can be switched for one recipient.
        QCOMPARE(model.index(0, 0).data(PermissionModel::EnabledRole), QVariant(false));
        // Both rows read false for different reasons: "read" is on in the share but off for bob,
        // whereas bob has no "edit" entry and gets the share's false.
        QCOMPARE(model.index(1, 0).data(PermissionModel::EnabledRole), QVariant(false));
        QCOMPARE(model.index(0, 0).data(PermissionModel::AvailableRole), QVariant(true));
        QCOMPARE(model.index(1, 0).data(PermissionModel::AvailableRole), QVariant(false));

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Gives bob a value of his own for "edit", which then wins over the share's false. The
        // model learns of it from the recipient and resets exactly once.
        bob->setPermissionEnabled("edit", true);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.index(1, 0).data(PermissionModel::EnabledRole), QVariant(true));

        // Destroying the share must make the model drop both its share and its recipient, empty
        // itself and emit shareChanged a second time.
        share.reset();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(shareChanged.count(), 2);
        QVERIFY(!model.recipient());
    }

    void testPropertyModelRowsAndTypes()
    {
        // Braces are needed: with parentheses this line would declare a function instead of a
        // variable.
        Share share{AccountPtr()};
        // The fields are deliberately out of priority order. Those not advanced have priorities 1,
        // 5 and 3, the advanced ones 0 and 2.
        share.updateFromJson(envelope(
                {{"properties",
                  QJsonArray{propertyJson("low", "string", 1, false),
                             propertyJson("high", "date", 5, false, "2030-01-02"),
                             propertyJson("mid", "Date", 3, false), propertyJson("switch", "boolean", 0, true, "true"),
                             propertyJson("pw", "password", 2, true, QJsonValue::Null)}}}));
        PropertyModel model;
        QAbstractItemModelTester tester(&model);
        model.setShare(&share);
        // Higher priority comes first, so 5, 3, 1 gives high, mid, low. The advanced fields are
        // left out.
        QCOMPARE(column(model, PropertyModel::PropertyRole), (QStringList{"high", "mid", "low"}));
        QCOMPARE(model.index(0, 0).data(PropertyModel::TypeRole).toInt(), int(PropertyModel::Date));
        // Type names are case-sensitive: "Date" is not recognised as "date", yet the field keeps
        // its row.
        QCOMPARE(model.index(1, 0).data(PropertyModel::TypeRole).toInt(), int(PropertyModel::Unknown));
        QVERIFY(!model.index(2, 0).data(PropertyModel::ValueRole).isValid());

        QSignalSpy advancedChanged(&model, &PropertyModel::advancedChanged);
        // The advanced flag swaps one set of fields for the other rather than adding to it: only
        // pw (2) and switch (0) remain.
        model.setAdvanced(true);
        model.setAdvanced(true);
        QCOMPARE(advancedChanged.count(), 1);
        QCOMPARE(column(model, PropertyModel::PropertyRole), (QStringList{"pw", "switch"}));
        // A switch the server sends as text reads as a Boolean, like one sent as JSON true.
        QCOMPARE(model.index(1, 0).data(PropertyModel::ValueRole), QVariant(true));
        // A JSON null yields a valid but null variant, unlike "low" above, whose missing value
        // yields an invalid one.
        const QVariant password = model.index(0, 0).data(PropertyModel::ValueRole);
        QVERIFY(password.isValid() && password.isNull());
    }

    // The server's answer to one edit must not rebuild the fields: an editor being typed into
    // would be destroyed with its text.
    void testPropertyModelUpdatesInPlace()
    {
        Share share{AccountPtr()};
        const QJsonArray properties{propertyJson("note", "string", 2, false, "one"),
                                    propertyJson("expiry", "date", 1, false, QJsonValue::Null)};
        share.updateFromJson(envelope({{"properties", properties}}));
        PropertyModel model;
        QAbstractItemModelTester tester(&model);
        model.setShare(&share);
        // Both spies are created after setShare(), so signals from first filling the model are not
        // counted.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        QJsonArray edited = properties;
        // Only the value differs; the same classes in the same order let the model keep its rows.
        // "expiry" has the lower priority, so it is row 1.
        edited[1] = propertyJson("expiry", "date", 1, false, "2030-01-02");
        share.updateFromJson(envelope({{"properties", edited}}));
        QVERIFY(reset.isEmpty());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model.index(1, 0).data(PropertyModel::ValueRole).toString(), QStringLiteral("2030-01-02"));

        // Another set of fields is a new form.
        share.updateFromJson(envelope({{"properties", QJsonArray{properties.first()}}}));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 1);
    }

    void testRecipientModel()
    {
        auto share = std::make_unique<Share>(AccountPtr());
        share->updateFromJson(envelope(
                {{"recipients",
                  QJsonArray{QJsonObject{{"class", "user"},
                                         {"value", "bob"},
                                         {"display_name", "Bob"},
                                         {"icon", QJsonObject{{"svg", "<svg/>"}, {"light", "user"}}},
                                         {"initiator", QJsonObject{{"display_name", "Alice"}}}},
                             QJsonObject{{"class", "token"},
                                         {"value", "t"},
                                         {"instance", "remote"},
                                         {"secret", QJsonObject{{"updatable", true}, {"url", "https://x/s/t"}}}}}}}));
        RecipientModel model;
        QAbstractItemModelTester tester(&model);
        model.setShare(share.get());
        // The token recipient has no display name and its label stays empty; it does not fall back
        // to the value "t".
        QCOMPARE(column(model, RecipientModel::LabelRole), (QStringList{"Bob", ""}));
        QVERIFY(!model.index(0, 0).data(RecipientModel::InstanceRole).isValid());
        QCOMPARE(model.index(1, 0).data(RecipientModel::InstanceRole), QVariant("remote"));
        // Inline SVG is delivered as a base64 data URL. A recipient without an icon gives an empty
        // string.
        QVERIFY(model.index(0, 0)
                        .data(RecipientModel::IconSvgUrlRole)
                        .toString()
                        .startsWith("data:image/svg+xml;base64,"));
        QVERIFY(model.index(1, 0).data(RecipientModel::IconSvgUrlRole).toString().isEmpty());
        QCOMPARE(model.index(0, 0).data(RecipientModel::InitiatorDisplayNameRole), QVariant("Alice"));
        QCOMPARE(model.index(1, 0).data(RecipientModel::SecretUrlRole), QVariant("https://x/s/t"));
        // The role hands out the share's own Recipient object, not a copy, so the pointer must not
        // be kept beyond the share's life.
        QCOMPARE(model.index(0, 0).data(RecipientModel::RecipientRole).value<Recipient *>(),
                 share->recipients().first());
        share.reset();
        QCOMPARE(model.rowCount(), 0);
    }

    void testShareListRows()
    {
        const QString user = QString::fromLatin1(TestServer::unifiedUserRecipientClass);
        const QString token = QString::fromLatin1(tokenRecipientClass);
        // Share a has one recipient with a name, one with only a value and one with neither. Share
        // b is deleted, c is a draft, and d has the state "Active" with a capital and no
        // recipients. Only a and c are expected in the list.
        _server->shares()
                = QJsonArray{storedShare("a", "active",
                                         QJsonArray{recipientJson(user, "bob", "Bob"), recipientJson(user, "carol", ""),
                                                    recipientJson(user, "", "")}),
                             storedShare("b", "deleted", QJsonArray{recipientJson(user, "dave", "Dave")}),
                             storedShare("c", "draft", QJsonArray{recipientJson(user, "erin", "Erin")}),
                             storedShare("d", "Active", QJsonArray())};
        auto controller = std::make_unique<SharingController>();
        controller->setAccount(_server->account);
        UnifiedShareListModel model;
        QAbstractItemModelTester tester(&model);
        QCOMPARE(model.rowCount(), 0);
        QSignalSpy controllerChanged(&model, &UnifiedShareListModel::sharingControllerChanged);
        model.setSharingController(controller.get());
        model.setSharingController(controller.get());
        QCOMPARE(controllerChanged.count(), 1);
        // Two rows exist before any share is loaded, and row 0 carries no Share, so callers must
        // expect null from ShareRole.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(1, 0).data(UnifiedShareListModel::ItemTypeRole).value<UnifiedShareListModel::ItemType>(),
                 UnifiedShareListModel::CreatePublicLink);
        QVERIFY(!model.index(0, 0).data(UnifiedShareListModel::ShareRole).value<Share *>());
        QCOMPARE(model.index(0, 0).data(UnifiedShareListModel::PublicLinkRole), QVariant(false));

        // The spy has to exist before initialize(), and wait() needs the signal to arrive while it
        // runs.
        QSignalSpy changed(controller.get(), &SharingController::sharesChanged);
        controller->initialize(fileId);
        QVERIFY(changed.wait(waitMs));
        // The two fixed rows have no names. In share a, carol falls back to her value and the
        // recipient with neither name nor value is skipped, giving "Bob, carol".
        QCOMPARE(column(model, UnifiedShareListModel::RecipientNamesRole), (QStringList{"", "", "Bob, carol", "Erin"}));

        // A public link replaces the action row; a share that becomes deleted leaves the list.
        QSignalSpy created(controller.get(), &SharingController::shareActivated);
        controller->createPublicLink(fileId);
        QVERIFY(created.wait(waitMs));
        // The count stays at 4: the action row goes and the new link share comes, after a in row 1
        // and c in row 2.
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.index(3, 0).data(UnifiedShareListModel::PublicLinkRole), QVariant(true));
        QVERIFY(model.index(3, 0).data(UnifiedShareListModel::PublicLinkUrlRole).toString().contains("/s/"));
        Share *erin = model.index(2, 0).data(UnifiedShareListModel::ShareRole).value<Share *>();
        // Changes the Share object directly, without a request, so the list has to follow the
        // state of each share and not just the controller's reloads.
        erin->updateFromJson(envelope({{"state", "deleted"}}));
        QCOMPARE(model.rowCount(), 3);

        controller.reset();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.sharingController());
        // Destroying the controller empties the list and clears the pointer, but
        // sharingControllerChanged is not emitted for it.
        QCOMPARE(controllerChanged.count(), 1);
    }

    void testSearchOnePerPause()
    {
        RecipientSearchModel model;
        QAbstractItemModelTester tester(&model);
        // Without an account the query is not even stored.
        model.setQuery(QStringLiteral("b"));
        QVERIFY(model.query().isEmpty());

        model.setAccount(_server->account);
        QSignalSpy ongoing(&model, &RecipientSearchModel::fetchOngoingChanged);
        // The loop never returns to the event loop, so no pause passes between the texts and just
        // the final "bob" is sent, although it had been set once before.
        for (const QString &text : {"b", "bo", "bob", "bo", "bob"})
            model.setQuery(text);
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, waitMs);
        QVERIFY(!model.fetchOngoing());
        QCOMPARE(searches(), 1);
        const auto entry = server().log.find("GET", sharingPath(QStringLiteral("recipients"))).first();
        const QUrlQuery query(entry.url);
        QCOMPARE(query.queryItemValue("query"), QStringLiteral("bob"));
        QCOMPARE(query.queryItemValue("limit"), QStringLiteral("10"));
        // No share id was set, so the parameter is left out rather than sent empty.
        QVERIFY(!query.hasQueryItem("id"));
        QCOMPARE(model.index(0, 0).data(RecipientSearchModel::DisplayNameRole), QVariant("Bob"));
        QVERIFY(!model.index(0, 0).data(RecipientSearchModel::InstanceRole).isValid());
        QVERIFY(model.index(0, 0).data(RecipientSearchModel::IconSvgUrlRole).toString().isEmpty());

        // Clearing the text empties the rows at once, without waiting for a reply.
        model.setQuery(QString());
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.fetchOngoing());
    }

    // A late answer for an older text never replaces the rows of the current one.
    void testSearchDropsStaleAnswers()
    {
        TestServer::Fault slow;
        slow.verb = "GET";
        slow.path = sharingPath(QStringLiteral("recipients"));
        // Only the search for "ca" is delayed, so the later search for "st" can be answered first.
        slow.queryItem = QStringLiteral("query=ca");
        slow.actions.delayMs = 900;
        server().faults.add(slow);

        RecipientSearchModel model;
        model.setAccount(_server->account);
        model.setQuery(QStringLiteral("ca"));
        // The first request must have reached the server before the text changes; otherwise "ca"
        // would be replaced during the pause and there would be no late answer to test.
        QTRY_COMPARE_WITH_TIMEOUT(searches(), 1, waitMs);
        QVERIFY(model.fetchOngoing());
        model.setQuery(QStringLiteral("st"));
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, waitMs);
        QCOMPARE(model.index(0, 0).data(RecipientSearchModel::ValueRole), QVariant("staff"));
        // Waits until the server has finished the delayed request, then lets pending events run,
        // so the final checks come after the late answer had its chance to arrive.
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 0, waitMs);
        QCoreApplication::processEvents();
        QCOMPARE(model.index(0, 0).data(RecipientSearchModel::ValueRole), QVariant("staff"));
        QVERIFY(!model.fetchOngoing());
    }

    void testSearchFailureKeepsRowsAndShareIdSearchesAgain()
    {
        // Creates user0 to user11. All twelve match "user", but the search limit of 10 caps the
        // rows.
        for (int i = 0; i < 12; ++i)
            server().model.unifiedRecipients.append(QJsonObject{{"class", "user"},
                                                                {"value", QStringLiteral("user%1").arg(i)},
                                                                {"display_name", QStringLiteral("User %1").arg(i)}});
        RecipientSearchModel model;
        model.setAccount(_server->account);
        model.setQuery(QStringLiteral("user"));
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 10, waitMs);

        server().faults.addStatus("GET", sharingPath(QStringLiteral("recipients")), 500, "<html>down</html>", 1);
        model.setQuery(QStringLiteral("user1"));
        // Waiting for the second request first ties the fetchOngoing check to the failing search
        // and not to the one before it.
        QTRY_COMPARE_WITH_TIMEOUT(searches(), 2, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!model.fetchOngoing(), waitMs);
        QCOMPARE(model.rowCount(), 10);

        QSignalSpy shareIdChanged(&model, &RecipientSearchModel::shareIdChanged);
        // A new share id clears the rows immediately and repeats the search with the current text,
        // with no setQuery() call. "user1" matches user1, user10 and user11, hence 3 rows.
        model.setShareId(QStringLiteral("us7"));
        QCOMPARE(shareIdChanged.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 3, waitMs);
        const auto entry = server().log.find("GET", sharingPath(QStringLiteral("recipients"))).last();
        QCOMPARE(QUrlQuery(entry.url).queryItemValue("id"), QStringLiteral("us7"));
    }
};

// Runs under a QCoreApplication, which supplies the event loop the waits need without a display.
// The moc include follows because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUnifiedSharingModels)
#include "testunifiedsharingmodels.moc"
