/*
 * Checks what the Unified Sharing jobs send to a test server and what the sharing objects make of
 * the answers. The request tests build a job through a factory, start it and read verb, path,
 * query and body back from the server's records. Others plant a prepared answer in the server's
 * faults and watch the job's signals, or feed JSON straight into Share and Recipient. The last two
 * tests capture log output and search it for secrets. Request counts are compared exactly, so each
 * test relies on init() and cleanup() to keep its server apart from the previous one's.
 */
#include "sharingtestserver.h"
#include "unifiedshare.h"
#include "unifiedsharingrequest.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using namespace HKV;
using namespace HKV::Gui::Sharing;
using ParvellTest::sharingPath;

using JobFactory = std::function<UnifiedSharingRequest *(AccountPtr)>;
using QueryItems = QList<QPair<QString, QString>>;
// addColumn() and QFETCH look up a column's type in the meta-type system, so the factories can
// travel through the data tables.
Q_DECLARE_METATYPE(JobFactory)

namespace {

// An upper bound and not a delay: the waits return as soon as their condition holds.
constexpr int waitMs = 20000;

// {"id":"s1"} becomes {"ocs":{"data":{"id":"s1"}}}. There is no "meta" part, so this suits
// updateFromJson(); answers planted for jobs below are written out with their status code.
QJsonDocument envelope(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"data", data}}}});
}

// Leaving out the instance omits the key, while an explicit QJsonValue::Null writes "instance":
// null. The merge test needs both forms to show that they mean the same recipient.
QJsonObject recipientJson(const QString &value, const QString &displayName,
                          const QJsonValue &instance = QJsonValue(QJsonValue::Undefined))
{
    QJsonObject recipient{{"class", "user"}, {"value", value}, {"display_name", displayName}};
    if (!instance.isUndefined())
        recipient.insert("instance", instance);
    return recipient;
}

} // namespace

class TestUnifiedSharingRequests : public QObject
{
    Q_OBJECT

    ParvellTest::SharingServers _server;

    // Gives the log and the planted faults, while _server-> gives the account and the recorded
    // bodies.
    TestServer::Server &server() { return _server.server(); }

    // Waits for exactly this many sharing requests, not at least this many. The second wait lets
    // the server finish answering, so a test does not go on while a request is still in flight.
    void waitForRequests(int count)
    {
        QTRY_COMPARE_WITH_TIMEOUT(server().log.count({}, sharingPath({})), count, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 0, waitMs);
    }

private Q_SLOTS:
    // Qt Test calls this before each data row as well as before each plain test.
    void init() { _server.start(); }
    void cleanup() { _server.retire(); }
    void cleanupTestCase() { _server.clear(); }

