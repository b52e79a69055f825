/*
 * Answers the unified search paths from the providers held in the model. searchEndpoint() picks
 * the case: the provider list is built by providerEntry(), while a search filters one provider's
 * entries with matches() and cuts a page out of the hits. Nothing is remembered between requests:
 * the cursor is a plain offset into the filtered list, so pages fit together only while query and
 * entries stay the same. An empty optional leaves the request to the caller.
 */
#include "searchendpoints.h"

#include "ocsresponse.h"
#include "servermodel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUrlQuery>

namespace HKV::TestServer {

namespace {
QJsonObject providerEntry(const SearchProvider &provider)
{
    QJsonObject entry{{QStringLiteral("id"), provider.id},
                      {QStringLiteral("name"), provider.name},
                      {QStringLiteral("icon"), provider.icon}};
    if (!provider.appId.isEmpty())
        entry.insert(QStringLiteral("appId"), provider.appId);
    // Undefined and null differ: an undefined value leaves the key out, a null one is sent as JSON
    // null.
    if (!provider.order.isUndefined())
        entry.insert(QStringLiteral("order"), provider.order);
    if (!provider.filters.isUndefined())
        entry.insert(QStringLiteral("filters"), provider.filters);
    if (!provider.external.isUndefined())
        entry.insert(QStringLiteral("isExternalProvider"), provider.external);
    return entry;
}

bool matches(const QJsonObject &entry, const QUrlQuery &query)
{
    // Without "_match" the value is undefined, which does not equal false, so only an explicit
    // false hides the entry.
    if (entry.value(QLatin1String("_match")) == QJsonValue(false))
        return false;
    const QString term = query.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
    if (!entry.value(QLatin1String("title")).toString().contains(term, Qt::CaseInsensitive)
        && !entry.value(QLatin1String("subline")).toString().contains(term, Qt::CaseInsensitive))
        return false;
    const QDateTime date = QDateTime::fromString(entry.value(QLatin1String("_date")).toString(), Qt::ISODateWithMs);
    // Both bounds are inclusive: an entry dated exactly at "since" or "until" stays. An entry
    // without a valid "_date" drops out as soon as either bound is given.
    for (const char *bound : {"since", "until"}) {
        const QString text = query.queryItemValue(QLatin1String(bound), QUrl::FullyDecoded);
        if (text.isEmpty())
            continue;
        const QDateTime limit = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!date.isValid() || (bound[0] == 's' ? date < limit : date > limit))
            return false;
    }
    const QString person = query.queryItemValue(QStringLiteral("person"), QUrl::FullyDecoded);
    return person.isEmpty() || entry.value(QLatin1String("_person")).toString() == person;
}

ServerResponse search(const SearchProvider &provider, const ServerRequest &request, bool v1)
{
    const QUrlQuery query(request.url);
    QJsonArray found;
    for (const QJsonValue &value : provider.entries) {
        if (matches(value.toObject(), query)) {
            QJsonObject entry = value.toObject();
            for (const char *key : {"_date", "_person", "_match"})
                entry.remove(QLatin1String(key));
            found.append(entry);
        }
    }
    // A missing or unreadable limit becomes 0 and so falls through to 25. A page size set on the
    // provider beats the request's limit.
    const int limit = query.queryItemValue(QStringLiteral("limit")).toInt();
    const int pageSize = provider.pageSize > 0 ? provider.pageSize : (limit > 0 ? limit : 25);
    const int offset = qMax(0, query.queryItemValue(QStringLiteral("cursor")).toInt());
    QJsonArray page;
    for (qsizetype i = offset; i < found.size() && page.size() < pageSize; ++i)
        page.append(found.at(i));
    // With 60 hits and a page size of 25, cursor 25 gives next = 50 and more = true; cursor 50
    // gives the last 10 entries, next = 60 and a null cursor. A cursor past the end gives an empty
    // last page.
    const qsizetype next = offset + page.size();
    const bool more = next < found.size();
    return ocsResponse(v1, 200, v1 ? 100 : 200,
                       QJsonObject{{QStringLiteral("name"), provider.name},
                                   {QStringLiteral("isPaginated"), more},
                                   {QStringLiteral("cursor"), more ? QJsonValue(next) : QJsonValue()},
                                   {QStringLiteral("entries"), page}});
}
} // namespace

std::optional<ServerResponse> searchEndpoint(ServerModel &model, const ServerRequest &request, const QString &ocsPath,
                                             bool v1)
{
    if (request.verb != "GET" || !ocsPath.startsWith(QLatin1String("search/providers")))
        return std::nullopt;
    if (ocsPath == QLatin1String("search/providers")) {
        if (!model.searchProviderList.isUndefined())
            return ocsResponse(v1, 200, v1 ? 100 : 200, model.searchProviderList);
        QJsonArray list;
        for (const SearchProvider &provider : std::as_const(model.searchProviders))
            list.append(providerEntry(provider));
        return ocsResponse(v1, 200, v1 ? 100 : 200, list);
    }
    // Counting from the end makes the prefix before "search/providers" irrelevant: in
    // ".../search/providers/files/search" the id sits at n - 2.
    const QStringList segments = request.pathSegments();
    const qsizetype n = segments.size();
    if (n < 4 || segments.at(n - 1) != QLatin1String("search") || segments.at(n - 3) != QLatin1String("providers")
        || segments.at(n - 4) != QLatin1String("search"))
        return std::nullopt;
    for (const SearchProvider &provider : std::as_const(model.searchProviders)) {
        if (provider.id == segments.at(n - 2))
            return search(provider, request, v1);
    }
    return ocsResponse(v1, 404, v1 ? 998 : 404, QJsonArray(), QStringLiteral("No such provider"));
}

} // namespace HKV::TestServer
