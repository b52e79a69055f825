/*
 * Holds the rows of the unified search and decides when results appear in them. A new term or
 * filter resets all provider states and starts a typing pause; its end starts the search, or first
 * loads the provider list. Answers are stored per provider, releaseReadyProviders() lets them out
 * in provider order, and rebuildRows() turns what was let out into sections, or into the full list
 * of one provider. _searchGeneration marks which answers still count. Much of the public state is
 * computed, so methods note the in-progress state before a change and compare it afterwards.
 */
#include "unifiedsearchresultslistmodel.h"

#include "accountstate.h"
#include "unifiedsearchicons.h"
#include "usermodelinterface.h"

#include <QLoggingCategory>
#include <QMetaEnum>

namespace HKV {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "brackwind.gui.unifiedsearch", QtInfoMsg)

namespace {
// One more than this is collected per section, just to learn whether something is left over.
constexpr int maxResultsPerSection = 3;
constexpr int defaultSearchTermEditDelayMs = 300;
// How long a provider still searching may hold back the finished ones behind it.
constexpr int defaultReleaseDelayMs = 1000;

QString offlineText()
{
    return UnifiedSearchResultsListModel::tr("Search is unavailable while this account is offline.");
}
} // namespace

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(QObject *parent)
    : UnifiedSearchResultsListModel(nullptr, defaultSearchTermEditDelayMs, defaultReleaseDelayMs, parent)
{ }

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, int searchTermEditDelayMs,
                                                             int releaseDelayMs, QObject *parent)
    : QAbstractListModel(parent)
{
    _searchTermEditTimer.setSingleShot(true);
    _searchTermEditTimer.setInterval(searchTermEditDelayMs);
    _releaseTimer.setSingleShot(true);
    _releaseTimer.setInterval(releaseDelayMs);
    connect(&_searchTermEditTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::onSearchTermEditTimeout);
    // From now on order no longer holds anything back: finished providers are shown at once, and
    // later answers as they come in.
    connect(&_releaseTimer, &QTimer::timeout, this, [this] {
        _releaseTimeoutElapsed = true;
        releaseReadyProviders();
    });
    // searchState and showConnectedServicesAction are computed and have no setter, so the signals
    // of the values they depend on are passed on as theirs.
    for (auto signal : {&UnifiedSearchResultsListModel::isSearchInProgressChanged,
                        &UnifiedSearchResultsListModel::searchTermChanged}) {
        connect(this, signal, this, &UnifiedSearchResultsListModel::searchStateChanged);
        connect(this, signal, this, &UnifiedSearchResultsListModel::showConnectedServicesActionChanged);
    }
    connect(this, &UnifiedSearchResultsListModel::errorStringChanged, this,
            &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &UnifiedSearchResultsListModel::waitingForSearchTermEditEndChanged, this,
            &UnifiedSearchResultsListModel::searchStateChanged);
    // Whether there are rows is the first thing searchState() looks at, and rebuildRows() replaces
    // them by a reset.
    connect(this, &QAbstractItemModel::modelReset, this, &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged, this,
            &UnifiedSearchResultsListModel::canEditSearchChanged);
    connect(this, &UnifiedSearchResultsListModel::providersChanged, this,
            &UnifiedSearchResultsListModel::showConnectedServicesActionChanged);
    connect(this, &UnifiedSearchResultsListModel::viewModeChanged, this,
            &UnifiedSearchResultsListModel::showConnectedServicesActionChanged);

    if (accountState)
        bindAccountState(accountState);
}

