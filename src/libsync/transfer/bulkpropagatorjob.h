#pragma once

#include "propagatorjob.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>

#include <deque>
#include <memory>
#include <vector>

namespace HKV {

class AbstractNetworkJob;
class PropagateItemJob;
class PutMultiFileJob;
class UploadChecksum;

// Uploads many small files with one request per batch. Each file of a batch is prepared on its
// own (checksums, checks of the local file, part headers); once none is still in preparation the
// prepared files go out as one multipart POST to "/remote.php/dav/bulk". The server answers with
// one JSON object holding a result per file. A file that fails goes onto the propagator's
// bulk-upload black list and another sync is requested, so that the next run takes the ordinary
// upload for it. Files of end-to-end encrypted folders go through the ordinary upload, one after
// the other.
//
// A batch is bounded by a byte total (the smaller of the maximum chunk size and batchByteLimit())
// and by a number of files (batchCountLimit()), since every file of a batch is held in memory
// while its request is built.
class PARVELLSYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        QString _file; // relative to the sync folder
        QString _path; // absolute path of the bytes to send
        qint64 _size = 0;
    };

    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _fileToUpload;
        QString _remotePath; // sent percent-encoded as "X-File-Path"; the key of the file's result in the reply
        QString _localPath;
        qint64 _fileSize = 0;
        QMap<QByteArray, QByteArray> _headers;
        // The check of the part's body against its checksum, made when the batch is sent.
        std::shared_ptr<UploadChecksum> _sentChecksum;
    };

    static constexpr qint64 defaultBatchByteLimit = 100 * 1000 * 1000;
    static constexpr int defaultBatchCountLimit = 100;

    BulkPropagatorJob(QuenmarkPropagator *propagator, const std::deque<SyncFileItemPtr> &items);

    JobParallelism parallelism() const override;

    // Tests make batches smaller.
    void setBatchLimits(qint64 bytes, int count);
    qint64 batchByteLimit() const { return _batchByteLimit; }
    int batchCountLimit() const { return _batchCountLimit; }

public Q_SLOTS:
    bool scheduleSelfOrChild() override;

private Q_SLOTS:
    void startUploadFile(HKV::SyncFileItemPtr item, HKV::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeTransmissionChecksum(HKV::SyncFileItemPtr item,
                                         HKV::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeMd5Checksum(HKV::SyncFileItemPtr item, HKV::BulkPropagatorJob::UploadFileInfo fileToUpload,
                                const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotStartUpload(HKV::SyncFileItemPtr item, HKV::BulkPropagatorJob::UploadFileInfo fileToUpload,
                         const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum,
                         const QByteArray &md5Checksum);
    void slotOnErrorStartFolderUnlock(HKV::SyncFileItemPtr item, HKV::SyncFileItem::Status status,
                                      const QString &errorString, HKV::ErrorCategory errorCategory);
    void slotPutFinished();
    void slotUploadProgress(HKV::SyncFileItemPtr item, qint64 sent, qint64 total);
    void slotJobDestroyed(QObject *job);
    // Sends the batch, or moves on when none of its files is left to send.
    void batchPrepared();

private:
    void doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload, QByteArray transmissionChecksumHeader,
                       QByteArray md5Checksum);
    QMap<QByteArray, QByteArray> headers(SyncFileItemPtr item) const;
    // A file of the batch ends its preparation; takenAs is the path it had when the batch took it.
    void preparationSucceeded(const QString &takenAs, BulkUploadItem &&prepared);
    void preparationFailed(const QString &takenAs, SyncFileItemPtr item, SyncFileItem::Status status,
                           const QString &error);
    // Repairs a modification time of 0 or less; false (after ending the file) when that failed.
    bool repairInvalidModtime(const QString &takenAs, const SyncFileItemPtr &item, const QString &failureText);

    void checkPropagationIsDone();
    void startNextEncryptedUpload();
    bool handleBatchSize();
    void triggerUpload();
    void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize) const;
    void finalize(const QJsonObject &reply);

    void slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job, const QJsonObject &fileReply);
    bool checkFileStillExists(SyncFileItemPtr item, bool finished, const QString &fullFilePath);
    bool checkFileChanged(SyncFileItemPtr item, bool finished, const QString &fullFilePath);
    void computeFileId(SyncFileItemPtr item, const QJsonObject &fileReply) const;
    void commonErrorHandling(SyncFileItemPtr item, const QString &errorMessage);
    void checkResettingErrors(SyncFileItemPtr item) const;
    bool finalizeOneFile(const BulkUploadItem &singleFile);

    void done(SyncFileItemPtr item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category);
    void abortWithError(SyncFileItemPtr item, SyncFileItem::Status status, const QString &error);
    void handleFileRestoration(SyncFileItemPtr item, const QString &errorString) const;
    void handleBulkUploadBlackList(SyncFileItemPtr item) const;
    void handleJobDoneErrors(SyncFileItemPtr item, SyncFileItem::Status status);

    std::deque<SyncFileItemPtr> _items;
    QList<AbstractNetworkJob *> _jobs;
    QSet<QString> _filesInPreparation;
    std::vector<BulkUploadItem> _preparedFiles;
    SyncFileItem::Status _finalStatus = SyncFileItem::NoStatus;
    int _batchSize;
    // Bytes of the files whose upload has finished, for progress.
    qint64 _sentTotal = 0;
    qint64 _batchByteLimit = defaultBatchByteLimit;
    int _batchCountLimit = defaultBatchCountLimit;
    bool _formingBatch = false;
    // Items completed in this job: each is reported once, whatever its error text says.
    QSet<const SyncFileItem *> _completed;
    std::deque<SyncFileItemPtr> _encryptedItems;
    PropagateItemJob *_encryptedUpload = nullptr;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::BulkPropagatorJob::UploadFileInfo)
