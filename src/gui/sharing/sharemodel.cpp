/*
 * Presents the shares of one local file or folder as list rows for QML and carries the user's
 * changes back to the server. Setting the account or path runs updateData(), which clears the
 * state, works out server path and item type, then requests the item's properties and, where
 * sharing is permitted, its shares through a ShareManager. Shares enter through slotAddShare(),
 * which keys rows by share id, connects the share's signals and keeps the placeholder link row in
 * step. A change goes to the share object first; its row is refreshed when the share signals the
 * outcome.
 */
#include "sharemodel.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "folderman.h"
#include "linkshare.h"
#include "propfindjob.h"
#include "sharemanager.h"
#include "theme.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "usergroupshare.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QTimeZone>

#include <openssl/rand.h>

#include <random>

namespace HKV {

Q_LOGGING_CATEGORY(lcShareModel, "brackwind.sharemodel", QtInfoMsg)
namespace {
// The share manager's category, for the few lines that tell of its fetches.
Q_LOGGING_CATEGORY(lcSharing, "brackwind.gui.sharing", QtInfoMsg)

const QString placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
const QString internalLinkShareId = QStringLiteral("__internalLinkShareId__");
const QString secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");

// Dates cross to QML as milliseconds at the start of the UTC day: 2 January 1970 is 86400000.
// setShareExpireDate() reads them back in UTC too; using local time on one side would move the
// date by a day in many time zones.
qint64 startOfUtcDayMsecs(const QDate &date)
{
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
}

// A variant holding something else gives a null pointer, so the methods called with the result
// have to cope with null.
SharePtr shareFromQml(const QVariant &share)
{
    return share.value<SharePtr>();
}
} // namespace

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

ShareModel::~ShareModel() = default;

int ShareModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, hence zero for a valid parent. Without an account or path the model
    // shows no rows, whatever _shares holds.
    if (parent.isValid() || !_accountState || _localPath.isEmpty())
        return 0;
    return int(_shares.size());
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    // Starting from the base class's names keeps the standard ones, such as "display", usable in
    // QML next to the custom ones.
    auto roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ResharingAllowedRole] = "resharingAllowed";
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // Turns away indexes of other models, rows out of range and child indexes, so the at() below
    // can't run past the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SharePtr share = _shares.at(index.row());
    if (!share)
        return {};
    // At most one of these casts gives an object. Both are null for placeholder rows, the internal
    // link and recipient kinds without a class of their own, so the roles below need a fallback.
    const auto linkShare = share.objectCast<LinkShare>();
    const auto userGroupShare = share.objectCast<UserGroupShare>();

    switch (role) {
    case Qt::DisplayRole:
        // Rows whose recipients read alike get the longer text with the user id added;
        // rebuildDuplicateDisplayNames() decides which rows these are.
        return displayStringForShare(share, _duplicateDisplayNameShareIndices.contains(unsigned(index.row())));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return int(share->getShareType());
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return iconUrlForShare(share);
    case AvatarUrlRole:
        return avatarUrlForShare(share);
    case LinkRole:
        if (linkShare)
            return linkShare->getLink();
        // The internal link has no address of its own: it is the item's private link, known once
        // the PROPFIND reply has arrived.
        if (share->getShareType() == Share::TypeInternalLink)
            return _privateLinkUrl;
        return {};
    case LinkShareNameRole:
        return {};
    case LinkShareLabelRole:
        return linkShare ? QVariant(linkShare->getLabel()) : QVariant();
    case NoteEnabledRole:
        if (linkShare)
            return !linkShare->getNote().isEmpty();
        if (userGroupShare)
            return !userGroupShare->getNote().isEmpty();
        return false;
    case NoteRole:
        if (linkShare)
            return linkShare->getNote();
        if (userGroupShare)
            return userGroupShare->getNote();
        return {};
    case ExpireDateEnabledRole:
        if (linkShare)
            return linkShare->getExpireDate().isValid();
        if (userGroupShare)
            return userGroupShare->getExpireDate().isValid();
        return false;
    case ExpireDateEnforcedRole:
        return expireDateEnforcedForShare(share);
    // The number means something only while ExpireDateEnabledRole is true; a share without an end
    // date has no day to convert.
    case ExpireDateRole:
        if (linkShare)
            return startOfUtcDayMsecs(linkShare->getExpireDate());
        if (userGroupShare)
            return startOfUtcDayMsecs(userGroupShare->getExpireDate());
        return {};
    case EnforcedMaximumExpireDateRole:
        return enforcedMaxExpireDateForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // Only passwords set through this model since the last reset can be shown. The
        // isPasswordSet() test hides a remembered one again after protection has been switched
        // off.
        if (!share->isPasswordSet() || !_shareIdRecentlySetPasswords.contains(share->getId()))
            return {};
        return _shareIdRecentlySetPasswords.value(share->getId());
    case PasswordEnforcedRole: {
        if (!validCapabilities())
            return false;
        const Capabilities caps = _accountState->account()->capabilities();
        return (share->getShareType() == Share::TypeEmail && caps.shareEmailPasswordEnforced())
                || (share->getShareType() == Share::TypeLink && caps.sharePublicLinkEnforcePassword());
    }
    case EditingAllowedRole:
        return bool(share->getPermissions() & SharePermissionUpdate);
    case CurrentPermissionModeRole: {
        const auto permissions = share->getPermissions();
        // File drop needs exactly the create flag, while editing needs all four flags and ignores
        // others, such as the one for resharing. Read with update alone therefore counts as view
        // only, although EditingAllowedRole is true for it.
        if (permissions == SharePermissions(SharePermissionCreate))
            return QVariant::fromValue(SharePermissionsMode::ModeFileDropOnly);
        const SharePermissions editing
                = SharePermissionRead | SharePermissionCreate | SharePermissionUpdate | SharePermissionDelete;
        if ((permissions & editing) == editing)
            return QVariant::fromValue(SharePermissionsMode::ModeUploadAndEditing);
        return QVariant::fromValue(SharePermissionsMode::ModeViewOnly);
    }
    case SharedItemTypeRole:
        return QVariant::fromValue(_sharedItemType);
    case IsSharePermissionsChangeInProgress:
        return _sharesChangingPermissions.contains(share->getId());
    case HideDownloadEnabledRole:
        return linkShare ? linkShare->getHideDownload() : false;
    case IsHideDownloadEnabledChangeInProgress:
        return _sharesChangingHideDownload.contains(share->getId());
    case ResharingAllowedRole:
        return bool(share->getPermissions() & SharePermissionShare);
    default:
        return {};
    }
}

