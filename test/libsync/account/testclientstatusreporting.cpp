/*
 * Tests how client statuses are counted in a store per account and sent to the server as a
 * diagnostics report. Records enter the store through the reporting object, the account or the
 * database class itself; the network class shares that store, turns it into a report and empties
 * it once the server has confirmed. Every test starts with a new in-process server and no store
 * files, so counts and recorded reports begin at zero. Sending is asynchronous, and its end is
 * seen only in the log, so a capture must be in place before each send that is waited for.
 */
#include "account.h"
#include "clientstatusreporting.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "configfile.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTest>

using namespace HKV;
using HKV::TestServer::DiagnosticsEndpoint;
using HKV::TestServer::Server;

namespace {

// In milliseconds since the epoch. Being fixed, it lets sendRules() compare the stored report time
// for equality and place reports exactly on either side of the one-day limit.
constexpr quint64 now = 1700000000000; // the injected clock
// Milliseconds, 86,400,000 in all. The product is computed as int before it is widened; one day
// fits, but 25 days (2,160,000,000) would overflow.
constexpr quint64 day = 24 * 60 * 60 * 1000;

// Builds what a test hands to the store directly, with a time of its choosing. The count is left
// alone because the store does the counting: storing the same status twice gives one record with a
// count of 2.
ClientStatusReportingRecord record(ClientStatusReportingStatus status, quint64 time)
{
    ClientStatusReportingRecord r;
    r._name = clientStatusstatusStringFromNumber(status);
    r._status = status;
    r._lastOccurrence = time;
    return r;
}

// The expected JSON for one counter. The parameters are signed because QJsonValue takes qint64,
// while a quint64 would be ambiguous between its constructors.
QJsonObject entry(qint64 count, qint64 oldest)
{
    return QJsonObject{{QStringLiteral("count"), count}, {QStringLiteral("oldest"), oldest}};
}

} // namespace

class TestClientStatusReporting : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;
    // Held by pointer so that init() can replace it. Accounts are made from the current server, so
    // tests keep them local and none is carried over into the next test.
    std::unique_ptr<Server> _server;

    // Each call makes a new account object. Two calls with the same user still lead to the same
    // store file, because the file name depends on user and server URL and not on the object.
    AccountPtr account(const QString &user = QStringLiteral("alice"))
    {
        auto account = NetworkTest::inProcessAccount(*_server);
        account->setDavUser(user);
        return account;
    }

    // Waits until the report's reply has been handled.
    static bool waitForReply(const ParvellTest::LogCapture &capture)
    {
        // Polls while running the event loop, for at most 10 seconds. The capture has to be new or
        // cleared for every send: a line left from an earlier reply would end the wait at once.
        return QTest::qWaitFor([&] { return capture.contains(QStringLiteral("FINISHED WITH STATUS")); }, 10000);
    }

