/*
 * Runs a ChecksumCalculator on the thread pool or directly in the caller's thread. start() hands a
 * new calculator to the pool; when it finishes, the future watcher calls slotCalculationDone(),
 * which emits done(). Set the checksum type before start() and leave it until done(), since it is
 * read at both points.
 */
#include "computechecksum.h"

#include "checksumcalculator.h"
#include "checksums.h"

#include <QtConcurrent/QtConcurrentRun>

namespace HKV {

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{ }

ComputeChecksum::~ComputeChecksum()
{
    _watcher.waitForFinished();
}

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcChecksums) << "Computing" << _checksumType << "checksum of" << filePath << "in a thread";
    startImpl(filePath);
}

void ComputeChecksum::startImpl(const QString &filePath)
{
    // Connected before setFuture(), so that a quick computation cannot finish unnoticed. The
    // unique connection keeps a second start() from making done() fire twice for one result.
    connect(&_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone,
            Qt::UniqueConnection);

    _checksumCalculator = std::make_shared<ChecksumCalculator>(filePath, _checksumType);
    _watcher.setFuture(QtConcurrent::run([calculator = _checksumCalculator]() { return calculator->calculate(); }));
}

void ComputeChecksum::slotCalculationDone()
{
    const QByteArray checksum = _watcher.future().result();
    // A null checksum means failure, and the type is then left out as well, so that receivers
    // never see a type without a checksum.
    if (checksum.isNull())
        Q_EMIT done(QByteArray(), QByteArray());
    else
        Q_EMIT done(_checksumType, checksum);
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    static const bool disabled = !qEnvironmentVariableIsEmpty("QUENMARK_DISABLE_CHECKSUM_COMPUTATIONS");
    if (disabled) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return {};
    }
    return ChecksumCalculator(filePath, checksumType).calculate();
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

} // namespace HKV
