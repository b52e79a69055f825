#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <memory>

namespace HKV {

class ChecksumCalculator;

// Computes the checksum of a file on the global thread pool and reports it in the owner's
// thread. One computation at a time: start again only after done.
class VAZER_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    // Blocks until a running computation has finished.
    ~ComputeChecksum() override;

    void setChecksumType(const QByteArray &type);
    QByteArray checksumType() const;

    void start(const QString &filePath);

    // Synchronous, in the calling thread; empty when QUENMARK_DISABLE_CHECKSUM_COMPUTATIONS is set
    // (read once per process) or nothing could be computed.
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

Q_SIGNALS:
    // Both empty when nothing could be computed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private Q_SLOTS:
    void slotCalculationDone();

private:
    void startImpl(const QString &filePath);

    QByteArray _checksumType;
    QFutureWatcher<QByteArray> _watcher;
    // Shared with the pool task, so that a restart cannot destroy the calculator under it.
    std::shared_ptr<ChecksumCalculator> _checksumCalculator;
};

} // namespace HKV
