#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QJsonArray;
class QJsonDocument;

namespace HKV {

class JsonApiJob;

// The people the person filter of the unified search offers: the server's users that match the
// term (one lookup after a typing pause), exact matches first, the account's own user in front.
class UnifiedSearchPeopleModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    enum Role { UserIdRole = Qt::UserRole + 1, DisplayNameRole, AvatarUrlRole };

    struct UnifiedSearchPerson
    {
        QString userId;
        QString displayName;
        QString avatarUrl;
    };

    explicit UnifiedSearchPeopleModel(QObject *parent = nullptr, int debounceMs = 300);
    ~UnifiedSearchPeopleModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const { return _accountState; }
    QString searchTerm() const { return _searchTerm; }
    bool busy() const { return _busy; }
    QString errorString() const { return _errorString; }

    // The avatar of a user at size 64 on the account's server; the id stays one path segment.
    static QString avatarUrlForUser(const QUrl &accountUrl, const QString &userId);

public Q_SLOTS:
    void setAccountState(HKV::AccountState *accountState);
    void setSearchTerm(const QString &term);
    void retry();

Q_SIGNALS:
    void accountStateChanged();
    void searchTermChanged();
    void busyChanged();
    void errorStringChanged();

private:
    void setErrorString(const QString &text);
    void setBusy(bool busy);
    void clearPeople();
    void setPeople(const QList<UnifiedSearchPerson> &people);
    void cancelLookup();
    void runLookup();
    void startLookupSoon();
    void onConnectionChanged();
    void handleLookupReply(const QJsonDocument &json, int statusCode, quint64 generation, JsonApiJob *job);
    UnifiedSearchPerson ownUser() const;

    QPointer<AccountState> _accountState;
    QList<UnifiedSearchPerson> _people;
    QString _searchTerm;
    QString _errorString;
    QTimer _debounceTimer;
    QPointer<JsonApiJob> _lookupJob;
    quint64 _lookupGeneration = 0;
    int _debounceMs;
    bool _busy = false;
};

} // namespace HKV