AccountState *ShareModel::accountState() const
{
    return _accountState.data();
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::validCapabilities() const
{
    // Asks for the sharing API as a whole. updateData() stops here when it is absent, so no
    // request is sent to a server that can't share.
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid()
            && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    return Theme::instance()->linkSharing() && _accountState && _accountState->account()
            && _accountState->account()->capabilities().isValid()
            && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::canShare() const
{
    // The maximum begins as the account's default, or as nothing when the sync journal forbids
    // resharing, and is replaced when the PROPFIND reply names permissions. The answer can
    // therefore change while the same item is shown.
    return _maxSharingPermissions & SharePermissionShare;
}

bool ShareModel::serverAllowsResharing() const
{
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid()
            && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    // Each shared pointer is wrapped in a variant, the form in which QML can hold it and hand it
    // back to createNewUserGroupShareFromQml().
    QVariantList list;
    for (const auto &sharee : _sharees)
        list.append(QVariant::fromValue(sharee));
    return list;
}

bool ShareModel::isEncryptedItem() const
{
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedFile
            || _sharedItemType == SharedItemType::SharedItemTypeEncryptedFolder
            || _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
}

bool ShareModel::isSecureFileDropSupportedFolder() const
{
    // Only the top folder of an encrypted tree can take file drop links, and only if the account
    // supports them; its subfolders and files are encrypted items without this option.
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder && _accountState
            && _accountState->account() && _accountState->account()->secureFileDropSupported();
}

void ShareModel::setAccountState(AccountState *accountState)
{
    if (_accountState == accountState)
        return;
    // The new state must be stored before the signals go out, because listeners read the
    // properties back at once.
    _accountState = accountState;
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::accountConnectedChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::sharingEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::publicLinkSharesEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::userGroupSharingEnabledChanged);
    }
    Q_EMIT accountStateChanged();
    Q_EMIT accountConnectedChanged();
    Q_EMIT sharingEnabledChanged();
    Q_EMIT publicLinkSharesEnabledChanged();
    Q_EMIT userGroupSharingEnabledChanged();
    Q_EMIT serverAllowsResharingChanged();
    updateData();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    // Setting the same path again does nothing, so it can't be used to force a refresh;
    // updateData() does that.
    if (_localPath == localPath)
        return;
    _localPath = localPath;
    Q_EMIT localPathChanged();
    updateData();
}

void ShareModel::resetData()
{
    // Fields are cleared between the begin and end calls, so views drop their old indexes and read
    // the rows anew instead of asking for some that are gone.
    beginResetModel();
    _folder = nullptr;
    _sharePath.clear();
    _maxSharingPermissions = {};
    _privateLinkUrl.clear();
    _manager.reset();
    _shares.clear();
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    // What belongs to the rows goes with them: another item (or account) may use the same share
    // ids, and its rows must not show this one's passwords or name marks.
    _shareIdIndexHash.clear();
    _shareIdRecentlySetPasswords.clear();
    _sharesChangingPermissions.clear();
    _sharesChangingHideDownload.clear();
    _duplicateDisplayNameShareIndices.clear();
    // Marks PROPFIND requests already under way as outdated. They are connected to this model,
    // which outlives the refresh, so their late replies would otherwise fill in the permissions
    // and link of an earlier item.
    ++_refreshGeneration;

    Q_EMIT sharePermissionsChanged();
    Q_EMIT fetchOngoingChanged();
    Q_EMIT hasInitialShareFetchCompletedChanged();
    Q_EMIT shareesChanged();
    Q_EMIT displayShareOwnerChanged();
    Q_EMIT shareOwnerDisplayNameChanged();
    Q_EMIT shareOwnerAvatarChanged();
    Q_EMIT sharedWithMeExpiresChanged();
    Q_EMIT sharedWithMeRemainingTimeStringChanged();
    endResetModel();
}