UnifiedSearchResultsListModel::~UnifiedSearchResultsListModel()
{
    cancelSearchJobs();
    cancelProvidersRequest();
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _results.size())
        return {};
    const UnifiedSearchResult &row = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return row.providerName;
    case ProviderIdRole:
        return row.providerId;
    case ProviderIconRole:
        return row.providerIcon;
    case DarkImagePlaceholderRole:
        return UnifiedSearchIcons::placeholderIcon(row.providerId, true);
    case LightImagePlaceholderRole:
        return UnifiedSearchIcons::placeholderIcon(row.providerId, false);
    case DarkIconsRole:
        return row.darkIcons;
    case LightIconsRole:
        return row.lightIcons;
    case DarkIconsIsThumbnailRole:
        return row.darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return row.lightIconsIsThumbnail;
    case TitleRole:
        return row.title;
    case SublineRole:
        return row.subline;
    case ResourceUrlRole:
        return row.resourceUrl;
    case RoundedRole:
        return row.isRounded;
    case TypeRole:
        return int(row.type);
    case TypeAsStringRole: {
        const char *name = QMetaEnum::fromType<ResultType>().valueToKey(int(row.type));
        return name ? QString::fromLatin1(name) : QString();
    }
    case StableKeyRole:
        return row.stableKey;
    case IsSelectedRole:
        return row.isSelected;
    case IsSelectableRole:
        return row.isSelectable;
    case IsPartialMatchRole:
        return row.isPartialMatch;
    case HasOverflowRole:
        return row.hasOverflow;
    case IsLoadingRole:
        return row.isLoading;
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    static const QHash<int, QByteArray> names = [this] {
        QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
        roles.insert({{ProviderNameRole, "providerName"},
                      {ProviderIdRole, "providerId"},
                      {ProviderIconRole, "providerIcon"},
                      {DarkImagePlaceholderRole, "darkImagePlaceholder"},
                      {LightImagePlaceholderRole, "lightImagePlaceholder"},
                      {DarkIconsRole, "darkIcons"},
                      {LightIconsRole, "lightIcons"},
                      {DarkIconsIsThumbnailRole, "darkIconsIsThumbnail"},
                      {LightIconsIsThumbnailRole, "lightIconsIsThumbnail"},
                      {TitleRole, "resultTitle"},
                      {SublineRole, "subline"},
                      {ResourceUrlRole, "resourceUrlRole"},
                      {RoundedRole, "isRounded"},
                      {TypeRole, "resultType"},
                      {TypeAsStringRole, "typeAsString"},
                      {StableKeyRole, "stableKey"},
                      {IsSelectedRole, "isSelected"},
                      {IsSelectableRole, "isSelectable"},
                      {IsPartialMatchRole, "isPartialMatch"},
                      {HasOverflowRole, "hasOverflow"},
                      {IsLoadingRole, "isLoading"}});
        return roles;
    }();
    return names;
}

// Loading the provider list counts as searching only once there is a term, so the load after
// binding an account stays unnoticed. The term is therefore part of this state, and changing it
// can change the result.
bool UnifiedSearchResultsListModel::isSearchInProgress() const
{
    return _runningSearchJobCount > 0 || (_providersRequestInProgress && hasSearchTerm());
}

bool UnifiedSearchResultsListModel::canEditSearch() const
{
    return _accountState && _accountState->account() && _accountState->isConnected();
}

bool UnifiedSearchResultsListModel::isAccountConnected() const
{
    return _accountState && _accountState->isConnected();
}

// The order of the tests is the rule. Rows win over an error, so results stay visible when
// something fails later; an error is shown only when nothing runs any more. With a term but no
// rows it is Skeleton during the typing pause or a search, and NothingFound after that.
UnifiedSearchResultsListModel::SearchState UnifiedSearchResultsListModel::searchState() const
{
    if (!_results.isEmpty())
        return SearchState::Results;
    if (!_errorString.isEmpty() && !isSearchInProgress())
        return SearchState::SearchError;
    if (!hasSearchTerm())
        return SearchState::Placeholder;
    if (_waitingForSearchTermEditEnd || isSearchInProgress())
        return SearchState::Skeleton;
    return SearchState::NothingFound;
}

QVariantList UnifiedSearchResultsListModel::providers() const
{
    QVariantList list;
    for (const QString &id : _providerOrder) {
        const UnifiedSearchProvider &provider = _providersById[id];
        list.append(QVariantMap{{QStringLiteral("id"), provider.id},
                                {QStringLiteral("name"), provider.name},
                                {QStringLiteral("icon"), providerIconSource(provider, false)},
                                {QStringLiteral("selected"), _selectedProviderIds.contains(provider.id)},
                                {QStringLiteral("external"), provider.isExternal}});
    }
    return list;
}

