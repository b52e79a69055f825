#pragma once

#include "simpleapijob.h"

#include <QJsonDocument>

namespace HKV {

// An OCS request that answers JSON; reports the document and the OCS status code.
class PARVELLSYNC_EXPORT JsonApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    using SimpleApiJob::setBody;
    void setBody(const QJsonDocument &body);

    // The OCS status code of a body: meta.statuscode of its JSON or XML document, 0 when absent.
    static int ocsStatusCode(const QByteArray &body, const QJsonDocument &json);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    // statusCode: the OCS status code, the HTTP status after a failure, 304 for an empty
    // not-modified reply.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
};

} // namespace HKV
