/*
 * Builds accounts that talk to the test server either inside the process or over a loopback
 * socket. The credentials given to an account decide which, because they create its access
 * manager: the plain HTTP credentials keep the real network stack, and the in-process ones swap in
 * a transport that hands stamped requests to the server's protocol handler. The remaining helpers
 * pass an account to a child process through its environment, kill such a child at a chosen
 * request, and flush pending deletions.
 */
#include "networktestutil.h"

#include "account.h"
#include "httpcredentials.h"
#include "inprocessreply.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonDocument>

#include <csignal>
#include <sys/types.h>

namespace NetworkTest {

namespace {
// The password dialog belongs to the program.
class TestHttpCredentials : public HKV::HttpCredentials
{
public:
    using HKV::HttpCredentials::HttpCredentials;
    // Reports that asking is over at once and sets no new password, so a test never waits for
    // input.
    void askFromUser() override { Q_EMIT asked(); }
};

// The stamped request goes to the protocol handler instead of a socket.
class InProcessTransport : public HKV::HttpCredentialsAccessManager
{
public:
    // Handler and model are plain references that may dangle once the server is gone. The weak
    // pointer is what tells, so it has to be checked before either of them is used.
    InProcessTransport(const HKV::HttpCredentials *credentials, HKV::TestServer::Server &server)
        : HKV::HttpCredentialsAccessManager(credentials)
        , _handler(server.handler)
        , _model(server.model)
        , _serverLifetime(server.handler.lifetime())
    { }

protected:
    QNetworkReply *createStampedRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        // An account may outlive its server; a server that went away refuses the connection.
        bool http2 = false;
        if (!_serverLifetime.expired()) {
            // The model can be used from another thread, so http2 is copied under its mutex; the
            // lock ends before the reply is made.
            QMutexLocker lock(&_model.mutex());
            http2 = _model.http2;
        }
        return new HKV::TestServer::InProcessReply(_handler, _serverLifetime, http2, op, request, outgoingData, this);
    }

private:
    HKV::TestServer::ProtocolHandler &_handler;
    HKV::TestServer::ServerModel &_model;
    std::weak_ptr<void> _serverLifetime;
};

class InProcessHttpCredentials : public TestHttpCredentials
{
public:
    InProcessHttpCredentials(HKV::TestServer::Server &server, const QString &user, const QString &password)
        : TestHttpCredentials(user, password)
        , _server(server)
    { }
    QNetworkAccessManager *createQNAM() const override { return new InProcessTransport(this, _server); }

private:
    HKV::TestServer::Server &_server;
};
} // namespace

HKV::AccountPtr inProcessAccount(HKV::TestServer::Server &server)
{
    auto account = HKV::Account::create();
    account->setUrl(server.inProcessUrl());
    account->setDavUser(server.model.defaultUserId);
    account->setCredentials(new InProcessCredentials(server));
    return account;
}

HKV::AccountPtr loopbackAccount(const QUrl &url, const QString &user, const QString &password)
{
    auto account = HKV::Account::create();
    account->setUrl(url);
    account->setDavUser(user);
    account->setCredentials(new TestHttpCredentials(user, password));
    return account;
}

HKV::AccountPtr loopbackAccount(HKV::TestServer::Server &server)
{
    const auto &user = server.model.defaultUser();
    auto account = loopbackAccount(server.loopbackUrl(), user.id, user.password);
    // Without an authority of its own the server has nothing for the client to trust, and the
    // account keeps its SSL settings.
    if (!server.certificates().caCertificate().isNull())
        account->setSslConfiguration(server.certificates().clientConfiguration());
    return account;
}

QMap<QByteArray, QByteArray> loopbackAccountEnvironment(HKV::TestServer::Server &server)
{
    const auto &user = server.model.defaultUser();
    // The capabilities are JSON packed in base64, so quotes and line breaks cannot get in the way;
    // loopbackAccountFromEnvironment undoes both steps under the same variable names.
    return {{"PARVELL_TEST_URL", server.loopbackUrl().toString().toUtf8()},
            {"PARVELL_TEST_USER", user.id.toUtf8()},
            {"PARVELL_TEST_PASSWORD", user.password.toUtf8()},
            {"PARVELL_TEST_CAPABILITIES", QJsonDocument(server.model.capabilities).toJson().toBase64()}};
}

HKV::AccountPtr loopbackAccountFromEnvironment()
{
    auto account
            = loopbackAccount(QUrl(qEnvironmentVariable("PARVELL_TEST_URL")), qEnvironmentVariable("PARVELL_TEST_USER"),
                              qEnvironmentVariable("PARVELL_TEST_PASSWORD"));
    account->setCapabilities(
            QJsonDocument::fromJson(QByteArray::fromBase64(qgetenv("PARVELL_TEST_CAPABILITIES"))).toVariant().toMap());
    return account;
}

// k counts from 1: k = 3 skips two matching requests and acts once, on the third. The process id
// is read through the pointer at that moment, so the child may be started after this call; both
// pointers must stay valid as long as the fault is in use.
HKV::TestServer::Fault killAtRequest(int k, const qint64 *pid, bool *hit)
{
    HKV::TestServer::Fault fault;
    fault.actions.stall = true;
    fault.skip = k - 1;
    fault.times = 1;
    fault.onHit = [pid, hit](const HKV::TestServer::ServerRequest &) {
        *hit = true;
        ::kill(pid_t(*pid), SIGKILL);
    };
    return fault;
}

HKV::AccountPtr clientInProcessAccount(HKV::TestServer::Server &server)
{
    auto account = HKV::Account::create();
    account->setUrl(server.inProcessUrl());
    account->setDavUser(server.model.defaultUserId);
    const auto &user = server.model.defaultUser();
    account->setCredentials(new InProcessHttpCredentials(server, user.id, user.password));
    return account;
}

// deleteLater only posts an event, which would otherwise wait for the event loop. A null receiver
// covers all objects with such events in the calling thread.
void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace NetworkTest