QVariantList UnifiedSearchResultsListModel::activeFilters() const
{
    QVariantList list;
    for (const QString &id : _selectedProviderIds) {
        const auto it = _providersById.constFind(id);
        // An id without a provider in the current list is skipped, as there is no name to show.
        if (it == _providersById.cend())
            continue;
        list.append(QVariantMap{{QStringLiteral("type"), QStringLiteral("provider")},
                                {QStringLiteral("id"), id},
                                {QStringLiteral("label"), it->name},
                                {QStringLiteral("icon"), providerIconSource(*it, false)}});
    }
    if (_sinceDate.isValid() && _untilDate.isValid()) {
        list.append(QVariantMap{{QStringLiteral("type"), QStringLiteral("date")},
                                {QStringLiteral("id"), QStringLiteral("date")},
                                {QStringLiteral("label"), _dateFilterLabel}});
    }
    if (!_personUserId.isEmpty()) {
        list.append(QVariantMap{{QStringLiteral("type"), QStringLiteral("person")},
                                {QStringLiteral("id"), _personUserId},
                                {QStringLiteral("label"), _personDisplayName},
                                {QStringLiteral("icon"), _personAvatarUrl}});
    }
    return list;
}

// One provider has to support both ends; since from one and until from another would not do.
bool UnifiedSearchResultsListModel::dateFilterAvailable() const
{
    return std::any_of(_providersById.cbegin(), _providersById.cend(), [](const UnifiedSearchProvider &p) {
        return p.filters.contains(QStringLiteral("since")) && p.filters.contains(QStringLiteral("until"));
    });
}

bool UnifiedSearchResultsListModel::peopleFilterAvailable() const
{
    return std::any_of(_providersById.cbegin(), _providersById.cend(),
                       [](const UnifiedSearchProvider &p) { return p.filters.contains(QStringLiteral("person")); });
}

bool UnifiedSearchResultsListModel::hasExternalProviders() const
{
    return std::any_of(_providersById.cbegin(), _providersById.cend(),
                       [](const UnifiedSearchProvider &p) { return p.isExternal; });
}

// Does not look at _externalProvidersEnabled: the action depends on external providers being in
// the list, not on their being switched on.
bool UnifiedSearchResultsListModel::showConnectedServicesAction() const
{
    return _viewMode == ViewMode::Aggregate && _selectedProviderIds.isEmpty() && hasSearchTerm()
            && hasExternalProviders() && !isSearchInProgress();
}

QString UnifiedSearchResultsListModel::detailProviderName() const
{
    const auto it = _providersById.constFind(_detailProviderId);
    return it == _providersById.cend() ? QString() : it->name;
}

bool UnifiedSearchResultsListModel::isFetchingMore(const QString &providerId) const
{
    // No running load is stored as an empty id, so without the first test an empty id would count
    // as loading.
    return !providerId.isEmpty() && providerId == _currentFetchMoreInProgressProviderId;
}

void UnifiedSearchResultsListModel::setAccountId(int id)
{
    if (id == _accountId)
        return;
    _accountId = id;
    Q_EMIT accountIdChanged();
    const UserModelInterface *users = UserModelInterface::instance();
    bindAccountState(users ? users->accountStateOfUser(id) : nullptr);
    Q_EMIT canEditSearchChanged();
}

void UnifiedSearchResultsListModel::bindAccountState(AccountState *state)
{
    if (state == _accountState)
        return;
    if (_accountState)
        disconnect(_accountState, nullptr, this, nullptr);
    _accountState = state;
    if (state) {
        connect(state, &AccountState::isConnectedChanged, this, &UnifiedSearchResultsListModel::onConnectionChanged);
        connect(state, &QObject::destroyed, this, [this] {
            // Cleared before the signals, so receivers find no account rather than one being
            // destroyed.
            _accountState = nullptr;
            Q_EMIT accountStateChanged();
            Q_EMIT canEditSearchChanged();
        });
    }
    // onConnectionChanged() acts on transitions and needs this starting point.
    _wasAccountConnected = isAccountConnected();
    if (state && _wasAccountConnected) {
        setErrorString({});
        // Queued, so the request starts at a later turn of the event loop, after the caller,
        // possibly the constructor, is done. fetchProviders() checks the account again by then.
        QMetaObject::invokeMethod(this, &UnifiedSearchResultsListModel::fetchProviders, Qt::QueuedConnection);
    } else if (state) {
        setErrorString(offlineText());
    } else {
        setErrorString({});
    }
    Q_EMIT accountStateChanged();
}

