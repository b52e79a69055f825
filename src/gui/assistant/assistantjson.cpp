/*
 * Reads loosely typed JSON values into the integers, strings and dates that the models store. A
 * missing or mistyped value yields a default or an empty result instead of an error, so callers
 * need no checks of their own. Status checks go through the string reader, which makes the number
 * 3 and the string "3" equal.
 */
#include "assistantjson.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>

namespace HKV {

qint64 jsonValueToInt64(const QJsonValue &value, qint64 defaultValue)
{
    if (value.isDouble())
        return static_cast<qint64>(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        // The whole string has to be a number: "42" gives 42, while "42s" gives the default.
        const qint64 number = value.toString().toLongLong(&ok, 10);
        return ok ? number : defaultValue;
    }
    return defaultValue;
}

QString jsonValueToString(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // The cast drops the fraction, so 3.0 becomes "3" and matches the status strings compared
    // below.
    if (value.isDouble())
        return QString::number(static_cast<int>(value.toDouble()));
    return {};
}

QString extractTaskText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    // The order of the keys decides, not the order in the object. A string member ends the search
    // even when it is empty; a nested object without text lets it go on.
    for (const char *key : {"input", "output", "text", "answer", "content"}) {
        const QJsonValue member = object.value(QLatin1String(key));
        if (member.isString())
            return member.toString();
        if (member.isObject()) {
            if (QString text = extractTaskText(member); !text.isEmpty())
                return text;
        }
    }
    return {};
}

QString timestampToDateText(qint64 secondsSinceEpoch)
{
    if (secondsSinceEpoch <= 0)
        return {};
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toLocalTime(),
                                      QLocale::ShortFormat);
}

bool isPendingTaskStatus(const QJsonValue &status)
{
    // A missing or unknown status matches none of the four final values and so counts as pending.
    const QString text = jsonValueToString(status);
    return text != QLatin1String("3") && text != QLatin1String("4") && text != QLatin1String("STATUS_FAILED")
            && text != QLatin1String("STATUS_SUCCESSFUL");
}

QJsonObject ocsDataObject(const QJsonDocument &json)
{
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

} // namespace HKV
