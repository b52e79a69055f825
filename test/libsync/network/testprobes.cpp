/*
 * Drives the server probe jobs against a scripted test server and checks the signals they emit. A
 * test sets up the replies and an account, attaches signal spies to a new job, starts it and runs
 * the event loop until the outcome arrives. The jobs delete themselves, so most tests wait for
 * destroyed and read the spies afterwards, when the job can emit nothing more. The redirect and
 * login type tests reach the server over loopback, the others in process.
 */
#include "account.h"
#include "checkredirectcostfreeurljob.h"
#include "checkserverjob.h"
#include "determineauthtypejob.h"
#include "networktestutil.h"
#include "simplenetworkjob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

using Chain = QList<QPair<QString, QPair<int, QByteArray>>>; // path, status and Location

const QByteArray statusDocument = R"({"installed":true,"version":"30.0.1.2","versionstring":"30.0.1"})";

// Makes the server answer a GET of path with status 200 and a JSON body, by default one that
// CheckServerJob accepts.
void addStatusDocument(Server &server, const QString &path, const QByteArray &body = statusDocument)
{
    Fault fault;
    fault.verb = "GET";
    fault.path = path;
    fault.status = 200;
    fault.body = body;
    fault.contentType = "application/json";
    server.faults.add(fault);
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. QFETCH finds a
// column by the variable's name and type, so a column renamed in one place must be renamed in the
// other.
class TestProbes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each row as well as after each plain test function.
    void cleanup() { NetworkTest::flushDeferredDeletes(); }

    // expectedServerPath is the path the job should report, which is not always where the document
    // was finally read. Permanent redirects to another status.php move it: /a/status.php gives /a,
    // then /b/status.php gives /b.
    void statusRedirects_data()
    {
        QTest::addColumn<Chain>("chain");
        QTest::addColumn<QString>("finalPath");
        QTest::addColumn<QString>("expectedServerPath");
        QTest::newRow("301 then 301") << Chain{{"/status.php", {301, "/a/status.php"}},
                                               {"/a/status.php", {301, "/b/status.php"}}}
                                      << "/b/status.php"
                                      << "/b";
        QTest::newRow("308") << Chain{{"/status.php", {308, "/a/status.php"}}} << "/a/status.php"
                             << "/a";
        // The chain is still followed to /b/status.php, but the 302 stops the server path from
        // moving, and the 301 after it does not start it again. The reported path therefore stays
        // empty.
        QTest::newRow("302 freezes the chain")
                << Chain{{"/status.php", {302, "/a/status.php"}}, {"/a/status.php", {301, "/b/status.php"}}}
                << "/b/status.php"
                << "";
        // Here the first redirect is permanent, but /a/other does not end in status.php, so no
        // server path can be derived from it. The later 301 to a real status.php does not change
        // that.
        QTest::newRow("target not a status document")
                << Chain{{"/status.php", {301, "/a/other"}}, {"/a/other", {301, "/b/status.php"}}} << "/b/status.php"
                << "";
    }

    void statusRedirects()
    {
        QFETCH(Chain, chain);
        QFETCH(QString, finalPath);
        QFETCH(QString, expectedServerPath);
        Server server;
        // Locals are destroyed in reverse order, so this runs after the spies and the local
        // account pointer are gone but while the server still exists. Being a guard, it also runs
        // when a failed QVERIFY or QCOMPARE returns early.
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        // Redirects need the client's own access manager, which leaves them to the job.
        QVERIFY(server.startLoopback());
        auto account = NetworkTest::loopbackAccount(server);
        // In each pair the status comes first and the Location second, while addRedirect takes
        // them the other way round.
        for (const auto &[path, redirect] : chain)
            server.faults.addRedirect("GET", path, redirect.second, redirect.first);
        addStatusDocument(server, finalPath);

        auto *job = new CheckServerJob(account);
        // The spies must be connected before start(), and they keep what they recorded after the
        // job is gone.
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(10000));
        QCOMPARE(found.size(), 1);
        // Only the path is replaced, so the comparison also requires the scheme, host and port of
        // the account to survive the redirects.
        QUrl expected = account->url();
        expected.setPath(expectedServerPath);
        QCOMPARE(found.first().first().toUrl(), expected);
        QCOMPARE(CheckServerJob::versionString(found.first().at(1).toJsonObject()), QStringLiteral("30.0.1"));
    }

    // What decides is a JSON object with an "installed" key in a successful reply: the value false
    // still counts as found, and a valid document sent with status 500 does not. The 10000 byte
    // filler makes sure a long body is read whole before it is parsed.
    void statusDocuments_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("found");
        QTest::newRow("installed false") << 200 << QByteArray(R"({"installed":false})") << true;
        QTest::newRow("larger than 4096 bytes")
                << 200 << QByteArray("{\"installed\":true,\"extra\":\"" + QByteArray(10000, 'x') + "\"}") << true;
        QTest::newRow("no installed key") << 200 << QByteArray(R"({"version":"1"})") << false;
        QTest::newRow("not json") << 200 << QByteArray("<html>hello</html>") << false;
        QTest::newRow("empty") << 200 << QByteArray() << false;
        QTest::newRow("error status") << 500 << statusDocument << false;
    }

    // Checks both signals in each row, so a job that reported two outcomes, or none, would fail.
    void statusDocuments()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, found);
        Server server;
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        auto account = NetworkTest::inProcessAccount(server);
        Fault fault;
        fault.verb = "GET";
        fault.path = QStringLiteral("/status.php");
        fault.status = status;
        fault.body = body;
        fault.contentType = "application/json";
        server.faults.add(fault);

        auto *job = new CheckServerJob(account);
        QSignalSpy instanceFound(job, &CheckServerJob::instanceFound);
        QSignalSpy notFound(job, &CheckServerJob::instanceNotFound);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(10000));
        QCOMPARE(instanceFound.size(), found ? 1 : 0);
        QCOMPARE(notFound.size(), found ? 0 : 1);
    }

    void subpathFallback_data()
    {
        QTest::addColumn<bool>("fallbackExists");
        QTest::newRow("found below the subpath") << true;
        QTest::newRow("missing there too") << false;
    }

    // The root status.php is always 404 here, which makes the job try again below /brackwind. Only
    // if that is missing too may it report instanceNotFound.
    void subpathFallback()
    {
        QFETCH(bool, fallbackExists);
        Server server;
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        auto account = NetworkTest::inProcessAccount(server);
        server.faults.addStatus("GET", QStringLiteral("/status.php"), 404);
        if (fallbackExists)
            addStatusDocument(server, QStringLiteral("/brackwind/status.php"));
        else
            server.faults.addStatus("GET", QStringLiteral("/brackwind/status.php"), 404);

        auto *job = new CheckServerJob(account);
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        QSignalSpy notFound(job, &CheckServerJob::instanceNotFound);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(10000));
        QCOMPARE(found.size(), fallbackExists ? 1 : 0);
        QCOMPARE(notFound.size(), fallbackExists ? 0 : 1);
        // The spy is empty in the other row, so first() may be called only here.
        if (fallbackExists)
            QCOMPARE(found.first().first().toUrl(), account->url());
        // One request for each of the two places: the job neither repeats a failed lookup nor
        // tries a third path.
        QCOMPARE(server.log.count("GET"), 2);
    }

    // A stalled reply must end in a single timeout signal, with no second report through the
    // signals for a normal outcome. The 200 ms limits are far below the ten second waits, so the
    // jobs' own timers end the requests.
    void timeoutsReportOnce()
    {
        Server server;
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        auto account = NetworkTest::inProcessAccount(server);
        FaultActions stall;
        stall.stall = true;
        server.faults.addActions("GET", QStringLiteral("/status.php"), stall);
        server.faults.addActions("GET", QStringLiteral("/index.php/204"), stall);

        auto *check = new CheckServerJob(account);
        check->setTimeout(200);
        QSignalSpy checkTimeout(check, &CheckServerJob::timeout);
        QSignalSpy found(check, &CheckServerJob::instanceFound);
        QSignalSpy notFound(check, &CheckServerJob::instanceNotFound);
        QSignalSpy checkDestroyed(check, &QObject::destroyed);
        check->start();

        auto *costFree = new CheckRedirectCostFreeUrlJob(account);
        costFree->setTimeout(200);
        QSignalSpy costFreeTimeout(costFree, &CheckRedirectCostFreeUrlJob::timeout);
        QSignalSpy costFreeFinished(costFree, &CheckRedirectCostFreeUrlJob::jobFinished);
        QSignalSpy costFreeDestroyed(costFree, &QObject::destroyed);
        costFree->start();

        QVERIFY(checkDestroyed.wait(10000));
        // Both jobs run at the same time, so this one may already have been destroyed during the
        // wait above. QSignalSpy::wait() would then wait for another emission that never comes,
        // whereas polling the count works in either order.
        QTRY_COMPARE(costFreeDestroyed.size(), 1);
        QCOMPARE(checkTimeout.size(), 1);
        QCOMPARE(checkTimeout.first().first().toUrl().path(), QStringLiteral("/status.php"));
        // Neither count can be negative, so a sum of zero means that neither signal was emitted.
        QCOMPARE(found.size() + notFound.size(), 0);
        QCOMPARE(costFreeTimeout.size(), 1);
        QCOMPARE(costFreeFinished.size(), 0);
    }

    // The job should hand on the status it received, whether that is the plain 204 or one of the
    // redirects.
    void costFreeUrl_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("204") << 204;
        QTest::newRow("300") << 300;
        QTest::newRow("301") << 301;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }

    void costFreeUrl()
    {
        QFETCH(int, status);
        Server server;
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        // Redirects need the client's own access manager, which leaves them to the job.
        QVERIFY(server.startLoopback());
        auto account = NetworkTest::loopbackAccount(server);
        // For 204 nothing is scripted, and the row relies on the test server's own answer for this
        // path.
        if (status != 204)
            server.faults.addRedirect("GET", QStringLiteral("/index.php/204"), "/elsewhere", status);
        auto *job = new CheckRedirectCostFreeUrlJob(account);
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), status);
        // The redirect itself is the answer: it is not followed.
        QCOMPARE(server.log.count("GET"), 1);
    }

    // A "Basic" challenge selects Basic even on 16.0.0. Without one the version decides: 15.0.9
    // and an unknown version give Basic, 16.0.0 is the first to give LoginFlowV2. A public link
    // gives Basic although its version, 28.0.0, would otherwise select the login flow.
    void authType_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<DetermineAuthTypeJob::AuthType>("expected");
        using A = DetermineAuthTypeJob;
        QTest::newRow("basic challenge") << QByteArray("Basic realm=\"x\"") << "16.0.0" << false << A::Basic;
        QTest::newRow("bearer challenge") << QByteArray("Bearer realm=\"x\"") << "" << false << A::Basic;
        QTest::newRow("lower-case basic") << QByteArray("basic realm=\"x\"") << "28.0.0" << false << A::LoginFlowV2;
        QTest::newRow("no challenge, unknown version") << QByteArray() << "" << false << A::Basic;
        QTest::newRow("no challenge, 15") << QByteArray() << "15.0.9" << false << A::Basic;
        QTest::newRow("no challenge, 16") << QByteArray() << "16.0.0" << false << A::LoginFlowV2;
        QTest::newRow("public link") << QByteArray() << "28.0.0" << true << A::Basic;
    }

    void authType()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(QString, version);
        QFETCH(bool, publicLink);
        QFETCH(DetermineAuthTypeJob::AuthType, expected);
        Server server;
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        QVERIFY(server.startLoopback());
        auto account = NetworkTest::loopbackAccount(server);
        account->restoreServerVersion(version);
        if (publicLink)
            account->setUrl(QUrl(server.loopbackUrl().toString() + QStringLiteral("/s/sharetoken")));
        // An empty challenge column means that the root page loads normally, so the reply itself
        // asks for no login.
        if (challenge.isEmpty())
            server.faults.addStatus("GET", QStringLiteral("/"), 200, "welcome");
        else
            server.faults.addChallenge("GET", QStringLiteral("/"), challenge);
        // Watches the account rather than the job: a challenge met while probing must not be taken
        // as proof that the stored credentials are wrong.
        QSignalSpy invalidCredentials(account.data(), &Account::invalidCredentials);

        auto *job = new DetermineAuthTypeJob(account);
        QSignalSpy result(job, &DetermineAuthTypeJob::authType);
        job->start();
        // The probes are configured before their requests leave.
        const auto probes = job->findChildren<SimpleNetworkJob *>();
        // The probes are children of the job and exist as soon as start() returns. They are
        // inspected before the event loop runs again, since they may be gone once the result is
        // in.
        QCOMPARE(probes.size(), 2);
        for (const auto *probe : probes) {
            // QCOMPARE needs both operands to have the same type, hence the cast.
            QCOMPARE(probe->timeoutMsec(), qint64(DetermineAuthTypeJob::probeTimeoutMsec));
            QVERIFY(probe->ignoreCredentialFailure());
        }
        QVERIFY(result.wait(10000));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().first().value<DetermineAuthTypeJob::AuthType>(), expected);
        QCOMPARE(invalidCredentials.size(), 0);
        // The probes ask how to log in, so no request in the log may carry credentials.
        for (const auto &request : server.log.entries())
            QVERIFY(request.header("Authorization").isEmpty());
        QCOMPARE(server.log.count("PROPFIND"), 1);
    }
};

// Provides a main() with a QCoreApplication, which supplies the event loop the jobs need without a
// display. The moc include below is required because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestProbes)
#include "testprobes.moc"
