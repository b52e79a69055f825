#pragma once

#include "abstractnetworkjob.h"

#include <QBuffer>
#include <QJsonDocument>

namespace HKV {

// Sends a certificate signing request; the signed certificate comes in the reply.
// The caller reads success from the status: 200.
class PARVELLSYNC_EXPORT SignPublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setCsr(const QByteArray &csr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    // json is null when the body is no JSON; statusCode is 0 without an HTTP reply.
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;

private:
    QBuffer _body;
};

} // namespace HKV
