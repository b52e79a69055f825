// The server side of the unified search: the provider list, one search request per provider
// and page, their answers and the requests in flight.
#include "unifiedsearchresultslistmodel.h"

#include "accountstate.h"
#include "jsonapijob.h"
#include "pathsegment.h"
#include "unifiedsearchicons.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>
#include <cmath>

namespace HKV {

// Defined in unifiedsearchresultslistmodel.cpp, so both sources log under one category.
Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

namespace {
// Sent as the limit of a request and enforced again in parseResults(), so a longer answer is cut
// to ten rows.
constexpr int resultsPerPage = 10;
const auto providersPathC = QStringLiteral("ocs/v2.php/search/providers");

// Missing or wrongly typed levels become empty objects, so callers see absent values rather than
// an error. The provider list has an array at this place and is read separately.
QJsonObject ocsData(const QJsonDocument &json)
{
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

// Accepts both an array of filter names and an object whose keys are the names: an object with the
// keys since and until gives those two filters. Anything else, or an empty container, leaves just
// term.
QSet<QString> readFilters(const QJsonValue &value)
{
    QSet<QString> filters;
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            filters.insert(element.toString());
    } else if (!value.isNull() && !value.isUndefined()) {
        const QStringList keys = value.toObject().keys();
        filters = QSet<QString>(keys.cbegin(), keys.cend());
    }
    if (filters.isEmpty())
        filters.insert(QStringLiteral("term"));
    return filters;
}

// A missing, fractional or out-of-range order becomes INT_MAX, which ranks the provider last: 5
// stays 5, while 2.5 gives INT_MAX. The range is tested before the cast, because converting a
// double that does not fit into int is undefined.
int readOrder(const QJsonValue &value)
{
    if (!value.isDouble())
        return INT_MAX;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < INT_MIN || number > INT_MAX)
        return INT_MAX;
    return int(number);
}

// Absent and null mean not external. Besides a real boolean the text true is accepted in any case,
// so "TRUE" counts, but the number 1 becomes "1" and does not.
bool readExternal(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return false;
    if (value.isBool())
        return value.toBool();
    return value.toVariant().toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The order matters: abort() can finish the reply at once, and with the signals still connected
// the receiver's handler would run in the middle of the cancelling code. Cutting the signals also
// removes the destroyed() hook, so the caller has to correct its own list and counters.
void disconnectAndAbort(JsonApiJob *job, QObject *receiver)
{
    if (!job)
        return;
    QObject::disconnect(job, nullptr, receiver, nullptr);
    if (QNetworkReply *reply = job->reply(); reply && reply->isRunning())
        reply->abort();
}
} // namespace

QString UnifiedSearchResultsListModel::searchPathForProvider(const QString &providerId)
{
    return QStringLiteral("ocs/v2.php/search/providers/%1/search").arg(encodedPathSegment(providerId));
}

// Loads the provider list anew. While it runs the model is not ready, and a term whose typing
// pause ends in that time is kept in _searchAfterProviders until handleProvidersReply() can start
// the search.
void UnifiedSearchResultsListModel::fetchProviders()
{
    if (!_accountState || !_accountState->account()) {
        setErrorString(tr("Failed to fetch search providers."));
        return;
    }
    if (!_accountState->isConnected()) {
        setErrorString(tr("Search is unavailable while this account is offline."));
        return;
    }
    // Taken before the first change, because the in-progress state is computed and a change shows
    // only by comparison.
    const bool before = isSearchInProgress();
    cancelProvidersRequest();
    _providersRequestInProgress = true;
    setProvidersReady(false);
    const quint64 generation = ++_providersGeneration;

    auto *job = new JsonApiJob(_accountState->account(), providersPathC);
    _providersJob = job;
    connect(job, &JsonApiJob::jsonReceived, this, [this, generation, job](const QJsonDocument &json, int status) {
        handleProvidersReply(json, status, generation, job);
    });
    connect(job, &QObject::destroyed, this, [this, job] {
        if (_providersJob == job || _providersJob.isNull())
            _providersJob.clear();
    });
    job->start();
    emitSearchInProgressChangedIfChanged(before);
}

void UnifiedSearchResultsListModel::handleProvidersReply(const QJsonDocument &json, int statusCode, quint64 generation,
                                                         JsonApiJob *job)
{
    if (generation != _providersGeneration || _providersJob != job)
        return;
    const bool before = isSearchInProgress();
    _providersJob.clear();
    _providersRequestInProgress = false;
    _providersById.clear();
    _providerOrder.clear();

    qCInfo(lcUnifiedSearch) << "Search providers answered with status" << statusCode;
    if (statusCode != 200) {
        // With no providers left, a selection would point to nothing, so it goes too.
        if (!_selectedProviderIds.isEmpty()) {
            _selectedProviderIds.clear();
            Q_EMIT activeFiltersChanged();
        }
        setErrorString(tr("Failed to fetch search providers."));
        Q_EMIT providersChanged();
        emitSearchInProgressChangedIfChanged(before);
        return;
    }

    // Providers are grouped by app: appIds holds each app once, idsByApp the provider ids of each
    // app.
    QStringList appIds;
    QHash<QString, QStringList> idsByApp;
    int serverIndex = 0;
    const QJsonArray elements
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const QJsonValue &value : elements) {
        const QJsonObject element = value.toObject();
        UnifiedSearchProvider provider;
        provider.id = element.value(QLatin1String("id")).toString();
        provider.name = element.value(QLatin1String("name")).toString();
        if (provider.id.isEmpty() || provider.name.isEmpty())
            continue;
        if (encodedPathSegment(provider.id).isEmpty()) {
            qCWarning(lcUnifiedSearch) << "Skipping a search provider whose id is no path segment:" << provider.id;
            continue;
        }
        // Without an appId the provider forms a group under its own id.
        provider.appId = element.value(QLatin1String("appId")).toString(provider.id);
        provider.icon = element.value(QLatin1String("icon")).toString();
        provider.order = readOrder(element.value(QLatin1String("order")));
        provider.isExternal = readExternal(element.value(QLatin1String("isExternalProvider")));
        provider.filters = readFilters(element.value(QLatin1String("filters")));
        // Counts only accepted providers and breaks ties between equal orders, so the sort has one
        // definite result.
        provider.serverIndex = serverIndex++;
        // A repeated id replaces the earlier provider but keeps one place in the order, so that
        // it is searched and counted once.
        if (const auto earlier = _providersById.constFind(provider.id); earlier != _providersById.cend())
            idsByApp[earlier->appId].removeAll(provider.id);
        if (!appIds.contains(provider.appId))
            appIds.append(provider.appId);
        idsByApp[provider.appId].append(provider.id);
        _providersById.insert(provider.id, provider);
    }