void ShareModel::updateData()
{
    // Clearing comes first, so each early return below leaves an empty model instead of the
    // previous item's shares.
    resetData();

    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath
                                << "Is account state null:" << !_accountState;
        return;
    }
    if (!validCapabilities()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    _folder = FolderMan::instance()->folderForPath(_localPath);
    if (!_folder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath
                                << "no responsible folder found";
        resetData();
        return;
    }

    qCDebug(lcShareModel) << "Updating share model data now.";
    // The + 1 skips the slash after the folder path. For "/home/u/Sync/Docs/a.txt" in
    // "/home/u/Sync", mid(13) gives "Docs/a.txt", and a remote path of "/Files/" makes it
    // "/Files/Docs/a.txt". For the sync folder itself the relative part is empty.
    const QString relativePath = _localPath.mid(_folder->cleanPath().length() + 1);
    _sharePath = _folder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord fileRecord;
    // Only a valid record that has permissions and lacks the reshare one forbids sharing. An item
    // the journal doesn't know yet is left to the server's answer.
    bool resharingAllowed = true;
    if (_folder->journalDb()->getFileRecord(relativePath, &fileRecord) && fileRecord.isValid()
        && !fileRecord._remotePerm.isNull() && !fileRecord._remotePerm.hasPermission(RemotePermissions::CanReshare)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        resharingAllowed = false;
    }

    // A placeholder file may carry a suffix that exists only on the local disk. Left in the path,
    // it would make the server look for a file it doesn't have.
    const bool isVirtualFile = fileRecord._type == VAzerEnums::ItemTypeVirtualFile
            || fileRecord._type == VAzerEnums::ItemTypeVirtualFileDownload;
    const QString suffix = _folder->vfs().fileSuffix();
    if (isVirtualFile && _folder->vfs().mode() == Vfs::WithSuffix && !suffix.isEmpty() && _sharePath.endsWith(suffix))
        _sharePath.chop(suffix.length());

    const AccountPtr account = _accountState->account();
    _maxSharingPermissions = resharingAllowed ? SharePermissions(account->capabilities().shareDefaultPermissions())
                                              : SharePermissions();
    Q_EMIT sharePermissionsChanged();

    // An encrypted folder without a mangled name is the top of its encrypted tree, since its name
    // is stored in plain form; one with a mangled name lies deeper.
    if (fileRecord.isDirectory()) {
        if (fileRecord.isE2eEncrypted())
            _sharedItemType = fileRecord.e2eMangledName().isEmpty()
                    ? SharedItemType::SharedItemTypeEncryptedTopLevelFolder
                    : SharedItemType::SharedItemTypeEncryptedFolder;
        else
            _sharedItemType = SharedItemType::SharedItemTypeFolder;
    } else {
        _sharedItemType = fileRecord.isE2eEncrypted() ? SharedItemType::SharedItemTypeEncryptedFile
                                                      : SharedItemType::SharedItemTypeFile;
    }

    // Of encrypted items only a top-level folder can be shared, and only from metadata status V2.0
    // on. This relies on the status enum being ordered from older to newer. Items that aren't
    // encrypted are never disabled here.
    const bool disabled = fileRecord.isE2eEncrypted()
            && (_sharedItemType != SharedItemType::SharedItemTypeEncryptedTopLevelFolder
                || fileRecord._e2eEncryptionStatus
                        < EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    if (disabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = disabled;
        Q_EMIT isShareDisabledEncryptedFolderChanged();
    }

    // Builds shares that exist only on this side, with fixed ids so they can be told from server
    // shares. They are made anew at each refresh because they carry the current path and account,
    // and they become rows only when the handlers further down add them.
    const auto pseudoShare = [&](const QString &id, Share::ShareType type) {
        return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath, type,
                                false, SharePermissionAll);
    };
    _placeholderLinkShare = pseudoShare(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = pseudoShare(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare
            = pseudoShare(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    auto *job = new PropfindJob(account, _sharePath);
    job->setProperties({QByteArray(DavNamespaces::ocs) + ":share-permissions",
                        QByteArray(DavNamespaces::server) + ":fileid", QByteArray(DavNamespaces::server) + ":owner-id",
                        QByteArray(DavNamespaces::server) + ":owner-display-name"});
    job->setTimeout(10000);
    // Both handlers compare this copy with the member. A reply to a request sent at generation 4
    // is dropped once resetData() has counted on to 5.
    const quint64 generation = _refreshGeneration;
    connect(job, &PropfindJob::result, this, [this, generation](const QVariantMap &result) {
        if (generation == _refreshGeneration)
            slotPropfindReceived(result);
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, generation](QNetworkReply *reply) {
        if (generation != _refreshGeneration)
            return;
        qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
        _fetchOngoing = false;
        Q_EMIT fetchOngoingChanged();
        // The error can arrive without a network reply; the view then gets code 0 and an empty
        // text.
        Q_EMIT serverError(reply ? int(reply->error()) : 0, reply ? reply->errorString() : QString());
    });

    // Raised before the job starts, so a reply can't lower the flag before it was ever set.
    _fetchOngoing = true;
    Q_EMIT fetchOngoingChanged();
    job->start();
    // Starts with the permissions known so far instead of waiting for the PROPFIND. Where they
    // lack the share flag it returns without a manager, and slotPropfindReceived() calls it again
    // if the server grants the flag.
    initShareManager();
}

void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account())
        return;
    if (!canShare()) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // There is one manager per refresh. A second one would answer the same fetches again and
    // double the connections.
    if (_manager)
        return;
    _manager.reset(new ShareManager(_accountState->account(), this));
    connect(_manager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // The reply to a create request is not added as a row directly; the list is fetched anew and
    // slotSharesFetched() brings the new share in. A new link share, in contrast, becomes a row at
    // once.
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        if (_manager)
            _manager->fetchShares(_sharePath);
    });
    connect(_manager.data(), &ShareManager::linkShareCreated, this,
            [this](const QSharedPointer<LinkShare> &share) { slotAddShare(share); });
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // An error ends the wait for the first list as well, or a view waiting for it would keep
        // waiting after a failed fetch.
        markInitialFetchCompleted();
        qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
        Q_EMIT serverError(code, message);
    });

    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::markInitialFetchCompleted()
{
    if (_hasInitialShareFetchCompleted)
        return;
    _hasInitialShareFetchCompleted = true;
    Q_EMIT hasInitialShareFetchCompletedChanged();
}

