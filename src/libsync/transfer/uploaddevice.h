#pragma once

#include "bandwidthmanager.h"
#include "parvellsynclib.h"

#include <QFile>
#include <QIODevice>
#include <QPointer>

#include <memory>

namespace HKV {

namespace EncryptionHelper {
class EncryptedContentStream;
}
class UploadChecksum;

// The read-only request body over a byte range of a local file, or of a file's encrypted form,
// throttled by the run's bandwidth manager. The range is read in the portions the network layer
// asks for; the file is never held in memory. The network layer may reopen and rewind the device
// to send the same body again.
class PARVELLSYNC_EXPORT UploadDevice : public QIODevice, public BandwidthManager::Transfer
{
    Q_OBJECT
public:
    // Registers with bandwidthManager (when given), which sets the limited state at once.
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bandwidthManager);
    ~UploadDevice() override;

    // Every byte handed out goes through the upload's check first, which may hold it back; the
    // range is then never clamped to a file that shrank. Set before open().
    void setChecksum(std::shared_ptr<UploadChecksum> checksum) { _checksum = std::move(checksum); }
    // The range is one of this encrypted form of the file, which devices of one upload share.
    // Set before open().
    void setEncryptedContent(std::shared_ptr<EncryptionHelper::EncryptedContentStream> content)
    {
        _content = std::move(content);
    }

    bool isSequential() const override;
    // Refuses writing; clamps the range to what the file holds from its start on.
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    QObject *transferObject() override { return this; }
    void giveBandwidthQuota(qint64 bytes) override;
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;
    bool isBandwidthLimited() const { return _bandwidthLimited; }
    bool isChoked() const { return _choked; }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void unregisterFromManager();
    void queueReadyRead();

    QFile _file;
    qint64 _start = 0;
    qint64 _size = 0;
    // Bytes of the range delivered so far; the file position is always _start + _read (unless
    // the bytes come from _content).
    qint64 _read = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;
    std::shared_ptr<UploadChecksum> _checksum;
    std::shared_ptr<EncryptionHelper::EncryptedContentStream> _content;
    // Waiting for the bytes before its range to go out first.
    bool _waitingTurn = false;
};

} // namespace HKV