    // Qt Test fills this table before init() runs for a row, so a row cannot hold a finished job:
    // it holds a factory that gets the account later.
    void testRequestShape_data()
    {
        QTest::addColumn<JobFactory>("factory");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QueryItems>("query"); // besides "format"
        QTest::addColumn<QJsonObject>("body"); // empty: no body

        // The factories run after this function has returned, so the lambdas capture the id by
        // value.
        const QString id = QStringLiteral("s1");
        QTest::newRow("create") << JobFactory([](AccountPtr a) { return new CreateShareJob(a); }) << QByteArray("POST")
                                << "share" << QueryItems() << QJsonObject();
        QTest::newRow("secret") << JobFactory([](AccountPtr a) { return new GenerateSecretJob(a); })
                                << QByteArray("GET") << "secret" << QueryItems() << QJsonObject();
        // With neither secret nor arguments the POST has no body at all, not even an empty object.
        QTest::newRow("get share, no secret, no arguments")
                << JobFactory([=](AccountPtr a) { return new GetShareJob(a, id); }) << QByteArray("POST") << "share/s1"
                << QueryItems() << QJsonObject();
        QTest::newRow("get share, secret only")
                << JobFactory([=](AccountPtr a) { return new GetShareJob(a, id, QStringLiteral("pw")); })
                << QByteArray("POST") << "share/s1" << QueryItems() << QJsonObject{{"secret", "pw"}};
        // The missing secret must leave its key out: the expected body holds "arguments" alone.
        QTest::newRow("get share, arguments") << JobFactory([=](AccountPtr a) {
            return new GetShareJob(a, id, std::nullopt, QJsonObject{{"x", 1}});
        }) << QByteArray("POST") << "share/s1" << QueryItems()
                                              << QJsonObject{{"arguments", QJsonObject{{"x", 1}}}};
        QTest::newRow("shares, no filter") << JobFactory([](AccountPtr a) {
            return new GetSharesJob(a, std::nullopt, std::nullopt, std::nullopt, 100);
        }) << QByteArray("GET") << "shares" << QueryItems{{"limit", "100"}}
                                           << QJsonObject();
        // The limit is the last constructor argument but the first query item. The test compares
        // the order too, so a reordered query fails here.
        QTest::newRow("shares, filters") << JobFactory([](AccountPtr a) {
            return new GetSharesJob(a, "node", "4711", "s9", 5);
        }) << QByteArray("GET") << "shares"
                                         << QueryItems{{"limit", "5"},
                                                       {"filterSourceTypeClass", "node"},
                                                       {"filterSourceTypeValue", "4711"},
                                                       {"lastShareID", "s9"}}
                                         << QJsonObject();
        // The text holds "&", "=" and a space. Sent unencoded, "a&b=c d" would split into the
        // items query=a and b=c d, so this row shows that the job encodes it.
        QTest::newRow("search, no classes, no share")
                << JobFactory([](AccountPtr a) { return new SearchRecipientsJob(a, "a&b=c d", 0, 10, {}); })
                << QByteArray("GET") << "recipients"
                << QueryItems{{"query", "a&b=c d"}, {"offset", "0"}, {"limit", "10"}} << QJsonObject();
        // Several classes repeat the same key, once for each class. This is why the expected query
        // is a list of pairs: a map would keep just one of the two.
        QTest::newRow("search, two classes, share") << JobFactory([](AccountPtr a) {
            return new SearchRecipientsJob(a, "bo", 20, 10, {"user", "group"}, QStringLiteral("s1"));
        }) << QByteArray("GET") << "recipients"
                                                    << QueryItems{{"query", "bo"},
                                                                  {"offset", "20"},
                                                                  {"limit", "10"},
                                                                  {"filterRecipientTypeClasses[]", "user"},
                                                                  {"filterRecipientTypeClasses[]", "group"},
                                                                  {"id", "s1"}}
                                                    << QJsonObject();
        QTest::newRow("delete") << JobFactory([=](AccountPtr a) { return new DeleteShareJob(a, id); })
                                << QByteArray("DELETE") << "share/s1" << QueryItems() << QJsonObject();
        // The caller passes the value alone, and the job adds the source class itself.
        QTest::newRow("source") << JobFactory([=](AccountPtr a) { return new AddSourceJob(a, id, "4711"); })
                                << QByteArray("POST") << "share/s1/source" << QueryItems()
                                << QJsonObject{{"class", QString::fromLatin1(nodeSourceClass)}, {"value", "4711"}};
        QTest::newRow("add recipient, no instance")
                << JobFactory([=](AccountPtr a) { return new AddRecipientJob(a, id, "user", "bob"); })
                << QByteArray("POST") << "share/s1/recipient" << QueryItems()
                << QJsonObject{{"class", "user"}, {"value", "bob"}};
        QTest::newRow("add recipient, instance")
                << JobFactory(
                           [=](AccountPtr a) { return new AddRecipientJob(a, id, "user", "bob", QString("remote")); })
                << QByteArray("POST") << "share/s1/recipient" << QueryItems()
                << QJsonObject{{"class", "user"}, {"value", "bob"}, {"instance", "remote"}};
        // This DELETE names the recipient in the query and sends no body, unlike the POST that
        // adds one.
        QTest::newRow("remove recipient, no instance")
                << JobFactory([=](AccountPtr a) { return new RemoveRecipientJob(a, id, "user", "bob"); })
                << QByteArray("DELETE") << "share/s1/recipient" << QueryItems{{"class", "user"}, {"value", "bob"}}
                << QJsonObject();
        // A QString() here is an instance that is present but empty, so "instance" is sent with an
        // empty value. The row above passes none, and the key is missing.
        QTest::newRow("remove recipient, empty instance")
                << JobFactory([=](AccountPtr a) { return new RemoveRecipientJob(a, id, "user", "bob", QString()); })
                << QByteArray("DELETE") << "share/s1/recipient"
                << QueryItems{{"class", "user"}, {"value", "bob"}, {"instance", ""}} << QJsonObject();
        // No value is sent as an explicit JSON null, whereas the next row's empty string stays "".
        // Folding the two together would lose the difference between an unset and an empty
        // property.
        QTest::newRow("property, no value")
                << JobFactory([=](AccountPtr a) { return new SetPropertyJob(a, id, "note", std::optional<QString>()); })
                << QByteArray("PUT") << "share/s1/property" << QueryItems()
                << QJsonObject{{"class", "note"}, {"value", QJsonValue::Null}};
        QTest::newRow("property, empty value")
                << JobFactory([=](AccountPtr a) { return new SetPropertyJob(a, id, "note", std::optional(QString())); })
                << QByteArray("PUT") << "share/s1/property" << QueryItems()
                << QJsonObject{{"class", "note"}, {"value", ""}};
        // The value must arrive as the JSON Boolean true. The string "true" would fail the object
        // comparison.
        QTest::newRow("property, Boolean")
                << JobFactory([=](AccountPtr a) { return new SetPropertyJob(a, id, "hide", QJsonValue(true)); })
                << QByteArray("PUT") << "share/s1/property" << QueryItems()
                << QJsonObject{{"class", "hide"}, {"value", true}};
        // Uses false so that a job which left out a disabled flag would be noticed.
        QTest::newRow("permission") << JobFactory([=](AccountPtr a) {
            return new SetPermissionJob(a, id, "edit", false);
        }) << QByteArray("PUT") << "share/s1/permission"
                                    << QueryItems() << QJsonObject{{"class", "edit"}, {"enabled", false}};
        // One body names both a recipient and a permission, so the keys carry prefixes here
        // instead of the plain "class" and "value" of the other requests.
        QTest::newRow("recipient permission") << JobFactory([=](AccountPtr a) {
            return new SetRecipientPermissionJob(a, id, "user", "bob", QString("i"), "edit", true);
        }) << QByteArray("PUT") << "share/s1/recipient/permission"
                                              << QueryItems()
                                              << QJsonObject{{"recipientClass", "user"},
                                                             {"recipientValue", "bob"},
                                                             {"recipientInstance", "i"},
                                                             {"permissionClass", "edit"},
                                                             {"enabled", true}};
        QTest::newRow("preset") << JobFactory([=](AccountPtr a) { return new SetPermissionPresetJob(a, id, "view"); })
                                << QByteArray("PUT") << "share/s1/permission/preset" << QueryItems()
                                << QJsonObject{{"permissionPresetClass", "view"}};
        // "old" is the value that identifies the recipient and "new" is the secret to set; swapped
        // arguments would show up here.
        QTest::newRow("recipient secret")
                << JobFactory([=](AccountPtr a) { return new SetRecipientSecretJob(a, id, "token", "old", "new"); })
                << QByteArray("PUT") << "share/s1/recipient/secret" << QueryItems()
                << QJsonObject{{"class", "token"}, {"value", "old"}, {"secret", "new"}};
        // The enum value goes over the wire as a lower-case word.
        QTest::newRow("state") << JobFactory([=](AccountPtr a) { return new SetShareStateJob(a, id, Share::Deleted); })
                               << QByteArray("PUT") << "share/s1/state" << QueryItems()
                               << QJsonObject{{"state", "deleted"}};
    }