// Keeps the rule that a real link and the placeholder for creating one never stay side by side.
// With no link and no placeholder, the placeholder is added if public links are enabled. The slots
// called here lead back into this method, but by then the rule holds, so it goes no deeper than
// that.
void ShareModel::handlePlaceholderLinkShare()
{
    bool linkSharePresent = false;
    bool placeholderPresent = false;
    // The loop only looks. Rows change after it has ended, since adding or removing one inside
    // would invalidate its iterators.
    for (const auto &share : std::as_const(_shares)) {
        linkSharePresent |= share->getShareType() == Share::TypeLink;
        placeholderPresent |= share->getShareType() == Share::TypePlaceholderLink;
        if (linkSharePresent && placeholderPresent)
            break;
    }
    if (linkSharePresent && placeholderPresent)
        slotRemoveShareWithId(placeholderLinkShareId);
    else if (!linkSharePresent && !placeholderPresent && publicLinkSharesEnabled())
        slotAddShare(_placeholderLinkShare);
    Q_EMIT sharesChanged();
}

void ShareModel::handleSecureFileDropLinkShare()
{
    // Follows the same rule as handlePlaceholderLinkShare(), with the row for encrypted top-level
    // folders. It has no test for public links, as the caller has already asked whether the
    // account supports secure file drop.
    bool linkSharePresent = false;
    bool placeholderPresent = false;
    for (const auto &share : std::as_const(_shares)) {
        linkSharePresent |= share->getShareType() == Share::TypeLink;
        placeholderPresent |= share->getShareType() == Share::TypeSecureFileDropPlaceholderLink;
        if (linkSharePresent && placeholderPresent)
            break;
    }
    if (linkSharePresent && placeholderPresent)
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    else if (!linkSharePresent && !placeholderPresent)
        slotAddShare(_secureFileDropPlaceholderLinkShare);
}

void ShareModel::handleLinkShare()
{
    // An encrypted item that can't take file drops falls through both branches and gets no link
    // row at all.
    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
}

void ShareModel::setupInternalLinkShare()
{
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty()
        || isEncryptedItem())
        return;
    // Appended directly, not through slotAddShare(), so this row has no entry in
    // _shareIdIndexHash: indexForShareId() doesn't find it and slotRemoveShareWithId() leaves it
    // alone. It goes with the next reset.
    beginInsertRows({}, int(_shares.size()), int(_shares.size()));
    _shares.append(_internalLinkShare);
    endInsertRows();
    Q_EMIT internalLinkReady();
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    Q_EMIT fetchOngoingChanged();

    const QString sharePermissions = result.value(QStringLiteral("share-permissions")).toString();
    if (!sharePermissions.isEmpty()) {
        // Remembered before the update, so the manager is started only when the share flag is new.
        // If the reply brings no permissions, the earlier estimate stays in force.
        const bool couldShare = canShare();
        _maxSharingPermissions = SharePermissions(sharePermissions.toInt());
        Q_EMIT sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << sharePermissions;
        if (!couldShare && canShare()) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }
    _fileRemoteId = result.value(QStringLiteral("fileid")).toByteArray();
    // The link is built from the file id and must be in place before the row is added, because
    // setupInternalLinkShare() does nothing while it is empty.
    _privateLinkUrl = _accountState->account()->internalLinkUrl(_fileRemoteId).toString(QUrl::FullyEncoded);
    setupInternalLinkShare();
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    markInitialFetchCompleted();
    qCInfo(lcSharing) << "Fetched" << shares.count() << "shares";
    const QString davUser = _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    for (const auto &share : shares) {
        // Only shares of files this user owns become rows; shares of an item that belongs to
        // somebody else are left out. The reply adds or replaces rows but takes none away: rows
        // leave through slotRemoveShareWithId() or a reset.
        if (!share || !share->account() || share->uidFileOwner() != davUser)
            continue;
        slotAddShare(share);
    }
    // Runs after all shares have been added, since names can be compared only once the rows are
    // complete.
    rebuildDuplicateDisplayNames();
    handleLinkShare();
    // The share view waits for this after every fetch, also when nothing changed (an encrypted
    // file without shares).
    Q_EMIT sharesChanged();
}

// Groups rows whose recipients read the same, so that they can be shown with the user id. If rows
// 0, 2 and 3 all read "Ann", the pass for 0 collects 2 and 3, then adds 0 itself; rows 2 and 3 are
// skipped later because they already have a group. All members point to one shared set, and a name
// that occurs once gets no entry.
void ShareModel::rebuildDuplicateDisplayNames()
{
    _duplicateDisplayNameShareIndices.clear();
    const auto count = unsigned(_shares.size());
    for (unsigned i = 0; i < count; ++i) {
        if (_duplicateDisplayNameShareIndices.contains(i) || !_shares.at(int(i))->getShareWith())
            continue;
        const QString text = _shares.at(int(i))->getShareWith()->format();
        QSharedPointer<QSet<unsigned>> group;
        for (unsigned j = i + 1; j < count; ++j) {
            const auto sharee = _shares.at(int(j))->getShareWith();
            if (!sharee || sharee->format() != text)
                continue;
            if (!group)
                group = QSharedPointer<QSet<unsigned>>::create();
            group->insert(j);
            _duplicateDisplayNameShareIndices.insert(j, group);
            Q_EMIT dataChanged(index(int(j)), index(int(j)), {Qt::DisplayRole});
        }
        if (group) {
            group->insert(i);
            _duplicateDisplayNameShareIndices.insert(i, group);
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {Qt::DisplayRole});
        }
    }
}

