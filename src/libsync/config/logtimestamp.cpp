#include "logtimestamp.h"

#include <QDateTime>

namespace HKV {

QString LogTimestamp::format(qint64 msecsSinceEpoch)
{
    // Floored, so that an instant before 1970 keeps its own second. Local time differs from UTC
    // by whole seconds, so the milliseconds are the same in both.
    qint64 second = msecsSinceEpoch / 1000;
    if (msecsSinceEpoch % 1000 < 0)
        --second;
    const int milliseconds = int(msecsSinceEpoch - second * 1000);
    if (second != _second) {
        _second = second;
        _secondText = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:"));
    }
    QString text;
    text.reserve(_secondText.size() + 3);
    text.append(_secondText);
    text.append(QLatin1Char(char('0' + milliseconds / 100)));
    text.append(QLatin1Char(char('0' + milliseconds / 10 % 10)));
    text.append(QLatin1Char(char('0' + milliseconds % 10)));
    return text;
}

} // namespace HKV
