#pragma once

#include "faulttable.h"
#include "protocolhandler.h"
#include "requestlog.h"
#include "servermodel.h"
#include "testcertificates.h"

#include <QObject>
#include <QUrl>

#include <memory>

namespace HKV::TestServer {

class InProcessAccessManager;
class LoopbackServer;
class PushServer;
class SecondOrigin;

// The test server as a test uses it: the model, its request log and fault table, and both
// front ends on the one protocol handler.
class Server : public QObject
{
    Q_OBJECT
public:
    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    ServerModel model;
    RequestLog log;
    FaultTable faults;
    ProtocolHandler handler{model, log, faults};

    RemoteTree &files(const QString &user = {}) { return model.files(user); }

    // In process: a new access manager (owned by parent) that signs its requests as the given
    // user, the default user when empty. Any host works; inProcessUrl() is the usual one.
    InProcessAccessManager *createAccessManager(QObject *parent = nullptr, const QString &user = {});
    QUrl inProcessUrl() const;

    // On loopback; with tls a fresh certificate authority is made in certificateDirectory.
    bool startLoopback(bool tls = false, const QString &certificateDirectory = {}, quint16 port = 0);
    LoopbackServer *loopback() const { return _loopback.get(); }
    QUrl loopbackUrl() const;
    const TestCertificates &certificates() const { return _certificates; }

    // The push-notification service, announced in the capabilities: on the loopback server's
    // origin when that runs (wss with its TLS), else, or with ownPort, on a port of its own
    // (with TLS when the loopback server has certificates).
    PushServer *startPush(bool ownPort = false);
    PushServer *push() const { return _push.get(); }

    // A second origin of this server on another loopback port, with its own log and faults.
    SecondOrigin *startSecondOrigin();
    SecondOrigin *secondOrigin() const { return _secondOrigin.get(); }

    // The WebDAV URL of a user's files below a base URL (in-process or loopback).
    QUrl davUrl(const QUrl &base, const QString &user = {}) const;

private:
    std::unique_ptr<LoopbackServer> _loopback;
    std::unique_ptr<PushServer> _push;
    std::unique_ptr<SecondOrigin> _secondOrigin;
    TestCertificates _certificates;
};

} // namespace HKV::TestServer
