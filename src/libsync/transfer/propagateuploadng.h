#pragma once

#include "propagateuploadfilecommon.h"

#include <QMap>
#include <QStringList>
#include <QUrl>

#include <chrono>

namespace HKV {

// Uploads one large file with the chunked protocol v2.
//
// The file goes into a private upload folder on the server as numbered chunks, strictly one
// after the other, and a MOVE of the folder's ".file" entry has the server assemble them into
// the target. The folder outlives a failed run: the journal's upload record keeps its transfer
// id, and the next run resumes after the unbroken run of chunks the server lists, as long as
// the folder holds nothing but chunks as this client writes them. Encrypted uploads never
// resume, since each encryption of a file differs from the last. After every chunk the
// propagator's chunk size, shared by all its uploads, moves halfway towards the size that would
// have taken the target duration.
class PARVELLSYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    PropagateUploadFileNG(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);

    void doStartUpload() override;

    // The chunk size after a chunk of chunkBytes took uploadTime (0 counts as 1 ms): the average
    // of currentChunkSize and the size predicted for the target, bounded to [minSize, maxSize].
    static qint64 adaptedChunkSize(qint64 currentChunkSize, qint64 chunkBytes, std::chrono::milliseconds uploadTime,
                                   std::chrono::milliseconds target, qint64 minSize, qint64 maxSize);

public Q_SLOTS:
    void abort(HKV::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotPropfindFinished();
    void slotPropfindFinishedWithError(QNetworkReply *reply);
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    struct ServerChunkInfo
    {
        qint64 size = 0;
        QString fileName; // as listed, to delete it
    };

    QUrl chunkUploadFolderUrl() const;
    QUrl chunkUrl(int chunk) const;
    QByteArray destinationHeader() const;
    void startNewUpload();
    void startNextChunk();
    void finishUpload();
    // Deletes the upload folder without waiting for the answer.
    void deleteUploadFolder();
    // The listed folder cannot be resumed from: a new upload in a new folder.
    void restartInNewFolder();
    void discardSentContent() override;

    QMap<qint64, ServerChunkInfo> _serverChunks; // by chunk number, while resuming
    QStringList _foreignEntries; // listed in the folder, not chunks as this client writes them
    qint64 _sent = 0; // bytes handed to chunk requests, the one in flight included
    uint _transferId = 0;
    int _currentChunk = 1; // the next chunk to send
    qint64 _currentChunkSize = 0;
    bool _removeJobError = false;
};

} // namespace HKV
