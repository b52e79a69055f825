#pragma once

#include "conflictrecord.h"
#include "propagateitemjob.h"
#include "syncjournaldb.h"
#include "validatechecksumheader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>

#include <filesystem>
#include <optional>

namespace HKV {

class GETFileJob;
class PropagateDownloadEncrypted;

// Brings one file from the server into the sync folder.
//
// The body goes into a hidden temporary file beside the target, recorded in the journal so that
// a later run resumes it. The target is replaced only once the whole body has arrived, its
// length matches what the server announced and its transmission checksum validated; then the
// temporary file takes the server's time, the target's permissions and group, and is renamed
// over the target in one step. A local file changed since discovery, or one whose content
// conflicts, is never overwritten: the first ends the item softly, the second is kept under a
// conflict name. The job also creates, dehydrates and hydrates placeholders of virtual files.
class PARVELLSYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateDownloadFile(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDownloadFile() override;

    // A local folder standing where the file goes may be removed (when empty) or moved to a
    // conflict name.
    void setDeleteExistingFolder(bool enabled) { _deleteExistingFolder = enabled; }
    bool isEncrypted() const { return _isEncrypted; }

    bool isLikelyFinishedQuickly() override;
    qint64 committedDiskSpace() const override;

public Q_SLOTS:
    void start() override;
    void abort(HKV::PropagatorJob::AbortType abortType) override;

protected:
    void done(HKV::SyncFileItem::Status status, const QString &errorString = QString(),
              HKV::ErrorCategory category = ErrorCategory::NoError) override;

private Q_SLOTS:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    // Opens the temporary file, once the journal names it, and sends the request.
    void startTransfer();
    void slotGetFinished();
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
                          const QByteArray &calculatedChecksum, HKV::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(const QNetworkReply *reply, const QByteArray &originalChecksumHeader,
                                    const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errMsg);
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    // Once the encrypted content's entry is confirmed.
    void decryptDownload();
    void downloadFinished();
    void updateMetadata(bool isConflict);

private:
    void startAfterIsEncryptedIsChecked();
    // Ends the placeholder roads (creation, dehydration) once the Vfs has done its part.
    void finishPlaceholder();
    void deleteExistingFolder();
    void makeParentFolderModifiable(const QString &fileName);
    void restoreParentFolder();
    // Gives the download up softly once the folder it writes into was moved or removed. An open
    // temporary file is removed wherever the move took it; another one that may hold bytes keeps
    // its record, by which the next run finds it there.
    void folderMovedAway(bool mayHoldBytes);
    // Validates the temporary file against a transmission checksum header.
    void validateTransmissionChecksum(const QByteArray &checksumHeader);
    void applyReadOnlyRule(const QString &fileName);
    // Moves the placeholder being hydrated aside as a conflict copy when the user wrote into it;
    // *kept becomes true when it did. False with the reason in *error when the move failed.
    bool setWrittenPlaceholderAside(const QString &virtualFile, bool *kept, QString *error);
    // The path on the server, below the sync folder's remote root.
    QString remotePath() const;
    QString invalidModtimeMessage() const;
    // The type of the checksum the journal records; empty for none.
    QByteArray contentChecksumType() const;

    // Writes the download record, and names the temporary files of the next downloads waiting in
    // the same folder, so that the commit before this one opens its file names them all; returns
    // the journal's commit stamp of the writes.
    qint64 nameTemporaryFiles(const SyncJournalDb::DownloadInfo &info);

    qint64 _resumeStart = 0;
    // The journal's commit stamp taken when the download record was written; none when the
    // record was committed before.
    std::optional<qint64> _recordCommitStamp;
    bool _tmpFileExisted = false;
    // The record is written, the transfer waits for its queued start.
    bool _transferPending = false;
    qint64 _downloadProgress = 0;
    QPointer<GETFileJob> _job;
    QFile _tmpFile;
    bool _deleteExistingFolder = false;
    bool _isEncrypted = false;
    ConflictRecord _conflictRecord;
    QElapsedTimer _jobTimer;
    std::filesystem::path _parentFolderPath;
    bool _parentFolderMadeWritable = false;
    QByteArray _expectedEtagForResume;
    // Checksums by type of what the temporary file holds, taken while it was written: of the
    // type the journal records and of the one the server sent. A type missing here is read back
    // from the file.
    QMap<QByteArray, QByteArray> _writtenChecksums;
    // Present for a file of an encrypted folder: its key and IV, and the decryption.
    QPointer<PropagateDownloadEncrypted> _downloadEncryptedHelper;
};

} // namespace HKV
