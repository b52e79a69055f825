#pragma once

#include <QNetworkAccessManager>

#include <memory>

namespace HKV::TestServer {

class ProtocolHandler;
class ServerModel;

// An access manager whose every request is answered by the protocol handler in process.
// Optionally it signs requests with basic authentication, as the client's credentials would.
// It may outlive its server (an account a program keeps until it ends): its requests are then
// refused, as a server that went away refuses connections.
class InProcessAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    InProcessAccessManager(ProtocolHandler &handler, ServerModel &model, QObject *parent = nullptr);

    void setBasicAuthentication(const QString &user, const QString &password);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    ProtocolHandler &_handler;
    std::weak_ptr<void> _handlerLifetime;
    ServerModel &_model;
    QByteArray _authorization;
};

} // namespace HKV::TestServer
