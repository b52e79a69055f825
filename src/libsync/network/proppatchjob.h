#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace HKV {

// Sets WebDAV properties of one item. Values are plain text; they are escaped for XML.
class PARVELLSYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

    void setProperties(const QMap<QByteArray, QByteArray> &properties) { _properties = properties; }
    QMap<QByteArray, QByteArray> properties() const { return _properties; }

    static QByteArray requestBody(const QMap<QByteArray, QByteArray> &properties);

Q_SIGNALS:
    void success();
    void finishedWithError();

private:
    bool finished() override;

    QMap<QByteArray, QByteArray> _properties;
};

} // namespace HKV
