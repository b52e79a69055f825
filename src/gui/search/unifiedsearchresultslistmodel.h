/*
 * Declares a QML list model that turns a typed term into rows gathered from several search
 * providers over asynchronous requests. State sits in two layers: a hash of providers, each
 * holding its own parsed results, cursor and paging flags, and a flat list of rows built from them
 * for the view. Input comes in through the slots, requests and replies are tied together by
 * provider id and a generation number, and the notify signals tell QML what to read again. One
 * timer belongs to the editing of the term and another to the release of answers that are ready.
 * Selection is held both as a row number and as a key, because rows move while answers arrive.
 */
#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtQml/qqmlregistration.h>

#include <climits>

class QJsonArray;
class QJsonDocument;

namespace HKV {

// A forward declaration is enough, since this header uses the type only through pointers and
// QPointer.
class JsonApiJob;

// The unified search of one account: the server's search providers, one request per provider
// and page for the term, and the answers laid out as provider sections, partial matches and
// paging rows, with the filters, the provider detail view and the keyboard selection.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
                       currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(
            bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)
    Q_PROPERTY(bool isFetchMoreInProgress READ isFetchMoreInProgress NOTIFY currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(bool hasSearchTerm READ hasSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool hasSearchError READ hasSearchError NOTIFY errorStringChanged)
    Q_PROPERTY(bool canEditSearch READ canEditSearch NOTIFY canEditSearchChanged)
    Q_PROPERTY(bool isAccountConnected READ isAccountConnected NOTIFY canEditSearchChanged)
    Q_PROPERTY(SearchState searchState READ searchState NOTIFY searchStateChanged)
    Q_PROPERTY(QVariantList providers READ providers NOTIFY providersChanged)
    Q_PROPERTY(QVariantList activeFilters READ activeFilters NOTIFY activeFiltersChanged)
    Q_PROPERTY(bool providersReady READ providersReady NOTIFY providersReadyChanged)
    Q_PROPERTY(bool dateFilterAvailable READ dateFilterAvailable NOTIFY providersChanged)
    Q_PROPERTY(bool peopleFilterAvailable READ peopleFilterAvailable NOTIFY providersChanged)
    Q_PROPERTY(bool hasExternalProviders READ hasExternalProviders NOTIFY providersChanged)
    Q_PROPERTY(bool externalProvidersEnabled READ externalProvidersEnabled NOTIFY externalProvidersEnabledChanged)
    Q_PROPERTY(
            bool showConnectedServicesAction READ showConnectedServicesAction NOTIFY showConnectedServicesActionChanged)
    Q_PROPERTY(bool hasPartialFailure READ hasPartialFailure NOTIFY hasPartialFailureChanged)
    Q_PROPERTY(ViewMode viewMode READ viewMode NOTIFY viewModeChanged)
    Q_PROPERTY(QString detailProviderName READ detailProviderName NOTIFY viewModeChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)
    Q_PROPERTY(QString accessibilityStatus READ accessibilityStatus NOTIFY accessibilityStatusChanged)
    // Resolved only once accountId is applied, after the views bound to it: it tells them.
    Q_PROPERTY(HKV::AccountState *accountState READ accountState NOTIFY accountStateChanged)

public:
    enum class SearchState { None = 0, Placeholder, Skeleton, NothingFound, Results, SearchError };
    // Registers the enum with the meta-object, so QML can compare searchState with named values
    // instead of bare numbers. It has to come after the enum it names.
    Q_ENUM(SearchState)
    enum class ViewMode { Aggregate = 0, ProviderDetail };
    Q_ENUM(ViewMode)
    enum class SelectionDirection { Previous = 0, Next, First, Last };
    Q_ENUM(SelectionDirection)
    enum class ResultType : quint8 {
        // The value a new row starts with, for an ordinary result; the other values mark headers
        // and paging rows that share the same list.
        Default = 0,
        ProviderHeader,
        PartialMatchesHeader,
        FetchMoreTrigger,
        RetryFetchMoreTrigger,
    };
    Q_ENUM(ResultType)

    enum DataRole {
        // Roles up to Qt::UserRole belong to Qt, so numbering starts one above it and the rest
        // count up from there.
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        ProviderIconRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
        StableKeyRole,
        IsSelectedRole,
        IsSelectableRole,
        IsPartialMatchRole,
        HasOverflowRole,
        IsLoadingRole,
    };

    // One row.
    struct UnifiedSearchResult
    {
        QString title;
        QString subline;
        QString providerId;
        QString providerName;
        QString providerIcon;
        // Identifies the row independently of its position, so a selection can be found again
        // after rows were inserted above it or the list was rebuilt.
        QString stableKey;
        bool isRounded = false;
        bool isSelected = false;
        // Off by default, so a row that is added without thought for the keyboard, such as a new
        // kind of header, is not offered for selection.
        bool isSelectable = false;
        bool isPartialMatch = false;
        bool hasOverflow = false;
        bool isLoading = false;
        // The largest int, so an entry without an order of its own compares greater than one with
        // any smaller number.
        int order = INT_MAX;
        QUrl resourceUrl;
        QString darkIcons;
        QString lightIcons;
        bool darkIconsIsThumbnail = false;
        bool lightIconsIsThumbnail = false;
        ResultType type = ResultType::Default;
    };

    // Ready and Released are separate states so that an answer that has arrived can be told from
    // one already let through to the rows.
    enum class ProviderSearchStatus { Idle = 0, Searching, Ready, Released, Failed };

    // One search provider of the server with what the current term found.
    struct UnifiedSearchProvider
    {
        QString id;
        QString appId;
        QString name;
        QString icon;
        QSet<QString> filters;
        int order = INT_MAX;
        // Can tell apart two providers whose order is equal, for instance when both still hold
        // INT_MAX.
        int serverIndex = 0;
        bool isExternal = false;
        ProviderSearchStatus searchStatus = ProviderSearchStatus::Idle;
        QList<UnifiedSearchResult> results;
        // Kept as the raw JSON value, so a number or a string can go back to the server without a
        // change of type. A default one is null.
        QJsonValue cursor;
        bool hasMore = false;
        // Separate from searchStatus, so a failed later page can be recorded without marking as
        // Failed a provider whose first results are good.
        bool fetchMoreFailed = false;
        bool fetchMoreInProgress = false;
        bool isPartial = false;
    };

    explicit UnifiedSearchResultsListModel(QObject *parent = nullptr);
    // Takes the account and both delays directly, so that a caller can choose its own timing in
    // milliseconds.
    UnifiedSearchResultsListModel(AccountState *accountState, int searchTermEditDelayMs, int releaseDelayMs,
                                  QObject *parent = nullptr);
    ~UnifiedSearchResultsListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int accountId() const { return _accountId; }
    bool isSearchInProgress() const;
    QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    QString errorString() const { return _errorString; }
    QString searchTerm() const { return _searchTerm; }
    bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }
    // Derived from the id rather than stored, so the two cannot disagree; this is why both
    // properties share one notify signal.
    bool isFetchMoreInProgress() const { return !_currentFetchMoreInProgressProviderId.isEmpty(); }
    // Ignores surrounding white space: with a term of three spaces this is false, while
    // searchTerm() still returns the three spaces.
    bool hasSearchTerm() const { return !_searchTerm.trimmed().isEmpty(); }
    bool hasSearchError() const { return !_errorString.isEmpty(); }
    bool canEditSearch() const;
    bool isAccountConnected() const;
    SearchState searchState() const;
    QVariantList providers() const;
    QVariantList activeFilters() const;
    bool providersReady() const { return _providersReady; }
    bool dateFilterAvailable() const;
    bool peopleFilterAvailable() const;
    bool hasExternalProviders() const;
    bool externalProvidersEnabled() const { return _externalProvidersEnabled; }
    bool showConnectedServicesAction() const;
    bool hasPartialFailure() const { return _hasPartialFailure; }
    ViewMode viewMode() const { return _viewMode; }
    QString detailProviderName() const;
    int selectedRow() const { return _selectedRow; }
    QString accessibilityStatus() const { return _accessibilityStatus; }
    // May be null: the model only observes the account through a QPointer, which clears itself
    // when the object is destroyed.
    AccountState *accountState() const { return _accountState; }

