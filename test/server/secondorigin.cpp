/*
 * Runs a further loopback server on a shared model and reports which credentials arrived there,
 * working from its own request log. The handler holds on to the log and faults, and the server to
 * the handler, so their declaration order in the class matters: each is built after what it uses
 * and destroyed before it.
 */
#include "secondorigin.h"

#include "loopbackserver.h"
#include "servermodel.h"

#include <QMutexLocker>

namespace HKV::TestServer {

SecondOrigin::SecondOrigin(ServerModel &model)
    : _model(model)
    , _handler(model, log, faults)
    , _server(std::make_unique<LoopbackServer>(_handler, model))
{ }

SecondOrigin::~SecondOrigin() = default;

bool SecondOrigin::listen()
{
    return _server->listen(QHostAddress::LocalHost);
}

QUrl SecondOrigin::url() const
{
    return _server->url();
}

QStringList SecondOrigin::receivedCredentials() const
{
    // The secrets are copied under the model's lock, which is released again before the log is
    // read.
    QList<QByteArray> secrets;
    {
        QMutexLocker lock(&_model.mutex());
        secrets = _model.secrets();
    }
    const auto isCredential = [&](const QByteArray &name, const QByteArray &value) {
        if (name.compare("Cookie", Qt::CaseInsensitive) == 0
            || name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0)
            return true;
        if (name.compare("Authorization", Qt::CaseInsensitive) != 0)
            return false;
        // Any other scheme, such as Bearer, counts as a credential without a look at its value.
        if (!value.startsWith("Basic "))
            return true;
        // "Basic YTpi" decodes to "a:b", which leaves "b". Cutting at the first colon keeps
        // passwords that contain colons whole.
        const QByteArray decoded = QByteArray::fromBase64(value.mid(6).trimmed());
        return secrets.contains(decoded.mid(decoded.indexOf(':') + 1));
    };
    QStringList found;
    const auto entries = log.entries();
    for (const auto &entry : entries) {
        for (const auto &[name, value] : entry.headers) {
            if (isCredential(name, value))
                found.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path + QStringLiteral(": ")
                             + QString::fromLatin1(name));
        }
    }
    // A cookie that carries a password is listed twice, once by its header name and once by the
    // text search.
    return found + log.findText(secrets);
}

QList<QByteArray> SecondOrigin::received(const QByteArray &header) const
{
    QList<QByteArray> values;
    const auto entries = log.entries();
    for (const auto &entry : entries) {
        for (const auto &[name, value] : entry.headers) {
            if (name.compare(header, Qt::CaseInsensitive) == 0)
                values.append(value);
        }
    }
    return values;
}

} // namespace HKV::TestServer