void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcSharing) << "Fetched" << shares.count() << "shares that have been shared_with_me";
    if (!_accountState || !_accountState->account())
        return;
    const AccountPtr account = _accountState->account();
    for (const auto &share : shares) {
        // Entries this user created are no received shares. If several people shared the item, the
        // last one in the list is shown as owner.
        if (!share || share->getUidOwner() == account->davUser())
            continue;
        _displayShareOwner = true;
        Q_EMIT displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        Q_EMIT shareOwnerDisplayNameChanged();
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2")
                                    .arg(share->getUidOwner(), account->displayName());
        Q_EMIT shareOwnerAvatarChanged();

        if (share->getShareType() == Share::TypeUser && share->getShareWith()
            && share->getShareWith()->shareWith() == account->davUser()) {
            const auto userShare = share.objectCast<UserGroupShare>();
            const QDate expireDate = userShare ? userShare->getExpireDate() : QDate();
            // An end date three days ahead gives "3 days", tomorrow gives "1 day" and today gives
            // "Today". Without a date the count is 0 and the text is "Today" as well, so it has a
            // meaning only while _sharedWithMeExpires is true.
            const qint64 days = expireDate.isValid() ? QDate::currentDate().daysTo(expireDate) : 0;
            _sharedWithMeExpires = expireDate.isValid();
            Q_EMIT sharedWithMeExpiresChanged();
            if (days >= 2)
                _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
            else if (days == 1)
                _sharedWithMeRemainingTimeString = tr("%1 day").arg(days);
            else
                _sharedWithMeRemainingTimeString = tr("Today");
            Q_EMIT sharedWithMeRemainingTimeStringChanged();
        }
    }
}

void ShareModel::connectShare(const SharePtr &share)
{
    // The handlers capture the id, not the shared pointer. A pointer held by a connection of the
    // share itself would keep the object alive for good. The id also finds the right row after
    // others have moved.
    const QString id = share->getId();
    connect(share.data(), &Share::serverError, this, [this, id](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        // A refused change ends this share's wait; else that kind of change stays refused on its row.
        setSharePermissionChangeInProgress(id, false);
        setHideDownloadEnabledChangeInProgress(id, false);
        Q_EMIT serverError(code, message);
    });
    connect(share.data(), &Share::passwordSetError, this, [this, id](int code, const QString &message) {
        // The refused password is forgotten before the row is refreshed, or the view would read it
        // back and show a password that isn't in force.
        _shareIdRecentlySetPasswords.remove(id);
        slotSharePasswordSet(id);
        Q_EMIT passwordSetError(id, code, message);
    });
    connect(share.data(), &Share::shareDeleted, this, [this, id] { slotRemoveShareWithId(id); });
    connect(share.data(), &Share::permissionsSet, this, [this, id] { slotSharePermissionsSet(id); });
    connect(share.data(), &Share::passwordSet, this, [this, id] { slotSharePasswordSet(id); });
    // Notes, labels and expiry dates exist only in these two classes; any other share is served by
    // the common signals above.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        connect(linkShare.data(), &LinkShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(linkShare.data(), &LinkShare::labelSet, this, [this, id] { slotShareLabelSet(id); });
        connect(linkShare.data(), &LinkShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
        connect(linkShare.data(), &Share::hideDownloadSet, this, [this, id] { slotHideDownloadSet(id); });
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        connect(userGroupShare.data(), &UserGroupShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(userGroupShare.data(), &UserGroupShare::expireDateSet, this,
                [this, id] { slotShareExpireDateSet(id); });
    }
}

// The one way in for server shares and placeholder links. A known id replaces the object in its
// row, so a repeated fetch makes no second row and the view keeps its place; an unknown id is
// appended.
void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share)
        return;
    const QString id = share->getId();
    // An unknown id gives a default, invalid index. A persistent index follows its row when
    // earlier rows are removed, which a stored row number would not do.
    const QPersistentModelIndex existing = _shareIdIndexHash.value(id);
    QModelIndex shareModelIndex;
    if (existing.isValid() && existing.row() < _shares.size()) {
        // The recipient list follows the new object, or removing the row later would leave the
        // old recipient behind (and blocked in the search).
        const auto oldSharee = _shares.at(existing.row())->getShareWith();
        const auto at = _sharees.indexOf(oldSharee);
        if (oldSharee && at >= 0 && share->getShareWith()) {
            _sharees[at] = share->getShareWith();
            Q_EMIT shareesChanged();
        }
        _shares[existing.row()] = share;
        shareModelIndex = index(existing.row());
        Q_EMIT dataChanged(shareModelIndex, shareModelIndex);
    } else {
        const int row = int(_shares.size());
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        shareModelIndex = index(row);
        slotAddSharee(share->getShareWith());
    }
    // The entry must exist before handleLinkShare() runs, since that may add or remove rows and
    // finds them by id.
    _shareIdIndexHash.insert(id, QPersistentModelIndex(shareModelIndex));
    connectShare(share);
    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    // What is remembered under the id is dropped first, even if the row turns out to be gone, so
    // nothing old shows up should the id return.
    _shareIdRecentlySetPasswords.remove(shareId);
    _sharesChangingPermissions.remove(shareId);
    _sharesChangingHideDownload.remove(shareId);
    const QPersistentModelIndex shareIndex = _shareIdIndexHash.take(shareId);
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }
    const int row = shareIndex.row();
    // Read before the row is removed. The local copy keeps the share alive until the end, and its
    // recipient has to leave _sharees too, or the search would go on blocking that person.
    const auto share = shareIndex.data(ShareRole).value<SharePtr>();
    if (share)
        slotRemoveSharee(share->getShareWith());
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    if (const auto group = _duplicateDisplayNameShareIndices.value(unsigned(row))) {
        group->remove(unsigned(row));
        if (group->size() == 1) {
            const unsigned last = *group->cbegin();
            _duplicateDisplayNameShareIndices.remove(last);
            Q_EMIT dataChanged(index(int(last)), index(int(last)), {Qt::DisplayRole});
        }
        _duplicateDisplayNameShareIndices.remove(unsigned(row));
    }
    // If the removed row was the last link, this brings the placeholder back, so a new link can be
    // created.
    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    _sharees.append(sharee);
    Q_EMIT shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    // Compares pointers, not names: only the very object held by the removed share goes, which is
    // why slotAddShare() swaps the object when it replaces a share.
    _sharees.removeAll(sharee);
    Q_EMIT shareesChanged();
}