    // Whether the paging row of this provider is the one being fetched; an empty id never is.
    Q_INVOKABLE bool isFetchingMore(const QString &providerId) const;
    Q_INVOKABLE bool setCustomDateRange(const QString &sinceDate, const QString &untilDate);

    // The path segment of a provider's search request: every byte outside the unreserved
    // characters encoded, so that the id cannot leave its segment.
    static QString searchPathForProvider(const QString &providerId);

public Q_SLOTS:
    void setAccountId(int id);
    void setSearchTerm(const QString &term);
    void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    void fetchMoreTriggerClicked(const QString &providerId);
    void toggleProviderFilter(const QString &providerId);
    void clearTypeFilters();
    void setDatePreset(const QString &preset);
    void clearDateFilter();
    void setPersonFilter(const QString &userId, const QString &displayName, const QString &avatarUrl = QString());
    void clearPersonFilter();
    void removeFilter(const QString &type, const QString &id = QString());
    // The matching property has no WRITE accessor, so QML has to call this slot rather than assign
    // to the property.
    void setExternalProvidersEnabled(bool enabled);
    void openProviderDetail(const QString &providerId);
    void closeProviderDetail();
    void loadMore(const QString &providerId);
    void retryLoadMore(const QString &providerId);
    void retryFailedProviders();
    void retry();
    // The parameter type is spelled with its full scope because moc records it as written, and the
    // name must resolve outside this namespace too.
    void moveSelection(HKV::UnifiedSearchResultsListModel::SelectionDirection direction);
    void activateSelected() const;

Q_SIGNALS:
    void accountIdChanged();
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    // Also notifies hasSearchError, which is computed from the text; changing _errorString without
    // this signal leaves both bindings stale.
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();
    void canEditSearchChanged();
    void searchStateChanged();
    // Also notifies the availability of the date and people filters and hasExternalProviders, so a
    // change affecting any of these needs it as well.
    void providersChanged();
    void providersReadyChanged();
    void activeFiltersChanged();
    void externalProvidersEnabledChanged();
    void showConnectedServicesActionChanged();
    void hasPartialFailureChanged();
    // Also covers detailProviderName, so that the title and the mode of the view are read again
    // together.
    void viewModeChanged();
    void selectedRowChanged();
    void accessibilityStatusChanged();
    void accountStateChanged();

private:
    void bindAccountState(AccountState *state);
    void onConnectionChanged();
    void onSearchTermEditTimeout();
    void onSearchTermChanged();
    void resetProviderStates();
    void startSearch();
    void releaseReadyProviders();
    void updateSearchErrorState();
    void rebuildRows();
    // Const, and writes to the list passed in rather than to _results, so a complete set of rows
    // can be assembled before the model's own are touched.
    void appendProviderSection(const UnifiedSearchProvider &provider, bool partial, const QSet<QString> &seenLinks,
                               QList<UnifiedSearchResult> &rows) const;
    UnifiedSearchResult makeFetchMoreTriggerRow(const UnifiedSearchProvider &provider) const;
    bool refreshFetchMoreTriggerRow(const UnifiedSearchProvider &provider);
    bool appendFetchMoreRows(const UnifiedSearchProvider &provider, qsizetype previousCount);
    void updateAccessibilityStatus();
    void onFiltersChanged();
    bool isProviderEnabled(const UnifiedSearchProvider &provider) const;
    bool providerSupportsActiveFilters(const UnifiedSearchProvider &provider) const;
    void setErrorString(const QString &text);
    void setProvidersReady(bool ready);
    void setWaitingForSearchTermEditEnd(bool waiting);
    void setSelectedRow(int row);
    void setAccessibilityStatus(const QString &text);
    void setCurrentFetchMoreInProgressProviderId(const QString &id);
    void setHasPartialFailure(bool failure);
    // There is no stored flag for the progress state, so the caller reads isSearchInProgress()
    // before its change and passes that value here afterwards. If it was false and is now true,
    // the signal is due; if both are equal, it is not.
    void emitSearchInProgressChangedIfChanged(bool before);
    void setDateRange(const QDate &first, const QDate &last, const QString &label);
    bool openLocalFolder(const QString &dir, const QString &fileName) const;

