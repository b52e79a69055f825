/*
 * Drives the governance label requests against an in-process server and compares what the server
 * logged with what the jobs signalled. One server and account serve the whole run, with files and
 * offered labels set up once; init() empties the log and the assigned labels, so request counts
 * start from zero in each test. The data-driven tests build a job by kind, fill in its target
 * through the base types it derives from, attach spies and then call start(), because a refusal is
 * signalled during that call. The last test lets QML declare and start the jobs.
 */
#include "governancelabeljobs.h"
#include "governanceqmltypes.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "server.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using Governance::LabelType;

// The label type is a column of the test data, and QTest stores and fetches columns by metatype.
Q_DECLARE_METATYPE(HKV::Governance::LabelType)

class TestGovernanceJobs : public QObject
{
    Q_OBJECT

    TestServer::Server _server;
    // Declared after _server, so this reference to the account is dropped before the server is
    // destroyed.
    AccountPtr _account;
    // Lives for one test at a time: init() creates it and cleanup() resets it.
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;

    // Returns a reference into the server's model, so a test that writes through it changes what
    // the server answers next.
    TestServer::GovernanceLabels &labels() { return _server.model.governanceLabels; }

    // Any kind not named here yields a delete job, so a new kind needs a branch of its own above
    // the last return.
    static std::unique_ptr<GovernanceNetworkJob> makeJob(const QString &kind)
    {
        if (kind == QLatin1String("get"))
            return std::make_unique<GetGovernanceLabels>();
        if (kind == QLatin1String("available"))
            return std::make_unique<GetAvailableGovernanceLabels>();
        if (kind == QLatin1String("apply"))
            return std::make_unique<ApplyGovernanceLabel>();
        return std::make_unique<DeleteGovernanceLabel>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _account = NetworkTest::inProcessAccount(_server);
        registerGovernanceQmlTypes();
        // 12345678 is made of the first eight digits of 123456789012. Both files exist, so an id
        // cut to eight digits would find a real file and label the wrong one instead of failing.
        for (const qint64 id : {qint64(42), qint64(123), qint64(12345678), qint64(123456789012)})
            _server.files().insertFile(QStringLiteral("file-%1.txt").arg(id), "x").fileId = id;
        labels().offered[QStringLiteral("sensitivity")]
                = {{QStringLiteral("1"), QStringLiteral("Public")}, {QStringLiteral("2"), QStringLiteral("Secret")}};
        // Retention offers label 7 alone; testServerError() relies on label 8 being unknown to the
        // server.
        labels().offered[QStringLiteral("retention")] = {{QStringLiteral("7"), QStringLiteral("Seven years")}};
        labels().offered[QStringLiteral("hold")] = {{QStringLiteral("9"), QStringLiteral("Lawsuit")}};
    }

    void init()
    {
        // The offered labels are not restored here, as no test changes them. A test that does must
        // put them back.
        _server.log.clear();
        labels().assigned.clear();
        _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>();
    }
    void cleanup() { _qmlWarnings.reset(); }

