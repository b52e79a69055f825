#include "keyformbody.h"

#include "utility.h"

#include <QString>
#include <QUrlQuery>

namespace HKV {

QByteArray keyFormBody(const QByteArray &name, const QByteArray &value)
{
    return name + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
}

QUrl keyRequestUrl(const QUrl &accountUrl, const QString &path)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return Utility::concatUrlPath(accountUrl, path, query);
}

} // namespace HKV
