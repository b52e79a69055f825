#include "secondorigin.h"

#include "loopbackserver.h"

namespace HKV::TestServer {

SecondOrigin::SecondOrigin(ServerModel &model)
    : _handler(model, log, faults)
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
