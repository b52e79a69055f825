#pragma once

#include "searchendpoints.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The test server's search providers as the unified search tests fill them.
namespace ParvellTest {

// Entries titled "<word> 1" .. "<word> n", each with its own link on the server.
inline QJsonArray entries(const QString &word, int n, const QString &linkPrefix = {})
{
    QJsonArray list;
    for (int i = 1; i <= n; ++i) {
        list.append(
                QJsonObject{{"title", QStringLiteral("%1 %2").arg(word).arg(i)},
                            {"subline", QStringLiteral("in %1").arg(word)},
                            {"resourceUrl",
                             QStringLiteral("/index.php/%1/%2").arg(linkPrefix.isEmpty() ? word : linkPrefix).arg(i)}});
    }
    return list;
}

inline HKV::TestServer::SearchProvider provider(const QString &id, const QString &name, const QJsonArray &found,
                                                int order, const QJsonValue &filters = QJsonValue::Undefined)
{
    HKV::TestServer::SearchProvider p;
    p.id = id;
    p.name = name;
    p.order = order;
    p.filters = filters;
    p.entries = found;
    return p;
}

} // namespace ParvellTest