// Acts only when the state really flips; a repeated signal with the same state just sends
// canEditSearchChanged().
void UnifiedSearchResultsListModel::onConnectionChanged()
{
    const bool connected = isAccountConnected();
    Q_EMIT canEditSearchChanged();
    if (_wasAccountConnected && !connected) {
        const bool before = isSearchInProgress();
        // The order matters: raise the generation, stop jobs and timer, reset the providers, and
        // then rebuild, so that the rows are built from emptied states. The offline text comes
        // after that.
        ++_searchGeneration;
        cancelSearchJobs();
        cancelProvidersRequest();
        _searchTermEditTimer.stop();
        setWaitingForSearchTermEditEnd(false);
        resetProviderStates();
        setProvidersReady(false);
        rebuildRows();
        setErrorString(offlineText());
        emitSearchInProgressChangedIfChanged(before);
    } else if (!_wasAccountConnected && connected) {
        setErrorString({});
        // Set before the request, since handleProvidersReply() reads it to repeat the search for a
        // term that is still there.
        _searchAfterProviders = hasSearchTerm();
        fetchProviders();
    }
    _wasAccountConnected = connected;
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    // With the provider list still loading, going from no term to a term already turns the
    // in-progress state on.
    const bool before = isSearchInProgress();
    _searchTerm = term;
    Q_EMIT searchTermChanged();
    emitSearchInProgressChangedIfChanged(before);
    onSearchTermChanged();
}

// Also called by onFiltersChanged() with the term unchanged, since new filters need the same full
// restart.
void UnifiedSearchResultsListModel::onSearchTermChanged()
{
    const bool before = isSearchInProgress();
    // Answers already on their way carry the old number, and handleSearchReply() then only does
    // their bookkeeping.
    ++_searchGeneration;
    cancelSearchJobs();
    _releaseTimer.stop();
    _searchTermEditTimer.stop();
    _searchAfterProviders = false;
    _releaseTimeoutElapsed = false;
    resetProviderStates();
    setErrorString({});
    // A detail view shows results of the old term, so a new one leads back to the view of all
    // providers.
    if (_viewMode == ViewMode::ProviderDetail) {
        _viewMode = ViewMode::Aggregate;
        _detailProviderId.clear();
        Q_EMIT viewModeChanged();
    }
    _savedAggregateSelectionKey.clear();
    rebuildRows();
    if (hasSearchTerm()) {
        // Keeps searchState() at Skeleton during the pause, where it would otherwise be
        // NothingFound.
        setWaitingForSearchTermEditEnd(true);
        _searchTermEditTimer.start();
    } else {
        setWaitingForSearchTermEditEnd(false);
        setAccessibilityStatus(tr("Search cleared"));
    }
    emitSearchInProgressChangedIfChanged(before);
}

// Starts the search at once if the provider list is there. If not, the wish is noted for
// handleProvidersReply(), and a load is started unless one is running.
void UnifiedSearchResultsListModel::onSearchTermEditTimeout()
{
    if (_providersReady) {
        startSearch();
    } else {
        _searchAfterProviders = true;
        if (!_providersRequestInProgress)
            fetchProviders();
    }
    // Comes last: by now a job or a load can count as running, so searchState() goes from one
    // reason for Skeleton to the next without showing NothingFound in between.
    setWaitingForSearchTermEditEnd(false);
}

// Clears what a search has left in the providers but keeps the providers themselves. The null
// cursor is what buildSearchQuery() takes as no cursor.
void UnifiedSearchResultsListModel::resetProviderStates()
{
    for (UnifiedSearchProvider &provider : _providersById) {
        provider.searchStatus = ProviderSearchStatus::Idle;
        provider.results.clear();
        provider.cursor = QJsonValue();
        provider.hasMore = false;
        provider.fetchMoreFailed = false;
        provider.fetchMoreInProgress = false;
        provider.isPartial = false;
    }
    _releasedProviderIds.clear();
    setHasPartialFailure(false);
    setCurrentFetchMoreInProgressProviderId({});
}