    // Looks the providers up by id, so it may be used only once _providersById is complete.
    const auto ranksBefore = [this](const QString &a, const QString &b) {
        const UnifiedSearchProvider &pa = _providersById[a];
        const UnifiedSearchProvider &pb = _providersById[b];
        return std::pair(pa.order, pa.serverIndex) < std::pair(pb.order, pb.serverIndex);
    };
    QStringList apps;
    for (const QString &app : std::as_const(appIds)) {
        QStringList &ids = idsByApp[app];
        std::sort(ids.begin(), ids.end(), ranksBefore);
        // A repeated id can move to another app and leave its first one empty. Such an app must be
        // dropped, as the next sort calls first() on every list.
        if (!ids.isEmpty())
            apps.append(app);
    }
    // Apps rank by their best provider and stay together. If app A has orders 1 and 9 and app B
    // has 5, the result is A1, A9, B5, not A1, B5, A9.
    std::sort(apps.begin(), apps.end(), [&](const QString &a, const QString &b) {
        return ranksBefore(idsByApp[a].first(), idsByApp[b].first());
    });
    for (const QString &app : std::as_const(apps))
        _providerOrder.append(idsByApp[app]);

    // A selected provider may be gone from the new list; leaving its id selected would keep a
    // filter that matches nothing.
    const qsizetype filterCount = _selectedProviderIds.size();
    _selectedProviderIds.removeIf([this](const QString &id) { return !_providersById.contains(id); });
    if (_selectedProviderIds.size() != filterCount)
        Q_EMIT activeFiltersChanged();

    setProvidersReady(!_providersById.isEmpty());
    setErrorString(_providersReady ? QString() : tr("No search providers are available."));
    Q_EMIT providersChanged();
    emitSearchInProgressChangedIfChanged(before);

    // Here the flag is cleared only when the search really starts, so after an empty list it still
    // stands for the next load.
    if (_searchAfterProviders && hasSearchTerm() && _providersReady) {
        _searchAfterProviders = false;
        startSearch();
    }
}

