/*
 * Declares the list model behind a recipient search in QML: account, query and shareId go in,
 * result rows and fetchOngoing come out. The setters start or stop one shared timer, and its
 * timeout calls the private search().
 */
#pragma once

#include "syncfwd.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace HKV::Gui::Sharing {

// Recipients matching the text typed into the share dialog's search field: one request per
// pause in typing, answers for an older text, account or share dropped.
class RecipientSearchModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HKV::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString shareId READ shareId WRITE setShareId NOTIFY shareIdChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
public:
    enum Roles {
        TypeRole = Qt::UserRole,
        ValueRole,
        DisplayNameRole,
        InstanceRole,
        IconSvgUrlRole,
        IconLightRole,
        IconDarkRole,
    };
    Q_ENUM(Roles)

    static constexpr int searchDelayMs = 300;
    // Handed to each search job; the model makes no follow-up request for more rows.
    static constexpr int resultLimit = 10;

    explicit RecipientSearchModel(QObject *parent = nullptr);
    ~RecipientSearchModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountPtr account() const { return _account; }
    void setAccount(const AccountPtr &account);
    QString query() const { return _query; }
    // Ignored while no account is set, so the account has to come first.
    void setQuery(const QString &query);
    QString shareId() const { return _shareId; }
    void setShareId(const QString &shareId);
    bool fetchOngoing() const { return _fetchOngoing; }

Q_SIGNALS:
    void accountChanged();
    void queryChanged();
    void shareIdChanged();
    void fetchOngoingChanged();

private:
    void search();
    // Signals only when the value really changes.
    void setFetchOngoing(bool ongoing);
    void clearResults();

    AccountPtr _account;
    // The rows as the server sent them; data() picks the fields out of the JSON on demand.
    QJsonArray _results;
    QString _query;
    QString _shareId;
    // Single-shot; a new query or share id restarts it.
    QTimer _searchTimer;
    bool _fetchOngoing = false;
};

} // namespace HKV::Gui::Sharing
