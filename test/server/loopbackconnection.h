#pragma once

#include "serverexchange.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace HKV::TestServer {

class ProtocolHandler;

// One HTTP/1.1 connection of the loopback server: keep-alive, request bodies by length or
// chunked, "Expect: 100-continue", answers streamed from the shared body without copying it.
// A connection that stays silent for the idle time-out while the server waits for the client
// (for a request, the rest of one, or for the client to read the answer) is closed.
class LoopbackConnection : public QObject
{
    Q_OBJECT
public:
    LoopbackConnection(QTcpSocket *socket, ProtocolHandler &handler, const QByteArray &scheme, qint64 maxBodySize,
                       int idleTimeoutMs, bool quickAcks, QObject *parent = nullptr);
    ~LoopbackConnection() override;

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Waiting, Sending, Closed };

    void onReadyRead();
    void readRequest();
    void acknowledgeIfReceiving();
    bool parseHead();
    void startBody();
    bool readBody();
    void dispatch();
    void sendHeaders();
    void sendMore();
    void endExchange();
    void reject(int status);
    void closeConnection(bool abortive);
    void touch();
    void onIdle();

    QPointer<QTcpSocket> _socket;
    ProtocolHandler &_handler;
    QByteArray _scheme;
    qint64 _maxBodySize;
    State _state = State::Head;
    QByteArray _buffer;
    ServerRequest _request;
    qint64 _bodyExpected = 0;
    qint64 _bodyFilled = 0;
    qint64 _chunkLeft = 0;
    bool _keepAlive = true;
    ServerResponse _response;
    bool _responding = false;
    bool _direct = false; // plain TCP: body bytes may bypass the socket's buffer
    bool _quickAcks;
    qint64 _sent = 0;
    qint64 _sendLimit = 0;
    QTimer _idleTimer;
};

} // namespace HKV::TestServer
