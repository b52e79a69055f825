#pragma once

#include "encryptionstatusenums.h"
#include "propagateitemjob.h"

#include <QPointer>

namespace HKV {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

// Creates on the server a folder that appeared locally: MKCOL (an existing folder is fine),
// then a PROPFIND for its permissions and share state; the journal row gets no etag until the
// directory job has propagated the folder's content. Inside an end-to-end encrypted folder the
// folder is created under an encrypted name, entered in the parent's metadata under its lock.
class PARVELLSYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMkdir(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    void abort(HKV::PropagatorJob::AbortType abortType) override;
    bool isLikelyFinishedQuickly() override { return true; }

    // Deletes what stands at the path on the server first (a file became a folder locally).
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    // The folder was made and the parent's metadata naming it stored, but the unlock that
    // follows failed.
    static QString unlockFailedAfterCommitMessage();

private Q_SLOTS:
    void slotDeleteExistingFinished();
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotMkcolJobFinished();
    void slotEncryptFolderFinished(int status, HKV::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
    void success();

private:
    // errorBody: the server's answer to a failed MKCOL; it tells maintenance from other 503s.
    void finalizeMkColJob(QNetworkReply::NetworkError err, const QString &jobHttpReasonPhraseString,
                          const QString &jobPath, const QByteArray &errorBody);

    QPointer<AbstractNetworkJob> _job;
    bool _deleteExisting = false;
    QPointer<PropagateUploadEncrypted> _uploadEncryptedHelper;
};

} // namespace HKV
