#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QUrl>

namespace HKV {

class AccountApp;

// The web apps one account's server offers in its navigation, for the tray's apps menu. One
// instance for the process, pointed at an account by its row in the tray's user list.
class TrayAccountAppsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };
    Q_ENUM(Roles)

    static TrayAccountAppsModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return rowCount(); }

    // The apps of the account at that position of the account manager's list; none out of range.
    static QList<AccountApp *> appsForUser(int userId);

public Q_SLOTS:
    void setUserId(int userId);
    void openAppUrl(const QUrl &url);

Q_SIGNALS:
    void countChanged();

private:
    TrayAccountAppsModel() = default;

    int _userId = -1;
    // The account state owns the apps and replaces them when its server's list changes.
    QList<QPointer<AccountApp>> _apps;
};

} // namespace HKV
