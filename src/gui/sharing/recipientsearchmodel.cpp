/*
 * Searches an account's server for share recipients and exposes the JSON answer as list rows.
 * setQuery() and setShareId() restart a single-shot timer, whose timeout runs search(); that
 * starts a job, and its answer replaces the rows. Account, query and share id together identify a
 * search: a job's answer counts only while all three are still those it was started with. The
 * fetchOngoing flag is raised when a job starts and lowered by its accepted answer or error, or by
 * a change that abandons it.
 */
#include "recipientsearchmodel.h"

#include "account.h"
#include "unifiedshare.h"
#include "unifiedsharingrequest.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace HKV::Gui::Sharing {

Q_LOGGING_CATEGORY(lcRecipientSearchModel, "brackwind.gui.sharing.recipientsearchmodel", QtInfoMsg)

RecipientSearchModel::RecipientSearchModel(QObject *parent)
    : QAbstractListModel(parent)
{
    _searchTimer.setSingleShot(true);
    _searchTimer.setInterval(searchDelayMs);
    connect(&_searchTimer, &QTimer::timeout, this, &RecipientSearchModel::search);
}

RecipientSearchModel::~RecipientSearchModel() = default;

int RecipientSearchModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_results.size());
}

QVariant RecipientSearchModel::data(const QModelIndex &index, int role) const
{
    const QJsonObject recipient = _results.at(index.row()).toObject();
    const QJsonObject icon = recipient.value(QLatin1String("icon")).toObject();
    switch (role) {
    case TypeRole:
        return jsonString(recipient, "class");
    case ValueRole:
        return jsonString(recipient, "value");
    case DisplayNameRole:
        return jsonString(recipient, "display_name");
    case InstanceRole:
        if (!recipient.contains(QLatin1String("instance")))
            return {};
        return recipient.value(QLatin1String("instance")).toVariant();
    case IconSvgUrlRole:
        return svgDataUrl(jsonString(icon, "svg"));
    case IconLightRole:
        return jsonString(icon, "light");
    case IconDarkRole:
        return jsonString(icon, "dark");
    default:
        return {};
    }
}

QHash<int, QByteArray> RecipientSearchModel::roleNames() const
{
    return {{TypeRole, "type"},         {ValueRole, "value"},           {DisplayNameRole, "displayName"},
            {InstanceRole, "instance"}, {IconSvgUrlRole, "iconSvgUrl"}, {IconLightRole, "iconLight"},
            {IconDarkRole, "iconDark"}};
}

void RecipientSearchModel::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    beginResetModel();
    // A search still waiting for its delay would otherwise run against the new account.
    _searchTimer.stop();
    setFetchOngoing(false);
    _account = account;
    _results = QJsonArray();
    Q_EMIT accountChanged();
    endResetModel();
}

void RecipientSearchModel::setQuery(const QString &query)
{
    if (!_account || query == _query)
        return;
    qCDebug(lcRecipientSearchModel) << "query set to" << query;
    _query = query;
    Q_EMIT queryChanged();
    // An emptied text takes effect at once: the waiting search is dropped and the rows go without
    // a request.
    if (_query.isEmpty()) {
        _searchTimer.stop();
        setFetchOngoing(false);
        clearResults();
        return;
    }
    // Starting a running timer begins the interval anew: changes at 0, 100 and 200 ms lead to one
    // search at about 500 ms.
    _searchTimer.start();
}

void RecipientSearchModel::setShareId(const QString &shareId)
{
    if (shareId == _shareId)
        return;
    _shareId = shareId;
    setFetchOngoing(false);
    clearResults();
    Q_EMIT shareIdChanged();
    // The share id is part of the request, so the standing text is searched again for the new
    // share.
    if (!_query.isEmpty())
        _searchTimer.start();
}

void RecipientSearchModel::search()
{
    if (!_account)
        return;
    // Copies, because the members may change before the answer arrives; current() compares the two
    // at that time.
    const QString query = _query;
    const AccountPtr account = _account;
    const QString shareId = _shareId;
    const auto current
            = [this, query, account, shareId] { return _account == account && _query == query && _shareId == shareId; };
    setFetchOngoing(true);
    // An empty share id is passed as no value, not as an empty string.
    auto job = new SearchRecipientsJob(_account, query, 0, resultLimit, {},
                                       shareId.isEmpty() ? std::nullopt : std::optional(shareId));
    connect(job, &SearchRecipientsJob::recipientsFound, this, [this, current](const QJsonArray &recipients) {
        if (!current())
            return;
        beginResetModel();
        _results = recipients;
        endResetModel();
        setFetchOngoing(false);
    });
    connect(job, &OcsJob::ocsError, this, [this, current] {
        // An outdated job must not lower the flag, since a newer search may be the one that raised
        // it.
        if (current())
            setFetchOngoing(false);
    });
    connect(job, &AbstractNetworkJob::networkError, this, [this, current] {
        if (current())
            setFetchOngoing(false);
    });
    job->start();
}

void RecipientSearchModel::setFetchOngoing(bool ongoing)
{
    if (ongoing == _fetchOngoing)
        return;
    _fetchOngoing = ongoing;
    Q_EMIT fetchOngoingChanged();
}

void RecipientSearchModel::clearResults()
{
    beginResetModel();
    _results = QJsonArray();
    endResetModel();
}

} // namespace HKV::Gui::Sharing