// Needs a connected account, a term and a ready provider list, and does nothing without them. Does
// not raise the generation: older jobs are cancelled here, which cuts their signals.
void UnifiedSearchResultsListModel::startSearch()
{
    if (!_accountState || !_accountState->account() || !_accountState->isConnected() || !hasSearchTerm()
        || !_providersReady)
        return;
    const bool before = isSearchInProgress();
    cancelSearchJobs();
    _releasedProviderIds.clear();
    _releaseTimeoutElapsed = false;
    resetProviderStates();
    setErrorString({});

    int searching = 0;
    for (const QString &id : std::as_const(_providerOrder)) {
        UnifiedSearchProvider &provider = _providersById[id];
        if (!isProviderEnabled(provider))
            continue;
        // A provider that cannot apply the active filters is still asked; its rows go under the
        // partial matches.
        provider.isPartial = !providerSupportsActiveFilters(provider);
        provider.searchStatus = ProviderSearchStatus::Searching;
        ++searching;
    }
    if (searching > 0) {
        _releaseTimer.start();
        // A second pass, so that all providers are marked before the first request goes out and no
        // check sees half of them.
        for (const QString &id : std::as_const(_providerOrder)) {
            if (_providersById[id].searchStatus == ProviderSearchStatus::Searching)
                requestSearch(id, false);
        }
        setAccessibilityStatus(tr("Searching"));
    } else {
        // No provider is enabled: nothing will answer, so the empty list and the status are
        // updated right here.
        rebuildRows();
        updateAccessibilityStatus();
    }
    emitSearchInProgressChangedIfChanged(before);
}

// Shows finished providers in provider order. With the order A, B, C and C answering first, C
// waits for A and B. When A answers, A is shown and C still waits for B; when the release delay
// ends, C is shown without B. A failed provider holds nothing back.
void UnifiedSearchResultsListModel::releaseReadyProviders()
{
    bool blocked = false;
    bool released = false;
    for (const QString &id : std::as_const(_providerOrder)) {
        UnifiedSearchProvider &provider = _providersById[id];
        if (!isProviderEnabled(provider))
            continue;
        if (provider.searchStatus == ProviderSearchStatus::Searching) {
            blocked = true;
        } else if (provider.searchStatus == ProviderSearchStatus::Ready) {
            if (_releaseTimeoutElapsed || !blocked) {
                provider.searchStatus = ProviderSearchStatus::Released;
                // Ids are kept in the order of release, so a provider that comes late is added
                // below the earlier ones of its kind and does not push them down.
                if (!_releasedProviderIds.contains(id))
                    _releasedProviderIds.append(id);
                released = true;
            } else {
                blocked = true;
            }
        }
    }
    if (released)
        rebuildRows();
}

// Counts how the enabled providers ended: with three enabled, one failure is a partial failure and
// three failures set the error text; if just one is enabled, its failure is a total one. Idle and
// Searching count as unfinished.
void UnifiedSearchResultsListModel::updateSearchErrorState()
{
    int enabled = 0;
    int failed = 0;
    int finished = 0;
    for (const QString &id : std::as_const(_providerOrder)) {
        const UnifiedSearchProvider &provider = _providersById[id];
        if (!isProviderEnabled(provider))
            continue;
        ++enabled;
        switch (provider.searchStatus) {
        case ProviderSearchStatus::Failed:
            ++failed;
            ++finished;
            break;
        case ProviderSearchStatus::Ready:
        case ProviderSearchStatus::Released:
            ++finished;
            break;
        default:
            break;
        }
    }
    setHasPartialFailure(failed > 0 && failed < enabled);
    if (enabled > 0 && failed == enabled) {
        setErrorString(tr("Search failed for all available sources. Please try again."));
    } else if (finished == enabled) {
        // All have ended and at least one delivered, or none is enabled. The timer has nothing
        // left to wait for, and whatever is still Ready can go out now.
        setErrorString({});
        _releaseTimer.stop();
        releaseReadyProviders();
    }
    Q_EMIT showConnectedServicesActionChanged();
}

