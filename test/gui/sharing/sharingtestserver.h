#pragma once

#include "account.h"
#include "networktestutil.h"
#include "server.h"
#include "unifiedsharingendpoints.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace ParvellTest {

// The unified sharing interface's paths on the test server.
inline QString sharingPath(const QString &rest)
{
    return QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/") + rest;
}

// An OCS failure as the server sends it, with its message.
inline QByteArray ocsFailureBody(int status, const QString &message)
{
    return QJsonDocument(QJsonObject{{"ocs",
                                      QJsonObject{{"meta",
                                                   QJsonObject{{"status", "failure"},
                                                               {"statuscode", status},
                                                               {"message", message}}},
                                                  {"data", QJsonArray()}}}})
            .toJson(QJsonDocument::Compact);
}

// An in-process test server and its default user's account. Servers of earlier tests stay until
// the end, as requests of an account may still be in flight after its test.
class SharingServer
{
public:
    SharingServer()
        : server(std::make_unique<HKV::TestServer::Server>())
        , account(NetworkTest::inProcessAccount(*server))
    { }

    QJsonArray &shares() { return server->model.defaultUser().unifiedShares; }

    // Keeps the bodies of the requests to the interface, in arrival order, as "VERB path body".
    // Only one fault applies to a request: add this after the faults of a test.
    void recordBodies()
    {
        auto bodies = std::make_shared<QStringList>();
        HKV::TestServer::Fault fault;
        fault.path = sharingPath(QStringLiteral("*"));
        fault.onHit = [bodies](const HKV::TestServer::ServerRequest &request) {
            bodies->append(QString::fromLatin1(request.verb) + QLatin1Char(' ') + request.path() + QLatin1Char(' ')
                           + QString::fromUtf8(request.body));
        };
        server->faults.add(fault);
        _bodies = bodies;
    }
    QStringList bodies() const { return _bodies ? *_bodies : QStringList(); }

    std::unique_ptr<HKV::TestServer::Server> server;
    HKV::AccountPtr account;

private:
    std::shared_ptr<QStringList> _bodies;
};

// The server of the running test and those of the tests before it, which stay until the end:
// requests of an account may still be in flight after its test.
class SharingServers
{
public:
    void start() { _current = std::make_unique<SharingServer>(); }
    void retire()
    {
        NetworkTest::flushDeferredDeletes();
        _retired.push_back(std::move(_current));
    }
    void clear()
    {
        NetworkTest::flushDeferredDeletes();
        _retired.clear();
    }
    SharingServer *operator->() const { return _current.get(); }
    HKV::TestServer::Server &server() const { return *_current->server; }

private:
    std::unique_ptr<SharingServer> _current;
    std::vector<std::unique_ptr<SharingServer>> _retired;
};

} // namespace ParvellTest
