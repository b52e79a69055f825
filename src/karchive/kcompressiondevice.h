#pragma once

#include <QIODevice>

#include <memory>

// A sequential device that compresses what is written to it into another device, or
// decompresses what it reads from that device, in the gzip format (RFC 1952). Opening it opens
// the other device in the same mode when it is not open yet; closing it finishes the stream and
// closes the other device.
class KCompressionDevice : public QIODevice
{
    Q_OBJECT
public:
    enum CompressionType {
        GZip,
    };

    KCompressionDevice(QIODevice *inputDevice, bool autoDeleteInputDevice, CompressionType type);
    ~KCompressionDevice() override;
    Q_DISABLE_COPY_MOVE(KCompressionDevice)

    CompressionType compressionType() const { return GZip; }

    // Only ReadOnly or WriteOnly: a gzip stream is either read or written.
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