QString ShareModel::displayStringForShare(const SharePtr &share, bool verbose) const
{
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        // The create flag alone doesn't make a secure file drop; the item must also be an
        // encrypted top-level folder that supports it. With the label "Press" an ordinary link
        // reads "Share link (Press)".
        const bool isSecureFileDrop
                = isSecureFileDropSupportedFolder() && (linkShare->getPermissions() & SharePermissionCreate);
        const QString text = isSecureFileDrop ? tr("Secure file drop link") : tr("Share link");
        if (linkShare->getLabel().isEmpty())
            return text;
        return QStringLiteral("%1 (%2)").arg(text, linkShare->getLabel());
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    if (const auto sharee = share->getShareWith()) {
        // Two people shown as "Ann" become, for example, "Ann (ann1)" and "Ann (ann2)".
        if (verbose)
            return QStringLiteral("%1 (%2)").arg(sharee->format(), sharee->shareWith());
        return sharee->format();
    }
    qCWarning(lcShareModel) << "Unable to provide good display string for share";
    return QStringLiteral("Share");
}

QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    const QString prefix = QStringLiteral("image://svgimage-custom-color/");
    switch (share->getShareType()) {
    case Share::TypeUser:
        return prefix + QStringLiteral("user.svg");
    case Share::TypeGroup:
        return prefix + QStringLiteral("wizard-groupware.svg");
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        return prefix + QStringLiteral("public.svg");
    case Share::TypeEmail:
        return prefix + QStringLiteral("email.svg");
    case Share::TypeRoom:
        return prefix + QStringLiteral("wizard-varlo.svg");
    case Share::TypeInternalLink:
        return prefix + QStringLiteral("external.svg");
    default:
        return {};
    }
}

QString ShareModel::avatarUrlForShare(const SharePtr &share) const
{
    const auto sharee = share->getShareWith();
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account())
        return {};
    // The user id comes from the server: encoded, it stays one segment of the avatar's path.
    const QString encodedUser = QString::fromLatin1(QUrl::toPercentEncoding(sharee->shareWith()));
    QUrl avatarUrl = _accountState->account()->url();
    const QString base = avatarUrl.path(QUrl::FullyEncoded);
    // StrictMode takes the path as already encoded; the default mode would encode the percent
    // signs again. On a server under /cloud, the user "a/b" gives
    // /cloud/remote.php/dav/avatars/a%2Fb/64.png, and adding the slash only where it is missing
    // avoids a double one.
    avatarUrl.setPath(
            (base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'))
                    + QStringLiteral("remote.php/dav/avatars/%1/%2.png").arg(encodedUser, QStringLiteral("64")),
            QUrl::StrictMode);
    avatarUrl.setQuery(QString());
    return QStringLiteral("image://tray-image-provider/") + avatarUrl.toString(QUrl::FullyEncoded);
}

// The server has three expiry policies: links and mail shares follow the public one, federated
// shares the remote one, and users, groups, teams and rooms the internal one. Placeholders and the
// internal link follow none.
bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    if (!_accountState || !_accountState->account() || !_accountState->account()->capabilities().isValid())
        return false;
    const Capabilities caps = _accountState->account()->capabilities();
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return caps.sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return caps.shareRemoteEnforceExpireDate();
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return caps.shareInternalEnforceExpireDate();
    default:
        return false;
    }
}

qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    // Zero means "no limit" to the view. The early return also makes the capability reads below
    // sound, because the check has already confirmed an account with valid capabilities.
    if (!expireDateEnforcedForShare(share))
        return 0;
    const Capabilities caps = _accountState->account()->capabilities();
    int days = 0;
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        days = caps.sharePublicLinkExpireDateDays();
        break;
    case Share::TypeRemote:
        days = caps.shareRemoteExpireDateDays();
        break;
    // Only the internal kinds get this far, as the others either have a case above or were sorted
    // out by the enforcement check. A limit of 7 gives the start of the day one week from today.
    default:
        days = caps.shareInternalExpireDateDays();
        break;
    }
    return startOfUtcDayMsecs(QDate::currentDate().addDays(days));
}

QModelIndex ShareModel::indexForShareId(const QString &shareId) const
{
    // Gives an invalid index for an unknown id or a removed row. Callers that go on to use the row
    // have to check for that.
    const QPersistentModelIndex persistent = _shareIdIndexHash.value(shareId);
    return persistent.isValid() ? index(persistent.row()) : QModelIndex();
}

// Operations

