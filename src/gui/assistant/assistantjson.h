#pragma once

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

namespace HKV {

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
