/*
 * Checks the jobs that carry key material to the server, first the form encoding on its own and
 * then whole requests against a server listening on loopback. One server serves the whole class,
 * so a test that reads the request log or the stored keys empties them first. The jobs answer
 * asynchronously through jsonReceived; a test waits until its status leaves -1, then compares the
 * reply and the request log, and for stored keys the server's model as well.
 */
#include "account.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "e2eetestutil.h"
#include "keyformbody.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "signpublickeyapijob.h"
#include "storeprivatekeyapijob.h"
#include "storepublickeyapijob.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;

class TestKeyJobs : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;
    // Built once in initTestCase(), so stored keys and logged requests outlast a single test
    // function.
    std::unique_ptr<TestServer::Server> _server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback());
        _server->model.setEndToEndEncryption(QStringLiteral("2.0"));
    }

    void cleanupTestCase()
    {
        // Objects waiting for deferred deletion are disposed of while the server still exists.
        NetworkTest::flushDeferredDeletes();
        _server.reset();
    }

    void formBody_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("PEM characters") << QByteArray("-----BEGIN X-----\nab+/cd==\n")
                                        << QByteArray("publicKey=-----BEGIN%20X-----%0Aab%2B%2Fcd%3D%3D%0A");
        QTest::newRow("unreserved kept") << QByteArray("AZaz09-._~") << QByteArray("publicKey=AZaz09-._~");
        QTest::newRow("form separators") << QByteArray("a&b=c%d") << QByteArray("publicKey=a%26b%3Dc%25d");
        QTest::newRow("UTF-8") << QByteArray("\xc3\xbc") << QByteArray("publicKey=%C3%BC");
        // The explicit length 3 keeps the NUL byte and the z; built from the bare literal, the
        // array would end before \x00. The byte \xff is not valid UTF-8, so the row also shows
        // that no text decoding happens on the way.
        QTest::newRow("bytes as they are") << QByteArray("\xff\x00z", 3) << QByteArray("publicKey=%FF%00z");
        QTest::newRow("empty") << QByteArray() << QByteArray("publicKey=");
    }

    void formBody()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(keyFormBody("publicKey", value), expected);
    }

    // Each job carries its key to the server unaltered, as a form, asking for JSON.
    void jobs_data()
    {
        QTest::addColumn<QString>("job");
        QTest::newRow("store certificate") << "certificate";
        QTest::newRow("store private key") << "private key";
    }

    void jobs()
    {
        QFETCH(QString, job);
        {
            // Both keys are emptied so that a match at the end can come from this row's request
            // alone. The block gives the mutex back before the job starts.
            QMutexLocker lock(&_server->model.mutex());
            _server->model.defaultUser().e2eeCertificate.clear();
            _server->model.defaultUser().e2eePrivateKey.clear();
        }
        _server->log.clear();
        auto account = NetworkTest::loopbackAccount(*_server);
        const bool certificate = job == QLatin1String("certificate");
        // The private key text holds +, /, =, | and a line break, which a form decoder would
        // misread or which would not survive if they were sent raw.
        const QByteArray sent = certificate ? ParvellTest::makeCertificate({}).certificatePem
                                            : QByteArray("c2VhbGVk+/==\n|aXY=|c2FsdA==");
        int status = -1;
        QJsonDocument json;
        const auto onReply = [&](const QJsonDocument &document, int code) {
            json = document;
            status = code;
        };
        if (certificate) {
            auto *store = new StorePublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"));
            store->setPublicKey(sent);
            connect(store, &StorePublicKeyApiJob::jsonReceived, this, onReply);
            store->start();
        } else {
            auto *store = new StorePrivateKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("private-key"));
            store->setPrivateKey(sent);
            connect(store, &StorePrivateKeyApiJob::jsonReceived, this, onReply);
            store->start();
        }
        // The job finishes in the event loop, which this macro keeps running. -1 is no HTTP
        // status, so a change means that the slot has run.
        QTRY_VERIFY(status != -1);
        QCOMPARE(status, 200);
        QVERIFY(json.isObject());
        {
            QMutexLocker lock(&_server->model.mutex());
            const auto &user = _server->model.defaultUser();
            QCOMPARE(certificate ? user.e2eeCertificate : user.e2eePrivateKey, sent);
        }
        const auto entries = _server->log.entries();
        // Exactly one entry also rules out a repeated request.
        QCOMPARE(entries.size(), 1);
        const auto &request = entries.first();
        QCOMPARE(request.verb, certificate ? QByteArray("PUT") : QByteArray("POST"));
        QCOMPARE(request.url.query(), QStringLiteral("format=json"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        if (certificate)
            QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    // A refusal comes as the status with the server's JSON.
    void signRequestRefused()
    {
        _server->log.clear();
        auto account = NetworkTest::loopbackAccount(*_server);
        auto *sign = new SignPublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"));
        // This text is no certificate request, so the server answers 400 and the test can see what
        // the job does with a refusal.
        sign->setCsr("no certificate request");
        int status = -1;
        QJsonDocument json;
        connect(sign, &SignPublicKeyApiJob::jsonReceived, this, [&](const QJsonDocument &document, int code) {
            json = document;
            status = code;
        });
        sign->start();
        QTRY_VERIFY(status != -1);
        QCOMPARE(status, 400);
        // An error status does not keep the body back: the parsed JSON arrives together with the
        // code, through the same signal as a success.
        QVERIFY(json.object().contains(QStringLiteral("ocs")));
        const auto entries = _server->log.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().verb, QByteArray("POST"));
        QCOMPARE(entries.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }
};

// A core application without a GUI is enough, as the jobs need an event loop but no display.
QTEST_GUILESS_MAIN(TestKeyJobs)
#include "testkeyjobs.moc"