void ShareModel::createNewLinkShare() const
{
    if (isEncryptedItem() && !isSecureFileDropSupportedFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    // There is no manager while the item can't be shared, so the request ends here without a
    // signal.
    if (!_manager)
        return;
    QString password;
    if (_accountState->account()->capabilities().sharePublicLinkAskOptionalPassword()) {
        password = generatePassword();
        // An empty password would create an unprotected link where protection was asked for, so a
        // failed generator stops the creation with an error.
        if (password.isEmpty()) {
            Q_EMIT const_cast<ShareModel *>(this)->serverError(0, tr("Could not generate a password for the link."));
            return;
        }
    }
    if (isSecureFileDropSupportedFolder())
        _manager->createSecureFileDropShare(_sharePath, QString(), password);
    else
        _manager->createLinkShare(_sharePath, QString(), password);
}

void ShareModel::createNewLinkShareWithPassword(const QString &password) const
{
    if (_manager)
        _manager->createLinkShare(_sharePath, QString(), password);
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();
    // The search list also holds rows that trigger actions. Their types must not reach the cast to
    // a share type further down.
    if (!Sharee::isRecipientType(sharee->type())) {
        qCWarning(lcShareModel) << "Not sharing with a search row of type" << int(sharee->type());
        return;
    }
    if (!_manager)
        return;
    // Nothing is created yet: the view is asked for a password and goes on through
    // createNewUserGroupShareWithPassword(), which doesn't repeat this question and so can't loop.
    if (sharee->type() == Sharee::Email && validCapabilities()
        && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        Q_EMIT requestPasswordForEmailSharee(sharee);
        return;
    }
    // The recipient has to be entered in the encrypted folder's metadata before the server share
    // is made; the manager creates the share itself once that has succeeded.
    if (isSecureFileDropSupportedFolder()) {
        if (!_folder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
            return;
        }
        _manager->createE2eeShareJob(_sharePath, sharee, _maxSharingPermissions, QString());
        return;
    }
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _maxSharingPermissions,
                          QString());
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(sharee.value<ShareePtr>());
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password) const
{
    if (!sharee || !_manager || !Sharee::isRecipientType(sharee->type()))
        return;
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _maxSharingPermissions,
                          password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password) const
{
    createNewUserGroupShareWithPassword(sharee.value<ShareePtr>(), password);
}

void ShareModel::deleteShare(const SharePtr &share) const
{
    if (!share)
        return;
    // Recipients of encrypted items are also listed in the folder's metadata and take the longer
    // way. Links are not, and are deleted directly.
    if (isEncryptedItem() && Share::isRecipientShareType(share->getShareType()))
        slotDeleteE2EeShare(share);
    else
        share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share) const
{
    deleteShare(shareFromQml(share));
}

void ShareModel::slotDeleteE2EeShare(const SharePtr &share) const
{
    Folder *folder
            = _accountState ? ShareManager::folderForRemotePath(_accountState->account(), share->path()) : nullptr;
    if (folder)
        folder = FolderMan::instance()->folder(folder->alias());
    if (!folder) {
        Q_EMIT const_cast<ShareModel *>(this)->serverError(404,
                                                           tr("Could not find local folder for %1").arg(share->path()));
        return;
    }
    auto *job = new UpdateE2eeFolderUsersMetadataJob(
            _accountState->account(), folder->journalDb(), folder->remotePath(),
            UpdateE2eeFolderUsersMetadataJob::Remove, share->path(),
            share->getShareWith() ? share->getShareWith()->shareWith() : QString(), QString(), QSslCertificate());
    job->setParent(_manager.data());
    auto *self = const_cast<ShareModel *>(this);
    // The share is deleted on the server only after the metadata update has succeeded; on failure
    // it stays, and so does its row. Capturing the shared pointer keeps the share alive until the
    // job answers, even if the model is refreshed meanwhile.
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, self, [self, share](int code, const QString &message) {
        if (code == 200) {
            share->deleteShare();
            return;
        }
        qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
        Q_EMIT self->serverError(code, message);
    });
    job->start(false);
}

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    // The request sends the whole set of flags, computed from the present one. A second change
    // before the answer would start from old flags and undo the first, so editing, resharing and
    // the permission mode all wait on the same set of ids.
    if (!share || _sharesChangingPermissions.contains(share->getId()))
        return;
    auto permissions = share->getPermissions();
    permissions.setFlag(SharePermissionUpdate, enable);
    // Marked before the request goes out, so that an answer, however fast, finds the mark and
    // clears it.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(shareFromQml(share), enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    if (!share || _sharesChangingPermissions.contains(share->getId()))
        return;
    auto permissions = share->getPermissions();
    permissions.setFlag(SharePermissionShare, enable);
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(shareFromQml(share), enable);
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &share, bool enable)
{
    const auto linkShare = shareFromQml(share).objectCast<LinkShare>();
    // This setting has its own set of waiting ids, so it can change while a permission change is
    // still pending. Shares that aren't links have no such setting and are ignored.
    if (!linkShare || _sharesChangingHideDownload.contains(linkShare->getId()))
        return;
    setHideDownloadEnabledChangeInProgress(linkShare->getId(), true);
    linkShare->setHideDownload(enable);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share)
        return;
    if (!enable) {
        // An empty password is how protection is taken away.
        share->setPassword(QString());
        return;
    }
    const QString password = generatePassword();
    if (password.isEmpty()) {
        Q_EMIT serverError(0, tr("Could not generate a password for the share."));
        return;
    }
    // Stored before the request, because the success handler makes the view read PasswordRole,
    // which looks the password up here. A refusal removes it again.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(shareFromQml(share), enable);
}

