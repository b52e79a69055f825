#pragma once

#include "faulttable.h"
#include "protocolhandler.h"
#include "requestlog.h"

#include <QUrl>

#include <memory>

namespace HKV::TestServer {

class LoopbackServer;
class ServerModel;

// Another origin of the same server: the same model on another loopback port, with a log and
// faults of its own. It stands for the foreign hosts that server-named URLs (icons, links) may
// point to, so a test sees exactly what reached such a host.
class SecondOrigin
{
public:
    explicit SecondOrigin(ServerModel &model);
    ~SecondOrigin();

    bool listen();
    QUrl url() const;

    // The Authorization headers and cookies among the requests that reached this origin.
    QList<QByteArray> receivedAuthorizations() const { return received("Authorization"); }
    QList<QByteArray> receivedCookies() const { return received("Cookie"); }
    // Any credential that reached this origin, one "VERB path: where" line each: cookies, proxy
    // authorization, any authorization but a basic one whose password the server does not know
    // (the made-up user an access manager answers a challenge with), and a user's password or
    // app password anywhere in a URL or header.
    QStringList receivedCredentials() const;

    RequestLog log;
    FaultTable faults;

private:
    QList<QByteArray> received(const QByteArray &header) const;

    ServerModel &_model;
    ProtocolHandler _handler;
    std::unique_ptr<LoopbackServer> _server;
};

} // namespace HKV::TestServer
