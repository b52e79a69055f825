/*
 * Checks the activity list of a single file against an in-process test server. The account, the
 * sync folder, four activities and five files are made once and shared by the tests, and only the
 * request log is emptied before each run. Each test builds its own model, gives it the account and
 * a local path, waits for the status signal where a request is due, and then compares both the
 * listed subjects and the requests the server logged.
 */
#include "activityendpoints.h"
#include "fileactivitylistmodel.h"
#include "filedetailsfixture.h"
#include "logcapture.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace HKV;

// QtTest runs the private slots as tests and feeds each one the rows of the slot with the same
// name plus "_data". The helpers above them are plain methods, so they are never run as tests.
class TestFileActivityListModel : public QObject
{
    Q_OBJECT

    FileDetailsFixture _f;

    // An activity of the stream about the file with the server id.
    void addActivity(qint64 activityId, qint64 fileId, const QString &subject)
    {
        // The object id ties an entry to its file. Entries 1 and 3 carry 42, so report.txt expects
        // two subjects, and entry 2 with id 7 must stay out of that list.
        QJsonObject entry = TestServer::activityEntry(activityId, QStringLiteral("file_changed"), subject);
        entry[QStringLiteral("object_id")] = fileId;
        _f.server.model.defaultUser().activities.append(entry);
    }

    static QStringList subjects(const ActivityListModel &model)
    {
        QStringList found;
        for (const Activity &activity : model.activityList())
            found.append(activity.subject);
        return found;
    }