void ShareModel::setExpireDate(const SharePtr &share, const QDate &date) const
{
    // A null share or one of another kind fails both casts and is left as it is.
    if (const auto linkShare = share.objectCast<LinkShare>())
        linkShare->setExpireDate(date);
    else if (const auto userGroupShare = share.objectCast<UserGroupShare>())
        userGroupShare->setExpireDate(date);
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable) const
{
    if (share)
        setExpireDate(share, enable ? QDate::currentDate().addDays(1) : QDate());
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable) const
{
    toggleShareExpirationDate(shareFromQml(share), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &share, SharePermissionsMode permissionMode)
{
    const SharePtr sharePtr = shareFromQml(share);
    if (!sharePtr || _sharesChangingPermissions.contains(sharePtr->getId()))
        return;
    const QModelIndex shareIndex = indexForShareId(sharePtr->getId());
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << sharePtr->getId()
                                << ", invalid share index: " << shareIndex;
        return;
    }
    // Choosing the mode already shown sends no request. Without this, the row would be locked
    // until the server had answered a change that changes nothing.
    if (shareIndex.data(CurrentPermissionModeRole).value<SharePermissionsMode>() == permissionMode)
        return;
    // View only is the starting value and serves as the fallback; the other two modes replace it
    // completely.
    SharePermissions permissions = SharePermissionRead;
    if (permissionMode == SharePermissionsMode::ModeUploadAndEditing)
        permissions = SharePermissionRead | SharePermissionCreate | SharePermissionUpdate | SharePermissionDelete;
    else if (permissionMode == SharePermissionsMode::ModeFileDropOnly)
        permissions = SharePermissionCreate;
    setSharePermissionChangeInProgress(sharePtr->getId(), true);
    sharePtr->setPermissions(permissions);
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label) const
{
    if (linkShare)
        linkShare->setLabel(label);
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label) const
{
    setLinkShareLabel(shareFromQml(linkShare).objectCast<LinkShare>(), label);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds) const
{
    // Midnight UTC is still the evening before in places west of Greenwich. Converting in UTC
    // therefore returns the very day that ExpireDateRole gave out.
    if (share)
        setExpireDate(share, QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).date());
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds) const
{
    setShareExpireDate(shareFromQml(share), milliseconds.toLongLong());
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share)
        return;
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(shareFromQml(share), password);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note) const
{
    if (const auto linkShare = share.objectCast<LinkShare>())
        linkShare->setNote(note);
    else if (const auto userGroupShare = share.objectCast<UserGroupShare>())
        userGroupShare->setNote(note);
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note) const
{
    setShareNote(shareFromQml(share), note);
}

void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress)
{
    setChangeInProgress(_sharesChangingPermissions, shareId, isInProgress, IsSharePermissionsChangeInProgress);
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress)
{
    setChangeInProgress(_sharesChangingHideDownload, shareId, isInProgress, IsHideDownloadEnabledChangeInProgress);
}

void ShareModel::setChangeInProgress(QSet<QString> &changing, const QString &shareId, bool isInProgress, int role)
{
    // Does nothing when the state is already right, so the error handler may clear both kinds of
    // change without knowing which one failed.
    if (isInProgress == changing.contains(shareId))
        return;
    if (isInProgress)
        changing.insert(shareId);
    else
        changing.remove(shareId);
    // The set has been updated by now, as views read the role again as soon as dataChanged
    // arrives.
    const QModelIndex shareIndex = indexForShareId(shareId);
    if (shareIndex.isValid())
        Q_EMIT dataChanged(shareIndex, shareIndex, {role});
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    // Signals may arrive from a share whose row has been removed or reset away; its id is then
    // unknown and the signal is ignored. The other slots of this kind begin with the same test.
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    const QModelIndex shareIndex = indexForShareId(shareId);
    Q_EMIT dataChanged(shareIndex, shareIndex, {EditingAllowedRole, CurrentPermissionModeRole});
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    const QModelIndex shareIndex = indexForShareId(shareId);
    // Also reached after a refused password, to make the view read the old state back.
    Q_EMIT dataChanged(shareIndex, shareIndex, {PasswordProtectEnabledRole, PasswordRole});
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    const QModelIndex shareIndex = indexForShareId(shareId);
    Q_EMIT dataChanged(shareIndex, shareIndex, {NoteEnabledRole, NoteRole});
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    const QModelIndex shareIndex = indexForShareId(shareId);
    Q_EMIT dataChanged(shareIndex, shareIndex, {HideDownloadEnabledRole});
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    const QModelIndex shareIndex = indexForShareId(shareId);
    // The label is part of a link's display text, so that role has to be refreshed too.
    Q_EMIT dataChanged(shareIndex, shareIndex, {Qt::DisplayRole, LinkShareLabelRole});
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    const QModelIndex shareIndex = indexForShareId(shareId);
    Q_EMIT dataChanged(shareIndex, shareIndex, {ExpireDateEnabledRole, ExpireDateRole});
}

// Makes a password of 24 to 28 characters with at least one digit, one capital, one small letter
// and one special character. An empty result means failure, and callers must stop on it, since an
// empty password would mean no protection.
QString ShareModel::generatePassword()
{
    constexpr int length = 24;
    unsigned char bytes[length];
    // A password from a failed random source could be guessed: none is better.
    if (RAND_bytes(bytes, length) != 1) {
        qCWarning(lcShareModel) << "The system gave no random bytes for a share password";
        return {};
    }
    QString password;
    // Maps each byte to a printable ASCII character without the space, from 33 to 126: byte 200
    // leaves 12 after the division by 94, and 33 + 12 is 45, the hyphen.
    for (unsigned char byte : bytes)
        password.append(QChar(33 + (byte % 94)));

    static const QString specials = QString::fromUtf8("ªº\\/|\"'*+-_´¨{}·#$%&()=[]<>;:@~");
    const QStringList classes{QStringLiteral("0123456789"), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                              QStringLiteral("abcdefghijklmnopqrstuvwxyz"), specials};
    std::random_device device;
    std::mt19937 generator(device());
    for (const QString &characters : classes) {
        // Characters such as "!" or "?" belong to none of the four classes, so even a password
        // full of signs may still lack a special character.
        const bool present = std::any_of(password.cbegin(), password.cend(),
                                         [&characters](QChar c) { return characters.contains(c); });
        if (present)
            continue;
        std::uniform_int_distribution<int> position(0, int(password.size()) - 1);
        const int at = position(generator);
        std::uniform_int_distribution<int> pick(0, int(characters.size()) - 1);
        // The missing character is inserted, not put in place of another, which might have been
        // the only one of its class. Each missing class adds one character, at most four in all.
        password.insert(at, characters.at(pick(generator)));
    }
    return password;
}

} // namespace HKV
