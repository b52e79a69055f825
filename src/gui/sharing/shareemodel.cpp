/*
 * Suggests share recipients for a typed text, as rows fetched from the server. setSearchString()
 * clears the rows and restarts a delay timer; its timeout, or searchGlobally() directly, calls
 * fetch(), whose reply goes through shareesFetchedFor() to shareesFetched(), which parses, filters
 * and replaces the rows. One placeholder object is appended to each result and serves as the offer
 * to search globally or as the marker of global results, depending on the lookup mode.
 * _runningRequests lets fetchOngoing stay true while a newer request is open.
 */
#include "shareemodel.h"

#include "accountstate.h"
#include "ocsshareejob.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcShareeModel, "brackwind.shareemodel", QtDebugMsg)

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
    , _searchGloballyPlaceholder(ShareePtr::create(QString(), tr("Search globally"), Sharee::LookupServerSearch,
                                                   QStringLiteral("magnifying-glass.svg")))
{
    // Turning colouring on builds the coloured URL, which is empty until then and is the one
    // IconRole returns.
    _searchGloballyPlaceholder->setIconColoured(true);
    _searchTimer.setSingleShot(true);
    _searchTimer.setInterval(500);
    connect(&_searchTimer, &QTimer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState)
        return 0;
    return int(_sharees.size());
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareeRole] = "sharee";
    roles[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    roles[TypeRole] = "type";
    roles[IconRole] = "icon";
    return roles;
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() compares the row with rowCount(), which is 0 without an account state, so rows
    // still held in _sharees cannot be reached then.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ShareePtr sharee = _sharees.at(index.row());
    if (!sharee)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        // Both values go in through one arg() call, so a "%2" inside a display name is not taken
        // for a place marker.
        return QStringLiteral("%1 (%2)").arg(sharee->displayName(), sharee->shareWith());
    case TypeRole:
        return int(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
        return {};
    }
}

AccountState *ShareeModel::accountState() const
{
    return _accountState.data();
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    for (const auto &sharee : _shareeBlocklist)
        list.append(QVariant::fromValue(sharee));
    return list;
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (_accountState == accountState)
        return;
    _accountState = accountState;
    Q_EMIT accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (_shareItemIsFolder == shareItemIsFolder)
        return;
    _shareItemIsFolder = shareItemIsFolder;
    Q_EMIT shareItemIsFolderChanged();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (_lookupMode == lookupMode)
        return;
    _lookupMode = lookupMode;
    Q_EMIT lookupModeChanged();
}

void ShareeModel::clearSharees()
{
    beginResetModel();
    _sharees.clear();
    endResetModel();
    Q_EMIT shareesReady();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (_searchString == searchString)
        return;
    // The old suggestions belong to the previous text, so they go at once and not after the delay.
    clearSharees();
    _searchString = searchString;
    Q_EMIT searchStringChanged();
    // Restarting puts the request off until typing pauses: changes at 0 and 300 ms lead to one
    // fetch at about 800 ms. An emptied text gets here too, and fetch() then sends nothing.
    _searchTimer.start();
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const QVariant &entry : shareeBlocklist) {
        // Entries that hold no sharee are dropped, so isBlocked() may dereference each stored
        // pointer.
        if (const auto sharee = entry.value<ShareePtr>())
            _shareeBlocklist.append(sharee);
    }
    Q_EMIT shareeBlocklistChanged();
    // Applies the new list to the rows already present; later replies are filtered while they are
    // parsed.
    filterSharees();
}

void ShareeModel::searchGlobally()
{
    // fetch() reads the mode to build the request, so it is set first.
    setLookupMode(LookupMode::GlobalSearch);
    clearSharees();
    fetch();
}

void ShareeModel::setFetchOngoing(bool fetchOngoing)
{
    _fetchOngoing = fetchOngoing;
    Q_EMIT fetchOngoingChanged();
}

void ShareeModel::fetch()
{
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    ++_runningRequests;
    setFetchOngoing(true);
    // Copied for the callbacks, which compare it with the text that is current when the reply
    // arrives.
    const QString searchString = _searchString;
    auto *job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this,
            [this, searchString](const QJsonDocument &reply) { shareesFetchedFor(searchString, reply); });
    connect(job, &OcsJob::ocsError, this, [this, searchString](int statusCode, const QString &message) {
        // An error for an outdated text is counted down as well, though it is not shown.
        --_runningRequests;
        setFetchOngoing(_runningRequests > 0);
        if (searchString == _searchString)
            Q_EMIT displayErrorMessage(statusCode, message);
    });
    job->getSharees(_searchString, _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file"), 1, 50,
                    _lookupMode == LookupMode::GlobalSearch);
}

