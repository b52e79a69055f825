/*
 * Carries the state and rows of a QML recipient search. The account, typed text, lookup mode and
 * blocklist come in through properties, each with its own change signal, and suggestions go out
 * through the list roles. Replies enter as JSON documents through private slots. Suggestions,
 * blocklist and the global search row are all kept as ShareePtr, the type the share model takes
 * when it creates a share.
 */
#pragma once

#include "sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace HKV {

class AccountState;

// Recipient suggestions for what the user types, asked from the server after a pause in typing,
// ending with a row that offers (or reports on) a search of the global address book.
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(HKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY shareeBlocklistChanged)

public:
    enum class LookupMode {
        LocalSearch = 0,
        GlobalSearch = 1,
    };
    Q_ENUM(LookupMode)

    enum Roles {
        // Custom roles start above Qt::UserRole, so they can't collide with the roles Qt defines.
        // The later ones count on from here, which makes TypeRole Qt::UserRole + 3.
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    explicit ShareeModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const;
    bool shareItemIsFolder() const { return _shareItemIsFolder; }
    QString searchString() const { return _searchString; }
    bool fetchOngoing() const { return _fetchOngoing; }
    LookupMode lookupMode() const { return _lookupMode; }
    QVariantList shareeBlocklist() const;

public Q_SLOTS:
    void setAccountState(HKV::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    void setSearchString(const QString &searchString);
    // The parameter type is written with its full scope because Qt's meta-object system matches
    // types by their written name, so shortening it can break calls from QML.
    void setLookupMode(HKV::ShareeModel::LookupMode lookupMode);
    void setShareeBlocklist(const QVariantList &shareeBlocklist);
    void searchGlobally();
    void fetch();

Q_SIGNALS:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

private Q_SLOTS:
    void shareesFetched(const QJsonDocument &reply);
    // A reply for a text the user has typed on from is about suggestions no longer asked for.
    void shareesFetchedFor(const QString &searchString, const QJsonDocument &reply);
    void insertSearchGloballyItem(const QList<HKV::ShareePtr> &newShareesFetched);
    void filterSharees();
    void slotDarkModeChanged();

private:
    void setFetchOngoing(bool fetchOngoing);
    void clearSharees();
    bool isBlocked(const ShareePtr &sharee) const;

    QTimer _searchTimer;
    // A QPointer turns null by itself when the account state is destroyed, so test it before use;
    // it does not own the object.
    QPointer<AccountState> _accountState;
    QString _searchString;
    bool _shareItemIsFolder = false;
    bool _fetchOngoing = false;
    LookupMode _lookupMode = LookupMode::LocalSearch;
    // Shared pointers let a sharee that was handed out outlive a clearing of this list.
    QList<ShareePtr> _sharees;
    QList<ShareePtr> _shareeBlocklist;
    ShareePtr _searchGloballyPlaceholder;
    int _runningRequests = 0;
};

} // namespace HKV
