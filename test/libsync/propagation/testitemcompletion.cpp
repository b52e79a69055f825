/*
 * Drives single propagation jobs to a chosen end status and checks what completion leaves behind:
 * the item's final status and error text, its row in the journal's error blacklist, the signals
 * and the counted client statuses. Many tests build an item, pass it to fail(), which runs a
 * ScriptedJob on the fixture's propagator, and then read the item or storedEntry(). The fixture is
 * rebuilt before each data row, so journal rows carry over only between jobs run inside one test
 * body. Other tests call the classification, report and reply-parsing functions directly, the last
 * of these on replies that fetch() gets from an in-process server.
 */
#include "account.h"
#include "clientstatusreport.h"
#include "clientstatusreportingdatabase.h"
#include "configfile.h"
#include "errorblacklist.h"
#include "inprocessaccessmanager.h"
#include "ownprocess.h"
#include "propagationerrors.h"
#include "propagationtestutil.h"
#include "scratchdir.h"
#include "server.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace PropagationTest;

// addColumn() and QFETCH handle table cells by meta type, so the two list types used as columns
// are declared here.
Q_DECLARE_METATYPE(QList<qint64>)
Q_DECLARE_METATYPE(QList<HKV::SyncFileItem::Status>)

class TestItemCompletion : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;
    // Set only between init() and cleanup(); propagator() and storedEntry() dereference it without
    // a check.
    std::unique_ptr<Fixture> _fixture;
    // Each ScriptedJob receives the address of this list, so it has to outlive the jobs; as a
    // member it outlives the test body.
    QStringList _log;

    QuenmarkPropagator *propagator() { return _fixture->propagator.get(); }

    // Runs one job of the item to its end with the given status.
    void fail(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error = {})
    {
        // The item is shared with the job, and completion writes the final status and text into
        // it. Callers therefore keep their own pointer and read the outcome after this helper has
        // returned.
        auto *job = new ScriptedJob(propagator(), item->_file, &_log, item);
        QVERIFY(job->scheduleSelfOrChild());
        job->finish(status, error);
        job->deleteLater();
    }

    // A path without a row gives a record whose isValid() is false; the tests use that to tell a
    // wiped entry from a kept one.
    SyncJournalErrorBlacklistRecord storedEntry(const QString &path)
    {
        return _fixture->journal->errorBlacklistEntry(path);
    }

    // Plants the row that a first failure would leave: one try and an ignore time of 25. The
    // closing check matters because the callers then expect the row to vanish, which would hold
    // trivially if it had never been written.
    void storeEntry(const QString &path)
    {
        SyncJournalErrorBlacklistRecord record;
        record._file = path;
        record._lastTryEtag = "old";
        record._lastTryTime = 1000;
        record._retryCount = 1;
        record._ignoreDuration = 25;
        _fixture->journal->setErrorBlacklistEntry(record);
        QVERIFY(storedEntry(path).isValid());
    }

    // A GET on the in-process server answered with the given status, headers and body.
    QNetworkReply *fetch(TestServer::Server &server, QNetworkAccessManager &nam, int status,
                         const TestServer::HeaderList &headers, const QByteArray &body = {})
    {
        // The answer is tied to the verb and the path, so both must match the request made below.
        TestServer::Fault fault;
        fault.verb = "GET";
        fault.path = QStringLiteral("/answer");
        fault.status = status;
        fault.headers = headers;
        fault.body = body;
        fault.contentType = "application/xml";
        server.faults.add(fault);
        QUrl url = server.inProcessUrl();
        url.setPath(QStringLiteral("/answer"));
        QNetworkReply *reply = nam.get(QNetworkRequest(url));
        // The reply may already be finished at this point. Its signal would not come again, so an
        // unconditional wait would only run into the spy's timeout. The caller owns the returned
        // reply; both callers put it into a unique_ptr.
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            done.wait();
        return reply;
    }

