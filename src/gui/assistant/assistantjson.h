#pragma once

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

namespace HKV {

// The task type of the assistant's chat.
inline const QString chatTaskTypeId = QStringLiteral("core:text2text:chat");

// What the assistant's replies count as success: OCS 100 and the 2xx statuses.
inline bool isAssistantSuccessStatus(int statusCode)
{
    return statusCode == 100 || (statusCode >= 200 && statusCode <= 299);
}

// Lenient readers of the assistant's replies: the server writes numbers as JSON numbers or as
// decimal strings, and leaves members out freely.
qint64 jsonValueToInt64(const QJsonValue &value, qint64 defaultValue);
QString jsonValueToString(const QJsonValue &value);
// The first text found under "input", "output", "text", "answer" or "content", nested objects
// searched in place.
QString extractTaskText(const QJsonValue &value);
// Local short date and time; empty for 0 and below.
QString timestampToDateText(qint64 secondsSinceEpoch);
bool isPendingTaskStatus(const QJsonValue &status);
// The "data" member of an OCS envelope as an object; empty when there is none.
QJsonObject ocsDataObject(const QJsonDocument &json);

} // namespace HKV