    // Each request names its file by the whole run of digits the file id starts with.
    void testRequests_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<LabelType>("labelType");
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("labelId");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        // The rows cover three path forms: the file alone ("123"), a lower-case type with the word
        // available ("42/retention/available"), and an upper-case type with a label id
        // ("123/SENSITIVITY/2").
        const QString base = QStringLiteral("/ocs/v2.php/apps/governance/v1/labels/FILES/");
        // Listing a file's assigned labels takes no label type, so the row passes the invalid one
        // and the path ends with the file id.
        QTest::newRow("assigned labels") << "get" << LabelType::InvalidLabelType << "00000123prvl"
                                         << "" << QByteArray("GET") << base + "123";
        QTest::newRow("available retention labels") << "available" << LabelType::Retention << "00000042prvl"
                                                    << "" << QByteArray("GET") << base + "42/retention/available";
        // An id without leading zeros or a suffix must come through whole as well.
        QTest::newRow("short id, read whole") << "available" << LabelType::LegalHold << "42"
                                              << "" << QByteArray("GET") << base + "42/hold/available";
        QTest::newRow("assign") << "apply" << LabelType::Sensitivity << "00000123prvl"
                                << "2" << QByteArray("POST") << base + "123/SENSITIVITY/2";
        // Eight characters of this id would name the file 12345678.
        QTest::newRow("assign, id past eight digits") << "apply" << LabelType::LegalHold << "123456789012prvl"
                                                      << "9" << QByteArray("POST") << base + "123456789012/HOLD/9";
        QTest::newRow("remove") << "delete" << LabelType::Retention << "00000042prvl"
                                << "7" << QByteArray("DELETE") << base + "42/RETENTION/7";
    }
    void testRequests()
    {
        QFETCH(QString, kind);
        QFETCH(LabelType, labelType);
        QFETCH(QString, entityId);
        QFETCH(QString, labelId);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        // Gives the remove row a label to take away; init() has just emptied the assigned ones.
        labels().assigned[42][QStringLiteral("retention")] = {QStringLiteral("7")};

        auto job = makeJob(kind);
        job->setAccount(_account);
        job->setEntityId(entityId);
        // The casts yield null for a kind that has no label type or label id, so columns such a
        // kind does not use are skipped.
        if (auto *typed = qobject_cast<TypedGovernanceNetworkJob *>(job.get()))
            typed->setLabelType(labelType);
        if (auto *withId = qobject_cast<TypedWithLabelIdGovernanceNetworkJob *>(job.get()))
            withId->setLabelId(labelId);
        // The spies are attached before start(), because started is expected during the call
        // itself: its count is checked before any event loop runs.
        QSignalSpy started(job.get(), &GovernanceNetworkJob::started);
        QSignalSpy finished(job.get(), &GovernanceNetworkJob::finished);
        QSignalSpy failed(job.get(), &GovernanceNetworkJob::finishedWithError);
        job->start();
        QCOMPARE(started.size(), 1);
        QVERIFY(finished.wait(10000));
        QCOMPARE(failed.size(), 0);
        const auto requests = _server.log.entries();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().verb, verb);
        QCOMPARE(requests.first().path, path);
        QCOMPARE(requests.first().url.query(), QStringLiteral("format=json"));
        const QJsonDocument reply = finished.first().first().value<QJsonDocument>();
        // Assigning and removing must answer with an array under data too, not just the two
        // listing requests.
        QVERIFY(reply[QLatin1String("ocs")][QLatin1String("data")].isArray());

        if (kind == QLatin1String("apply")) {
            // The path starts with a slash, so section 0 is empty and FILES is section 7. In
            // ".../FILES/123/SENSITIVITY/2" section 8 is the file id 123 and section 9 the type,
            // which the server's model keys in lower case.
            const qint64 fileId = path.section(QLatin1Char('/'), 8, 8).toLongLong();
            QCOMPARE(labels().assigned.value(fileId).value(path.section(QLatin1Char('/'), 9, 9).toLower()),
                     QStringList{labelId});
            // An id of 123456789012 cut to eight digits would have put its label on this file.
            QVERIFY(labels().assigned.value(12345678).isEmpty());
        }
    }

    // A target that cannot be sent fails at once, without a request.
    void testNotReady_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withAccount");
        // The entity type travels as an int and is cast back in the test; LabelType is the one
        // enum declared as a metatype here.
        QTest::addColumn<int>("entityType");
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<LabelType>("labelType");
        QTest::addColumn<QString>("labelId");
        const int files = int(Governance::EntityType::Files);
        // Each row spoils one part of the target and leaves the rest usable, so a refusal can be
        // traced to that part.
        QTest::newRow("no account") << "get" << false << files << "42" << LabelType::Sensitivity << "1";
        QTest::newRow("mails") << "get" << true << int(Governance::EntityType::Mails) << "42" << LabelType::Sensitivity
                               << "1";
        QTest::newRow("custom") << "available" << true << int(Governance::EntityType::Custom) << "42"
                                << LabelType::Sensitivity << "1";
        QTest::newRow("no entity id") << "get" << true << files << "" << LabelType::Sensitivity << "1";
        QTest::newRow("no label type") << "available" << true << files << "42" << LabelType::InvalidLabelType << "1";
        QTest::newRow("no label id") << "apply" << true << files << "42" << LabelType::Sensitivity << "";
        // Put into the request path, the separators would turn one segment into several and lead
        // the DELETE to a different endpoint.
        QTest::newRow("label id with a separator")
                << "delete" << true << files << "42" << LabelType::Sensitivity << "../../../../core/apppassword";
        // This id has no separator, yet it is still special in a URL: ".../SENSITIVITY/.."
        // resolves to the level above, so looking for slashes is not enough.
        QTest::newRow("label id a dot segment") << "apply" << true << files << "42" << LabelType::Sensitivity << "..";
    }
    void testNotReady()
    {
        QFETCH(QString, kind);
        QFETCH(bool, withAccount);
        QFETCH(int, entityType);
        QFETCH(QString, entityId);
        QFETCH(LabelType, labelType);
        QFETCH(QString, labelId);
        auto job = makeJob(kind);
        if (withAccount)
            job->setAccount(_account);
        // testRequests() never sets the entity type and still gets FILES paths, so files are the
        // default; here the type is set explicitly to try the others.
        job->setEntityType(Governance::EntityType(entityType));
        job->setEntityId(entityId);
        if (auto *typed = qobject_cast<TypedGovernanceNetworkJob *>(job.get()))
            typed->setLabelType(labelType);
        if (auto *withId = qobject_cast<TypedWithLabelIdGovernanceNetworkJob *>(job.get()))
            withId->setLabelId(labelId);
        QVERIFY(!job->isReady());
        QSignalSpy failed(job.get(), &GovernanceNetworkJob::finishedWithError);
        QSignalSpy started(job.get(), &GovernanceNetworkJob::started);
        job->start();
        // The count is read without waiting, so the failure has to be signalled inside start(). A
        // spy attached afterwards would miss it.
        QCOMPARE(failed.size(), 1);
        // No server was asked, so the 500 and the empty message come from the job itself.
        QCOMPARE(failed.first(), (QVariantList{500, QString()}));
        QCOMPARE(started.size(), 0);
        QVERIFY(_server.log.entries().isEmpty());
    }

    // The server's refusal comes back with its status and message; a page that is no OCS answer
    // (a captive portal's, a proxy's) is no success whatever its status.
    void testServerError_data()
    {
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QByteArray>("faultBody");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // A fault status of 0 means that no fault is installed: the refusal is the server's own,
        // for a label it does not offer.
        QTest::newRow("unknown label") << 0 << QByteArray() << 404 << "No such label";
        // The code stays 200 although the job fails, so a caller must go by the signal and not by
        // the status.
        QTest::newRow("HTML page, 200") << 200 << QByteArray("<html><body>Log in to the network</body></html>") << 200
                                        << "";
        QTest::newRow("HTML page, 403") << 403 << QByteArray("<html><body>Forbidden</body></html>") << 403 << "";
    }
    void testServerError()
    {
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, faultBody);
        QFETCH(int, code);
        QFETCH(QString, message);
        if (faultStatus != 0) {
            TestServer::Fault fault;
            // The wildcards match whichever governance request the job sends.
            fault.path = QStringLiteral("*/apps/governance/*");
            fault.status = faultStatus;
            fault.body = faultBody;
            fault.contentType = "text/html";
            _server.faults.add(fault);
        }
        // A failed QVERIFY or QCOMPARE returns from the function at once, and init() does not
        // clear faults, so without the guard a failure here would spoil the following tests.
        const auto clearFaults = qScopeGuard([this] { _server.faults.clear(); });
        ApplyGovernanceLabel job;
        job.setAccount(_account);
        job.setEntityId(QStringLiteral("00000042prvl"));
        job.setLabelType(LabelType::Retention);
        QSignalSpy finished(&job, &GovernanceNetworkJob::finished);
        QSignalSpy failed(&job, &GovernanceNetworkJob::finishedWithError);
        // This overload supplies the label id, the one part of the target not set above.
        job.start(QStringLiteral("8"));
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().at(0).toInt(), code);
        // An empty message in a row means that the text is not compared.
        if (!message.isEmpty())
            QCOMPARE(failed.first().at(1).toString(), message);
        QCOMPARE(finished.size(), 0);
        // Label 8 must not have been stored in spite of the failure; the list is empty because
        // init() cleared it.
        QVERIFY(labels().assigned.value(42).value(QStringLiteral("retention")).isEmpty());
    }

    // Declared in QML, a request starts by itself only with its whole target; the kinds are
    // read through the base type's name.
    void testDeclaredInQml()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // One object has its whole target and starts on its own. The other has just an account and
        // must stay silent until startWaiting() hands it a label type and a file id.
        component.setData(R"(
            import QtQuick
            import brackwind.desktopclient 1.0
            Item {
                id: root
                required property var account
                property alias waiting: waiting
                property alias complete: complete
                GetAvailableGovernanceLabels { id: waiting; account: root.account }
                GetAvailableGovernanceLabels {
                    id: complete
                    account: root.account
                    labelType: GovernanceNetworkJob.Sensitivity
                    entityId: "00000123prvl"
                }
                function startWaiting() { waiting.start(GovernanceNetworkJob.Retention, "00000042abc") }
            })",
                          QUrl(QStringLiteral("qrc:/test.qml")));
        // The account is a required property, so it has to be passed at creation; setting it
        // afterwards would be too late and the component would fail to create.
        std::unique_ptr<QObject> root(
                component.createWithInitialProperties({{QStringLiteral("account"), QVariant::fromValue(_account)}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *complete = root->property("complete").value<GovernanceNetworkJob *>();
        // The request may already be under way, but its reply needs the event loop, which first
        // runs in the wait below, so the spy is attached in time.
        QSignalSpy completeFinished(complete, &GovernanceNetworkJob::finished);
        QVERIFY(completeFinished.wait(10000));
        // Two objects exist but one request was sent: the incomplete one has not started.
        QCOMPARE(_server.log.entries().size(), 1);
        QVERIFY(_server.log.entries().first().path.endsWith(QLatin1String("/FILES/123/sensitivity/available")));

        auto *waiting = root->property("waiting").value<GovernanceNetworkJob *>();
        QSignalSpy waitingFinished(waiting, &GovernanceNetworkJob::finished);
        // The suffix differs from the other ids on purpose of the check: "00000042abc" must still
        // give file 42, as the leading digits alone count.
        QVERIFY(QMetaObject::invokeMethod(root.get(), "startWaiting"));
        QVERIFY(waitingFinished.wait(10000));
        QCOMPARE(_server.log.entries().size(), 2);
        QVERIFY(_server.log.entries().last().path.endsWith(QLatin1String("/FILES/42/retention/available")));
    }
};

QTEST_MAIN(TestGovernanceJobs)
#include "testgovernancejobs.moc"