// Builds the complete list anew and swaps it in with a reset, which is why the selection is
// carried over by key and not by row number.
void UnifiedSearchResultsListModel::rebuildRows()
{
    QList<UnifiedSearchResult> rows;
    const auto detail = _providersById.constFind(_detailProviderId);
    if (_viewMode == ViewMode::ProviderDetail && detail != _providersById.cend()) {
        // Copied by value, because the partial mark belongs to the row shown, not to the stored
        // result.
        for (UnifiedSearchResult result : detail->results) {
            result.isPartialMatch = detail->isPartial;
            rows.append(result);
        }
        if (detail->fetchMoreFailed || detail->hasMore)
            rows.append(makeFetchMoreTriggerRow(*detail));
    } else {
        // Collects the links of full matches, also those beyond the rows shown, so that the
        // partial section does not list them again.
        QSet<QString> seenLinks;
        for (const QString &id : std::as_const(_releasedProviderIds)) {
            const auto it = _providersById.constFind(id);
            if (it == _providersById.cend() || it->isPartial)
                continue;
            for (const UnifiedSearchResult &result : it->results) {
                if (!result.resourceUrl.isEmpty())
                    seenLinks.insert(result.resourceUrl.toString());
            }
            appendProviderSection(*it, false, seenLinks, rows);
        }
        bool headerAdded = false;
        for (const QString &id : std::as_const(_releasedProviderIds)) {
            const auto it = _providersById.constFind(id);
            if (it == _providersById.cend() || !it->isPartial || it->results.isEmpty())
                continue;
            // Checked ahead of the section, or a provider whose links are all known would leave
            // the heading standing without rows. A row without a link never counts as known.
            const bool addsSomething = std::any_of(it->results.cbegin(), it->results.cend(), [&](const auto &r) {
                return r.resourceUrl.isEmpty() || !seenLinks.contains(r.resourceUrl.toString());
            });
            if (!addsSomething)
                continue;
            if (!headerAdded) {
                UnifiedSearchResult header;
                header.type = ResultType::PartialMatchesHeader;
                header.title = tr("Partial matches");
                header.stableKey = QStringLiteral("partial-matches");
                rows.append(header);
                headerAdded = true;
            }
            appendProviderSection(*it, true, seenLinks, rows);
        }
    }

    // Row numbers can shift between builds, so the selected row is found again by its stableKey.
    // If it is gone, the first selectable row takes over; -1 means that there is none.
    int selected = -1;
    if (!_selectedKey.isEmpty()) {
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).isSelectable && rows.at(i).stableKey == _selectedKey) {
                selected = i;
                break;
            }
        }
    }
    if (selected < 0) {
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).isSelectable) {
                selected = i;
                break;
            }
        }
    }
    for (int i = 0; i < rows.size(); ++i)
        rows[i].isSelected = i == selected;

    beginResetModel();
    _results = std::move(rows);
    endResetModel();
    // After the reset, so whoever reacts to selectedRowChanged() reads the new rows. The key is
    // taken from _results, as rows has been moved from.
    setSelectedRow(selected);
    _selectedKey = selected >= 0 ? _results.at(selected).stableKey : QString();
}

void UnifiedSearchResultsListModel::appendProviderSection(const UnifiedSearchProvider &provider, bool partial,
                                                          const QSet<QString> &seenLinks,
                                                          QList<UnifiedSearchResult> &rows) const
{
    QList<UnifiedSearchResult> collected;
    for (const UnifiedSearchResult &result : provider.results) {
        // Only partial sections drop known links; for a full one the set already holds its own
        // links and would remove every row that has one.
        if (partial && !result.resourceUrl.isEmpty() && seenLinks.contains(result.resourceUrl.toString()))
            continue;
        UnifiedSearchResult copy = result;
        copy.isPartialMatch = partial;
        collected.append(copy);
        // The fourth row is never shown but proves that there is more. With five results, four are
        // collected, three appear and hasOverflow is true; with two results it is true only if the
        // server has more pages.
        if (collected.size() == maxResultsPerSection + 1)
            break;
    }
    if (collected.isEmpty())
        return;
    UnifiedSearchResult header;
    header.type = ResultType::ProviderHeader;
    header.title = provider.name;
    header.providerName = provider.name;
    header.providerId = provider.id;
    header.providerIcon = collected.first().providerIcon;
    header.stableKey = QStringLiteral("header:%1:%2")
                               .arg(partial ? QStringLiteral("partial") : QStringLiteral("full"), provider.id);
    header.isPartialMatch = partial;
    header.hasOverflow = collected.size() > maxResultsPerSection || provider.hasMore;
    rows.append(header);
    rows.append(collected.mid(0, maxResultsPerSection));
}

