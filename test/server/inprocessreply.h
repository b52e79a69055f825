#pragma once

#include "serverexchange.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace HKV::TestServer {

class ProtocolHandler;

// A reply served from the protocol handler without sockets. It behaves as a real reply does
// towards its user: asynchronous, with metaDataChanged, readyRead, progress signals, errors
// after the body and finished last, and abort() at any time.
class InProcessReply : public QNetworkReply
{
    Q_OBJECT
public:
    // handlerLifetime is the handler's lifetime as the caller took it while the handler lived:
    // the handler may be gone already, and is then not touched.
    InProcessReply(ProtocolHandler &handler, std::weak_ptr<void> handlerLifetime, bool http2,
                   QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QIODevice *outgoingData,
                   QObject *parent = nullptr);
    ~InProcessReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    static QByteArray verbOf(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);
    static NetworkError errorForStatus(int status);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void readOutgoing();
    void serve();
    void sendHeaders();
    bool followRedirect(const QUrl &target);
    void sendBodyPiece();
    void fail(NetworkError error, const QString &text);
    void complete();
    void restartTransferTimer();

    // The handler, while its server exists.
    ProtocolHandler *handler() const { return _handlerLifetime.expired() ? nullptr : &_handler; }

    ProtocolHandler &_handler;
    std::weak_ptr<void> _handlerLifetime;
    bool _http2;
    ServerRequest _request;
    QPointer<QIODevice> _outgoing;
    ServerResponse _response;
    bool _served = false;
    bool _done = false;
    qint64 _delivered = 0; // body bytes made readable
    qint64 _readPos = 0;
    int _redirects = 0;
    QTimer _transferTimer;
};

} // namespace HKV::TestServer
