#pragma once

#include "dummycredentials.h"
#include "inprocessaccessmanager.h"
#include "server.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>

namespace NetworkTest {

// Credentials whose access manager is the test server's in-process front end.
class InProcessCredentials : public HKV::DummyCredentials
{
    Q_OBJECT
public:
    explicit InProcessCredentials(HKV::TestServer::Server &server)
        : _server(server)
    { }
    QNetworkAccessManager *createQNAM() const override { return _server.createAccessManager(); }

private:
    HKV::TestServer::Server &_server;
};

// An account of the default user on the in-process front end.
HKV::AccountPtr inProcessAccount(HKV::TestServer::Server &server);

// An account of the default user on the running loopback server, with the client's real
// access manager and basic authentication; trusts the server's authority when it has one.
HKV::AccountPtr loopbackAccount(HKV::TestServer::Server &server);

// The same for a loopback server of another process (a test's child runs the client, the
// parent the server), without TLS.
HKV::AccountPtr loopbackAccount(const QUrl &url, const QString &user, const QString &password);

// For a test's child that runs the client against the parent's loopback server: the
// environment that names the server, its default user and its capabilities, to be handed to
// the child, and the account the child makes of it.
QMap<QByteArray, QByteArray> loopbackAccountEnvironment(HKV::TestServer::Server &server);
HKV::AccountPtr loopbackAccountFromEnvironment();
// For runs of such a child killed at each of their requests in turn: a fault that holds the
// k-th request it matches and kills the process *pid there; *hit tells that it did.
HKV::TestServer::Fault killAtRequest(int k, const qint64 *pid, bool *hit);

// An account of the default user with the client's own network stack (basic-authentication
// credentials, header stamping, HTTP logging) whose transport is the in-process front end.
HKV::AccountPtr clientInProcessAccount(HKV::TestServer::Server &server);

// Deletes the objects waiting for deletion; replies of the in-process front end must go before
// their server does.
void flushDeferredDeletes();

} // namespace NetworkTest
