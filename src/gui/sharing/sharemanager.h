#pragma once

#include "linkshare.h"
#include "share.h"

#include <QList>
#include <QObject>

namespace HKV {

class Folder;

// The share model's one way to the files-sharing app of an account: fetches, creates (through
// the encrypted folder's metadata where needed) and turns the server's records into shares.
class ShareManager : public QObject
{
    Q_OBJECT
public:
    explicit ShareManager(AccountPtr account, QObject *parent = nullptr);

    void fetchShares(const QString &path);
    void fetchSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
                     Share::Permissions permissions, const QString &password = {});
    void createE2eeShareJob(const QString &fullRemotePath, const ShareePtr &sharee, Share::Permissions permissions,
                            const QString &password = {});

    QList<SharePtr> parseShares(const QJsonDocument &reply) const;

    // The sync folder of the account whose remote path holds the server path; the deepest one
    // when folders nest.
    static Folder *folderForRemotePath(const AccountPtr &account, const QString &path);

Q_SIGNALS:
    void shareCreated(const HKV::SharePtr &share);
    void linkShareCreated(const QSharedPointer<HKV::LinkShare> &share);
    void sharesFetched(const QList<HKV::SharePtr> &shares);
    void sharedWithMeFetched(const QList<HKV::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private Q_SLOTS:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    SharePtr parseUserGroupShare(const QJsonObject &data) const;
    SharePtr parseShare(const QJsonObject &data) const;

    AccountPtr _account;
};

} // namespace HKV