// A filter the provider does not list is left out of its request; its rows can then be shown as
// partial matches.
QUrlQuery UnifiedSearchResultsListModel::buildSearchQuery(const UnifiedSearchProvider &provider, bool isFetchMore) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("term"), QString::fromLatin1(QUrl::toPercentEncoding(_searchTerm)));
    query.addQueryItem(QStringLiteral("limit"), QString::number(resultsPerPage));
    const auto utcText = [](const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs); };
    if (_sinceDate.isValid() && provider.filters.contains(QStringLiteral("since")))
        query.addQueryItem(QStringLiteral("since"), QString::fromLatin1(QUrl::toPercentEncoding(utcText(_sinceDate))));
    if (_untilDate.isValid() && provider.filters.contains(QStringLiteral("until")))
        query.addQueryItem(QStringLiteral("until"), QString::fromLatin1(QUrl::toPercentEncoding(utcText(_untilDate))));
    if (!_personUserId.isEmpty() && provider.filters.contains(QStringLiteral("person")))
        query.addQueryItem(QStringLiteral("person"), QString::fromLatin1(QUrl::toPercentEncoding(_personUserId)));
    // The cursor is sent back as text, whatever type the server gave it: the number 20 becomes
    // "20". A first page never carries one.
    if (isFetchMore && !provider.cursor.isNull() && !provider.cursor.isUndefined()) {
        const QString cursor
                = provider.cursor.isString() ? provider.cursor.toString() : provider.cursor.toVariant().toString();
        query.addQueryItem(QStringLiteral("cursor"), QString::fromLatin1(QUrl::toPercentEncoding(cursor)));
    }
    return query;
}

void UnifiedSearchResultsListModel::requestSearch(const QString &providerId, bool isFetchMore)
{
    if (!_accountState || !_accountState->account() || !_providersById.contains(providerId))
        return;
    UnifiedSearchProvider &provider = _providersById[providerId];
    auto *job = new JsonApiJob(_accountState->account(), searchPathForProvider(providerId));
    // The id is already one encoded segment; encoding it again would change it.
    job->setPathEncoded(true);
    job->addQueryParams(buildSearchQuery(provider, isFetchMore));
    // The generation is only read here: all requests of one search share it, and a new term or a
    // lost connection raises it, which makes their answers stale together.
    const quint64 generation = _searchGeneration;
    connect(job, &JsonApiJob::jsonReceived, this,
            [this, providerId, isFetchMore, generation, job](const QJsonDocument &json, int status) {
                handleSearchReply(json, status, providerId, isFetchMore, generation, job);
            });
    // Registered before start(), so the search counts as running from the first moment.
    registerSearchJob(job);
    if (isFetchMore) {
        provider.fetchMoreInProgress = true;
        provider.fetchMoreFailed = false;
        setCurrentFetchMoreInProgressProviderId(providerId);
        // Changing just the trigger row keeps the view's scroll position; a full reset is the
        // fallback when that row is not the last one shown.
        if (!refreshFetchMoreTriggerRow(provider))
            rebuildRows();
    }
    job->start();
}

void UnifiedSearchResultsListModel::handleSearchReply(const QJsonDocument &json, int statusCode,
                                                      const QString &providerId, bool isFetchMore, quint64 generation,
                                                      JsonApiJob *job)
{
    // unregisterSearchJob() lowers the count without a signal, so the state is noted first and
    // compared on every way out, the stale one included.
    const bool before = isSearchInProgress();
    unregisterSearchJob(job);
    qCInfo(lcUnifiedSearch) << "Search of provider" << providerId << "answered with status" << statusCode;
    if (generation != _searchGeneration || !_providersById.contains(providerId)) {
        emitSearchInProgressChangedIfChanged(before);
        return;
    }
    UnifiedSearchProvider &provider = _providersById[providerId];
    // Number of rows before this page. It is the start index for the new keys and lets
    // appendFetchMoreRows() find what was added.
    const qsizetype previousCount = provider.results.size();
    if (isFetchMore) {
        provider.fetchMoreInProgress = false;
        if (_currentFetchMoreInProgressProviderId == providerId)
            setCurrentFetchMoreInProgressProviderId({});
    }
    if (statusCode == 200) {
        const QJsonObject data = ocsData(json);
        const QList<UnifiedSearchResult> rows = parseResults(data.value(QLatin1String("entries")).toArray(), provider,
                                                             isFetchMore ? int(previousCount) : 0);
        const QJsonValue cursor = data.value(QLatin1String("cursor"));
        // A page without usable rows ends the paging even if the server says there is more;
        // otherwise loading could go on without adding anything.
        const bool hasMore = !rows.isEmpty() && data.value(QLatin1String("isPaginated")).toBool() && !cursor.isNull()
                && !cursor.isUndefined();
        if (isFetchMore) {
            provider.results.append(rows);
        } else {
            provider.results = rows;
            provider.searchStatus = ProviderSearchStatus::Ready;
        }
        provider.hasMore = hasMore;
        provider.cursor = cursor;
        provider.fetchMoreFailed = false;
    } else if (isFetchMore) {
        // Cursor and hasMore stay untouched, so a retry asks for the same page.
        provider.fetchMoreFailed = true;
    } else {
        provider.searchStatus = ProviderSearchStatus::Failed;
    }

    // Later pages concern only the detail view. First pages may not be shown yet:
    // releaseReadyProviders() decides when their turn has come.
    if (isFetchMore) {
        if (!appendFetchMoreRows(provider, previousCount))
            rebuildRows();
    } else {
        releaseReadyProviders();
        updateSearchErrorState();
    }
    updateAccessibilityStatus();
    emitSearchInProgressChangedIfChanged(before);
}

