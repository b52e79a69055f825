#pragma once

#include "propagateuploadfilecommon.h"

namespace HKV {

// Sends a file in one PUT to its final path, or, when it is larger than one chunk, in chunks of
// the first chunking protocol that the server assembles itself. A failed chunked upload resumes
// from the journal's upload record with the same transfer id.
class PARVELLSYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    PropagateUploadFileV1(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);

    qint64 chunkSize() const;

public Q_SLOTS:
    void abort(HKV::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    void doStartUpload() override;
    bool parallelChunksAllowed() const;
    // The resume state of this upload; transferId 0 records an unchunked one.
    void storeUploadInfo(int chunk, uint transferId);

    // First chunk of this attempt: the resume point.
    int _startChunk = 0;
    // Chunk requests started in this attempt; the chunk number of each PUT.
    int _currentChunk = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
};

} // namespace HKV
