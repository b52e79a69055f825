#pragma once

#include "ocsjob.h"
#include "share.h"

#include <QDate>
#include <QMap>
#include <QVariant>

namespace HKV {

// One request on the shares of the files-sharing app: list, create, change or delete.
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(AccountPtr account);

    void getShares(const QString &path = {}, const QMap<QString, QString> &params = {});
    void getSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
                     Share::Permissions permissions, const QString &password = {});
    void deleteShare(const QString &shareId);
    void setExpireDate(const QString &shareId, const QDate &date);
    void setPassword(const QString &shareId, const QString &password);
    void setNote(const QString &shareId, const QString &note);
    void setPermissions(const QString &shareId, Share::Permissions permissions);
    void setLabel(const QString &shareId, const QString &label);
    void setHideDownload(const QString &shareId, bool hideDownload);

    // A share id as the server hands them out; anything else would leave the share's path.
    static bool isValidShareId(const QString &shareId);

Q_SIGNALS:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);

private:
    // Starts a request on one share, or fails at once for an id that is no share id.
    void startOnShare(const QString &shareId, const QByteArray &verb);
    void startLinkCreation(const QString &path, const QString &permissions, const QString &name,
                           const QString &password);
    // The password as a parameter; the request's bodies then stay out of the HTTP log.
    void addPassword(const QString &password);

    QVariant _value;
};

} // namespace HKV
