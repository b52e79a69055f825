#pragma once

#include "abstractnetworkjob.h"

#include <QVariantMap>

namespace HKV {

// Reads chosen WebDAV properties of one item (depth 0); the map is keyed by local name.
class PARVELLSYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit PropfindJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

    // Bare names are "DAV:" properties; others are the namespace URI, ':' and the local name.
    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    QList<QByteArray> properties() const { return _properties; }

    // The request body for a property list.
    static QByteArray requestBody(const QList<QByteArray> &properties);

Q_SIGNALS:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply = nullptr);

private:
    bool finished() override;

    QList<QByteArray> _properties;
};

} // namespace HKV
