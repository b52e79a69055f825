#pragma once

#include "simpleapijob.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace HKV {

// Schedules an assistant task: an OCS request with a form body that answers one JSON
// document and one status code, whatever the outcome.
class AssistantApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setFormBody(const QUrlQuery &form);

Q_SIGNALS:
    // statusCode: the OCS status of the reply, the HTTP status when it has none or failed.
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

} // namespace HKV
