#pragma once

#include "serverexchange.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace HKV::TestServer {

class ServerModel;

// One provider of the unified search. Its entries are answered as the search interface gives
// them, with three keys of the test's own that are matched and then left out: "_date" (ISO
// date and time, for "since" and "until"), "_person" (a user id, for "person") and "_match"
// (false: never found). Other entries match when their title or subline contains the term.
struct SearchProvider
{
    QString id;
    QString name;
    QString appId; // empty: not sent
    QString icon;
    QJsonValue order = QJsonValue::Undefined; // undefined: not sent
    QJsonValue filters = QJsonValue::Undefined; // undefined: not sent
    QJsonValue external = QJsonValue::Undefined; // "isExternalProvider"; undefined: not sent
    QJsonArray entries;
    int pageSize = 0; // entries per answer; 0: the request's "limit"
};

// The unified search ("search/providers" and "search/providers/<id>/search" below
// "ocs/v2.php/"): the list of ServerModel::searchProviders (or searchProviderList as it is,
// when that is not undefined) and per provider one page of its matching entries from the
// offset the query item "cursor" names, with the next offset as cursor and "isPaginated" while
// more follow. The id is one path segment, decoded on its own; an unknown id answers 404.
// Delays and failures per provider come from the fault table. Nothing for other paths.
std::optional<ServerResponse> searchEndpoint(ServerModel &model, const ServerRequest &request, const QString &ocsPath,
                                             bool v1);

} // namespace HKV::TestServer
