/*
 * Holds the data of one share and carries out changes to it through server jobs. Each request
 * starts an OcsShareJob and returns without waiting; the finished signal leads to a slot that
 * takes over the result, while an error leaves the members as they were and is passed on as a
 * signal. Deleting a share also marks its path for discovery in the sync folders that contain it,
 * through the two free functions at the end.
 */
#include "share.h"

#include "accountstate.h"
#include "folderman.h"
#include "ocssharejob.h"

#include <QJsonObject>

namespace HKV {

Share::Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
             const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
             Permissions permissions, ShareePtr shareWith)
    : _account(std::move(account))
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(std::move(shareWith))
{ }

bool Share::isRecipientShareType(ShareType type)
{
    switch (type) {
    case TypeUser:
    case TypeGroup:
    case TypeEmail:
    case TypeRemote:
    case TypeRoom:
        return true;
    default:
        return false;
    }
}

void Share::deleteShare()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    job->deleteShare(getId());
}

void Share::setPermissions(Permissions permissions)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    job->setPermissions(getId(), permissions);
}

void Share::setPassword(const QString &password)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    // Password failures have their own slot, so they arrive as passwordSetError and not as
    // serverError.
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(getId(), password);
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    // The value handed over with the reply decides: an empty password means the share no longer
    // has one.
    _isPasswordSet = !value.toString().isEmpty();
    Q_EMIT passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    Q_EMIT passwordSetError(statusCode, message);
}

void Share::slotDeleted()
{
    // Done before the signal, since a receiver may let go of the share that owns _account and
    // _path.
    scheduleFoldersForSharePath(_account, _path);
    Q_EMIT shareDeleted();
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    _permissions = Permissions(value.toInt());
    Q_EMIT permissionsSet();
}

QDate Share::expireDateFromReply(const QJsonDocument &reply, const QVariant &sent)
{
    const QJsonValue expiration = reply.object()
                                          .value(QLatin1String("ocs"))
                                          .toObject()
                                          .value(QLatin1String("data"))
                                          .toObject()
                                          .value(QLatin1String("expiration"));
    // A null or missing expiration falls through to the date that was sent. A string in another
    // format gives an invalid date, without that fallback.
    if (expiration.isString())
        return QDateTime::fromString(expiration.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
    return sent.toDate();
}

bool remotePathHolds(const QString &remotePath, const QString &path)
{
    // The prefix test alone would let "/Docs" hold "/Docs2". So the prefix must be the whole path,
    // end in a slash as the root "/" does, or be followed by a slash in the path. The size
    // comparison comes before at(), which would otherwise read past the end for equal paths.
    return path.startsWith(remotePath)
            && (path.size() == remotePath.size() || remotePath.endsWith(QLatin1Char('/'))
                || path.at(remotePath.size()) == QLatin1Char('/'));
}

void scheduleFoldersForSharePath(const AccountPtr &account, const QString &path)
{
    const auto &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (!folder->accountState() || folder->accountState()->account() != account)
            continue;
        const QString remotePath = folder->remotePath();
        if (!remotePathHolds(remotePath, path))
            continue;
        const QString withSlash = folder->remotePathTrailingSlash();
        // With "/Docs/" as the prefix, "/Docs/a/b.txt" becomes "a/b.txt". A share of the folder
        // itself, "/Docs", is shorter than the prefix and gives an empty path.
        const QString relative = path.size() > withSlash.size() ? path.mid(withSlash.size()) : QString();
        folder->journalDb()->schedulePathForRemoteDiscovery(relative);
        folder->scheduleThisFolderSoon();
    }
}

} // namespace HKV