UnifiedSearchResultsListModel::UnifiedSearchResult
UnifiedSearchResultsListModel::makeFetchMoreTriggerRow(const UnifiedSearchProvider &provider) const
{
    UnifiedSearchResult row;
    row.type = provider.fetchMoreFailed ? ResultType::RetryFetchMoreTrigger : ResultType::FetchMoreTrigger;
    row.providerId = provider.id;
    row.providerName = provider.name;
    row.stableKey = QStringLiteral("paging:") + provider.id;
    row.isLoading = provider.fetchMoreInProgress;
    return row;
}

namespace {
bool isTrigger(const UnifiedSearchResultsListModel::UnifiedSearchResult &row, const QString &providerId)
{
    return row.providerId == providerId
            && (row.type == UnifiedSearchResultsListModel::ResultType::FetchMoreTrigger
                || row.type == UnifiedSearchResultsListModel::ResultType::RetryFetchMoreTrigger);
}
} // namespace

// Updates the trigger in place. Returns false if this provider's detail view is not shown or does
// not end with the trigger; requestSearch() then rebuilds all rows.
bool UnifiedSearchResultsListModel::refreshFetchMoreTriggerRow(const UnifiedSearchProvider &provider)
{
    if (_viewMode != ViewMode::ProviderDetail || _detailProviderId != provider.id || _results.isEmpty()
        || !isTrigger(_results.last(), provider.id))
        return false;
    const int last = int(_results.size()) - 1;
    _results[last] = makeFetchMoreTriggerRow(provider);
    const QModelIndex changed = index(last);
    Q_EMIT dataChanged(changed, changed, {TypeRole, TypeAsStringRole, IsLoadingRole});
    return true;
}

// Puts a newly loaded page into the detail view without a reset. That works only if the view shows
// exactly the earlier results plus the trigger, so 10 results must be 11 rows; in any other case
// it returns false and changes nothing.
bool UnifiedSearchResultsListModel::appendFetchMoreRows(const UnifiedSearchProvider &provider, qsizetype previousCount)
{
    if (_viewMode != ViewMode::ProviderDetail || _detailProviderId != provider.id || previousCount < 0
        || previousCount > provider.results.size() || _results.size() != previousCount + 1
        || !isTrigger(_results.last(), provider.id))
        return false;
    const int last = int(_results.size()) - 1;
    if (provider.fetchMoreFailed) {
        _results[last] = makeFetchMoreTriggerRow(provider);
        Q_EMIT dataChanged(index(last), index(last));
        return true;
    }
    const qsizetype added = provider.results.size() - previousCount;
    // handleSearchReply() has set hasMore to false for such a page, so the trigger goes.
    if (added == 0) {
        beginRemoveRows({}, last, last);
        _results.removeLast();
        endRemoveRows();
        return true;
    }
    // The trigger's row becomes the first new result and the rest is inserted after it. With 10
    // old results, 10 new ones and more to come, row 10 is replaced and rows 11 to 20 are
    // inserted: nine results and a new trigger.
    UnifiedSearchResult first = provider.results.at(previousCount);
    first.isPartialMatch = provider.isPartial;
    _results[last] = first;
    Q_EMIT dataChanged(index(last), index(last));
    QList<UnifiedSearchResult> more;
    for (qsizetype i = previousCount + 1; i < provider.results.size(); ++i) {
        UnifiedSearchResult row = provider.results.at(i);
        row.isPartialMatch = provider.isPartial;
        more.append(row);
    }
    if (provider.hasMore)
        more.append(makeFetchMoreTriggerRow(provider));
    if (!more.isEmpty()) {
        beginInsertRows({}, last + 1, last + int(more.size()));
        _results.append(more);
        endInsertRows();
    }
    return true;
}

void UnifiedSearchResultsListModel::updateAccessibilityStatus()
{
    if (isSearchInProgress()) {
        setAccessibilityStatus(tr("Searching"));
        return;
    }
    // Counts visible result rows, not headings or triggers, so with sections shown it is at most
    // three per provider.
    const auto count = std::count_if(_results.cbegin(), _results.cend(),
                                     [](const UnifiedSearchResult &r) { return r.type == ResultType::Default; });
    if (_viewMode == ViewMode::ProviderDetail)
        setAccessibilityStatus(tr("%1 results in %2").arg(count).arg(detailProviderName()));
    else if (count == 0)
        setAccessibilityStatus(tr("No matching results"));
    else if (_hasPartialFailure)
        setAccessibilityStatus(tr("%1 results. Some sources are unavailable.").arg(count));
    else
        setAccessibilityStatus(tr("%1 results").arg(count));
}