private Q_SLOTS:
    // The client status store lies in the configuration folder.
    void initTestCase() { QVERIFY(ConfigFile::setConfDir(_configDir.path())); }

    void init()
    {
        _fixture = std::make_unique<Fixture>();
        _log.clear();
    }

    // The fixture goes at the end of each run, which also drops its journal; a retry count reached
    // in one data row cannot raise the numbers of the next.
    void cleanup() { _fixture.reset(); }

    // Pins the order of the signals: itemCompleted comes before the job's own finished, and the
    // job already counts as Finished when the first one arrives. A listener of itemCompleted can
    // thus rely on both the state and the item being final.
    void completionOrder()
    {
        auto item = makeItem(QStringLiteral("f.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        auto *job = new ScriptedJob(propagator(), item->_file, &_log, item);
        QStringList events;
        connect(propagator(), &QuenmarkPropagator::itemCompleted, this,
                [&](const SyncFileItemPtr &completed, ErrorCategory category) {
                    // Checked inside the slot because the state at the moment of emission is what
                    // matters; after finish() has returned, the test could no longer tell when it
                    // changed.
                    QCOMPARE(job->state(), PropagatorJob::Finished);
                    events.append(QStringLiteral("completed %1 %2").arg(completed->_status).arg(int(category)));
                });
        connect(job, &PropagatorJob::finished, this,
                [&](SyncFileItem::Status status) { events.append(QStringLiteral("finished %1").arg(status)); });
        // The spy must exist before finish(), since the propagator's finished signal is expected
        // by the time that call returns.
        QSignalSpy runFinished(propagator(), &QuenmarkPropagator::finished);
        QVERIFY(job->scheduleSelfOrChild());
        // The events hold enum values as numbers: FatalError prints as 1, so the expected strings
        // are "completed 1 0", with category 0, and then "finished 1".
        job->finish(SyncFileItem::FatalError, QStringLiteral("broken"));

        QCOMPARE(events, (QStringList{QStringLiteral("completed 1 0"), QStringLiteral("finished 1")}));
        QCOMPARE(item->_errorString, QStringLiteral("broken"));
        // A fatal error then ends the whole run.
        QCOMPARE(runFinished.count(), 1);
        delete job;
    }

    // The text given to finish() is used only when the item has none yet, so the first and more
    // specific reason is kept. A failed restoration is the exception and joins both texts, see
    // restoration().
    void errorTextOnTheItemStays()
    {
        auto item = makeItem(QStringLiteral("f.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        item->_errorString = QStringLiteral("first");
        fail(item, SyncFileItem::NormalError, QStringLiteral("second"));
        QCOMPARE(item->_errorString, QStringLiteral("first"));
    }

    // Each row lists what consecutive failures of one file should give: entry n of the two lists
    // belongs to try n + 1. The lists of a row must have the same length, because the loop runs
    // over the durations and indexes the results with the same number.
    void blacklistEscalation_data()
    {
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QList<qint64>>("durations");
        QTest::addColumn<QList<SyncFileItem::Status>>("results");
        using S = SyncFileItem;
        // Each try multiplies the ignore time by five, from 25 over 125 up to 78125; the next step
        // would be 390625 and is cut to the maximum of 86400. The first failure keeps its own
        // status, and the repeats become BlacklistedError.
        QTest::newRow("server error") << 500 << S::NormalError
                                      << QList<qint64>{25, 125, 625, 3125, 15625, 78125, 86400, 86400}
                                      << QList<S::Status>{S::NormalError,      S::BlacklistedError, S::BlacklistedError,
                                                          S::BlacklistedError, S::BlacklistedError, S::BlacklistedError,
                                                          S::BlacklistedError, S::BlacklistedError};
        // A 403 grows in the same way but has a lower cap: after 3125 the next step would be 15625
        // and is cut to 3600.
        QTest::newRow("firewall 403") << 403 << S::NormalError << QList<qint64>{25, 125, 625, 3125, 3600, 3600}
                                      << QList<S::Status>{S::NormalError,      S::BlacklistedError,
                                                          S::BlacklistedError, S::BlacklistedError,
                                                          S::BlacklistedError, S::BlacklistedError};
        // No growth here: a 413 gets the full maximum of 86400 on the first try, as does the 415
        // below. The status of that first try is still left as it was.
        QTest::newRow("too large 413") << 413 << S::NormalError << QList<qint64>{86400, 86400}
                                       << QList<S::Status>{S::NormalError, S::BlacklistedError};
        QTest::newRow("unsupported 415") << 415 << S::DetailError << QList<qint64>{86400}
                                         << QList<S::Status>{S::DetailError};
        // A soft error is tracked, never suppressed, and escalates to a normal error.
        QTest::newRow("soft 412") << 412 << S::SoftError << QList<qint64>{0, 0, 0}
                                  << QList<S::Status>{S::SoftError, S::NormalError, S::NormalError};
    }

    // Repeats the same failure on one path and compares the stored row after every round.
    void blacklistEscalation()
    {
        QFETCH(int, httpCode);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QList<qint64>, durations);
        QFETCH(QList<SyncFileItem::Status>, results);

        for (int round = 0; round < durations.size(); ++round) {
            // A new item each round, so the growth of the ignore time can come only from the row
            // in the journal and not from anything left on the item.
            auto item = makeItem(QStringLiteral("f.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
            // The HTTP code marks the failure as one reported by the server. A NormalError without
            // a code is treated as local and wipes the row instead, see localErrorWipesTheEntry().
            item->_httpErrorCode = httpCode;
            item->_etag = "e1";
            item->_requestId = "req";
            // As the engine finds the row at discovery.
            item->_hasBlacklistEntry = storedEntry(item->_file).isValid();
            fail(item, status, QStringLiteral("failed"));

            const SyncJournalErrorBlacklistRecord entry = storedEntry(item->_file);
            // The count rises for soft errors too, although their ignore time stays 0; that is how
            // the second 412 in a row can be told from the first and turned into a NormalError.
            QCOMPARE(entry._retryCount, round + 1);
            QCOMPARE(entry._ignoreDuration, durations.at(round));
            QCOMPARE(item->_status, results.at(round));
            QCOMPARE(entry._errorString, QStringLiteral("failed"));
            QCOMPARE(entry._lastTryEtag, QByteArray("e1"));
            QCOMPARE(entry._requestId, QByteArray("req"));
            // All codes of the table belong to the normal category; 507 is the one tested apart,
            // in insufficientStorageIsItsOwnCategory().
            QCOMPARE(entry._errorCategory, SyncJournalErrorBlacklistRecord::Normal);
        }
    }

    // A 507 is stored like other server errors, but under a category of its own, so that rows
    // caused by missing space on the server can be told from the rest.
    void insufficientStorageIsItsOwnCategory()
    {
        auto item = makeItem(QStringLiteral("big.bin"), VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        item->_httpErrorCode = 507;
        fail(item, SyncFileItem::NormalError);
        QCOMPARE(storedEntry(item->_file)._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
    }

    void localErrorWipesTheEntry()
    {
        storeEntry(QStringLiteral("f.txt"));
        // This item has no HTTP code set, so the failure is local. The old row goes even though
        // the item is not flagged as having one.
        fail(makeItem(QStringLiteral("f.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW), SyncFileItem::NormalError);
        QVERIFY(!storedEntry(QStringLiteral("f.txt")).isValid());

        // Unless the job says that its local error may be blacklisted.
        auto item = makeItem(QStringLiteral("g.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        // With this flag a local failure is recorded like a server error, and the fatal status
        // does not prevent it: one try is counted.
        item->_errorMayBeBlacklisted = true;
        // No etag is set on this item, so the modification time is the only mark of the tried
        // version that the test gives it.
        item->_modtime = 5;
        fail(item, SyncFileItem::FatalError);
        QCOMPARE(storedEntry(QStringLiteral("g.txt"))._retryCount, 1);
    }

    void successWipesTheOldAndNewPath()
    {
        storeEntry(QStringLiteral("old.txt"));
        storeEntry(QStringLiteral("new.txt"));
        // A row of an unrelated file, to show that the wipe is limited to the two paths of the
        // item.
        storeEntry(QStringLiteral("other.txt"));
        auto item = makeItem(QStringLiteral("new.txt"), VAzerEnums::VAZER_INSTRUCTION_RENAME);
        // In a rename _file holds the new name and _discoveredPath the old one. Earlier failures
        // may have been stored under either, and a row left behind could go on suppressing a file
        // that is now in order.
        item->_discoveredPath = QStringLiteral("old.txt");
        item->_hasBlacklistEntry = true;
        // Despite its name, fail() ends the job with whatever status it is given, here with a
        // success.
        fail(item, SyncFileItem::Success);
        QVERIFY(!storedEntry(QStringLiteral("old.txt")).isValid());
        QVERIFY(!storedEntry(QStringLiteral("new.txt")).isValid());
        QVERIFY(storedEntry(QStringLiteral("other.txt")).isValid());
    }

    void abortMakesErrorsSoft()
    {
        auto item = makeItem(QStringLiteral("f.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        // Only the flag is set, no abort is started, so the changed status comes from completion
        // looking at the flag: NormalError goes in and SoftError comes out.
        propagator()->_abortRequested = true;
        fail(item, SyncFileItem::NormalError);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
    }

    // A restoration that ends in Success or Conflict is reported as Restoration and keeps its
    // text. One that fails keeps the error status, and its text is put together from both parts:
    // "restored", then ". Restoration failed: ", then "disk full".
    void restoration_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<SyncFileItem::Status>("result");
        QTest::addColumn<QString>("errorString");
        QTest::newRow("success") << SyncFileItem::Success << SyncFileItem::Restoration << "restored";
        QTest::newRow("conflict") << SyncFileItem::Conflict << SyncFileItem::Restoration << "restored";
        QTest::newRow("failure") << SyncFileItem::NormalError << SyncFileItem::NormalError
                                 << "restored. Restoration failed: disk full";
    }

    void restoration()
    {
        QFETCH(SyncFileItem::Status, status);
        auto item = makeItem(QStringLiteral("f.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        item->_isRestoration = true;
        // The reason for the restoration is already on the item when the job ends. The text passed
        // to finish() must show up only in the failing row, although it is passed in all of them.
        item->_errorString = QStringLiteral("restored");
        fail(item, status, QStringLiteral("disk full"));
        QTEST(item->_status, "result");
        QTEST(item->_errorString, "errorString");
    }

    // The first two columns are raw texts for the environment variables, the other three the
    // bounds and the ignore time that result. The last column is for a first failure with 403,
    // which starts at the minimum.
    void blacklistBounds_data()
    {
        QTest::addColumn<QByteArray>("minimum");
        QTest::addColumn<QByteArray>("maximum");
        QTest::addColumn<qint64>("expectedMinimum");
        QTest::addColumn<qint64>("expectedMaximum");
        QTest::addColumn<qint64>("firewallDuration");
        QTest::newRow("defaults") << QByteArray() << QByteArray() << 25LL << 86400LL << 25LL;
        // The minimum can be raised but not lowered: 10 is below the default of 25, so 25 stays.
        QTest::newRow("minimum below default") << QByteArray("10") << QByteArray() << 25LL << 86400LL << 25LL;
        QTest::newRow("maximum 0") << QByteArray() << QByteArray("0") << 25LL << 86400LL << 25LL;
        // A maximum below the minimum is lifted to it: with 100 and 50 both bounds become 100, and
        // so does the ignore time.
        QTest::newRow("maximum below minimum") << QByteArray("100") << QByteArray("50") << 100LL << 100LL << 100LL;
        QTest::newRow("not numbers") << QByteArray("x") << QByteArray("y") << 25LL << 86400LL << 25LL;
        // The lower bound wins over the cap of a 403.
        QTest::newRow("minimum above firewall cap")
                << QByteArray("5000") << QByteArray() << 5000LL << 86400LL << 5000LL;
    }

    void blacklistBounds()
    {
        QFETCH(QByteArray, minimum);
        QFETCH(QByteArray, maximum);
        // The bounds are read once per process, so every row needs a process whose environment is
        // in place before the first read. Nothing that asks for a bound may be placed above this
        // line.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_BLACKLIST_TIME_MIN", minimum}, {"QUENMARK_BLACKLIST_TIME_MAX", maximum}});
        auto item = makeItem(QStringLiteral("f.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        item->_httpErrorCode = 403;
        fail(item, SyncFileItem::NormalError);
        QTEST(minimumBlacklistTime(), "expectedMinimum");
        QTEST(maximumBlacklistTime(), "expectedMaximum");
        QTEST(storedEntry(item->_file)._ignoreDuration, "firewallDuration");
        // Read once: later changes of the environment have no effect.
        qputenv("QUENMARK_BLACKLIST_TIME_MIN", "7000");
        QTEST(minimumBlacklistTime(), "expectedMinimum");
    }

    void classification_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<bool>("anotherSync");
        using E = QNetworkReply;
        using S = SyncFileItem;
        // The raw string literal keeps the backslashes of the exception name as they are sent by
        // the server.
        const QByteArray maintenance = R"(<s:exception>Sabre\DAV\Exception\ServiceUnavailable</s:exception>)";
        // A closed connection fails only the item, whereas the next three network errors are fatal
        // and would end the whole run, as completionOrder() shows.
        QTest::newRow("host closed") << E::RemoteHostClosedError << 0 << QByteArray() << S::NormalError << false;
        QTest::newRow("refused") << E::ConnectionRefusedError << 0 << QByteArray() << S::FatalError << false;
        QTest::newRow("timeout") << E::TimeoutError << 0 << QByteArray() << S::FatalError << false;
        QTest::newRow("proxy") << E::UnknownProxyError << 0 << QByteArray() << S::FatalError << false;
        // For a 503 the body decides. This exception name makes it fatal; the same name together
        // with the storage message, or an empty body, leaves it a NormalError, so that the run can
        // go on with other files.
        QTest::newRow("maintenance") << E::ServiceUnavailableError << 503 << maintenance << S::FatalError << false;
        QTest::newRow("storage away") << E::ServiceUnavailableError << 503
                                      << maintenance + "<s:message>Storage is temporarily not available</s:message>"
                                      << S::NormalError << false;
        QTest::newRow("plain 503") << E::ServiceUnavailableError << 503 << QByteArray() << S::NormalError << false;
        // A 412 is soft: the file changed on one side in the meantime. The escalation to a normal
        // error on repetition is left to the blacklist.
        QTest::newRow("precondition") << E::ContentConflictError << 412 << QByteArray() << S::SoftError << false;
        // Of all rows, only a locked file asks for another sync run.
        QTest::newRow("locked") << E::UnknownContentError << 423 << QByteArray() << S::FileLocked << true;
        QTest::newRow("not found") << E::ContentNotFoundError << 404 << QByteArray() << S::NormalError << false;
        QTest::newRow("server error") << E::InternalServerError << 500 << QByteArray() << S::NormalError << false;
    }

    void classification()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, httpCode);
        QFETCH(QByteArray, body);
        // Starts as false, so the rows that expect false prove that the function leaves the flag
        // alone.
        bool anotherSyncNeeded = false;
        QTEST(classifyError(error, httpCode, &anotherSyncNeeded, body), "status");
        QTEST(anotherSyncNeeded, "anotherSync");
        // The flag is optional.
        QTEST(classifyError(error, httpCode, nullptr, body), "status");
    }

    // The category is coarser than the status from classifyError() and does not follow it: a
    // refused connection is fatal there but generic here, and only the closed connection and the
    // temporary failure count as network errors.
    void errorCategories_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<ErrorCategory>("category");
        using E = QNetworkReply;
        QTest::newRow("closed") << E::RemoteHostClosedError << ErrorCategory::NetworkError;
        QTest::newRow("temporary") << E::TemporaryNetworkFailureError << ErrorCategory::NetworkError;
        QTest::newRow("refused") << E::ConnectionRefusedError << ErrorCategory::GenericError;
        QTest::newRow("proxy auth") << E::ProxyAuthenticationRequiredError << ErrorCategory::GenericError;
        QTest::newRow("not found") << E::ContentNotFoundError << ErrorCategory::GenericError;
        QTest::newRow("server") << E::UnknownServerError << ErrorCategory::GenericError;
        QTest::newRow("none") << E::NoError << ErrorCategory::NoError;
    }

    void errorCategories()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QTEST(PropagatorJob::errorCategoryFromNetworkError(error), "category");
    }

    // The last column is the name of the status to be counted; an empty text stands for an item
    // that is not reported at all.
    void clientStatusReports_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<SyncFileItem::Direction>("direction");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("exceptionName");
        QTest::addColumn<QString>("exceptionMessage");
        QTest::addColumn<QString>("report");
        using S = SyncFileItem;
        const QString media = QStringLiteral("OCA\\Files\\UnsupportedMediaType");
        // The case clash itself is counted where its conflict copy is made.
        QTest::newRow("case clash down") << S::FileNameClash << S::Down << 0 << QString() << QString()
                                         << "DownloadError.CONFLICT_CASECLASH";
        QTest::newRow("case clash up") << S::FileNameClash << S::Up << 0 << QString() << QString() << "";
        // Reported under the download prefix although the item is an upload; for invalid names the
        // direction does not choose the prefix, as it does for server errors.
        QTest::newRow("invalid name") << S::FileNameInvalid << S::Up << 0 << QString() << QString()
                                      << "DownloadError.CONFLICT_INVALID_CHARACTERS";
        // This row and the next differ only in the message, so the message decides between a virus
        // and a plain server error.
        QTest::newRow("virus") << S::NormalError << S::Up << 415 << media << "Infected with a VIRUS"
                               << "UploadResult.VIRUS_DETECTED";
        QTest::newRow("media, no virus") << S::NormalError << S::Up << 415 << media << "too big"
                                         << "UploadError.SERVER_ERROR";
        QTest::newRow("upload 500") << S::NormalError << S::Up << 500 << QString() << QString()
                                    << "UploadError.SERVER_ERROR";
        QTest::newRow("download 404") << S::NormalError << S::Down << 404 << QString() << QString()
                                      << "DownloadError.SERVER_ERROR";
        QTest::newRow("created") << S::Success << S::Up << 201 << QString() << QString() << "";
        // Without an HTTP code there is no server error to count, so a local failure gives no
        // report.
        QTest::newRow("local error") << S::NormalError << S::Down << 0 << QString() << QString() << "";
    }

    void clientStatusReports()
    {
        SyncFileItem item;
        QFETCH(SyncFileItem::Status, status);
        QFETCH(SyncFileItem::Direction, direction);
        QFETCH(int, httpCode);
        item._status = status;
        item._direction = direction;
        item._httpErrorCode = httpCode;
        QFETCH(QString, exceptionName);
        QFETCH(QString, exceptionMessage);
        item._errorExceptionName = exceptionName;
        item._errorExceptionMessage = exceptionMessage;
        const auto report = clientStatusReportFor(item);
        // An item without a report gives a null QString, which compares equal to the empty text in
        // the table.
        QTEST(report ? QString::fromLatin1(clientStatusstatusStringFromNumber(*report)) : QString(), "report");
    }

    void clientStatusesReachTheAccountStore()
    {
        ServerFixture env;
        // The capability is set before any job runs, so that the account has diagnostics switched
        // on when the statuses come in.
        env.account->setCapabilities(
                {{QStringLiteral("security_guard"), QVariantMap{{QStringLiteral("diagnostics"), true}}}});
        ClientStatusReportingDatabase store(env.account.data());
        // These jobs belong to the propagator of env, which has the account. fail() would run them
        // on the member fixture's propagator, so they are started and ended by hand.
        QuenmarkPropagator *p = env.fixture->propagator.get();

        auto download = makeItem(QStringLiteral("gone.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        download->_httpErrorCode = 404;
        auto *failed = new ScriptedJob(p, download->_file, &_log, download);
        QVERIFY(failed->scheduleSelfOrChild());
        failed->finish(SyncFileItem::NormalError);
        failed->deleteLater();

        // A download whose name clashes by case: the copy is made, then the item ends.
        env.fixture->dir.writeFile(QStringLiteral("sync/Photo.JPG"), "existing");
        const QString temporary = env.fixture->dir.writeFile(QStringLiteral("sync/.Photo.JPG.~tmp"), "downloaded");
        auto clash = makeItem(QStringLiteral("Photo.JPG"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        // An empty result means that the conflict copy was made; the order matters too, since the
        // copy comes before the end of the item as in a real download.
        QVERIFY(!p->createCaseClashConflict(clash, temporary));
        auto *clashed = new ScriptedJob(p, clash->_file, &_log, clash);
        QVERIFY(clashed->scheduleSelfOrChild());
        clashed->finish(SyncFileItem::FileNameClash);
        clashed->deleteLater();

        // Keyed by name, so the comparison does not depend on the order in which the store returns
        // its records, and an unexpected extra status would show up as well.
        QMap<QByteArray, quint64> counts;
        for (const auto &record : store.getClientStatusReportingRecords())
            counts.insert(record._name, record._count);
        // The clash counts once, as a case clash.
        const QMap<QByteArray, quint64> expected{{"DownloadError.SERVER_ERROR", 1},
                                                 {"DownloadError.CONFLICT_CASECLASH", 1}};
        QCOMPARE(counts, expected);
    }

    void etagFromReply_data()
    {
        QTest::addColumn<QByteArray>("qmEtag");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("plain etag") << QByteArray() << QByteArray("\"abc\"") << QByteArray("abc");
        // Both the weak marker and the compression suffix are dropped along with the quotes:
        // W/"abc-gzip" becomes abc, the same value as for the plain etag. Otherwise a compressed
        // answer would look like a changed file.
        QTest::newRow("weak gzip") << QByteArray() << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("own header wins") << QByteArray("\"own\"") << QByteArray("\"other\"") << QByteArray("own");
        QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray();
    }

    void etagFromReply()
    {
        QFETCH(QByteArray, qmEtag);
        QFETCH(QByteArray, etag);
        // The order of declaration counts: locals are destroyed in reverse, so the reply goes
        // first, then the manager that made it, then the server it talked to.
        TestServer::Server server;
        std::unique_ptr<QNetworkAccessManager> nam(server.createAccessManager());
        TestServer::HeaderList headers;
        // A header is added only when the row has a value, so "none" tests a missing header and
        // not an empty one.
        if (!qmEtag.isEmpty())
            headers.append({"QM-ETag", qmEtag});
        if (!etag.isEmpty())
            headers.append({"ETag", etag});
        std::unique_ptr<QNetworkReply> reply(fetch(server, *nam, 200, headers, "x"));
        QTEST(getEtagFromReply(reply.get()), "result");
    }

    void exceptionFromReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");
        const QByteArray full = "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>"
                                "<s:message>No access</s:message></d:error>";
        QTest::newRow("403") << 403 << full << QByteArray("Sabre\\DAV\\Exception\\Forbidden")
                             << QByteArray("No access");
        // There is no enclosing element and the prefix is not declared, yet the name is found; a
        // missing message simply stays empty.
        QTest::newRow("no message") << 400 << QByteArray("<s:exception>Bad</s:exception>") << QByteArray("Bad")
                                    << QByteArray();
        // A message counts only together with an exception name; alone it gives two empty values.
        QTest::newRow("no exception") << 415 << QByteArray("<s:message>m</s:message>") << QByteArray() << QByteArray();
        // The same body as in the 403 row, so only the status can be the reason why nothing is
        // returned.
        QTest::newRow("other status") << 500 << full << QByteArray() << QByteArray();
    }

    void exceptionFromReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TestServer::Server server;
        std::unique_ptr<QNetworkAccessManager> nam(server.createAccessManager());
        std::unique_ptr<QNetworkReply> reply(fetch(server, *nam, status, {}, body));
        const auto exception = getExceptionFromReply(reply.get());
        QTEST(exception.first, "name");
        QTEST(exception.second, "message");
        // Peeked: the job can still read the body.
        QCOMPARE(reply->readAll(), body);
        // A null reply is allowed and gives a pair of empty values, so callers need no check of
        // their own.
        QCOMPARE(getExceptionFromReply(nullptr), (QPair<QByteArray, QByteArray>()));
    }
};

QTEST_GUILESS_MAIN(TestItemCompletion)
#include "testitemcompletion.moc"
