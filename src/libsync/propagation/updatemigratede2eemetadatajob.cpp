/*
 * Migrates a folder's metadata during a sync run by adding the account's own user to it through
 * UpdateE2eeFolderUsersMetadataJob, then turns that job's result into a sync item status. Items
 * for nested folders must be added before start(), which hands them over and empties the local
 * collection.
 */
#include "updatemigratede2eemetadatajob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "quenmarkpropagator.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcUpdateMigratedE2eeMetadataJob, "brackwind.sync.propagator.updatemigratede2eemetadatajob",
                   QtInfoMsg)

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(QuenmarkPropagator *propagator,
                                                             const SyncFileItemPtr &item, const QString &fullRemotePath,
                                                             const QString &remoteSyncRootPath)
    : PropagateItemJob(propagator, item)
    , _fullRemotePath(fullRemotePath)
    , _remoteSyncRootPath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteSyncRootPath)))
{ }

void UpdateMigratedE2eeMetadataJob::addSubJobItem(const QString &key, const SyncFileItemPtr &item)
{
    _subJobItems.insert(key, item);
}

void UpdateMigratedE2eeMetadataJob::start()
{
    const AccountPtr account = propagator()->account();
    // The account's own certificate is passed along, so when it is not null the users job skips
    // the keychain and server lookup.
    auto *usersJob = new UpdateE2eeFolderUsersMetadataJob(
            account, propagator()->_journal, _remoteSyncRootPath, UpdateE2eeFolderUsersMetadataJob::Add,
            _fullRemotePath, account->davUser(), account->displayName(), account->e2e()->getCertificate());
    usersJob->setParent(this);
    usersJob->setSubJobSyncItems(_subJobItems);
    _subJobItems.clear();
    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
            [this, usersJob](int code, const QString &message) {
                _state = Finished;
                if (code != 200) {
                    qCWarning(lcUpdateMigratedE2eeMetadataJob)
                            << "Could not migrate the metadata of" << _fullRemotePath << code << message;
                    _item->_errorString = message;
                    Q_EMIT finished(SyncFileItem::NormalError);
                    return;
                }
                // The users job is still alive here, since its deletion is deferred, so its status
                // can be read. On failure the item's statuses stay as they were and only the error
                // text is set.
                _item->_e2eEncryptionStatus = usersJob->encryptionStatus();
                _item->_e2eEncryptionStatusRemote = usersJob->encryptionStatus();
                propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata);
                Q_EMIT finished(SyncFileItem::Success);
            });
    // Started last and without keepLock: the users job releases the folder itself, and it can
    // finish within this call, so the connection above must already exist.
    usersJob->start();
}

} // namespace HKV
