#pragma once

#include <QMutex>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>

class QTcpServer;
class QTcpSocket;

namespace HKV::TestServer {

// An HTTP proxy on loopback that demands Basic credentials: a request without the right ones
// is answered with 407 and a Proxy-Authenticate header, on a connection kept open for the next
// try. A CONNECT with them is tunnelled to its target, as for https; other requests are refused.
// It runs in a thread of its own, as a proxy of its own process would, so that it answers
// while the client's thread waits for a person.
class AuthenticatingProxy : public QObject
{
    Q_OBJECT
public:
    AuthenticatingProxy(const QString &user, const QString &password, QObject *parent = nullptr);
    ~AuthenticatingProxy() override;

    bool listen();
    // An HTTP proxy at this one's address, without credentials.
    QNetworkProxy proxy() const;
    quint16 port() const { return _port; }

    // 407 answers sent so far, tunnels opened, and the user of every credential received.
    int demands() const { return _demands; }
    int tunnels() const { return _tunnels; }
    QStringList receivedUsers() const;

private:
    void serve(QTcpSocket *client);

    QString _user;
    QString _password;
    QThread _thread;
    // Lives in the thread: what runs there is invoked on it.
    QObject _context;
    QTcpServer *_server = nullptr;
    quint16 _port = 0;
    std::atomic<int> _demands = 0;
    std::atomic<int> _tunnels = 0;
    mutable QMutex _mutex;
    QStringList _receivedUsers;
};

} // namespace HKV::TestServer