    // The requests.
    void fetchProviders();
    // The generation is the number the request was sent under. A reply carrying 4 when
    // _providersGeneration has reached 5 belongs to a superseded request.
    void handleProvidersReply(const QJsonDocument &json, int statusCode, quint64 generation, JsonApiJob *job);
    // Takes an id, not a reference, because references into a QHash do not survive a rehash and
    // the reply arrives later, when the provider may be gone.
    void requestSearch(const QString &providerId, bool isFetchMore);
    QUrlQuery buildSearchQuery(const UnifiedSearchProvider &provider, bool isFetchMore) const;
    void handleSearchReply(const QJsonDocument &json, int statusCode, const QString &providerId, bool isFetchMore,
                           quint64 generation, JsonApiJob *job);
    // firstIndex lets a later page continue the count: with 5 results already held, three new
    // entries number 5, 6 and 7 instead of starting again at 0.
    QList<UnifiedSearchResult> parseResults(const QJsonArray &entries, const UnifiedSearchProvider &provider,
                                            int firstIndex) const;
    // Static, so the key depends on the arguments alone: the same provider, link and index give
    // the same key each time, which a remembered selection relies on.
    static QString makeResultKey(const QString &providerId, const QUrl &resourceUrl, int index);
    void registerSearchJob(JsonApiJob *job);
    // Takes a plain QObject so that it can accept the argument of QObject::destroyed, when the
    // derived part no longer exists and a cast to the job type would be invalid.
    void unregisterSearchJob(QObject *job);
    void cancelSearchJobs();
    // Separate from cancelSearchJobs, so that a new term can drop its searches without losing the
    // request for the provider list.
    void cancelProvidersRequest();
    QString providerIconSource(const UnifiedSearchProvider &provider, bool dark) const;
    QUrl serverUrl() const;