    QList<TestServer::RequestLog::Entry> fileRequests() const
    {
        // Matches by the path of the filter endpoint, so other GET requests of the account do not
        // disturb the counts.
        return _f.server.log.find("GET", QStringLiteral("/apps/activity/api/v2/activity/filter"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come first, because store() writes through the folder that setUp() creates. On
        // failure QVERIFY leaves the slot, and nothing below touches a null folder.
        QVERIFY(_f.setUp());
        addActivity(1, 42, QStringLiteral("You created report.txt"));
        addActivity(2, 7, QStringLiteral("You created other.txt"));
        addActivity(3, 42, QStringLiteral("You changed report.txt"));
        // 4294967338 is 4294967296 + 42, so an id cut to 32 bits would become 42 and list the
        // activities of report.txt instead.
        addActivity(4, 4294967338, QStringLiteral("You changed big.txt"));
        QVERIFY(_f.store(_f.addFile(QStringLiteral("report.txt"), 42)));
        QVERIFY(_f.store(_f.addFile(QStringLiteral("other.txt"), 7)));
        // Past 32 bits; read as an int it would name no file or another one.
        QVERIFY(_f.store(_f.addFile(QStringLiteral("big.txt"), 4294967338)));
        // The journal id given here has no digits although the server knows the file as 9, so the
        // case depends on the journal's id alone.
        QVERIFY(_f.store(_f.addFile(QStringLiteral("noid.txt"), 9, "x", "prvl")));
        _f.addFile(QStringLiteral("unsynced.txt"), 11); // on disk and on the server, not in the journal
    }

    void cleanupTestCase() { _f.tearDown(); }

    // Runs before every data row too, which is why the tests can expect a request count of exactly
    // one.
    void init() { _f.server.log.clear(); }

    // One request of the file's activities, whichever of the account and the path comes last.
    void testLoads_data()
    {
        QTest::addColumn<bool>("pathFirst");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("objectId");
        QTest::addColumn<QStringList>("expected");
        const QStringList report{QStringLiteral("You created report.txt"), QStringLiteral("You changed report.txt")};
        QTest::newRow("path, then account") << true << "report.txt"
                                            << "42" << report;
        QTest::newRow("account, then path") << false << "report.txt"
                                            << "42" << report;
        QTest::newRow("id past 32 bits") << false << "big.txt"
                                         << "4294967338" << QStringList{QStringLiteral("You changed big.txt")};
    }
    void testLoads()
    {
        QFETCH(bool, pathFirst);
        QFETCH(QString, file);
        QFETCH(QString, objectId);
        QFETCH(QStringList, expected);

        FileActivityListModel model;
        // Connected before the setters, since the second of them starts the request.
        QSignalSpy status(&model, &ActivityListModel::activityJobStatusCode);
        if (pathFirst) {
            model.setLocalPath(_f.localPath(file));
            // A path without an account must not send anything yet.
            QVERIFY(fileRequests().isEmpty());
            model.setAccountState(_f.state);
        } else {
            model.setAccountState(_f.state);
            model.setLocalPath(_f.localPath(file));
        }
        QVERIFY(status.wait(10000));
        // Compared without a retry, so the rows have to be in place when the wait for the status
        // ends.
        QCOMPARE(subjects(model), expected);

        const auto requests = fileRequests();
        QCOMPARE(requests.size(), 1);
        const QUrlQuery query(requests.first().url);
        // The items are compared as an ordered list, so a changed order of the parameters fails as
        // well.
        QCOMPARE(query.queryItems(),
                 (QList<QPair<QString, QString>>{{QStringLiteral("sort"), QStringLiteral("asc")},
                                                 {QStringLiteral("object_type"), QStringLiteral("files")},
                                                 {QStringLiteral("object_id"), objectId},
                                                 {QStringLiteral("format"), QStringLiteral("json")}}));
        // The single page is all: nothing more is asked for.
        QVERIFY(!model.canFetchMore({}));
    }

    // Files the server cannot be asked about send nothing; the list stays empty.
    void testNoRequest_data()
    {
        QTest::addColumn<QString>("path"); // in the scratch folder
        QTest::addColumn<QString>("warning");
        QTest::newRow("not in the journal") << "f/unsynced.txt"
                                            << "Invalid file record for path:";
        QTest::newRow("id without digits") << "f/noid.txt"
                                           << "No numeric file id for path:";
        QTest::newRow("outside every folder") << "elsewhere.txt"
                                              << "Invalid folder for localPath:";
    }
    void testNoRequest()
    {
        QFETCH(QString, path);
        QFETCH(QString, warning);
        ParvellTest::LogCapture log;
        FileActivityListModel model;
        model.setAccountState(_f.state);
        // The file is written in each case, so it exists on disk and only the missing record, id
        // or folder can stop the request.
        model.setLocalPath(_f.dir.writeFile(path, "x"));
        QVERIFY(log.contains(warning));
        QVERIFY(!model.currentlyFetching());

        // A file that can be asked about afterwards is the only request the server sees.
        FileActivityListModel control;
        // That nothing was sent cannot be waited for. A second model makes a request that must
        // arrive, and a log holding just that one, with id 7, shows that the first model sent
        // none.
        QSignalSpy status(&control, &ActivityListModel::activityJobStatusCode);
        control.setAccountState(_f.state);
        control.setLocalPath(_f.localPath(QStringLiteral("other.txt")));
        QVERIFY(status.wait(10000));
        QCOMPARE(fileRequests().size(), 1);
        QCOMPARE(QUrlQuery(fileRequests().first().url).queryItemValue(QStringLiteral("object_id")),
                 QStringLiteral("7"));
        QCOMPARE(model.rowCount(), 0);
    }

    // A disconnected account resolves the file but asks nothing; connected again, a reload asks.
    void testDisconnected()
    {
        _f.state->setState(AccountState::Disconnected);
        FileActivityListModel model;
        model.setAccountState(_f.state);
        model.setLocalPath(_f.localPath(QStringLiteral("report.txt")));
        // The id comes from the journal record, so it is known without a connection.
        QCOMPARE(model.fileId(), 42);
        QVERIFY(!model.currentlyFetching());
        _f.state->setState(AccountState::Connected);
        QSignalSpy status(&model, &ActivityListModel::activityJobStatusCode);
        model.load();
        QVERIFY(status.wait(10000));
        // Counts everything since init(), so reconnecting and load() together may cause only one
        // request.
        QCOMPARE(fileRequests().size(), 1);
        QCOMPARE(model.activityList().size(), 2);
    }
};

QTEST_MAIN(TestFileActivityListModel)
#include "testfileactivitylistmodel.moc"
