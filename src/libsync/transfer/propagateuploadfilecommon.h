#pragma once

#include "propagateitemjob.h"
#include "syncjournaldb.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace HKV {

namespace EncryptionHelper {
class EncryptedContentStream;
}
class AbstractNetworkJob;
class PropagateUploadEncrypted;
class UploadChecksum;
class UploadDevice;

// The steps that every upload of one file shares: the refusals before any byte is sent
// (symbolic links, case clashes, the folder's quota, a file still being written), the checksums,
// the common request headers, polling of a server-side completion, the handling of a failed
// request and the final journal update. The subclasses send the bytes in doStartUpload().
class PARVELLSYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        // Relative path that is uploaded.
        QString _file;
        // Absolute local path of the bytes to send, or of the file whose encrypted form is sent.
        QString _path;
        qint64 _size = 0;
    };

    struct UploadStatus
    {
        SyncFileItem::Status _status = SyncFileItem::NoStatus;
        QString _message;
    };

    PropagateUploadFileCommon(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);

    // Delete the remote item at the upload path first (a type change).
    void setDeleteExisting(bool deleteExisting) { _deleteExisting = deleteExisting; }

    // How long a server-side completion is polled for before the item ends with a soft error.
    void setPollDeadline(std::chrono::milliseconds deadline) { _pollDeadline = deadline; }

    void start() override;
    bool isLikelyFinishedQuickly() override;

    // The file was modified too recently to be sent: its writer may not be done with it.
    static bool fileIsStillChanging(const SyncFileItem &item);

    // Milliseconds since the epoch that a file's age is measured against; tests pin it, an
    // empty clock is the system's.
    using Clock = std::function<qint64()>;
    static void setClock(Clock clock);

    // What to send once the metadata names the encrypted form: the form, made again as it is
    // sent, under filename (the item's encrypted path on the server), with the checksum of the
    // encrypted bytes ("type:hex", or empty).
    void setupEncryptedFile(std::shared_ptr<EncryptionHelper::EncryptedContentStream> content, const QString &filename,
                            const QByteArray &contentChecksumHeader);
    void setupUnencryptedFile();
    void startUploadFile();

public Q_SLOTS:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotOnErrorStartFolderUnlock(HKV::SyncFileItem::Status status, const QString &errorString);
    void slotJobDestroyed(QObject *job);
    void slotPollFinished();
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    // The bytes sent are not those announced: the upload stops, nothing of it is recorded, and
    // the next run sends the file again.
    void slotSentContentChanged();

protected:
    void done(HKV::SyncFileItem::Status status, const QString &errorString = QString(),
              HKV::ErrorCategory category = ErrorCategory::NoError) override;

    // Called once every check has passed: sends the bytes.
    virtual void doStartUpload() = 0;

    QMap<QByteArray, QByteArray> headers();
    void startPollJob(const QString &path);
    // Counts a failure whose code makes the server reset a failing chunked upload.
    void checkResettingErrors();
    // Ends the job for a failed request.
    void commonErrorHandling(AbstractNetworkJob *job);
    // The request that completes an upload may take long on the server: three minutes per 10^9
    // bytes, at most 30 minutes.
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize);
    // Aborts synchronously, then ends with status; nothing once an abort has started.
    void abortWithError(SyncFileItem::Status status, const QString &error);
    // Aborts the running requests that mayAbort allows. An asynchronous abort emits
    // abortFinished() once the aborted ones have ended; spared requests are not waited for.
    void abortNetworkJobs(PropagatorJob::AbortType abortType,
                          const std::function<bool(AbstractNetworkJob *)> &mayAbort);
    // Records an upload the server accepted (the item's etag and file id set).
    void finalize();
    // A fresh check of what this upload is about to send, from its first byte on.
    void startSentChecksum();
    // The body of a request over the bytes [start, start + size) to send, checked by the
    // upload's check; not opened yet.
    std::unique_ptr<UploadDevice> createUploadDevice(qint64 start, qint64 size);
    // Before the request that completes the file, or before recording an upload the server
    // took: false (and the job ends) unless every byte went out as announced.
    bool sentContentVerified();
    // What the server holds of an upload whose bytes were not those announced is no ground to
    // resume from.
    virtual void discardSentContent();
    // The content an upload record's chunks were sent from may be this item's.
    bool sameContent(const SyncJournalDb::UploadInfo &record) const;

    // Network jobs of this upload still alive.
    QList<AbstractNetworkJob *> _jobs;
    bool _finished = false;
    bool _deleteExisting = false;
    bool _aborting = false;
    UploadFileInfo _fileToUpload;
    // "type:checksum" of the bytes sent, or empty.
    QByteArray _transmissionChecksumHeader;
    // Taken by every body device of the upload.
    std::shared_ptr<UploadChecksum> _sentChecksum;
    bool _uploadingEncrypted = false;
    // What an encrypted upload sends, and the checksum of it.
    std::shared_ptr<EncryptionHelper::EncryptedContentStream> _encryptedContent;
    QByteArray _encryptedChecksumHeader;
    UploadStatus _uploadStatus;
    // Present for a file of an encrypted folder; holds the folder lock from the metadata
    // upload until the item's outcome is known.
    QPointer<PropagateUploadEncrypted> _uploadEncryptedHelper;

private:
    // Releases the encrypted folder's lock, with rollback unless the upload succeeded;
    // slotFolderUnlocked() goes on with _uploadStatus.
    void releaseEncryptedFolder();
    static QString encryptionUnavailableMessage(const QString &file);
    static QString fileChangedWhileSentMessage();

    std::chrono::milliseconds _pollDeadline;
    ErrorCategory _uploadErrorCategory = ErrorCategory::NoError;
    bool _waitingForUnlock = false;
    bool _encryptedFolderReleased = false;
    // The content checksum was computed by this job from the file, not taken from discovery.
    bool _contentChecksumComputed = false;

    void startChecksumComputation(const QByteArray &checksumType, const char *slot);
    static QString parentFolderOf(const QString &relative);
    static QString quotaExceededMessage(qint64 size);
};

} // namespace HKV
