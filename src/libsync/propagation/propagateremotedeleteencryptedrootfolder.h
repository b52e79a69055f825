#pragma once

#include "basepropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>
#include <QSet>

namespace HKV {

// Deletes a top-level end-to-end encrypted folder: under the folder's lock its direct children
// go first, then the entries of those the server deleted leave the metadata; once all are gone
// the folder loses its encryption flag and goes itself.
class PARVELLSYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                             QObject *parent);

    void start() override;

private Q_SLOTS:
    void slotDeleteNestedRemoteItemFinished();

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;

    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &filename);
    void nestedItemsDeleted();
    void decryptAndRemoteDelete();
    // The server has cleared the folder's encryption flag.
    void folderDecrypted();

    // By encrypted path; shrinks as the children's DELETE requests finish.
    QMap<QString, SyncJournalFileRecord> _nestedItems;
    // The encrypted paths of the children the server deleted.
    QSet<QString> _deletedNestedItems;
    int _failedNestedItems = 0;
    QByteArray _folderFileId; // numeric, as the encryption flag's request names the folder
};

} // namespace HKV
