#pragma once

#include "account.h"
#include "sharee.h"

#include <QDate>
#include <QFlags>
#include <QJsonDocument>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>

namespace HKV {

// The server's permission bits of a share, sent and read as a decimal number.
enum SharePermission : int {
    SharePermissionRead = 1,
    SharePermissionUpdate = 2,
    SharePermissionCreate = 4,
    SharePermissionDelete = 8,
    SharePermissionShare = 16,
    SharePermissionAll = 31,
};
Q_DECLARE_FLAGS(SharePermissions, SharePermission)
Q_DECLARE_OPERATORS_FOR_FLAGS(SharePermissions)

// One share of a file or folder as the files-sharing app reports it. Setters ask the server and
// change the value only once it has accepted, then signal.
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account READ account CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(ShareePtr shareWith READ getShareWith CONSTANT)
    Q_PROPERTY(Permissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)

public:
    // The server's share types; the negative ones are the share model's action rows. Any int
    // fits, so that a recipient's type (a search row's 999 too) converts without undefined
    // behaviour and reaches the checks that refuse it.
    enum ShareType : int {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = Sharee::User,
        TypeGroup = Sharee::Group,
        TypeLink = 3,
        TypeEmail = Sharee::Email,
        TypeRemote = Sharee::Federated,
        TypeTeam = Sharee::Team,
        TypeRoom = Sharee::Room,
    };
    Q_ENUM(ShareType)

    using Permissions = SharePermissions;

    explicit Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
                   const QString &ownerDisplayName, const QString &path, ShareType shareType,
                   bool isPasswordSet = false, Permissions permissions = SharePermissionRead, ShareePtr shareWith = {});

    AccountPtr account() const { return _account; }
    QString path() const { return _path; }
    QString getId() const { return _id; }
    QString getUidOwner() const { return _uidOwner; }
    QString uidFileOwner() const { return _uidFileOwner; }
    QString getOwnerDisplayName() const { return _ownerDisplayName; }
    ShareType getShareType() const { return _shareType; }
    ShareePtr getShareWith() const { return _shareWith; }
    Permissions getPermissions() const { return _permissions; }
    bool isPasswordSet() const { return _isPasswordSet; }

    static bool isRecipientShareType(ShareType type);

public Q_SLOTS:
    void deleteShare();
    void setPermissions(HKV::Share::Permissions permissions);
    void setPassword(const QString &password);

Q_SIGNALS:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int statusCode, const QString &message);

protected Q_SLOTS:
    void slotOcsError(int statusCode, const QString &message);
    void slotPasswordSet(const QJsonDocument &, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);

private Q_SLOTS:
    void slotDeleted();
    void slotPermissionsSet(const QJsonDocument &, const QVariant &value);

protected:
    // The expiry date a change's reply reports, else the date that was sent.
    static QDate expireDateFromReply(const QJsonDocument &reply, const QVariant &sent);

    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    Permissions _permissions;
    ShareePtr _shareWith;
};

using SharePtr = QSharedPointer<Share>;

// Whether a server path lies in (or is) the folder at remotePath.
bool remotePathHolds(const QString &remotePath, const QString &path);

// Marks the share's path for discovery in every sync folder of the account that holds it and
// schedules those folders, so that the share icons follow.
void scheduleFoldersForSharePath(const AccountPtr &account, const QString &path);

} // namespace HKV

Q_DECLARE_METATYPE(HKV::SharePtr)
Q_DECLARE_METATYPE(QList<HKV::SharePtr>)