    // Runs one row: starts the job, waits until the server has answered it, then compares the
    // logged request with the expected one piece by piece.
    void testRequestShape()
    {
        QFETCH(JobFactory, factory);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QueryItems, query);
        QFETCH(QJsonObject, body);

        // Has to be on before the job starts, as the body is read back from this record below.
        _server->recordBodies();
        factory(_server->account)->start();
        waitForRequests(1);

        const auto entry = server().log.find({}, sharingPath({})).first();
        QCOMPARE(entry.verb, verb);
        QCOMPARE(entry.path, sharingPath(path));
        // Full decoding turns %26 back into "&", so the rows can spell their values in plain text.
        QueryItems sent = QUrlQuery(entry.url).queryItems(QUrl::FullyDecoded);
        // Checks that "format=json" closes the query and removes it in the same step, which leaves
        // just the items listed in the row.
        QCOMPARE(sent.takeLast(), (QPair<QString, QString>("format", "json")));
        QCOMPARE(sent, query);
        const QString recorded = _server->bodies().first();
        // A record is the verb, a space, the path, a space and the body. The search starts behind
        // the first space: in "PUT /x {}" it starts at index 4, finds the second space at 6, and
        // the body begins at 7. Spaces inside the body therefore do no harm.
        const QByteArray sentBody = recorded.mid(recorded.indexOf(QLatin1Char(' '), verb.size() + 1) + 1).toUtf8();
        // An empty object in the row stands for no body. A job that sent "{}" would fail this
        // check.
        if (body.isEmpty()) {
            QVERIFY2(sentBody.isEmpty(), sentBody.constData());
        } else {
            QCOMPARE(entry.header("Content-Type"), QByteArray("application/json"));
            // Comparing parsed objects makes the order of keys and the white space irrelevant.
            QCOMPARE(QJsonDocument::fromJson(sentBody).object(), body);
        }
    }

    // A share id from the server names one share: one that could reach another path is not sent.
    void testUnsafeShareIdIsRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << "..";
        QTest::newRow("parent path") << "../shares";
        QTest::newRow("separator") << "a/b";
        // Decodes to "..", so looking for literal dots would not be enough.
        QTest::newRow("encoded parent") << "%2e%2e";
        // The question mark would end the path and turn the rest into a query.
        QTest::newRow("query") << "s1?limit=1";
        QTest::newRow("space") << "s 1";
        // With nothing after "share/", the path would name no share.
        QTest::newRow("empty") << "";
    }

    // wait() counts only signals that arrive while it runs. The refusal must therefore be reported
    // from the event loop after start() has returned, which also gives callers time to connect.
    void testUnsafeShareIdIsRefused()
    {
        QFETCH(QString, id);
        auto job = new DeleteShareJob(_server->account, id);
        QSignalSpy failed(job, &OcsJob::ocsError);
        QSignalSpy finished(job, &OcsJob::jobFinished);
        // Also a check in its own right: Qt Test fails the test if this warning never appears.
        QTest::ignoreMessage(QtWarningMsg, "refusing a Unified Sharing request for an invalid share id");
        job->start();
        QVERIFY(failed.wait(waitMs));
        QVERIFY(finished.isEmpty());
        // Counts requests to any path, so a request that ended up outside the sharing API would
        // show as well.
        QCOMPARE(server().log.total(), 0);
    }

    // The second start() must warn and leave the running request alone: the secret still arrives,
    // and the server sees one request.
    void testSecondStartSendsNothing()
    {
        auto job = new GenerateSecretJob(_server->account);
        QSignalSpy secret(job, &GenerateSecretJob::secretGenerated);
        job->start();
        QTest::ignoreMessage(QtWarningMsg, "Attempted to start a Unified Sharing request more than once.");
        job->start();
        QVERIFY(secret.wait(waitMs));
        QVERIFY(!secret.first().first().toString().isEmpty());
        waitForRequests(1);
    }

    // Each job accepts its own HTTP status: creating needs 201 and deleting needs 204, and a plain
    // 200 is an error for both.
    void testAcceptedCodes_data()
    {
        QTest::addColumn<JobFactory>("factory");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");

        // The placeholder is filled with the row's HTTP status, so the two codes agree and a
        // refusal is due to the code itself, not to a mismatch.
        const QByteArray shareBody = R"({"ocs":{"meta":{"statuscode":%1},"data":{"id":"s1","state":"draft"}}})";
        const JobFactory create = [](AccountPtr a) { return new CreateShareJob(a); };
        const JobFactory remove = [](AccountPtr a) { return new DeleteShareJob(a, "s1"); };
        // replace() edits in place, so each row works on a copy of the template.
        QTest::newRow("create, 201") << create << 201 << QByteArray(shareBody).replace("%1", "201") << true;
        QTest::newRow("create, 200") << create << 200 << QByteArray(shareBody).replace("%1", "200") << false;
        QTest::newRow("delete, empty 204") << remove << 204 << QByteArray() << true;
        QTest::newRow("delete, 200") << remove << 200 << QByteArray(shareBody).replace("%1", "200") << false;
    }

    void testAcceptedCodes()
    {
        QFETCH(JobFactory, factory);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);

        TestServer::Fault answer;
        // The wildcard covers both "share" for creating and "share/s1" for deleting.
        answer.path = sharingPath(QStringLiteral("share*"));
        answer.status = httpStatus;
        answer.body = body;
        answer.contentType = "application/json";
        server().faults.add(answer);
        UnifiedSharingRequest *job = factory(_server->account);
        QSignalSpy finished(job, &OcsJob::jobFinished);
        QSignalSpy failed(job, &OcsJob::ocsError);
        job->start();
        // Adding the counts ends the wait on either outcome, so a refused row does not have to run
        // into the timeout. The next line tells which signal came.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count() + failed.count(), 1, waitMs);
        QCOMPARE(finished.count(), accepted ? 1 : 0);
    }

    // The same "data" goes to a job that expects a string and to one that expects an array. Data
    // of the wrong type must give an empty secret or no recipients, and the signal must still
    // come.
    void testReplyData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("recipients");
        QTest::newRow("string") << QByteArray(R"("abc")") << "abc" << 0;
        QTest::newRow("number") << QByteArray("42") << QString() << 0;
        QTest::newRow("array") << QByteArray(R"([{"class":"user"},{"class":"group"}])") << QString() << 2;
    }

    void testReplyData()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, secret);
        QFETCH(int, recipients);

        TestServer::Fault answer;
        answer.verb = "GET";
        answer.status = 200;
        answer.contentType = "application/json";
        // The row's bytes are spliced in as raw JSON, which is why the string row carries its own
        // quotes: "abc" gives "data":"abc".
        answer.body = R"({"ocs":{"meta":{"statuscode":200},"data":)" + data + "}}";
        // Both jobs send GET requests, so this one answer serves them both.
        answer.path = sharingPath(QStringLiteral("*"));
        server().faults.add(answer);

        auto secretJob = new GenerateSecretJob(_server->account);
        QSignalSpy generated(secretJob, &GenerateSecretJob::secretGenerated);
        secretJob->start();
        auto searchJob = new SearchRecipientsJob(_server->account, "x", 0, 10, {});
        QSignalSpy found(searchJob, &SearchRecipientsJob::recipientsFound);
        searchJob->start();
        QTRY_COMPARE_WITH_TIMEOUT(generated.count() + found.count(), 2, waitMs);
        QCOMPARE(generated.first().first().toString(), secret);
        QCOMPARE(found.first().first().toJsonArray().size(), recipients);
    }

    // A recipient is recognised by class, value and instance, and keeps its object when its
    // display name or position changes. Code that holds a Recipient pointer depends on this.
    void testRecipientsMergeByIdentity()
    {
        Share share(_server->account);
        share.updateFromJson(envelope(
                {{"id", "s1"},
                 {"recipients", QJsonArray{recipientJson("bob", "Bob"), recipientJson("carol", "Carol", "remote")}}}));
        const QList<Recipient *> before = share.recipients();
        QCOMPARE(before.size(), 2);
        QVERIFY(!before.at(0)->instance());

        QSignalSpy changed(&share, &Share::recipientsChanged);
        // An answer without the "recipients" key says nothing about them: the list stays and no
        // signal is sent. The empty array further down, in contrast, removes everyone.
        share.updateFromJson(envelope({{"id", "s1"}}));
        QVERIFY(changed.isEmpty());

        // A null instance matches an absent one; the same identity twice gives a new second object.
        share.updateFromJson(envelope(
                {{"recipients",
                  QJsonArray{recipientJson("carol", "Carol B.", "remote"),
                             recipientJson("bob", "Robert", QJsonValue::Null), recipientJson("bob", "Bob again")}}}));
        // Reordering, two renames and an addition are announced by one signal.
        QCOMPARE(changed.count(), 1);
        const QList<Recipient *> after = share.recipients();
        QCOMPARE(after.size(), 3);
        // The list follows the order of the new answer: Carol was second before and is now first,
        // still as the same object.
        QCOMPARE(after.at(0), before.at(1));
        QCOMPARE(after.at(0)->displayName(), QStringLiteral("Carol B."));
        QCOMPARE(after.at(1), before.at(0));
        QCOMPARE(after.at(1)->displayName(), QStringLiteral("Robert"));
        // The first "bob" has already claimed the old object, so the duplicate must not share it.
        QVERIFY(after.at(2) != before.at(0));

        QPointer<Recipient> gone(after.at(2));
        share.updateFromJson(envelope({{"recipients", QJsonArray()}}));
        QVERIFY(share.recipients().isEmpty());
        // No event loop runs in between, so the object is deleted during the update itself.
        // Pointers kept from the earlier lists must not be used after this.
        QVERIFY(gone.isNull());
    }

    // An answer to another edit keeps a property's object, so the editor bound to it and the
    // text typed into it survive; only a changed value is announced.
    void testPropertiesSurviveARefresh()
    {
        Share share(_server->account);
        const QJsonObject note{{"class", "note"}, {"type", "string"}, {"value", "hello"}, {"priority", 1}};
        const QJsonObject hide{{"class", "hide"}, {"type", "boolean"}, {"value", false}};
        share.updateFromJson(envelope({{"properties", QJsonArray{note, hide}}}));
        Property *noteProperty = share.property("note");
        Property *hideProperty = share.property("hide");
        QSignalSpy noteChanged(noteProperty, &Property::valueChanged);
        QSignalSpy hideChanged(hideProperty, &Property::valueChanged);

        // Just "hide" changes in the next answer. "note" is sent again with its old value, which
        // must not raise a signal.
        QJsonObject hidden = hide;
        hidden.insert("value", true);
        share.updateFromJson(envelope({{"properties", QJsonArray{note, hidden}}}));
        QCOMPARE(share.property("note"), noteProperty);
        QCOMPARE(share.property("hide"), hideProperty);
        QVERIFY(noteChanged.isEmpty());
        QCOMPARE(hideChanged.count(), 1);
        QCOMPARE(hideProperty->value(), QVariant(true));

        // A property missing from a "properties" array that is present is removed, and its object
        // is gone when the update returns.
        QPointer<Property> removed(hideProperty);
        share.updateFromJson(envelope({{"properties", QJsonArray{note}}}));
        QVERIFY(removed.isNull());
        QCOMPARE(share.properties(), QList<Property *>{noteProperty});
    }

    void testShareFields()
    {
        Share share(_server->account);
        QSignalSpy state(&share, &Share::stateChanged);
        // State names are matched with their case: "Active" is not recognised, so the state stays
        // Unknown and nothing is announced.
        share.updateFromJson(envelope({{"state", "Active"}}));
        QCOMPARE(share.state(), Share::Unknown);
        QVERIFY(state.isEmpty());
        share.updateFromJson(envelope({{"state", "deleted"}}));
        QCOMPARE(share.state(), Share::Deleted);

        // The label depends on the class name behind the backslash. A foreign namespace in front
        // of it is accepted, but the bare name below yields no label.
        share.updateFromJson(envelope({{"permission_preset", "Anything\\ViewSharePermissionPreset"}}));
        QCOMPARE(share.permissionPresetLabel(), QStringLiteral("View only"));
        share.updateFromJson(envelope({{"permission_preset", "ViewSharePermissionPreset"}}));
        QVERIFY(share.permissionPresetLabel().isEmpty());

        // A token recipient makes the share a public link even without a "secret" object, but then
        // there is no URL to show.
        QJsonObject token{{"class", QString::fromLatin1(tokenRecipientClass)}, {"value", "t"}};
        share.updateFromJson(envelope({{"recipients", QJsonArray{token}}}));
        QVERIFY(share.publicLink());
        QVERIFY(share.publicLinkUrl().isEmpty());

        // No icon gives an empty string, not a data URL without content. The 6 bytes of "<svg/>"
        // make 8 base64 characters, so no padding follows.
        QCOMPARE(svgDataUrl(QString()), QString());
        QCOMPARE(svgDataUrl(QStringLiteral("<svg/>")), QStringLiteral("data:image/svg+xml;base64,PHN2Zy8+"));
    }

    void testRecipientPermissionOverride()
    {
        Recipient recipient;
        // "edit" is listed without an "enabled" key and so reads as false, whereas "delete" is not
        // listed and has no value at all.
        recipient.updateFromJson(
                {{"class", "user"}, {"value", "bob"}, {"permissions", QJsonArray{QJsonObject{{"class", "edit"}}}}});
        QVERIFY(recipient.hasPermissionData());
        QCOMPARE(recipient.permissionEnabled("edit"), std::optional(false));
        QCOMPARE(recipient.permissionEnabled("delete"), std::nullopt);

        QSignalSpy changed(&recipient, &Recipient::permissionsChanged);
        recipient.setPermissionEnabled("delete", true);
        // Setting the same value again must not send a second signal.
        recipient.setPermissionEnabled("delete", true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(recipient.permissionEnabled("delete"), std::optional(true));

        // An answer without recipient permissions keeps the override; one with them replaces it.
        recipient.updateFromJson({{"class", "user"}, {"value", "bob"}});
        QCOMPARE(recipient.permissionEnabled("delete"), std::optional(true));
        // An empty array counts as permission data, so it clears the override that the answer
        // without the key left in place.
        recipient.updateFromJson({{"class", "user"}, {"value", "bob"}, {"permissions", QJsonArray()}});
        QCOMPARE(recipient.permissionEnabled("delete"), std::nullopt);
    }

    // Every row hides the same marker in a different place, so the test can search the log for one
    // string.
    void testLinkSecretsAreRedactedInRequestLogs_data()
    {
        QTest::addColumn<JobFactory>("factory");
        const QString token = QString::fromLatin1(tokenRecipientClass);
        QTest::newRow("add") << JobFactory(
                [=](AccountPtr a) { return new AddRecipientJob(a, "s1", token, "tok-4242"); });
        // This job puts the token in the query, so the logged URL has to be redacted as well as
        // the bodies.
        QTest::newRow("remove") << JobFactory(
                [=](AccountPtr a) { return new RemoveRecipientJob(a, "s1", token, "tok-4242"); });
        QTest::newRow("new secret") << JobFactory(
                [=](AccountPtr a) { return new SetRecipientSecretJob(a, "s1", token, "old", "tok-4242"); });
        // A password is a property's "value", named like any other.
        QTest::newRow("password property") << JobFactory([](AccountPtr a) {
            return new SetPropertyJob(a, "s1", "password", std::optional<QString>(QStringLiteral("tok-4242")));
        });
    }

    // With request logging switched on, a public link's secret in a request or its answer is
    // still not written.
    void testLinkSecretsAreRedactedInRequestLogs()
    {
        QFETCH(JobFactory, factory);
        TestServer::Fault echo;
        // Matches the recipient, secret and property paths that the four rows use.
        echo.path = sharingPath(QStringLiteral("share/s1/*"));
        echo.status = 200;
        echo.contentType = "application/json";
        // The answer repeats the marker, so the logged response is tested along with the request.
        echo.body = R"({"ocs":{"meta":{"statuscode":200},"data":{"id":"s1","recipients":[{"value":"tok-4242"}]}}})";
        server().faults.add(echo);
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        QString logged;
        {
            ParvellTest::MessageCapture capture;
            // The client's own network stack, which writes the request log.
            factory(NetworkTest::clientInProcessAccount(server()))->start();
            waitForRequests(1);
            logged = capture.lines().join(QLatin1Char('\n'));
        }
        // Reset before the checks, since a failing one returns at once and would leave the logging
        // on for later tests.
        QLoggingCategory::setFilterRules(QString());
        // Proves that something was logged; otherwise the search for the marker would also pass on
        // an empty log.
        QVERIFY(logged.contains(QStringLiteral("Response:")));
        QVERIFY2(!logged.contains(QStringLiteral("tok-4242")), qPrintable(logged));
    }

    // The share's debug line must not hand out access: link secrets and URLs, recipient values
    // and passwords are replaced.
    void testShareLogHidesSecrets()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.gui.sharing.share.debug=true"));
        // The link's token appears three times: as the recipient's value, in its secret and at the
        // end of the URL. Each place has to be masked.
        const QJsonObject share{
                {"id", "s1"},
                {"properties", QJsonArray{QJsonObject{{"class", "password"}, {"value", "hunter2-secret"}}}},
                {"recipients",
                 QJsonArray{QJsonObject{
                         {"class", QString::fromLatin1(tokenRecipientClass)},
                         {"value", "tokenvalue42"},
                         {"secret",
                          QJsonObject{{"value", "tokenvalue42"}, {"url", "https://parvell.test/s/tokenvalue42"}}}}}}};
        QString logged;
        {
            ParvellTest::MessageCapture capture;
            Share(_server->account).updateFromJson(envelope(share));
            logged = capture.lines().join(QLatin1Char('\n'));
        }
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(logged.contains(QStringLiteral("updating share from json")));
        // The id must stay readable, so masking the whole line would not pass.
        QVERIFY(logged.contains(QStringLiteral("s1")));
        // "/s/" finds a link URL that was logged with just its token masked.
        for (const char *secret : {"hunter2-secret", "tokenvalue42", "/s/"})
            QVERIFY2(!logged.contains(QLatin1String(secret)), qPrintable(logged));
    }
};

// The tests need an event loop for their waits but no windows, so they run without a GUI
// application.
QTEST_GUILESS_MAIN(TestUnifiedSharingRequests)
#include "testunifiedsharingrequests.moc"