void ShareeModel::shareesFetchedFor(const QString &searchString, const QJsonDocument &reply)
{
    // Comes before the check because a dropped reply is finished too. With two requests open, the
    // outdated one takes the count from 2 to 1, and fetchOngoing stays true for the other.
    --_runningRequests;
    if (searchString != _searchString) {
        setFetchOngoing(_runningRequests > 0);
        qCDebug(lcShareeModel) << "Dropping the suggestions of an earlier search text";
        return;
    }
    shareesFetched(reply);
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    setFetchOngoing(_runningRequests > 0);
    const QJsonObject data
            = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const QJsonObject exact = data.value(QLatin1String("exact")).toObject();
    // Recipients are personal data: counts only.
    qCInfo(lcShareeModel) << "Reply:" << data.size() << "groups of suggestions";

    static const char *const keys[] = {"users", "groups", "emails", "remotes", "circles", "rooms", "lookup"};
    QList<ShareePtr> newSharees;
    // Entries sit under the same keys in data itself and in the "exact" object nested in it; those
    // of data are listed first. A missing key reads as an empty array.
    for (const QJsonObject &part : {data, exact}) {
        for (const char *key : keys) {
            const QJsonArray entries = part.value(QLatin1String(key)).toArray();
            for (const QJsonValue &entry : entries) {
                const QJsonObject object = entry.toObject();
                const QJsonObject value = object.value(QLatin1String("value")).toObject();
                QString displayName = object.value(QLatin1String("label")).toString();
                const QString additional = value.value(QLatin1String("shareWithAdditionalInfo")).toString();
                if (!additional.isEmpty())
                    displayName = tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(displayName, additional);
                auto sharee = ShareePtr::create(value.value(QLatin1String("shareWith")).toString(), displayName,
                                                Sharee::Type(value.value(QLatin1String("shareType")).toInt()));
                if (!isBlocked(sharee))
                    newSharees.append(sharee);
            }
        }
    }

    beginResetModel();
    _sharees = newSharees;
    // newSharees lacks the placeholder, so its emptiness tells whether anything was found, while
    // _sharees gains one more row.
    insertSearchGloballyItem(newSharees);
    endResetModel();
    Q_EMIT shareesReady();
    // Comes last because the placeholder's text depends on the mode; the next typed search is
    // local again.
    setLookupMode(LookupMode::LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newShareesFetched)
{
    if (_lookupMode == LookupMode::GlobalSearch) {
        _searchGloballyPlaceholder->setDisplayName(newShareesFetched.isEmpty() ? tr("No results found")
                                                                               : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    } else {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    }
    // The same object is reused for each result, which lets filterSharees() recognise it by
    // pointer.
    _sharees.append(_searchGloballyPlaceholder);
}

bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    return std::any_of(_shareeBlocklist.cbegin(), _shareeBlocklist.cend(), [&sharee](const ShareePtr &blocked) {
        // Type and identifier must both match, so blocking a user "staff" leaves a group "staff"
        // in the list.
        return blocked->type() == sharee->type() && blocked->shareWith() == sharee->shareWith();
    });
}

void ShareeModel::filterSharees()
{
    for (int row = 0; row < _sharees.size();) {
        // The placeholder survives any blocklist. After a removal the next entry moves into this
        // row, so the index stays: with A and B blocked in A, B, C, row 0 is removed twice before
        // C is kept.
        if (_sharees.at(row) != _searchGloballyPlaceholder && isBlocked(_sharees.at(row))) {
            beginRemoveRows({}, row, row);
            _sharees.removeAt(row);
            endRemoveRows();
        } else {
            ++row;
        }
    }
    Q_EMIT shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        // Sharees built from a reply have no icon URL and report no change, so this concerns the
        // placeholder row.
        if (_sharees.at(row)->updateIconUrlColoured())
            Q_EMIT dataChanged(index(row), index(row), {IconRole});
    }
}

} // namespace HKV
