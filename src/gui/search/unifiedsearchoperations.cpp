// What the user does with the unified search: open a result, filter, page, move the selection.
#include "unifiedsearchresultslistmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimeZone>
#include <QUrlQuery>

namespace HKV {

// Only refers to the category; its Q_LOGGING_CATEGORY definition must exist exactly once in
// namespace HKV, or linking fails.
Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

namespace {
// A provider with at most this many results and nothing more to fetch gets no detail view; see
// openProviderDetail.
constexpr int maxResultsWithoutDetail = 3;

// Compares whole segments, so "a/../b" counts as climbing while a name such as "..notes" does not.
// A backslash is refused anywhere, as it can act as a separator too.
bool climbs(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.contains(QStringLiteral("..")) || path.contains(QLatin1Char('\\'));
}

// The canonical form of a folder that lies in (or is) one of the account's sync folders.
QString canonicalFolderInside(const QString &candidate, const AccountState *accountState)
{
    const QFileInfo info(candidate);
    // Resolves symbolic links and is empty for a path that does not exist. A link inside the sync
    // folder that points elsewhere is therefore judged by its target.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isDir())
        return {};
    for (const Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != accountState)
            continue;
        const QString root = QFileInfo(folder->path()).canonicalFilePath();
        // The added slash keeps a sibling out: with the root "/home/u/Sync", the folder
        // "/home/u/Sync2" shares the prefix but does not lie inside.
        if (!root.isEmpty() && (canonical == root || canonical.startsWith(root + QLatin1Char('/'))))
            return canonical;
    }
    return {};
}
} // namespace

// Opens the folder that holds the file, not the file itself, and returns false if no local copy of
// that folder qualifies. The caller must have checked _accountState and its account, because both
// are used here without a test.
bool UnifiedSearchResultsListModel::openLocalFolder(const QString &dir, const QString &fileName) const
{
    // Server words: they must not lead out of the sync folder, to a file of their choosing.
    if (climbs(dir) || climbs(fileName) || fileName.contains(QLatin1Char('/'))) {
        qCWarning(lcUnifiedSearch) << "Not opening a search result whose folder leaves its path:" << dir << fileName;
        return false;
    }
    // Joining with extra slashes is harmless since cleanPath collapses them: "/Docs" and "a.txt"
    // give "/Docs/a.txt", whose folder is "/Docs". For "/" and "a.txt" the last slash is at 0, and
    // the folder becomes "/" instead of an empty string.
    const QString serverPath = QDir::cleanPath(QLatin1Char('/') + dir + QLatin1Char('/') + fileName);
    const qsizetype slash = serverPath.lastIndexOf(QLatin1Char('/'));
    const QString folderPath = slash <= 0 ? QStringLiteral("/") : serverPath.left(slash);
    // One server path can map to several local candidates; the first that exists and lies inside a
    // sync folder of this account is opened.
    const QStringList candidates = FolderMan::instance()->localFilesForServerPath(folderPath, _accountState->account());
    for (const QString &candidate : candidates) {
        const QString local = canonicalFolderInside(candidate, _accountState);
        if (local.isEmpty())
            continue;
        QDesktopServices::openUrl(QUrl::fromLocalFile(local));
        return true;
    }
    return false;
}

// File results carry their place in the link's query as "dir" and "scrollto". If both are present,
// the local folder is tried first and the browser serves as the fallback. Without an account such
// a click does nothing, while results of other providers need no account here.
void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString fileName = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);
    if (providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) && !dir.isEmpty() && !fileName.isEmpty()) {
        if (!_accountState || !_accountState->account())
            return;
        if (openLocalFolder(dir, fileName))
            return;
    }
    // A row without a link (a paging row that failed) has nothing to open.
    if (resourceUrl.isEmpty())
        return;
    Utility::openBrowser(resourceUrl);
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    loadMore(providerId);
}

// Ids of unknown providers are ignored, so this method adds only ids found in _providersById to
// the selection.
void UnifiedSearchResultsListModel::toggleProviderFilter(const QString &providerId)
{
    if (!_providersById.contains(providerId))
        return;
    if (_selectedProviderIds.contains(providerId))
        _selectedProviderIds.removeAll(providerId);
    else
        _selectedProviderIds.append(providerId);
    onFiltersChanged();
}

void UnifiedSearchResultsListModel::clearTypeFilters()
{
    // Returning early keeps onFiltersChanged from running when nothing changed; the other clearing
    // methods do the same.
    if (_selectedProviderIds.isEmpty())
        return;
    _selectedProviderIds.clear();
    onFiltersChanged();
}

