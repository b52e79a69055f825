/*
 * Talks to the server about shares and turns its JSON records into share objects. Each request
 * gets its own job, whose success and error signals lead to handlers here, and these pass the
 * outcome on as signals of the manager; the fetch and create methods themselves return nothing.
 * Creating a share for a recipient takes two requests, one to learn which permissions the item was
 * received with and one to create the share; for an encrypted folder a metadata job runs before
 * both. The slots that report a new share also schedule the sync folders for its path.
 */
#include "sharemanager.h"

#include "accountstate.h"
#include "folderman.h"
#include "ocssharejob.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "usergroupshare.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcSharing, "brackwind.gui.sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUserGroupShare, "brackwind.gui.usergroupshare", QtInfoMsg)

namespace {
// A reply without these keys gives an undefined value, which toArray() and toObject() turn into
// empty containers, so callers need no checks of their own.
QJsonValue ocsData(const QJsonDocument &reply)
{
    return reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
}

// Takes numbers as well as strings: an id sent as 42 or as "42" gives "42" both ways, while
// stringOf() would turn the number into an empty string.
QString asText(const QJsonValue &value)
{
    return value.toVariant().toString();
}

QString stringOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

QDate expirationOf(const QJsonObject &data)
{
    // A share without an end date carries null here. That, like a text in another format, ends as
    // an invalid QDate, which callers read as "does not expire".
    const QJsonValue value = data.value(QLatin1String("expiration"));
    if (!value.isString())
        return {};
    return QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
}

} // namespace

ShareManager::ShareManager(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{ }

void ShareManager::fetchShares(const QString &path)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getSharedWithMe(path);
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createSecureFileDropShare(path, name, password);
}

// The item may itself have been shared with this user, and then it can't be passed on with more
// rights than it came with. So the shares received for the path are asked for first, and the
// create request is sent from that reply's handler. The arguments are captured by value because
// the handler runs long after this call has returned.
void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
                               Share::Permissions permissions, const QString &password)
{
    // The search's action rows and unknown numbers are no recipients; the server must not be
    // asked to share with them.
    if (!Sharee::isRecipientType(shareType)) {
        qCWarning(lcSharing) << "Refusing to create a share of type" << int(shareType);
        Q_EMIT serverError(0, tr("This entry is no recipient a file can be shared with."));
        return;
    }
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this,
            [this, path, shareType, shareWith, permissions, password](const QJsonDocument &reply) {
                // Stays at "all" when no received share names this path as its target, which is
                // the case for the user's own files; the wanted permissions then go out unchanged.
                int existing = SharePermissionAll;
                const QJsonArray data = ocsData(reply).toArray();
                for (const QJsonValue &element : data) {
                    if (element.toObject().value(QLatin1String("file_target")) == QJsonValue(path))
                        existing = element.toObject().value(QLatin1String("permissions")).toInt();
                }
                Share::Permissions valid = permissions;
                if (valid == SharePermissionAll)
                    valid = Share::Permissions(existing);
                if (existing != SharePermissionAll)
                    valid &= Share::Permissions(existing);

                auto *createJob = new OcsShareJob(_account);
                connect(createJob, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
                connect(createJob, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
                createJob->createShare(path, shareType, shareWith, valid, password);
            });
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getSharedWithMe(path);
}

// Server paths may come without a leading slash, so "Docs/a.txt" is compared as "/Docs/a.txt".
// With folders synced at "/" and "/Docs", the latter wins because its remote path is longer.
// Folders of other accounts are passed over, and null comes back when none fits.
Folder *ShareManager::folderForRemotePath(const AccountPtr &account, const QString &path)
{
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    Folder *best = nullptr;
    for (Folder *folder : FolderMan::instance()->map()) {
        if (!folder->accountState() || folder->accountState()->account() != account)
            continue;
        if (!remotePathHolds(folder->remotePath(), absolute))
            continue;
        if (!best || folder->remotePath().size() > best->remotePath().size())
            best = folder;
    }
    return best;
}

void ShareManager::createE2eeShareJob(const QString &fullRemotePath, const ShareePtr &sharee,
                                      Share::Permissions permissions, const QString &password)
{
    // The metadata to change is that of the folder holding the item, not of any folder of the
    // account.
    Folder *folder = folderForRemotePath(_account, fullRemotePath);
    if (!folder) {
        Q_EMIT serverError(0, QStringLiteral("Failed creating share"));
        return;
    }
    auto *job = new UpdateE2eeFolderUsersMetadataJob(
            _account, folder->journalDb(), folder->remotePath(), UpdateE2eeFolderUsersMetadataJob::Add, fullRemotePath,
            sharee ? sharee->shareWith() : QString(), sharee ? sharee->displayName() : QString(), QSslCertificate(),
            this);
    // The job carries what createShare() will need later, since the slot that handles its end
    // receives only a status and a message.
    job->setUserData({sharee, permissions, password});
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    job->start(false);
}

void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    // sender() yields the job only while the slot runs directly from its signal; called any other
    // way, there is no user data to go on with.
    auto *job = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!job) {
        qCWarning(lcUserGroupShare) << "slotCreateE2eeShareJobFinised must be called by "
                                       "UpdateE2eeShareMetadataJob::finished signal!";
        return;
    }
    disconnect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    const UpdateE2eeFolderUsersMetadataJob::UserData userData = job->userData();
    // createE2eeShareJob() accepts a null sharee and lets the job run; this is where such a call
    // ends, with an error instead of a share.
    if (!userData.sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        Q_EMIT serverError(-1, tr("Error"));
        return;
    }
    // The server share is made only after the folder's metadata knows the recipient. The other
    // order could leave a recipient with a share but without the means to decrypt it.
    if (statusCode == 200) {
        createShare(job->path(), Share::ShareType(userData.sharee->type()), userData.sharee->shareWith(),
                    userData.desiredPermissions, userData.password);
        return;
    }
    qCWarning(lcUserGroupShare) << "Could not add the recipient to the encrypted folder:" << statusCode;
    Q_EMIT serverError(statusCode, message);
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    Q_EMIT sharesFetched(parseShares(reply));
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    Q_EMIT sharedWithMeFetched(parseShares(reply));
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // The job can finish normally while the JSON body holds a refusal. A 403 is passed on as a
    // demand for a password, and no share is parsed from such a reply.
    const int code = OcsJob::getJsonReturnCode(reply, message);
    if (code == 403) {
        Q_EMIT linkShareRequiresPassword(message);
        return;
    }
    const QSharedPointer<LinkShare> share = parseLinkShare(ocsData(reply).toObject());
    Q_EMIT linkShareCreated(share);
    scheduleFoldersForSharePath(_account, share->path());
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    const SharePtr share = parseShare(ocsData(reply).toObject());
    Q_EMIT shareCreated(share);
    scheduleFoldersForSharePath(_account, share->path());
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    const QJsonArray data = ocsData(reply).toArray();
    qCInfo(lcSharing) << _account->serverVersion() << "Fetched" << data.size() << "shares";
    QList<SharePtr> shares;
    for (const QJsonValue &element : data) {
        const QJsonObject object = element.toObject();
        // The class built here decides what the share model can offer: it casts to LinkShare or
        // UserGroupShare to reach notes and expiry dates, and a plain Share yields null in both
        // casts.
        const auto type = Share::ShareType(object.value(QLatin1String("share_type")).toInt());
        if (type == Share::TypeLink)
            shares.append(parseLinkShare(object));
        else if (Share::isRecipientShareType(type))
            shares.append(parseUserGroupShare(object));
        else
            shares.append(parseShare(object));
    }
    qCInfo(lcSharing) << "Sending " << shares.size() << "shares";
    return shares;
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const QString token = stringOf(data.value(QLatin1String("token")));
    QUrl url;
    // The server's own address is preferred. Without one it is built from the token: servers
    // before 8.0.0 get public.php with service=files and t=token, later ones index.php/s/ followed
    // by the token.
    if (data.contains(QLatin1String("url"))) {
        url = QUrl(data.value(QLatin1String("url")).toString());
    } else if (_account->serverVersionInt() < Account::makeServerVersion(8, 0, 0)) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        url = QUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query).toString());
    } else {
        url = QUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token, {}).toString());
    }
    // A link has no recipient, so a string in share_with is taken as the sign that a password is
    // set. hide_download counts only as the number 1; a JSON true would give 0 from toInt() and
    // read as off.
    return QSharedPointer<LinkShare>::create(
            _account, asText(data.value(QLatin1String("id"))), stringOf(data.value(QLatin1String("uid_owner"))),
            stringOf(data.value(QLatin1String("uid_file_owner"))),
            stringOf(data.value(QLatin1String("displayname_owner"))), stringOf(data.value(QLatin1String("path"))),
            token, Share::Permissions(data.value(QLatin1String("permissions")).toInt()),
            data.value(QLatin1String("share_with")).isString(), url, expirationOf(data),
            stringOf(data.value(QLatin1String("note"))), stringOf(data.value(QLatin1String("label"))),
            data.value(QLatin1String("hide_download")).toInt() == 1);
}