QList<UnifiedSearchResultsListModel::UnifiedSearchResult>
UnifiedSearchResultsListModel::parseResults(const QJsonArray &entries, const UnifiedSearchProvider &provider,
                                            int firstIndex) const
{
    const QUrl server = serverUrl();
    const QString providerLight = providerIconSource(provider, false);
    QList<UnifiedSearchResult> rows;
    int index = firstIndex;
    for (const QJsonValue &value : entries) {
        if (rows.size() == resultsPerPage)
            break;
        const QJsonObject entry = value.toObject();
        if (entry.isEmpty())
            continue;
        UnifiedSearchResult row;
        row.title = entry.value(QLatin1String("title")).toString();
        row.subline = entry.value(QLatin1String("subline")).toString();
        QUrl url(entry.value(QLatin1String("resourceUrl")).toString(), QUrl::TolerantMode);
        if (url.isRelative())
            url = server.resolved(url);
        row.resourceUrl = url;
        const QString icon = entry.value(QLatin1String("icon")).toString();
        const QString thumbnail = entry.value(QLatin1String("thumbnailUrl")).toString();
        // Each colour scheme tries the settings app icon, then the entry's own icon, then the
        // provider's.
        for (const bool dark : {true, false}) {
            QString source = UnifiedSearchIcons::settingsAppIcon(_accountState, provider.id, row.title, dark);
            if (source.isEmpty())
                source = icon;
            if (source.isEmpty())
                source = providerIconSource(provider, dark);
            const auto [icons, isThumbnail] = UnifiedSearchIcons::iconList(thumbnail, source, server, dark);
            (dark ? row.darkIcons : row.lightIcons) = icons;
            (dark ? row.darkIconsIsThumbnail : row.lightIconsIsThumbnail) = isThumbnail;
        }
        row.providerId = provider.id;
        row.providerName = provider.name;
        row.providerIcon = providerLight;
        // The index runs on across pages, so a link at place 3 of the first page and again at
        // place 3 of the second, after ten rows, gets 3 and 13 and two different keys.
        row.stableKey = makeResultKey(provider.id, row.resourceUrl, index++);
        row.isRounded = entry.value(QLatin1String("rounded")).toBool();
        row.isSelectable = true;
        row.order = provider.order;
        row.type = ResultType::Default;
        rows.append(row);
    }
    return rows;
}

QString UnifiedSearchResultsListModel::makeResultKey(const QString &providerId, const QUrl &resourceUrl, int index)
{
    return QStringLiteral("result:%1:%2:%3").arg(providerId, resourceUrl.toString(QUrl::FullyEncoded)).arg(index);
}

void UnifiedSearchResultsListModel::registerSearchJob(JsonApiJob *job)
{
    const bool before = isSearchInProgress();
    _runningJobs.append(job);
    ++_runningSearchJobCount;
    // Takes a job that goes away without an answer off the list. After an answer its entry is
    // already gone.
    connect(job, &QObject::destroyed, this, [this, job] { unregisterSearchJob(job); });
    emitSearchInProgressChangedIfChanged(before);
}

// Emits nothing; a caller that needs the signal compares the state itself.
void UnifiedSearchResultsListModel::unregisterSearchJob(QObject *job)
{
    // A guarded pointer is null once its job is being destroyed: match by address.
    const auto it = std::find_if(_runningJobs.begin(), _runningJobs.end(),
                                 [job](const QPointer<JsonApiJob> &p) { return p.data() == job || p.isNull(); });
    if (it == _runningJobs.end())
        return;
    _runningJobs.erase(it);
    _runningSearchJobCount = std::max(0, _runningSearchJobCount - 1);
}

void UnifiedSearchResultsListModel::cancelSearchJobs()
{
    const bool hadJobs = !_runningJobs.isEmpty() || _runningSearchJobCount > 0;
    // The list is emptied first, so anything called during the aborts finds no jobs left.
    const auto jobs = std::exchange(_runningJobs, {});
    for (const QPointer<JsonApiJob> &job : jobs)
        disconnectAndAbort(job, this);
    _runningSearchJobCount = 0;
    if (hadJobs)
        Q_EMIT isSearchInProgressChanged();
}

// Like unregisterSearchJob(), leaves it to the caller to report a changed in-progress state.
void UnifiedSearchResultsListModel::cancelProvidersRequest()
{
    disconnectAndAbort(std::exchange(_providersJob, nullptr), this);
    _providersRequestInProgress = false;
}

} // namespace HKV