// Both days count in full, in the system's time zone: a range from one day to the same day runs
// from 00:00:00.000 to 23:59:59.999. Label and bounds are all set before onFiltersChanged, so it
// meets a complete filter.
void UnifiedSearchResultsListModel::setDateRange(const QDate &first, const QDate &last, const QString &label)
{
    _dateFilterLabel = label;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    _sinceDate = QDateTime(first, QTime(0, 0), zone);
    _untilDate = QDateTime(last, QTime(23, 59, 59, 999), zone);
    onFiltersChanged();
}

// Today is part of the span, hence -6 for seven days: on the 10th the range starts on the 4th.
// "thisyear" reaches to 31 December and so beyond today. An unknown preset leaves the current
// filter as it is.
void UnifiedSearchResultsListModel::setDatePreset(const QString &preset)
{
    const QDate today = QDate::currentDate();
    if (preset == QLatin1String("today"))
        setDateRange(today, today, tr("Today"));
    else if (preset == QLatin1String("7days") || preset == QLatin1String("last7days"))
        setDateRange(today.addDays(-6), today, tr("Last 7 days"));
    else if (preset == QLatin1String("30days") || preset == QLatin1String("last30days"))
        setDateRange(today.addDays(-29), today, tr("Last 30 days"));
    else if (preset == QLatin1String("thisyear"))
        setDateRange(QDate(today.year(), 1, 1), QDate(today.year(), 12, 31), tr("This year"));
    else if (preset == QLatin1String("lastyear"))
        setDateRange(QDate(today.year() - 1, 1, 1), QDate(today.year() - 1, 12, 31), tr("Last year"));
}

// Expects ISO dates (yyyy-MM-dd). Unreadable dates or an end before the start return false and
// leave the current filter alone; the same day twice is accepted.
bool UnifiedSearchResultsListModel::setCustomDateRange(const QString &sinceDate, const QString &untilDate)
{
    const QDate first = QDate::fromString(sinceDate, Qt::ISODate);
    const QDate last = QDate::fromString(untilDate, Qt::ISODate);
    if (!first.isValid() || !last.isValid() || last < first)
        return false;
    const QLocale locale;
    setDateRange(first, last,
                 tr("%1 – %2").arg(locale.toString(first, QLocale::ShortFormat),
                                   locale.toString(last, QLocale::ShortFormat)));
    return true;
}

void UnifiedSearchResultsListModel::clearDateFilter()
{
    if (!_sinceDate.isValid() && !_untilDate.isValid())
        return;
    _sinceDate = QDateTime();
    _untilDate = QDateTime();
    _dateFilterLabel.clear();
    onFiltersChanged();
}

void UnifiedSearchResultsListModel::setPersonFilter(const QString &userId, const QString &displayName,
                                                    const QString &avatarUrl)
{
    // An empty id stands for "no person filter", so it cannot be set here; clearPersonFilter
    // removes the filter and relies on the same convention.
    if (userId.isEmpty())
        return;
    _personUserId = userId;
    _personDisplayName = displayName;
    _personAvatarUrl = avatarUrl;
    onFiltersChanged();
}

void UnifiedSearchResultsListModel::clearPersonFilter()
{
    if (_personUserId.isEmpty())
        return;
    _personUserId.clear();
    _personDisplayName.clear();
    _personAvatarUrl.clear();
    onFiltersChanged();
}

void UnifiedSearchResultsListModel::removeFilter(const QString &type, const QString &id)
{
    if (type == QLatin1String("provider")) {
        // removeAll returns how many entries it removed, so an id that was not selected triggers
        // no update.
        if (_selectedProviderIds.removeAll(id) > 0)
            onFiltersChanged();
    } else if (type == QLatin1String("date")) {
        clearDateFilter();
    } else if (type == QLatin1String("person")) {
        clearPersonFilter();
    }
}

void UnifiedSearchResultsListModel::setExternalProvidersEnabled(bool enabled)
{
    if (enabled == _externalProvidersEnabled)
        return;
    _externalProvidersEnabled = enabled;
    Q_EMIT externalProvidersEnabledChanged();
    // The set of providers has changed, not a filter, so the search is started over through
    // onSearchTermChanged, and only if there is a term to search for.
    if (hasSearchTerm())
        onSearchTermChanged();
}

void UnifiedSearchResultsListModel::openProviderDetail(const QString &providerId)
{
    const auto it = _providersById.constFind(providerId);
    // Three results with hasMore false are refused; four results, or two with hasMore true, open
    // the view.
    if (it == _providersById.cend() || (it->results.size() <= maxResultsWithoutDetail && !it->hasMore))
        return;
    // Remembers the selected row of the aggregate view by its key, because row numbers lose their
    // meaning once rebuildRows has run. closeProviderDetail puts the key back.
    _savedAggregateSelectionKey = _selectedKey;
    _detailProviderId = providerId;
    _viewMode = ViewMode::ProviderDetail;
    _selectedKey.clear();
    Q_EMIT viewModeChanged();
    rebuildRows();
    updateAccessibilityStatus();
}

