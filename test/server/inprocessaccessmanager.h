#pragma once

#include <QNetworkAccessManager>

namespace HKV::TestServer {

class ProtocolHandler;
class ServerModel;

// An access manager whose every request is answered by the protocol handler in process.
// Optionally it signs requests with basic authentication, as the client's credentials would.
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
    ServerModel &_model;
    QByteArray _authorization;
};

} // namespace HKV::TestServer