SharePtr ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    // The share type is cast straight to a sharee type, and the share model casts the other way
    // when creating shares, so both enums must keep the same numbers for the same kind of
    // recipient.
    const auto type = Share::ShareType(data.value(QLatin1String("share_type")).toInt());
    auto sharee = ShareePtr::create(stringOf(data.value(QLatin1String("share_with"))),
                                    stringOf(data.value(QLatin1String("share_with_displayname"))), Sharee::Type(type));
    return SharePtr(new UserGroupShare(
            _account, asText(data.value(QLatin1String("id"))), asText(data.value(QLatin1String("uid_owner"))),
            asText(data.value(QLatin1String("uid_file_owner"))), asText(data.value(QLatin1String("displayname_owner"))),
            stringOf(data.value(QLatin1String("path"))), type,
            !stringOf(data.value(QLatin1String("password"))).isEmpty(),
            Share::Permissions(data.value(QLatin1String("permissions")).toInt()), sharee, expirationOf(data),
            stringOf(data.value(QLatin1String("note")))));
}

SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    const auto type = Share::ShareType(data.value(QLatin1String("share_type")).toInt());
    auto sharee = ShareePtr::create(stringOf(data.value(QLatin1String("share_with"))),
                                    stringOf(data.value(QLatin1String("share_with_displayname"))), Sharee::Type(type));
    // Builds the base class, so note and expiry date are not read: nothing in a plain Share could
    // hold them.
    return SharePtr::create(
            _account, asText(data.value(QLatin1String("id"))), asText(data.value(QLatin1String("uid_owner"))),
            asText(data.value(QLatin1String("uid_file_owner"))), asText(data.value(QLatin1String("displayname_owner"))),
            stringOf(data.value(QLatin1String("path"))), type,
            !stringOf(data.value(QLatin1String("password"))).isEmpty(),
            Share::Permissions(data.value(QLatin1String("permissions")).toInt()), sharee);
}

} // namespace HKV
