#pragma once

#include "abstractnetworkjob.h"

#include <QBuffer>
#include <QJsonDocument>

namespace HKV {

// Stores the account's private key, wrapped with the mnemonic, on the server.
// The caller reads success from the status: 200.
class PARVELLSYNC_EXPORT StorePrivateKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setPrivateKey(const QByteArray &privateKey);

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
