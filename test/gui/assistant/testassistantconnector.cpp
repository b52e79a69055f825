/*
 * Sends assistant requests from the job, the connector and the client to a test server and checks
 * both ends: the request the server recorded and the signal the caller gets back. A test sets up
 * the server first, through its model for ordinary replies or through a fault for canned, delayed
 * or failing ones, then attaches signal spies, makes the call and waits in the event loop. The
 * request id passed in comes back as the first signal argument, which ties an answer to its call.
 * Data functions supply the rows for the test of the same name.
 */
#include "assistantapijob.h"
#include "assistantclient.h"
#include "connectedaccount.h"
#include "jsonapijob.h"
#include "logcapture.h"
#include "ocsassistantconnector.h"
#include "pathsegment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>

using namespace HKV;

namespace {
// Both ids are offered by the server model and compared in forms and queries. The colons matter
// for the query check in repeatedRequestIsDropped.
const QString chatType = QStringLiteral("core:text2text:chat");
const QString summaryType = QStringLiteral("core:text2text:summary");

// A shape with a single text field named "input". The summary type uses it for its input and its
// output.
QJsonObject textShape()
{
    return QJsonObject{{QStringLiteral("input"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Text")}}}};
}

// The chat type is offered with a name only, while the summary type also has an input and an
// output shape. Call it before the request that needs the types, since it replaces whatever the
// default user offered.
void offerTaskTypes(TestServer::ServerModel &model)
{
    model.defaultUser().assistant.taskTypes
            = QJsonObject{{chatType, QJsonObject{{QStringLiteral("name"), QStringLiteral("Chat")}}},
                          {summaryType,
                           QJsonObject{{QStringLiteral("name"), QStringLiteral("Summarize")},
                                       {QStringLiteral("inputShape"), textShape()},
                                       {QStringLiteral("outputShape"), textShape()}}}};
}

// QUrlQuery keeps the order of the items, so comparing its string also pins the order of the
// parameters.
QUrlQuery queryOf(const TestServer::RequestLog::Entry &entry)
{
    return QUrlQuery(entry.url);
}

// JSON text written with single quotes, for readability.
QByteArray quoted(const char *text)
{
    // Every single quote is replaced, so the text cannot hold an apostrophe. Inside a JSON string,
    // \\' in the source becomes a backslash and a double quote, which is JSON's escaped quote.
    return QByteArray(text).replace('\'', '"');
}

// Keeps the order and any repeated names, so comparing the result with a list checks the sequence
// of the form fields and not just their presence.
QStringList fieldNames(const QList<QPair<QString, QString>> &form)
{
    QStringList names;
    for (const auto &field : form)
        names.append(field.first);
    return names;
}
} // namespace

// Tests that reach the server make their own ConnectedAccount, so models, faults and request logs
// do not carry over from one test or data row to the next.
class TestAssistantConnector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The status code comes from the reply's meta block, never from text that merely looks
    // like one: a task's own input may hold an XML declaration or a "statuscode".
    void scheduleReplyStatus_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        // Whether the signal carries a null document, which is expected for replies that are not
        // JSON and for HTTP errors.
        QTest::addColumn<bool>("nullDocument");
        QTest::addColumn<int>("statusCode");

        // The task text holds both an XML declaration and a status element with 0. The expected
        // 200 shows that neither is taken for the reply's own.
        const QByteArray xmlInText
                = quoted("{'ocs':{'meta':{'status':'ok','statuscode':200},'data':{'task':{'id':7,"
                         "'input':{'input':'<?xml version=\\'1.0\\'?><statuscode>0</statuscode>'}}}}}");
        QTest::newRow("json with an xml declaration in a task text") << 200 << xmlInText << false << 200;
        // The data block comes first, so a plain text search for the first "statuscode" would find
        // 0 instead of the 200 in the meta block.
        const QByteArray codeInText = quoted("{'ocs':{'data':{'task':{'id':7,'input':{'statuscode':0}}},"
                                             "'meta':{'statuscode':200}}}");
        QTest::newRow("json with a statuscode member before the meta block") << 200 << codeInText << false << 200;
        QTest::newRow("json with a blank before the digits")
                << 200 << QByteArray(quoted("{'ocs': {'meta': {'statuscode': 200}, 'data': {}}}")) << false << 200;
        // The code in the XML, 100, wins over the HTTP status 200, although there is no JSON
        // document to hand on.
        QTest::newRow("xml reply") << 200
                                   << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>100</statuscode>"
                                                 "</meta><data/></ocs>")
                                   << true << 100;
        // With no code in the body, the HTTP status is reported: 200 here and 201 in the next row.
        QTest::newRow("empty body") << 200 << QByteArray() << true << 200;
        QTest::newRow("json without a meta block") << 201 << QByteArray(quoted("{'data':{}}")) << false << 201;
        // An HTTP error outranks the body: the meta block says 200, yet 404 is reported and the
        // valid JSON is not passed on.
        QTest::newRow("not found") << 404 << QByteArray(quoted("{'ocs':{'meta':{'statuscode':200}}}")) << true << 404;
    }
    // The fault replaces the server's answer with the row's status and body. The signal's first
    // argument is the document and its second is the status code.
    void scheduleReplyStatus()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, nullDocument);
        QFETCH(int, statusCode);

        ParvellTest::ConnectedAccount connected;
        TestServer::Fault fault;
        fault.verb = "POST";
        fault.path = QStringLiteral("*/taskprocessing/schedule");
        fault.status = httpStatus;
        fault.body = body;
        // The same type is declared for all rows, the XML one included, so the kind of reply can
        // only be told from its body.
        fault.contentType = "application/json";
        connected.server->faults.add(fault);

        auto *job = new AssistantApiJob(connected.account, QStringLiteral("/ocs/v2.php/taskprocessing/schedule"));
        job->setVerb(SimpleApiJob::Post);
        // The spy is attached before the job starts, so the answer cannot be missed.
        QSignalSpy received(job, &AssistantApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).value<QJsonDocument>().isNull(), nullDocument);
        QCOMPARE(received.at(0).at(1).toInt(), statusCode);
    }

    // A server id goes into a path encoded exactly once and as one segment: "%40" is not
    // encoded again, and nothing in it can add a segment or climb the path.
    void encodedSegmentIsAppendedStrictly_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment"); // as the server decodes it; empty: refused
        QTest::newRow("at sign") << "alice@host"
                                 << "alice@host";
        QTest::newRow("blank") << "two words"
                               << "two words";
        QTest::newRow("slash") << "a/b"
                               << "a/b";
        // The percent sign itself has to travel as "%25". Encoding twice would send "100%2525",
        // which decodes to "100%25" and fails the comparison.
        QTest::newRow("percent") << "100%"
                                 << "100%";
        // Dot segments have a meaning of their own in a path and stay special even when
        // percent-encoded, so encoding cannot make them harmless and they are refused.
        QTest::newRow("dots") << ".."
                              << "";
        QTest::newRow("one dot") << "."
                                 << "";
    }
    // Runs the two helpers as a pair: encodedPathSegment makes the segment and
    // withEncodedPathSegment appends it or returns an empty path. Refused rows end there, before
    // any request is made.
    void encodedSegmentIsAppendedStrictly()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        const QString path = withEncodedPathSegment(QStringLiteral("/ocs/v2.php/items"), encodedPathSegment(id));
        QCOMPARE(path.isEmpty(), segment.isEmpty());
        if (path.isEmpty())
            return;
        ParvellTest::ConnectedAccount connected;
        auto *job = new JsonApiJob(connected.account, path);
        // The path is already encoded at this point, so the job is told so before it starts.
        job->setPathEncoded(true);
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));
        const auto requests = connected.server->log.find("GET", QStringLiteral("/ocs/v2.php/items"));
        QCOMPARE(requests.size(), 1);
        // Split while still encoded: a slash inside the id is then "%2F" and "a/b" counts as one
        // segment. Splitting the decoded path would give six parts instead of five.
        const QStringList segments = requests.first().url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
        QCOMPARE(segments.size(), 5); // "", "ocs", "v2.php", "items" and the id
        QCOMPARE(QUrl::fromPercentEncoding(segments.last().toUtf8()), segment);
    }

    // Text that is not one segment encoded once is refused rather than mended.
    void rawSegmentIsRefused_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::newRow("raw blank") << "two words";
        QTest::newRow("raw slash") << "a/b";
        // A percent sign must be followed by two hexadecimal digits, and here nothing follows it.
        QTest::newRow("stray percent") << "100%";
        // Decodes to "..", with the hexadecimal digits in mixed case, so a check of the raw text
        // for dots would miss it.
        QTest::newRow("encoded dots") << "%2E%2e";
        QTest::newRow("raw question mark") << "a?b";
        QTest::newRow("empty") << "";
    }
    // The refusal is an empty path. The caller has to check for it, as
    // encodedSegmentIsAppendedStrictly does, before starting a job.
    void rawSegmentIsRefused()
    {
        QFETCH(QString, segment);
        QCOMPARE(withEncodedPathSegment(QStringLiteral("/ocs/v2.php/items"), segment), QString());
    }

    // Without any HTTP response the job still emits its signal, with a null document and status 0,
    // so a receiver waiting for the answer is not left hanging.
    void connectionFailureGivesStatusZero()
    {
        ParvellTest::ConnectedAccount connected;
        TestServer::Fault fault;
        fault.path = QStringLiteral("*/taskprocessing/schedule");
        fault.actions.networkError = QNetworkReply::ConnectionRefusedError;
        connected.server->faults.add(fault);
        auto *job = new AssistantApiJob(connected.account, QStringLiteral("/ocs/v2.php/taskprocessing/schedule"));
        QSignalSpy received(job, &AssistantApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));
        QVERIFY(received.at(0).at(0).value<QJsonDocument>().isNull());
        QCOMPARE(received.at(0).at(1).toInt(), 0);
    }

    void scheduleForm_data()
    {
        QTest::addColumn<QString>("taskType");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("historyValues");

        // Holds characters with a meaning in form data: an unencoded "+" would arrive as a blank,
        // "&" would start a new field, and "%40" would be decoded to "@". The last letter covers
        // text beyond ASCII.
        const QString input = QStringLiteral("a+b & c=d %40 ü");
        // The one arg() call fills %1 only, so the "%40" within the inserted text stays as it is.
        const QString asMessage = QString::fromUtf8(quoted("{'content':'%1','role':'human'}")).arg(input);
        // With an empty history the question itself, wrapped as a human message, is sent as
        // history entry 0.
        QTest::newRow("chat without history")
                << chatType << QStringList()
                << QStringList{"input[input]", "input[system_prompt]", "input[history][0]", "type", "appId", "customId"}
                << QStringList{asMessage};
        const QStringList two{QString::fromUtf8(quoted("{'content':'hi','role':'human'}")),
                              QString::fromUtf8(quoted("{'content':'hello','role':'assistant'}"))};
        // A given history is sent as it is, in order, and the question is not added to it.
        QTest::newRow("chat with two messages") << chatType << two << QStringList{"input[input]",
                                                                                  "input[system_prompt]",
                                                                                  "input[history][0]",
                                                                                  "input[history][1]",
                                                                                  "type",
                                                                                  "appId",
                                                                                  "customId"}
                                                << two;
        // Outside the chat type neither the system prompt nor the history is sent, even when the
        // caller passes messages.
        QTest::newRow("other type ignores the history")
                << summaryType << two << QStringList{"input[input]", "type", "appId", "customId"} << QStringList();
    }
    // Compares the form as the server received and decoded it with the arguments given to
    // scheduleTask. Request id 5 comes back as the signal's first argument and the status as its
    // third.
    void scheduleForm()
    {
        QFETCH(QString, taskType);
        QFETCH(QStringList, history);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, historyValues);

        ParvellTest::ConnectedAccount connected;
        offerTaskTypes(connected.server->model);
        OcsAssistantConnector connector(connected.account);
        QSignalSpy scheduled(&connector, &OcsAssistantConnector::taskScheduled);
        // Must stay the same text as in the data function, whose first row builds its expected
        // message from it.
        const QString input = QStringLiteral("a+b & c=d %40 ü");
        connector.scheduleTask(input, taskType, history, 5, QStringLiteral("assistant"), QString());
        QVERIFY(scheduled.wait(10000));
        QCOMPARE(scheduled.at(0).at(0).toULongLong(), 5u);
        QCOMPARE(scheduled.at(0).at(2).toInt(), 200);

        const auto &forms = connected.server->model.defaultUser().assistant.scheduleForms;
        QCOMPARE(forms.size(), 1);
        const auto form = forms.first();
        QCOMPARE(fieldNames(form), fields);
        QCOMPARE(form.first().second, input);
        QCOMPARE(form.last().second, QString()); // an empty custom id is sent all the same
        QStringList sentHistory;
        for (const auto &[name, value] : form) {
            if (name.startsWith(QLatin1String("input[history]")))
                sentHistory.append(value);
            // Pins the length of the system prompt, so a change to that text has to be followed
            // here.
            if (name == QLatin1String("input[system_prompt]"))
                QCOMPARE(value.size(), 385);
        }
        QCOMPARE(sentHistory, historyValues);

        const auto posts = connected.server->log.find("POST", QStringLiteral("/taskprocessing/schedule"));
        QCOMPARE(posts.size(), 1);
        // The format is asked for in the query and is not part of the form, whose fields were
        // compared above.
        QCOMPARE(queryOf(posts.first()).toString(), QStringLiteral("format=json"));
    }

    // While a request of one kind is unanswered, another of that kind is dropped. The second
    // fetchTasks names a different task type and is dropped all the same, so the kind counts and
    // not the arguments. Task types and tasks do not block each other.
    void repeatedRequestIsDropped()
    {
        ParvellTest::ConnectedAccount connected;
        offerTaskTypes(connected.server->model);
        OcsAssistantConnector connector(connected.account);
        QSignalSpy types(&connector, &OcsAssistantConnector::taskTypesFetched);
        QSignalSpy tasks(&connector, &OcsAssistantConnector::tasksFetched);
        connector.fetchTaskTypes(1);
        connector.fetchTaskTypes(2);
        connector.fetchTasks(chatType, 1);
        connector.fetchTasks(summaryType, 2);
        QVERIFY(QTest::qWaitFor([&] { return types.size() == 1 && tasks.size() == 1; }, 10000));
        QCOMPARE(types.size(), 1);
        QCOMPARE(types.at(0).at(0).toULongLong(), 1u);
        QCOMPARE(tasks.at(0).at(0).toULongLong(), 1u);
        QCOMPARE(connected.server->log.count("GET", QStringLiteral("/taskprocessing/tasktypes")), 1);
        const auto taskRequests = connected.server->log.find("GET", QStringLiteral("/taskprocessing/tasks"));
        QCOMPARE(taskRequests.size(), 1);
        // Fully decoded, so the colons of the task type compare equal whether or not they were
        // sent encoded.
        QCOMPARE(queryOf(taskRequests.first()).toString(QUrl::FullyDecoded),
                 QStringLiteral("taskType=core:text2text:chat&format=json"));

        // Free again once answered.
        connector.fetchTaskTypes(3);
        QVERIFY(types.wait(10000));
        QCOMPARE(types.at(1).at(0).toULongLong(), 3u);
    }

    void deleteTaskPath_data()
    {
        QTest::addColumn<qint64>("taskId");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("statusCode");
        QTest::newRow("known task") << qint64(42) << QStringLiteral("/ocs/v2.php/taskprocessing/task/42") << 200;
        // A negative id is not stopped on the client side: it goes into the path as "-1" and the
        // server's 404 is reported to the caller.
        QTest::newRow("negative id") << qint64(-1) << QStringLiteral("/ocs/v2.php/taskprocessing/task/-1") << 404;
    }
    void deleteTaskPath()
    {
        QFETCH(qint64, taskId);
        QFETCH(QString, path);
        QFETCH(int, statusCode);
        ParvellTest::ConnectedAccount connected;
        // The only task in the model. Deleting 42 leaves the list empty, while the 404 row must
        // leave it untouched, which the last comparison checks.
        connected.server->model.defaultUser().assistant.tasks.append(
                QJsonObject{{QStringLiteral("id"), 42}, {QStringLiteral("type"), summaryType}});
        OcsAssistantConnector connector(connected.account);
        QSignalSpy deleted(&connector, &OcsAssistantConnector::taskDeleted);
        connector.deleteTask(taskId, 9);
        QVERIFY(deleted.wait(10000));
        QCOMPARE(deleted.at(0).at(0).toULongLong(), 9u);
        QCOMPARE(deleted.at(0).at(1).toInt(), statusCode);
        const auto requests = connected.server->log.find("DELETE");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, path);
        QCOMPARE(queryOf(requests.first()).toString(), QStringLiteral("format=json"));
        QCOMPARE(connected.server->model.defaultUser().assistant.tasks.isEmpty(), statusCode == 200);
    }

    // Replies carry the user's questions and the assistant's answers: the log gets their size
    // and status, never their text, and a failure adds a warning naming the request.
    void repliesAreLoggedWithoutContent_data()
    {
        // The value 0 means that no fault is added and the server answers from its model.
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("warned");
        QTest::newRow("success") << 0 << false;
        QTest::newRow("server error") << 500 << true;
    }
    // Puts marked words into the question, the answer and the body of the error reply, then
    // searches the captured log for them.
    void repliesAreLoggedWithoutContent()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, warned);
        ParvellTest::ConnectedAccount connected;
        offerTaskTypes(connected.server->model);
        connected.server->model.defaultUser().assistant.tasks.append(
                QJsonObject{{QStringLiteral("id"), 1},
                            {QStringLiteral("type"), summaryType},
                            {QStringLiteral("input"), QStringLiteral("my secret question")},
                            {QStringLiteral("output"), QStringLiteral("the private answer")}});
        // The error body repeats the private text, so the failing row also shows that the content
        // of an error reply stays out of the log.
        if (httpStatus)
            connected.server->faults.addStatus("GET", QStringLiteral("*/taskprocessing/tasks"), httpStatus,
                                               "the private answer");
        OcsAssistantConnector connector(connected.account);
        QSignalSpy tasks(&connector, &OcsAssistantConnector::tasksFetched);
        // Capturing begins before the fetch, so the lines written for both the request and its
        // reply are counted.
        ParvellTest::LogCapture log;
        connector.fetchTasks(summaryType, 1);
        QVERIFY(tasks.wait(10000));
        QCOMPARE(log.count(QStringLiteral("secret")), 0);
        QCOMPARE(log.count(QStringLiteral("private")), 0);
        // The status line is expected once in both rows; a failure adds the warning to it and does
        // not replace it.
        QCOMPARE(log.count(QStringLiteral("Assistant reply to \"tasks\" status")), 1);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Assistant request failed: \"tasks\"")), warned ? 1 : 0);
    }

    // Cancelling must silence the requests under way, free their slots and leave the client
    // usable. Request id 1 marks the calls before the cancel and id 2 those after it.
    void cancelAllJobsAnswersNothing()
    {
        ParvellTest::ConnectedAccount connected;
        offerTaskTypes(connected.server->model);
        TestServer::FaultActions slow;
        // The delay keeps the answers back long enough for the cancel to come first.
        slow.delayMs = 300;
        // The last arguments, 4 and 1, match the four task processing requests and the one chat
        // request sent before the cancel.
        connected.server->faults.addActions({}, QStringLiteral("*/taskprocessing/*"), slow, 4);
        connected.server->faults.addActions({}, QStringLiteral("*/apps/assistant/chat/*"), slow, 1);

        AssistantClient client(connected.account);
        QSignalSpy types(&client, &AssistantClient::taskTypesFetched);
        QSignalSpy tasks(&client, &AssistantClient::tasksFetched);
        QSignalSpy scheduled(&client, &AssistantClient::taskScheduled);
        QSignalSpy deleted(&client, &AssistantClient::taskDeleted);
        QSignalSpy sessions(&client, &AssistantClient::chatConversationsFetched);
        client.fetchTaskTypes(1);
        client.fetchTasks(summaryType, 1);
        client.scheduleTask(QStringLiteral("q"), summaryType, 1);
        client.deleteTask(3, 1);
        client.fetchChatConversations(1);
        // All five must have reached the server first; otherwise the cancel would be tested on
        // requests that were never under way.
        QVERIFY(QTest::qWaitFor([&] { return connected.server->log.entries().size() >= 5; }, 10000));
        client.cancelAllJobs();

        // Each kind may be asked again at once; only these answers arrive.
        client.fetchTaskTypes(2);
        client.fetchChatConversations(2);
        QVERIFY(QTest::qWaitFor([&] { return types.size() == 1 && sessions.size() == 1; }, 10000));
        // An answer to a cancelled request would show here as a second entry or as id 1.
        QCOMPARE(types.size(), 1);
        QCOMPARE(types.at(0).at(0).toULongLong(), 2u);
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.at(0).at(0).toULongLong(), 2u);
        QCOMPARE(tasks.size(), 0);
        QCOMPARE(scheduled.size(), 0);
        QCOMPARE(deleted.size(), 0);
    }

    // The operation selects the client call in chatRequests, and the path is what follows the
    // common chat prefix. An empty body means that the body and its content type are not compared.
    void chatRequests_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QJsonObject>("body");

        QTest::newRow("messages") << "messages" << QByteArray("GET") << "messages"
                                  << "sessionId=42&format=json" << QJsonObject();
        QTest::newRow("check generation") << "checkGeneration" << QByteArray("GET") << "check_generation"
                                          << "taskId=7&sessionId=42&format=json" << QJsonObject();
        // The id -1 is sent like any other instead of being left out or refused.
        QTest::newRow("check session with no id checked") << "checkSession" << QByteArray("GET") << "check_session"
                                                          << "sessionId=-1&format=json" << QJsonObject();
        // A null title leaves the member out of the body altogether, rather than sending it empty.
        QTest::newRow("new session without title")
                << "newSession" << QByteArray("PUT") << "new_session"
                << "format=json" << QJsonObject{{QStringLiteral("timestamp"), 1700000000}};
        QTest::newRow("new message") << "newMessage" << QByteArray("PUT") << "new_message"
                                     << "format=json"
                                     << QJsonObject{{QStringLiteral("sessionId"), 42},
                                                    {QStringLiteral("role"), QStringLiteral("human")},
                                                    {QStringLiteral("content"), QStringLiteral("hi")},
                                                    {QStringLiteral("timestamp"), 1700000000},
                                                    {QStringLiteral("firstHumanMessage"), true}};
    }
    // One canned success reply serves all five operations, so the outcome does not depend on
    // sessions or messages in the model.
    void chatRequests()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QJsonObject, body);

        ParvellTest::ConnectedAccount connected;
        QByteArray sentBody;
        TestServer::Fault fault;
        fault.path = QStringLiteral("*/apps/assistant/chat/*");
        fault.status = 200;
        fault.body = quoted("{'ocs':{'meta':{'statuscode':200},'data':{}}}");
        // Keeps the request body as the server got it, for the comparison at the end.
        fault.onHit = [&sentBody](const TestServer::ServerRequest &request) { sentBody = request.body; };
        connected.server->faults.add(fault);

        AssistantClient client(connected.account);
        // Spies cannot be copied, so the list holds pointers. The guard below frees them also when
        // a failed check returns early, and before the client goes, as it is declared after the
        // client.
        const QList<QSignalSpy *> spies{new QSignalSpy(&client, &AssistantClient::chatMessagesFetched),
                                        new QSignalSpy(&client, &AssistantClient::chatGenerationChecked),
                                        new QSignalSpy(&client, &AssistantClient::chatSessionChecked),
                                        new QSignalSpy(&client, &AssistantClient::chatConversationCreated),
                                        new QSignalSpy(&client, &AssistantClient::chatMessageCreated)};
        const auto cleanup = qScopeGuard([&] { qDeleteAll(spies); });
        if (operation == QLatin1String("messages"))
            client.fetchChatMessages(42, 3);
        else if (operation == QLatin1String("checkGeneration"))
            client.checkChatGeneration(7, 42, 3);
        else if (operation == QLatin1String("checkSession"))
            client.checkChatSession(-1, 3);
        else if (operation == QLatin1String("newSession"))
            client.createChatConversation(QString(), 1700000000, 3);
        else
            client.createChatMessage(42, QStringLiteral("human"), QStringLiteral("hi"), 1700000000, true, 3);
        QVERIFY(QTest::qWaitFor(
                [&] { return std::any_of(spies.begin(), spies.end(), [](QSignalSpy *s) { return !s->isEmpty(); }); },
                10000));
        // The wait above has made sure that one spy has an entry, so the search cannot end at
        // end() and the result may be dereferenced.
        QSignalSpy *answered = *std::find_if(spies.begin(), spies.end(), [](QSignalSpy *s) { return !s->isEmpty(); });
        QCOMPARE(answered->size(), 1);
        QCOMPARE(answered->at(0).at(0).toULongLong(), 3u);
        QCOMPARE(answered->at(0).at(2).toInt(), 200);

        const auto requests = connected.server->log.find(verb, QStringLiteral("/ocs/v2.php/apps/assistant/chat/"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, QStringLiteral("/ocs/v2.php/apps/assistant/chat/") + path);
        QCOMPARE(queryOf(requests.first()).toString(), query);
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));
        if (!body.isEmpty()) {
            // Compared as parsed objects, so the order of the members does not matter but an extra
            // or missing one does.
            QCOMPARE(QJsonDocument::fromJson(sentBody).object(), body);
            QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/json"));
        }
    }

    // The pointer is free again inside the answering slot, so a receiver may ask again at once.
    void askingAgainFromTheAnsweringSlot()
    {
        ParvellTest::ConnectedAccount connected;
        connected.server->model.defaultUser().assistant.sessions.append(QJsonObject{{QStringLiteral("id"), 42}});
        AssistantClient client(connected.account);
        int answers = 0;
        // Only the first answer asks again: it raises the count to 1 and sends request 2, whose
        // answer raises it to 2 and ends the exchange. Were the second call dropped as a repeat,
        // the count would stay at 1 and the wait below would run out.
        connect(&client, &AssistantClient::chatSessionChecked, this, [&] {
            if (++answers == 1)
                client.checkChatSession(42, 2);
        });
        client.checkChatSession(42, 1);
        QVERIFY(QTest::qWaitFor([&] { return answers == 2; }, 10000));
        QCOMPARE(connected.server->log.count("GET", QStringLiteral("check_session")), 2);
    }

    // The rule of connectionFailureGivesStatusZero seen through the client: the answer still
    // arrives, with a null document and status 0, here as the signal's second and third arguments.
    void chatFailureWithoutResponse()
    {
        ParvellTest::ConnectedAccount connected;
        TestServer::Fault fault;
        fault.path = QStringLiteral("*/apps/assistant/chat/sessions");
        fault.actions.networkError = QNetworkReply::ConnectionRefusedError;
        connected.server->faults.add(fault);
        AssistantClient client(connected.account);
        QSignalSpy sessions(&client, &AssistantClient::chatConversationsFetched);
        client.fetchChatConversations(4);
        QVERIFY(sessions.wait(10000));
        QVERIFY(sessions.at(0).at(1).value<QJsonDocument>().isNull());
        QCOMPARE(sessions.at(0).at(2).toInt(), 0);
    }
};

// No window is needed, but the spies and network replies need the event loop of the core
// application made here. The moc include has to follow because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestAssistantConnector)
#include "testassistantconnector.moc"
