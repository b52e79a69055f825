/*
 * Serves the apps of one account to QML as rows of name, URL and icon URL. setUserId() reads the
 * apps afresh through appsForUser() and swaps the rows when they differ, while data() asks the app
 * objects at each call. The rows are guarded pointers, because an app can be deleted while it is
 * still listed.
 */
#include "trayaccountappsmodel.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "guiutility.h"

namespace HKV {

namespace {

QList<QPointer<AccountApp>> guarded(const QList<AccountApp *> &apps)
{
    return {apps.cbegin(), apps.cend()};
}

} // namespace

TrayAccountAppsModel *TrayAccountAppsModel::instance()
{
    static auto *model = new TrayAccountAppsModel;
    return model;
}

int TrayAccountAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_apps.size());
}

QVariant TrayAccountAppsModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _apps.size())
        return {};
    const AccountApp *app = _apps.at(index.row());
    if (!app)
        return {};
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> TrayAccountAppsModel::roleNames() const
{
    return {{NameRole, "appName"}, {UrlRole, "appUrl"}, {IconUrlRole, "appIconUrl"}};
}

QList<AccountApp *> TrayAccountAppsModel::appsForUser(int userId)
{
    const auto accounts = AccountManager::instance()->accounts();
    if (userId < 0 || userId >= accounts.size() || !accounts.at(userId))
        return {};
    return accounts.at(userId)->appList();
}

void TrayAccountAppsModel::setUserId(int userId)
{
    // The apps are compared even when userId is unchanged, so a repeated call picks up a list that
    // was replaced in the meantime.
    const QList<QPointer<AccountApp>> newApps = guarded(appsForUser(userId));
    if (userId == _userId && newApps == _apps)
        return;
    _userId = userId;
    if (newApps == _apps)
        return;

    const int oldCount = rowCount();
    if (!_apps.isEmpty()) {
        // The last row is inclusive: three apps give 0 to 2, while an empty list would give the
        // invalid range 0 to -1.
        beginRemoveRows({}, 0, int(_apps.size()) - 1);
        _apps.clear();
        endRemoveRows();
    }
    if (!newApps.isEmpty()) {
        beginInsertRows({}, 0, int(newApps.size()) - 1);
        _apps = newApps;
        endInsertRows();
    }
    // Swapping three apps for three others changes the rows but not the count, so no signal is
    // sent.
    if (rowCount() != oldCount)
        Q_EMIT countChanged();
}

void TrayAccountAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace HKV