void UnifiedSearchResultsListModel::onFiltersChanged()
{
    Q_EMIT activeFiltersChanged();
    // providers() carries the selected flag, so a changed filter can change it as well.
    Q_EMIT providersChanged();
    // Needed here too, since without a term onSearchTermChanged() is not called.
    if (_viewMode == ViewMode::ProviderDetail) {
        _viewMode = ViewMode::Aggregate;
        _detailProviderId.clear();
        Q_EMIT viewModeChanged();
    }
    if (hasSearchTerm())
        onSearchTermChanged();
}

// An explicit selection overrides everything else: a selected external provider is searched even
// if external ones are switched off.
bool UnifiedSearchResultsListModel::isProviderEnabled(const UnifiedSearchProvider &provider) const
{
    if (!_selectedProviderIds.isEmpty())
        return _selectedProviderIds.contains(provider.id);
    return !provider.isExternal || _externalProvidersEnabled;
}

// A date filter counts as supported only with both since and until, even though buildSearchQuery()
// adds each on its own.
bool UnifiedSearchResultsListModel::providerSupportsActiveFilters(const UnifiedSearchProvider &provider) const
{
    const bool date = !_sinceDate.isValid()
            || (provider.filters.contains(QStringLiteral("since"))
                && provider.filters.contains(QStringLiteral("until")));
    const bool person = _personUserId.isEmpty() || provider.filters.contains(QStringLiteral("person"));
    return date && person;
}

// Like the setters below, emits only on a real change, so repeated calls with the same value raise
// no signals.
void UnifiedSearchResultsListModel::setErrorString(const QString &text)
{
    if (text == _errorString)
        return;
    _errorString = text;
    Q_EMIT errorStringChanged();
}

void UnifiedSearchResultsListModel::setProvidersReady(bool ready)
{
    if (ready == _providersReady)
        return;
    _providersReady = ready;
    Q_EMIT providersReadyChanged();
}

void UnifiedSearchResultsListModel::setWaitingForSearchTermEditEnd(bool waiting)
{
    if (waiting == _waitingForSearchTermEditEnd)
        return;
    _waitingForSearchTermEditEnd = waiting;
    Q_EMIT waitingForSearchTermEditEndChanged();
}

void UnifiedSearchResultsListModel::setSelectedRow(int row)
{
    if (row == _selectedRow)
        return;
    _selectedRow = row;
    Q_EMIT selectedRowChanged();
}

void UnifiedSearchResultsListModel::setAccessibilityStatus(const QString &text)
{
    if (text == _accessibilityStatus)
        return;
    _accessibilityStatus = text;
    Q_EMIT accessibilityStatusChanged();
}

void UnifiedSearchResultsListModel::setCurrentFetchMoreInProgressProviderId(const QString &id)
{
    if (id == _currentFetchMoreInProgressProviderId)
        return;
    _currentFetchMoreInProgressProviderId = id;
    Q_EMIT currentFetchMoreInProgressProviderIdChanged();
}

void UnifiedSearchResultsListModel::setHasPartialFailure(bool failure)
{
    if (failure == _hasPartialFailure)
        return;
    _hasPartialFailure = failure;
    Q_EMIT hasPartialFailureChanged();
}

// The argument must come from isSearchInProgress() ahead of the change. Comparing once at the end
// reports several steps as one, and none if they cancel out.
void UnifiedSearchResultsListModel::emitSearchInProgressChangedIfChanged(bool before)
{
    if (isSearchInProgress() != before)
        Q_EMIT isSearchInProgressChanged();
}

// The icon the account knows for the provider's app comes first and is the same for dark and
// light; only the fallback depends on dark.
QString UnifiedSearchResultsListModel::providerIconSource(const UnifiedSearchProvider &provider, bool dark) const
{
    if (_accountState) {
        if (const AccountApp *app = _accountState->findApp(provider.appId); app && !app->iconUrl().isEmpty())
            return app->iconUrl().toString();
    }
    return UnifiedSearchIcons::iconSource(provider.icon, serverUrl(), dark);
}

QUrl UnifiedSearchResultsListModel::serverUrl() const
{
    return _accountState && _accountState->account() ? _accountState->account()->url() : QUrl();
}

} // namespace HKV