private Q_SLOTS:
    // Runs once, before the first init(). The store files lie in this folder, so it must be set
    // before any account opens a store.
    void initTestCase() { QVERIFY(ConfigFile::setConfDir(_configDir.path())); }

    // Runs before every test and every data row, so the rows of sendRules() do not see each
    // other's records or report times.
    void init()
    {
        // A fresh store for each test.
        const auto stores
                = QDir(_configDir.path()).entryList({QStringLiteral(".userdata_*")}, QDir::Hidden | QDir::Files);
        // The names start with a dot, which is why the listing asks for hidden files. If a file
        // cannot be removed, init() fails and the test is not run on old counts. Folders are not
        // listed, so a test that creates one must remove it itself.
        for (const QString &file : stores)
            QVERIFY(QFile::remove(_configDir.filePath(file)));
        // Also resets the configured answer and the list of received reports, which tests change
        // and count without restoring.
        _server = std::make_unique<Server>();
    }

    void cleanup()
    {
        // Takes back the debug rule from sendRules(). It belongs here and not at the end of that
        // test, because a failed check returns early and would skip it.
        QLoggingCategory::setFilterRules(QString());
        NetworkTest::flushDeferredDeletes();
    }

    void storeFileIsNamedByUserAndServer()
    {
        const auto alice = account();
        // The key is "user@server URL". Only the first 6 bytes of its MD5 go into the file name,
        // as 12 hex digits.
        const QByteArray digest = QCryptographicHash::hash("alice@https://parvell.test", QCryptographicHash::Md5);
        const QString expected = _configDir.filePath(
                QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest.left(6).toHex())));
        QCOMPARE(ClientStatusReportingDatabase::databasePath(alice.data()), expected);

        ClientStatusReporting aliceReporting(alice.data());
        QVERIFY(aliceReporting.isInitialized());
        QVERIFY(QFile::exists(expected));
        aliceReporting.reportClientStatus(UploadErrorServerError);

        // Another user of the same server counts apart; the same user finds its counts again.
        const auto bob = account(QStringLiteral("bob"));
        ClientStatusReportingDatabase bobStore(bob.data());
        QVERIFY(bobStore.isInitialized());
        QVERIFY(ClientStatusReportingDatabase::databasePath(bob.data()) != expected);
        QCOMPARE(bobStore.getClientStatusReportingRecords().size(), 0);
        // A second account object for alice, opened while the first store is still in use. It
        // finds the one record reported above, so the counts belong to the file and not to the
        // account object.
        ClientStatusReportingDatabase aliceAgain(account().data());
        QCOMPARE(aliceAgain.getClientStatusReportingRecords().size(), 1);
    }

    void occurrencesCountUp()
    {
        const auto alice = account();
        ClientStatusReporting reporting(alice.data());
        QVERIFY(reporting.isInitialized());
        // A second connection to the same file, so the checks read what was really written and not
        // state kept inside the reporting object.
        ClientStatusReportingDatabase store(alice.data());

        // reportClientStatus() takes no time, so the real clock is read around the calls and the
        // stored times are checked against these bounds.
        const auto before = quint64(QDateTime::currentMSecsSinceEpoch());
        reporting.reportClientStatus(UploadErrorServerError);
        reporting.reportClientStatus(DownloadErrorConflictCaseClash);
        reporting.reportClientStatus(UploadErrorServerError);
        // Taken after the first two upload errors. A stored time at or after this point shows that
        // the third report renewed it. The bounds are inclusive, as all calls may fall within one
        // millisecond.
        const auto beforeThird = quint64(QDateTime::currentMSecsSinceEpoch());
        reporting.reportClientStatus(UploadErrorServerError);
        const auto after = quint64(QDateTime::currentMSecsSinceEpoch());

        const auto records = store.getClientStatusReportingRecords();
        // Four reports of two different statuses give two records, with counts 3 and 1.
        QCOMPARE(records.size(), 2);
        // The index relies on store order. The upload error was reported first and comes first,
        // although by name the download error would precede it.
        QCOMPARE(records[0]._name, QByteArray("UploadError.SERVER_ERROR"));
        QCOMPARE(records[0]._status, int(UploadErrorServerError));
        QCOMPARE(records[0]._count, quint64(3));
        QVERIFY(records[0]._lastOccurrence >= beforeThird && records[0]._lastOccurrence <= after);
        QCOMPARE(records[1]._name, QByteArray("DownloadError.CONFLICT_CASECLASH"));
        QCOMPARE(records[1]._count, quint64(1));
        QVERIFY(records[1]._lastOccurrence >= before);
    }

    void invalidStatusesAreRefused_data()
    {
        QTest::addColumn<int>("status");
        // Count is one past the last valid status, as the loop in namesDigestChangeWipesRecords()
        // shows, so this row and the next test both ends of the range.
        QTest::newRow("count") << int(Count);
        QTest::newRow("negative") << -1;
    }

    void invalidStatusesAreRefused()
    {
        QFETCH(int, status);
        const auto alice = account();
        ClientStatusReporting reporting(alice.data());
        ClientStatusReportingDatabase store(alice.data());
        ParvellTest::LogCapture capture;
        reporting.reportClientStatus(static_cast<ClientStatusReportingStatus>(status));
        // Exactly one warning per refused report. The name lookup and the classification below
        // answer such a status with an empty string.
        QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Trying to report invalid status:")), 1);
        QVERIFY(clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status)).isEmpty());
        QVERIFY(ClientStatusReportingNetwork::classifyStatus(static_cast<ClientStatusReportingStatus>(status))
                        .isEmpty());
        QCOMPARE(store.getClientStatusReportingRecords().size(), 0);

        // The status is valid here and the time is what gets refused: reportLayout() stores the
        // same status with time 5000 without error.
        ClientStatusReportingRecord invalid = record(UploadErrorServerError, 0);
        QCOMPARE(store.setClientStatusReportingRecord(invalid).error(), QStringLiteral("Invalid parameter"));
    }

    void namesDigestChangeWipesRecords()
    {
        const auto alice = account();
        QByteArray names;
        for (int status = 0; status < Count; ++status)
            names += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));
        // The names are joined in status order without separators, "7" is appended, and the MD5 is
        // taken as 32 hex digits. Renaming, adding or reordering statuses therefore changes the
        // digest.
        const QByteArray digest = QCryptographicHash::hash(QByteArray(names + "7"), QCryptographicHash::Md5).toHex();
        {
            ClientStatusReportingDatabase store(alice.data());
            QCOMPARE(store.getStatusNamesHash(), digest);
            // The block ends after this line and closes the store. The digest is compared when a
            // store is opened, so each step of this test needs a new object.
            QVERIFY(store.setClientStatusReportingRecord(record(E2EeErrorGeneral, now)));
        }
        {
            // The same names: the counts stay.
            ClientStatusReportingDatabase store(alice.data());
            QCOMPARE(store.getClientStatusReportingRecords().size(), 1);
            // As a build with other names would have left it.
            QVERIFY(store.setStatusNamesHash("0123456789abcdef0123456789abcdef"));
        }
        ClientStatusReportingDatabase store(alice.data());
        // Opening with a foreign digest is no failure. The old records are dropped and the current
        // digest is written back; were it not, every later opening would wipe the counts again.
        QVERIFY(store.isInitialized());
        QCOMPARE(store.getClientStatusReportingRecords().size(), 0);
        QCOMPARE(store.getStatusNamesHash(), digest);
    }

    void schemaAdditions()
    {
        ClientStatusReportingDatabase store(account().data());
        const QList<QByteArray> columns{"name", "status", "count", "lastOccurrence"};
        QCOMPARE(store.getTableColumns(QStringLiteral("clientstatusreporting")), columns);
        // The last argument asks for an index on the new column. The second, identical call below
        // must succeed without changing anything, so the addition can be repeated at each start.
        QVERIFY(store.addColumn(QStringLiteral("clientstatusreporting"), QStringLiteral("extra"),
                                QStringLiteral("INTEGER"), true));
        QCOMPARE(store.getTableColumns(QStringLiteral("clientstatusreporting")), columns + QList<QByteArray>{"extra"});
        // Present already: nothing to do, also no second index.
        QVERIFY(store.addColumn(QStringLiteral("clientstatusreporting"), QStringLiteral("extra"),
                                QStringLiteral("INTEGER"), true));
        // An additional column must not get in the way of writing and reading ordinary records.
        QVERIFY(store.setClientStatusReportingRecord(record(E2EeErrorGeneral, now)));
        QCOMPARE(store.getClientStatusReportingRecords().size(), 1);
    }

    void storeThatCannotOpenStaysInert()
    {
        const auto alice = account();
        // A folder where the file should be: no driver opens that, whoever runs the test.
        QVERIFY(QDir().mkpath(ClientStatusReportingDatabase::databasePath(alice.data())));
        // Must exist before the reporting object, since the message is logged while that object is
        // being constructed.
        ParvellTest::LogCapture capture;
        ClientStatusReporting reporting(alice.data());
        QVERIFY(!reporting.isInitialized());
        QVERIFY(capture.contains(QStringLiteral("Could not setup client")));
        reporting.reportClientStatus(UploadErrorServerError); // ignored, no crash
        // init() deletes files only, so this folder would block alice's store in the tests that
        // follow. rmdir also fails on a folder with content, which shows that nothing was written
        // into it.
        QVERIFY(QDir().rmdir(ClientStatusReportingDatabase::databasePath(alice.data())));
    }

    void reportLayout()
    {
        const auto alice = account();
        // Shared ownership: the network object keeps using the store, while the test fills and
        // checks it through the same pointer.
        auto store = QSharedPointer<ClientStatusReportingDatabase>::create(alice.data());
        ClientStatusReportingNetwork network(alice.data(), store);
        // An empty store gives an empty map, not a report with four empty categories.
        QCOMPARE(network.prepareReport(), QVariantMap());

        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorConflictCaseClash, 1000)));
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorConflictInvalidCharacters, 3000)));
        // The same status again: its record now counts 2 but keeps its place before the
        // invalid-character record. For sync_conflicts that gives 2 + 1 = 3 occurrences, and the
        // last record in store order supplies the time 3000, not 1000 or 4000.
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorConflictCaseClash, 4000)));
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorServerError, 2000)));
        QVERIFY(store->setClientStatusReportingRecord(record(UploadErrorServerError, 5000)));

        // "oldest" of a category is the time of its last record in store order.
        const QJsonObject expected{{QStringLiteral("sync_conflicts"), entry(3, 3000)},
                                   {QStringLiteral("problems"),
                                    QJsonObject{{QStringLiteral("DownloadError.SERVER_ERROR"), entry(1, 2000)},
                                                {QStringLiteral("UploadError.SERVER_ERROR"), entry(1, 5000)}}},
                                   {QStringLiteral("e2ee_errors"), QJsonObject()},
                                   {QStringLiteral("virus_detected"), QJsonObject()}};
        // Compared as JSON, so the integer types inside the variants do not matter. Categories
        // without records are still present, as empty objects.
        QCOMPARE(QJsonObject::fromVariantMap(network.prepareReport()), expected);

        // And so it reaches the server.
        network.setClock([] { return now; });
        ParvellTest::LogCapture capture;
        network.sendReportToServer();
        QVERIFY(waitForReply(capture));
        QCOMPARE(_server->model.diagnostics.reports.size(), 1);
        const DiagnosticsEndpoint::Report &report = _server->model.diagnostics.reports.first();
        QCOMPARE(report.user, QStringLiteral("alice"));
        QCOMPARE(report.contentType, QByteArray("application/json"));
        QCOMPARE(report.json().object(), expected);
        const auto puts = _server->log.find("PUT");
        // The report must be the only PUT; sending takes a single request.
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().url.path(), QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics"));
        QCOMPARE(puts.first().url.query(), QStringLiteral("format=json"));
    }

    void sendRules_data()
    {
        // The offset is added to the injected clock, so a negative value lies in the past and a
        // positive one in the future.
        QTest::addColumn<qint64>("lastSent"); // relative to now; 0: never
        QTest::addColumn<bool>("records");
        QTest::addColumn<int>("answer"); // DiagnosticsEndpoint::Answer
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("confirmed");

        constexpr int ocs = int(DiagnosticsEndpoint::Answer::Ocs);
        constexpr int html = int(DiagnosticsEndpoint::Answer::Html);
        constexpr int empty = int(DiagnosticsEndpoint::Answer::Empty);
        const auto d = qint64(day);
        QTest::newRow("never sent") << qint64(0) << true << ocs << 200 << 200 << true << true;
        QTest::newRow("nothing queued") << qint64(0) << false << ocs << 200 << 200 << false << false;
        // The offset is -86,399,999 ms, one short of a full day, so the report is held back. The
        // next row is exactly one day old and is sent: the limit itself counts as elapsed.
        QTest::newRow("sent a day less 1 ms ago") << -d + 1 << true << ocs << 200 << 200 << false << false;
        QTest::newRow("sent a day ago") << -d << true << ocs << 200 << 200 << true << true;
        // The last report seems to lie one minute in the future. It is sent anyway and the stored
        // time moves back to now; otherwise reports would stop until the clock had caught up.
        QTest::newRow("clock set back") << qint64(60000) << true << ocs << 200 << 200 << true << true;
        QTest::newRow("OCS 201") << -d << true << ocs << 201 << 201 << true << true;
        QTest::newRow("server error") << -d << true << ocs << 500 << 500 << true << false;
        QTest::newRow("not found") << -d << true << ocs << 404 << 404 << true << false;
        // HTTP success alone does not confirm a report: the OCS status in the body must agree. An
        // HTML page or an empty body, which carry none, leave the records in place too.
        QTest::newRow("OCS failure in a 200") << -d << true << ocs << 200 << 997 << true << false;
        QTest::newRow("OCS 100 in a 200") << -d << true << ocs << 200 << 100 << true << false;
        QTest::newRow("HTML page") << -d << true << html << 200 << 0 << true << false;
        QTest::newRow("empty body") << -d << true << empty << 200 << 0 << true << false;
    }

    void sendRules()
    {
        QFETCH(qint64, lastSent);
        QFETCH(bool, records);
        QFETCH(int, answer);
        QFETCH(int, httpStatus);
        QFETCH(int, ocsStatus);
        QFETCH(bool, sent);
        QFETCH(bool, confirmed);

        _server->model.diagnostics.answer = static_cast<DiagnosticsEndpoint::Answer>(answer);
        _server->model.diagnostics.httpStatus = httpStatus;
        _server->model.diagnostics.ocsStatus = ocsStatus;
        const auto alice = account();
        auto store = QSharedPointer<ClientStatusReportingDatabase>::create(alice.data());
        // The sum is made in signed arithmetic because the offset may be negative: for a day ago,
        // 1700000000000 - 86400000 = 1699913600000. Zero stays zero and means that no report was
        // ever sent.
        const quint64 lastSentTime = lastSent ? quint64(qint64(now) + lastSent) : 0;
        if (lastSentTime)
            store->setLastSentReportTimestamp(lastSentTime);
        if (records)
            QVERIFY(store->setClientStatusReportingRecord(record(UploadResultVirusDetected, now - 5)));

        ClientStatusReportingNetwork network(alice.data(), store);
        network.setClock([] { return now; });
        // Lets the debug messages of this category through, so that the capture can find the texts
        // checked below.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.clientstatusreportingnetwork.debug=true"));
        ParvellTest::LogCapture capture;
        network.sendReportToServer();
        // The decision falls inside sendReportToServer() itself, so the message can be checked
        // without waiting.
        if (!sent) {
            // Decided before any request.
            QVERIFY(capture.contains(QStringLiteral("Skipped sending client status report")));
            QVERIFY(!capture.contains(QStringLiteral("FINISHED WITH STATUS")));
        } else {
            QVERIFY(waitForReply(capture));
        }
        QCOMPARE(_server->model.diagnostics.reports.size(), sent ? 1 : 0);
        // The store is empty for one of two reasons: the server confirmed the report, or this row
        // never put a record in.
        QCOMPARE(store->getClientStatusReportingRecords().isEmpty(), confirmed || !records);
        // A failed report leaves the old time untouched, so the next attempt does not have to wait
        // another day.
        QCOMPARE(store->getLastSentReportTimestamp(), confirmed ? now : lastSentTime);
        QCOMPARE(capture.contains(QStringLiteral("Succesfully sent client status report")), confirmed);
    }

    void recordsStayUntilConfirmed()
    {
        // Refused reports are sent again with the same records, then dropped once accepted.
        _server->model.diagnostics.httpStatus = 404;
        _server->model.diagnostics.ocsStatus = 404;
        const auto alice = account();
        auto store = QSharedPointer<ClientStatusReportingDatabase>::create(alice.data());
        QVERIFY(store->setClientStatusReportingRecord(record(E2EeErrorGeneral, 10)));
        ClientStatusReportingNetwork network(alice.data(), store);
        quint64 clock = now;
        // Captured by reference, so the test can move time forward later by assigning to the
        // variable.
        network.setClock([&clock] { return clock; });
        // Both attempts happen at the same clock time and both are sent, which shows that a
        // refusal does not start the one-day wait.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            ParvellTest::LogCapture capture;
            network.sendReportToServer();
            QVERIFY(waitForReply(capture));
        }
        _server->model.diagnostics.httpStatus = 200;
        _server->model.diagnostics.ocsStatus = 200;
        ParvellTest::LogCapture capture;
        network.sendReportToServer();
        QVERIFY(waitForReply(capture));
        // A reference to the server's live list, so the last check sees the fourth report without
        // fetching the list again.
        const auto &reports = _server->model.diagnostics.reports;
        QCOMPARE(reports.size(), 3);
        QCOMPARE(reports[0].body, reports[2].body);
        QCOMPARE(reports[2].json().object().value(QStringLiteral("e2ee_errors")).toObject(), entry(1, 10));
        QVERIFY(store->getClientStatusReportingRecords().isEmpty());

        // A new occurrence waits a day after the successful report.
        QVERIFY(store->setClientStatusReportingRecord(record(E2EeErrorGeneral, now + 1)));
        // One millisecond before the day is over, so this call sends nothing and there is no reply
        // to wait for. Had it sent, the final count would be 5 and not 4.
        clock = now + day - 1;
        network.sendReportToServer();
        clock = now + day;
        // Removes the line of the third report's reply, which would otherwise satisfy the wait
        // before the fourth is answered.
        capture.clear();
        network.sendReportToServer();
        QVERIFY(waitForReply(capture));
        QCOMPARE(reports.size(), 4);
    }

    void accountSetsUpFromCapabilities()
    {
        const auto alice = account();
        // The test's own connection to the file that the account writes to once the capability is
        // there.
        ClientStatusReportingDatabase store(alice.data());
        alice->reportClientStatus(E2EeErrorGeneral); // no capability yet: dropped
        QCOMPARE(store.getClientStatusReportingRecords().size(), 0);

        const QVariantMap diagnostics{
                {QStringLiteral("security_guard"), QVariantMap{{QStringLiteral("diagnostics"), true}}}};
        alice->setCapabilities(diagnostics);
        alice->reportClientStatus(E2EeErrorGeneral);
        // Setting the same capabilities again must neither reset the counts nor stop the
        // reporting, so the next occurrence makes 2.
        alice->setCapabilities(diagnostics);
        alice->reportClientStatus(E2EeErrorGeneral);
        // value(0) gives a default record when the list is empty, so a missing record fails the
        // comparison instead of reading out of range.
        QCOMPARE(store.getClientStatusReportingRecords().value(0)._count, quint64(2));

        // Without the capability new occurrences are dropped, but the records already stored stay,
        // hence still 2.
        alice->setCapabilities({});
        alice->reportClientStatus(E2EeErrorGeneral);
        QCOMPARE(store.getClientStatusReportingRecords().value(0)._count, quint64(2));
    }
};

// The class has Q_OBJECT in a .cpp file, so moc's output has to be included here, after the class
// definition.
QTEST_MAIN(TestClientStatusReporting)
#include "testclientstatusreporting.moc"
