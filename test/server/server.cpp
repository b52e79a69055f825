/*
 * Ties the shared model and protocol handler to the front ends a test asks for: in-process
 * managers, a loopback server, a push service and a second origin. Order matters for push:
 * startLoopback() comes first if push is to share its origin or its certificates.
 */
#include "server.h"

#include "inprocessaccessmanager.h"
#include "loopbackserver.h"
#include "pushserver.h"
#include "secondorigin.h"

#include <QJsonArray>

namespace HKV::TestServer {

Server::Server(QObject *parent)
    : QObject(parent)
{ }

Server::~Server() = default;

InProcessAccessManager *Server::createAccessManager(QObject *parent, const QString &user)
{
    auto *manager = new InProcessAccessManager(handler, model, parent);
    // The user pointer leads into the model, so the lock is held until id and password have been
    // handed over. For an unknown user no credentials are set.
    QMutexLocker lock(&model.mutex());
    if (const ServerModel::User *u = model.user(user.isEmpty() ? model.defaultUserId : user))
        manager->setBasicAuthentication(u->id, u->password);
    return manager;
}

QUrl Server::inProcessUrl() const
{
    return QUrl(QStringLiteral("https://parvell.test") + model.basePath);
}

bool Server::startLoopback(bool tls, const QString &certificateDirectory, quint16 port)
{
    if (tls && !_certificates.generate(certificateDirectory)) {
        qWarning("%s", qPrintable(_certificates.errorString()));
        return false;
    }
    _loopback = std::make_unique<LoopbackServer>(handler, model);
    return _loopback->listen(QHostAddress::LocalHost, port,
                             tls ? _certificates.serverConfiguration() : QSslConfiguration());
}

PushServer *Server::startPush(bool ownPort)
{
    _push = std::make_unique<PushServer>(model);
    // A certificate exists only once startLoopback() has generated one, so this also tells whether
    // TLS was asked for.
    const bool tls = !_certificates.serverCertificate().isNull();
    if (_loopback && !ownPort)
        _push->attach(*_loopback);
    else if (!_push->listen(tls ? _certificates.serverConfiguration() : QSslConfiguration()))
        return nullptr;
    // Announced only now, because the URL is known once the service is attached or listening. If
    // listening fails, the capabilities stay as they were.
    QMutexLocker lock(&model.mutex());
    model.setCapability(
            QStringLiteral("notify_push/type"),
            QJsonArray{QStringLiteral("files"), QStringLiteral("activities"), QStringLiteral("notifications")});
    model.setCapability(QStringLiteral("notify_push/endpoints/websocket"), _push->url().toString());
    return _push.get();
}

SecondOrigin *Server::startSecondOrigin()
{
    // A repeated call destroys the previous origin, so pointers returned earlier become invalid.
    _secondOrigin = std::make_unique<SecondOrigin>(model);
    if (!_secondOrigin->listen())
        _secondOrigin.reset();
    return _secondOrigin.get();
}

QUrl Server::loopbackUrl() const
{
    return _loopback ? _loopback->url() : QUrl();
}

QUrl Server::davUrl(const QUrl &base, const QString &user) const
{
    QUrl url = base;
    url.setPath(base.path() + QStringLiteral("/remote.php/dav/files/") + (user.isEmpty() ? model.defaultUserId : user)
                + QLatin1Char('/'));
    return url;
}

} // namespace HKV::TestServer