void UnifiedSearchResultsListModel::closeProviderDetail()
{
    // Needed for more than speed: in the aggregate view the saved key would replace the current
    // selection.
    if (_viewMode == ViewMode::Aggregate)
        return;
    _viewMode = ViewMode::Aggregate;
    _detailProviderId.clear();
    // Restores the saved key and empties its store in one step, before rebuildRows works with the
    // new state.
    _selectedKey = std::exchange(_savedAggregateSelectionKey, QString());
    Q_EMIT viewModeChanged();
    rebuildRows();
    updateAccessibilityStatus();
}

void UnifiedSearchResultsListModel::loadMore(const QString &providerId)
{
    // Paging works just for the provider whose detail view is open. The contains() test also
    // protects the lookup below, since operator[] on a missing id would insert an empty provider.
    if (_viewMode != ViewMode::ProviderDetail || providerId != _detailProviderId
        || !_providersById.contains(providerId))
        return;
    const UnifiedSearchProvider &provider = _providersById[providerId];
    // A second click while a page is on its way must not request that page again.
    if (provider.fetchMoreInProgress)
        return;
    // A failed page may be asked for again even if hasMore is false.
    if (provider.hasMore || provider.fetchMoreFailed)
        requestSearch(providerId, true);
}

void UnifiedSearchResultsListModel::retryLoadMore(const QString &providerId)
{
    loadMore(providerId);
}

void UnifiedSearchResultsListModel::retryFailedProviders()
{
    if (!hasSearchTerm())
        return;
    // Taken before any status changes, so that the last line can compare and signal only a real
    // change.
    const bool before = isSearchInProgress();
    _releaseTimeoutElapsed = true;
    setErrorString({});
    for (const QString &id : std::as_const(_providerOrder)) {
        UnifiedSearchProvider &provider = _providersById[id];
        // Providers that succeeded keep their results, and failed ones that are disabled are
        // passed over. The status is set to Searching before the request goes out, so the provider
        // no longer counts as failed.
        if (provider.searchStatus == ProviderSearchStatus::Failed && isProviderEnabled(provider)) {
            provider.searchStatus = ProviderSearchStatus::Searching;
            requestSearch(id, false);
        }
    }
    setHasPartialFailure(false);
    emitSearchInProgressChangedIfChanged(before);
}

// Repeats the stage that is missing: without the provider list no search can run, so the list is
// fetched first; otherwise the current term is searched again.
void UnifiedSearchResultsListModel::retry()
{
    if (!_providersReady)
        fetchProviders();
    else if (hasSearchTerm())
        onSearchTermChanged();
}

// Steps over rows that cannot be selected and stops at the ends without wrapping. With selectable
// rows 1, 2 and 5 and row 2 selected, Next goes to 5 and a further Next stays there.
void UnifiedSearchResultsListModel::moveSelection(SelectionDirection direction)
{
    QList<int> selectable;
    for (int i = 0; i < _results.size(); ++i) {
        if (_results.at(i).isSelectable)
            selectable.append(i);
    }
    if (selectable.isEmpty())
        return;
    const qsizetype position = selectable.indexOf(_selectedRow);
    int target = selectable.first();
    switch (direction) {
    case SelectionDirection::Previous:
        target = position > 0 ? selectable.at(position - 1) : selectable.first();
        break;
    case SelectionDirection::Next:
        target = position >= 0 && position + 1 < selectable.size() ? selectable.at(position + 1) : selectable.last();
        break;
    case SelectionDirection::Last:
        target = selectable.last();
        break;
    case SelectionDirection::First:
        break;
    }
    if (target == _selectedRow)
        return;
    const int previous = _selectedRow;
    // The old row number is checked against the list before it is used as an index, as there may
    // be no selection.
    const bool hadSelection = previous >= 0 && previous < _results.size();
    if (hadSelection)
        _results[previous].isSelected = false;
    _results[target].isSelected = true;
    // The key must follow the row: openProviderDetail saves it to bring the selection back later.
    _selectedKey = _results.at(target).stableKey;
    setSelectedRow(target);
    // The signals come after both flags, the key and the row number are updated, so a view that
    // reads back at once finds a single selected row. Naming the role limits the refresh to the
    // selection mark.
    if (hadSelection)
        Q_EMIT dataChanged(index(previous), index(previous), {IsSelectedRole});
    Q_EMIT dataChanged(index(target), index(target), {IsSelectedRole});
}

// Takes the same path as a mouse click, so keyboard and mouse open a result alike. The bounds are
// tested before at(), which requires a valid index.
void UnifiedSearchResultsListModel::activateSelected() const
{
    if (_selectedRow < 0 || _selectedRow >= _results.size() || !_results.at(_selectedRow).isSelectable)
        return;
    const UnifiedSearchResult &row = _results.at(_selectedRow);
    resultClicked(row.providerId, row.resourceUrl);
}

} // namespace HKV
