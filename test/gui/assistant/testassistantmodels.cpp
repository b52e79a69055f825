/*
 * Feeds small hand-written server replies to the Assistant's list models, the lenient integer
 * reader and the Markdown renderer, and checks what a view would read back. Replies are built by
 * the JSON helpers, passed to a model, and read again through its roles, its lookups by id and its
 * signals. A test with a `_data` partner runs once for each row of that table. Each run builds its
 * own model, so the tests share no state and may run in any order. Where a model tester is
 * attached, that happens before the first fill, so that it also watches the resets and row
 * changes.
 */
#include "assistantconversationmodel.h"
#include "assistantjson.h"
#include "assistantmarkdown.h"
#include "assistantmessagemodel.h"
#include "assistanttaskmodel.h"
#include "assistanttasktypemodel.h"
#include "logcapture.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;

namespace {
// JSON written with single quotes, for readability.
QJsonDocument json(const char *text)
{
    // Every single quote is replaced, so a text passed here can't hold an apostrophe. Text that
    // doesn't parse gives a null document and no failure at this point; a typo shows up only
    // later, as a model that got an empty reply.
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"'));
}

QJsonDocument ocs(const QJsonObject &data)
{
    // Gives {"ocs":{"data":...}}, the same envelope that other tests spell out by hand.
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), data}}}});
}

QStringList column(const QAbstractItemModel &model, int role)
{
    // Values are in row order, so a comparison checks the sorting as well. toString() makes
    // booleans "true" or "false", which the selection checks rely on, and turns a missing value
    // into an empty string.
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.index(row, 0).data(role).toString());
    return values;
}

QString localDate(qint64 seconds)
{
    // The expected text is made with the locale and time zone of the machine that runs the test. A
    // date written out as a fixed string would match on some machines only.
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime(), QLocale::ShortFormat);
}
} // namespace

class TestAssistantModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The fallback is -1, and no row has a readable value of -1, so a rejected value can't be
    // mistaken for a converted one.
    void lenientIntegers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("number") << QJsonValue(42) << qint64(42);
        QTest::newRow("fraction truncated") << QJsonValue(42.9) << qint64(42);
        // Tells truncation from rounding down: -2.5 becomes -2, where a floor would give -3.
        QTest::newRow("negative fraction toward zero") << QJsonValue(-2.5) << qint64(-2);
        QTest::newRow("decimal string") << QJsonValue(QStringLiteral("1700000000")) << qint64(1700000000);
        // The whole string has to be a number; the leading 42 is not taken from it.
        QTest::newRow("string with letters") << QJsonValue(QStringLiteral("42abc")) << qint64(-1);
        // A bool is not a number here: true gives the fallback, not 1.
        QTest::newRow("bool") << QJsonValue(true) << qint64(-1);
        QTest::newRow("null") << QJsonValue() << qint64(-1);
        QTest::newRow("object") << QJsonValue(QJsonObject()) << qint64(-1);
    }
    void lenientIntegers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, expected);
        QCOMPARE(jsonValueToInt64(value, -1), expected);
    }

    // Covers which types are listed, their order, their names and the emptying of the model, all
    // on one model that is filled three times.
    void taskTypes()
    {
        AssistantTaskTypeModel model;
        QAbstractItemModelTester tester(&model);
        // Has to exist before the model is filled, as the warnings counted below are logged during
        // that call.
        ParvellTest::LogCapture log;
        // The fields of "headline" are called x and y and it is still listed, so field names don't
        // decide. "two" is left out for its two Text inputs, and "text2image" for its list of
        // images. "TRANSLATE" has two inputs as well, but they carry no type, and it stays.
        model.replaceFromResponse(
                json("{'ocs':{'data':{'types':{"
                     "'core:text2text:summary':{'name':'Summarize','description':'Short',"
                     "  'inputShape':{'input':{'type':'Text'}},'outputShape':{'output':{'type':'Text'}}},"
                     "'core:text2text:TRANSLATE':{'name':'Translate','inputShape':{'a':{},'b':{}}},"
                     "'core:text2image':{'name':'Image','inputShape':{'input':{'type':'Text'}},"
                     "  'outputShape':{'images':{'type':'ListOfImages'}}},"
                     "'core:text2text:two':{'name':'Two inputs','inputShape':{'a':{'type':'Text'},'b':{'type':'Text'}},"
                     "  'outputShape':{'output':{'type':'Text'}}},"
                     "'core:text2text:chat':{},"
                     "'core:text2text:headline':{'name':'Headline','inputShape':{'x':{'type':'Text'}},"
                     "  'outputShape':{'y':{'type':'Text'}}}"
                     "}}}}"));
        // The order ignores case. Compared by character code, "TRANSLATE" would come first, since
        // capital letters sort before small ones.
        QCOMPARE(column(model, AssistantTaskTypeModel::TypeIdRole),
                 (QStringList{"core:text2text:chat", "core:text2text:headline", "core:text2text:summary",
                              "core:text2text:TRANSLATE"}));
        // The chat type is called "Chat" when the server names it not.
        QCOMPARE(column(model, AssistantTaskTypeModel::NameRole),
                 (QStringList{"Chat", "Headline", "Summarize", "Translate"}));
        QCOMPARE(model.index(0, 0).data(AssistantTaskTypeModel::IsChatRole).toBool(), true);
        QCOMPARE(model.index(1, 0).data(AssistantTaskTypeModel::IsChatRole).toBool(), false);
        QCOMPARE(model.taskTypeDescription(QStringLiteral("core:text2text:summary")), QStringLiteral("Short"));
        QCOMPARE(log.count(QtWarningMsg,
                           QStringLiteral("Ignoring unsupported Assistant task type: \"core:text2image\"")),
                 1);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("\"core:text2text:two\"")), 1);

        // Any other nameless type shows its id.
        model.replaceFromResponse(json("{'ocs':{'data':{'types':{'x:translate':{}}}}}"));
        QCOMPARE(model.taskTypeName(QStringLiteral("x:translate")), QStringLiteral("x:translate"));

        // Created after the two earlier fills, so it counts only the reset caused by the empty
        // document. Such a reply must drop the old types rather than keep them, and asking the
        // empty model for its first type gives an empty string.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.replaceFromResponse(QJsonDocument());
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.firstTaskTypeId(), QString());
        QVERIFY(!model.hasTaskType(QStringLiteral("core:text2text:chat")));
    }

    // Each row is one task as the server would send it, with the texts expected from its roles.
    // Rows that name no type get the summary type from tasks().
    void tasks_data()
    {
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("statusText");
        // Has three states: true, false, or an invalid QVariant for a task that isn't listed and
        // so has no pending state at all.
        QTest::addColumn<QVariant>("pending"); // a bool
        QTest::addColumn<qint64>("time"); // 0: no date text
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");

        QTest::newRow("running by number") << QByteArray("{'id':1,'status':2,'input':{'input':'question'}}") << true
                                           << "In progress" << QVariant(true) << qint64(0) << "question"
                                           << "";
        // The status may be a name as well as a number: "STATUS_RUNNING" gives the same result as
        // 2 in the row above. A task is listed when its app is "assistant" or isn't given, but not
        // when it is "mail".
        QTest::newRow("running by name, app assistant")
                << QByteArray("{'id':1,'appId':'assistant','status':'STATUS_RUNNING'}") << true << "In progress"
                << QVariant(true) << qint64(0) << ""
                << "";
        QTest::newRow("other app") << QByteArray("{'id':1,'appId':'mail','status':3}") << false << "" << QVariant()
                                   << qint64(0) << ""
                                   << "";
        // Carries its own type, which tasks() leaves alone, so it doesn't match the type the model
        // is asked for.
        QTest::newRow("other type") << QByteArray("{'id':1,'type':'core:text2image','status':3}") << false << ""
                                    << QVariant() << qint64(0) << ""
                                    << "";
        QTest::newRow("failed is final") << QByteArray("{'id':1,'status':'STATUS_FAILED'}") << true << "Failed"
                                         << QVariant(false) << qint64(0) << ""
                                         << "";
        // A status the model doesn't know counts as unfinished, so the task isn't taken for done
        // too early.
        QTest::newRow("unknown status is pending")
                << QByteArray("{'id':1,'status':5}") << true << "Unknown" << QVariant(true) << qint64(0) << ""
                << "";
        // Of the two times, 1600000000 and 1700000000, the date text comes from lastUpdated. The
        // answer lies one level deeper than a plain string: output, then output, then text.
        QTest::newRow("last updated wins")
                << QByteArray("{'id':1,'status':3,'scheduledAt':1600000000,'lastUpdated':1700000000,"
                              "'output':{'output':{'text':'answer'}}}")
                << true << "Completed" << QVariant(false) << qint64(1700000000) << ""
                << "answer";
        QTest::newRow("completion expected as a string")
                << QByteArray("{'id':1,'status':1,'completionExpectedAt':'1650000000'}") << true << "Scheduled"
                << QVariant(true) << qint64(1650000000) << ""
                << "";
        // A time that can't be read gives no date text, not a date in 1970.
        QTest::newRow("unreadable time") << QByteArray("{'id':1,'status':1,'scheduledAt':'soon'}") << true
                                         << "Scheduled" << QVariant(true) << qint64(0) << ""
                                         << "";
        // QJsonObject keeps its keys sorted, so "content" comes before "text" in it. "text" still
        // wins, by preference and not by position, and its empty string ends the search instead of
        // letting "later" through.
        QTest::newRow("first string wins even when empty")
                << QByteArray("{'id':1,'status':1,'input':{'text':'','content':'later'}}") << true << "Scheduled"
                << QVariant(true) << qint64(0) << ""
                << "";
        // A bare number as input is not turned into the text "7".
        QTest::newRow("number input") << QByteArray("{'id':1,'status':1,'input':7}") << true << "Scheduled"
                                      << QVariant(true) << qint64(0) << ""
                                      << "";
    }
    void tasks()
    {
        QFETCH(QByteArray, task);
        QFETCH(bool, listed);
        QFETCH(QString, statusText);
        QFETCH(QVariant, pending);
        QFETCH(qint64, time);
        QFETCH(QString, input);
        QFETCH(QString, output);

        QJsonObject object = json(task.constData()).object();
        // Lets the table rows leave out the type. The value is the same one that
        // replaceFromResponse() gets below, so these tasks pass the type filter.
        if (!object.contains(QLatin1String("type")))
            object.insert(QStringLiteral("type"), QStringLiteral("core:text2text:summary"));
        AssistantTaskModel model;
        QAbstractItemModelTester tester(&model);
        model.replaceFromResponse(ocs({{QStringLiteral("tasks"), QJsonArray{object}}}),
                                  QStringLiteral("core:text2text:summary"));
        QCOMPARE(model.rowCount(), listed ? 1 : 0);
        const std::optional<bool> isPending = model.isTaskPending(1);
        // The optional has to be empty exactly when the table gives no pending state, which is the
        // case for the unlisted tasks.
        QCOMPARE(isPending.has_value(), pending.isValid());
        // Without a listed task there is no row 0 and the optional is empty, so the checks below
        // must not be reached.
        if (!listed)
            return;
        QCOMPARE(*isPending, pending.toBool());
        const QModelIndex row = model.index(0, 0);
        QCOMPARE(row.data(AssistantTaskModel::StatusTextRole).toString(), statusText);
        QCOMPARE(row.data(AssistantTaskModel::DateTextRole).toString(), time ? localDate(time) : QString());
        QCOMPARE(row.data(AssistantTaskModel::InputRole).toString(), input);
        QCOMPARE(row.data(AssistantTaskModel::OutputRole).toString(), output);
        // The lookup by task id has to agree with what the row shows.
        QCOMPARE(model.taskInput(1), input);
    }

    // Covers a reply that holds one task under "task" instead of an array under "tasks".
    void singleTaskReplyAndClear()
    {
        AssistantTaskModel model;
        model.replaceFromResponse(json("{'ocs':{'data':{'task':{'type':'t','status':1}}}}"), QStringLiteral("t"));
        QCOMPARE(model.rowCount(), 1);
        // The task came without an id, which reads as -1.
        QCOMPARE(model.index(0, 0).data(AssistantTaskModel::TaskIdRole).toLongLong(), -1);
        QVERIFY(!model.isTaskPending(5).has_value());
        QCOMPARE(model.taskInput(5), QString());
        // The second clear() finds the model empty and must not emit another reset, so two calls
        // give one signal.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.clear();
        model.clear();
        QCOMPARE(reset.size(), 1);
    }

    void conversations()
    {
        AssistantConversationModel model;
        QAbstractItemModelTester tester(&model);
        // This reply is a bare array without the envelope. Ids come as the string '3' and the
        // number 4, one id is repeated, one is missing, and the last element is no object. Each
        // element still gets a row, so there are five.
        model.setConversations(json("[{'id':'3','title':'First'},{'id':4,'title':'','timestamp':1700000000},"
                                    "{'id':4,'title':'Twin'},{'title':'No id'},7]"),
                               4);
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(column(model, AssistantConversationModel::TitleRole),
                 (QStringList{"First", localDate(1700000000), "Twin", "No id", ""}));
        // Both rows of a repeated id are selected; rows without an id never are.
        QCOMPARE(column(model, AssistantConversationModel::SelectedRole),
                 (QStringList{"false", "true", "true", "false", "false"}));
        // With two rows of id 4 the first one answers; its empty title is replaced by the date of
        // its timestamp.
        QCOMPARE(model.conversationTitle(4), localDate(1700000000));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Selecting the id that is already selected changes no row and so emits nothing.
        model.setSelectedConversationId(4);
        QCOMPARE(changed.size(), 0);
        // -1 clears the selection. Both rows of id 4 lose their mark, with one signal for each,
        // and the rows without an id must not match -1.
        model.setSelectedConversationId(-1);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(column(model, AssistantConversationModel::SelectedRole),
                 (QStringList{"false", "false", "false", "false", "false"}));
        changed.clear();
        model.setSelectedConversationId(3);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        // The signal names the selection role alone, so views needn't read the titles again.
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{AssistantConversationModel::SelectedRole});

        changed.clear();
        // Neither an unknown id nor a title equal to the present one may emit a signal.
        model.updateConversationTitle(99, QStringLiteral("x"));
        model.updateConversationTitle(3, QStringLiteral("First"));
        QCOMPARE(changed.size(), 0);
        // Only the first of the two rows with id 4 is renamed; "Twin" keeps its title.
        model.updateConversationTitle(4, QStringLiteral("Renamed"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(column(model, AssistantConversationModel::TitleRole).mid(1, 2), (QStringList{"Renamed", "Twin"}));

        // The new row is marked by comparing it with the id passed along, here 9. The row of
        // conversation 3 moves to index 1 and keeps the mark it had.
        model.prependConversation(QJsonObject{{QStringLiteral("id"), 9}, {QStringLiteral("title"), "New"}}, 9);
        QCOMPARE(model.index(0, 0).data(AssistantConversationModel::SelectedRole).toBool(), true);
        QCOMPARE(model.index(1, 0).data(AssistantConversationModel::SelectedRole).toBool(), true);
        QVERIFY(model.hasConversation(9));
        // Row 99 doesn't exist, so index() gives an invalid index and data() an invalid value.
        // Qt::DisplayRole is not served either, so views have to use the model's own roles.
        QVERIFY(!model.data(model.index(99, 0), AssistantConversationModel::TitleRole).isValid());
        QVERIFY(!model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    }

    void messages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<qint64>("sessionId");
        QTest::addColumn<QString>("role");
        // Two rules in one row: session_id 7 wins over sessionId 9, and the role "human" is stored
        // as "user".
        QTest::newRow("snake case wins") << QByteArray("{'session_id':7,'sessionId':9,'role':'human'}") << qint64(7)
                                         << "user";
        QTest::newRow("camel case as fall-back")
                << QByteArray("{'sessionId':9,'role':'assistant'}") << qint64(9) << "assistant";
        // The string 'x' is no number, so the other spelling is tried and its '9' is read as 9.
        // The role mapping minds case: "Human" stays as it is.
        QTest::newRow("unreadable snake case")
                << QByteArray("{'session_id':'x','sessionId':'9','role':'Human'}") << qint64(9) << "Human";
        QTest::newRow("neither") << QByteArray("{'role':'user'}") << qint64(-1) << "user";
    }
    void messages()
    {
        QFETCH(QByteArray, message);
        QFETCH(qint64, sessionId);
        QFETCH(QString, role);
        AssistantMessageModel model;
        QAbstractItemModelTester tester(&model);
        // An empty model has no last message, and the answer is then false.
        QVERIFY(!model.lastMessageIsFromUser());
        model.appendMessage(json(message.constData()).object());
        const QModelIndex row = model.index(0, 0);
        QCOMPARE(row.data(AssistantMessageModel::SessionIdRole).toLongLong(), sessionId);
        QCOMPARE(row.data(AssistantMessageModel::MessageRole).toString(), role);
        // Goes by the stored role, so "human" counts as the user and "Human" does not.
        QCOMPARE(model.lastMessageIsFromUser(), role == QLatin1String("user"));
        QCOMPARE(row.data(AssistantMessageModel::DateTextRole).toString(), QString());
    }

    // Server text is drawn without fetching anything the account's server did not serve.
    void markdownLoadsNothingFromOutside_data()
    {
        // Every text in "present" has to be in the HTML and none in "absent". Where an image is
        // dropped, its description stays as text.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("remote image") << "Look ![a cat](https://evil.example/cat.png) here" << QStringList{"a cat"}
                                      << QStringList{"evil.example", "<img"};
        QTest::newRow("local file image")
                << "![key](file:///home/alice/.ssh/id_rsa)" << QStringList{"key"} << QStringList{"id_rsa", "<img"};
        // The host matches the account's but the port doesn't: 8443 against 443, the default of
        // https. That is enough to drop the image.
        QTest::newRow("account server on another port")
                << "![x](https://cloud.example:8443/x.png)" << QStringList() << QStringList{"<img"};
        QTest::newRow("account server") << "![logo](https://cloud.example/core/logo.png)"
                                        << QStringList{"<img src=\"https://cloud.example/core/logo.png\""}
                                        << QStringList();
        QTest::newRow("image provider") << "![me](image://avatars/1)" << QStringList{"image://avatars/1"}
                                        << QStringList();
        // The tag is escaped, so its address remains as readable text and only "<img" may be
        // missing. Markdown around it still works, which the bold style shows.
        QTest::newRow("raw html stays text") << "<img src=\"https://evil.example/t.png\"> **bold**"
                                             << QStringList{"&lt;img", "font-weight"} << QStringList{"<img"};
    }
    void markdownLoadsNothingFromOutside()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QString html = Assistant::safeMarkdownHtml(markdown, QUrl(QStringLiteral("https://cloud.example/")));
        for (const QString &text : present)
            QVERIFY2(html.contains(text), qPrintable(html));
        for (const QString &text : absent)
            QVERIFY2(!html.contains(text), qPrintable(html));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAssistantModels)
#include "testassistantmodels.moc"