    QHash<QString, UnifiedSearchProvider> _providersById;
    // Holds the sequence of providers, which the hash above cannot, since QHash iterates in no
    // defined order.
    QStringList _providerOrder;
    QStringList _releasedProviderIds;
    // The rows the view sees. They are copies of the providers' results, so a change to a provider
    // does not show until the rows are updated too, between the matching model signals.
    QList<UnifiedSearchResult> _results;
    // An entry turns null when its job is deleted, so check each one before use and do not take
    // the size of the list for the number of live jobs.
    QList<QPointer<JsonApiJob>> _runningJobs;
    QPointer<JsonApiJob> _providersJob;
    QString _searchTerm;
    QString _errorString;
    QString _currentFetchMoreInProgressProviderId;
    QStringList _selectedProviderIds;
    // A default QDateTime is invalid, which tells an unset bound from a real date.
    QDateTime _sinceDate;
    QDateTime _untilDate;
    QString _dateFilterLabel;
    QString _personUserId;
    QString _personDisplayName;
    QString _personAvatarUrl;
    QString _detailProviderId;
    // The lasting half of the selection; _selectedRow is its current position. If two rows are
    // inserted above row 3, the key stays the same while the row becomes 5.
    QString _selectedKey;
    // A key rather than a row number, because positions in the aggregate list mean nothing once
    // the rows have been replaced by those of one provider.
    QString _savedAggregateSelectionKey;
    QString _accessibilityStatus;
    bool _waitingForSearchTermEditEnd = false;
    bool _providersRequestInProgress = false;
    bool _providersReady = false;
    bool _searchAfterProviders = false;
    bool _releaseTimeoutElapsed = false;
    bool _externalProvidersEnabled = false;
    bool _hasPartialFailure = false;
    bool _wasAccountConnected = false;
    int _runningSearchJobCount = 0;
    // Rows count from 0, so -1 stands for no selection.
    int _selectedRow = -1;
    // Counted apart from _providersGeneration, so that starting a new search does not make a
    // pending provider list look outdated.
    quint64 _searchGeneration = 0;
    quint64 _providersGeneration = 0;
    ViewMode _viewMode = ViewMode::Aggregate;
    // Both timers are members by value, so they are destroyed with the model and cannot fire after
    // it.
    QTimer _searchTermEditTimer;
    QTimer _releaseTimer;
    QPointer<AccountState> _accountState;
    // Starts at -1, so that an account with id 0 can be told from no account set.
    int _accountId = -1;
};

} // namespace HKV
