/*
 * Compares a file's checksum with the one a header names and reports the outcome through exactly
 * one of two signals per finished run. A header that needs a computation goes through prepareStart
 * to a ComputeChecksum, whose done signal leads to slotChecksumCalculated; a checksum that is
 * already known goes to that slot directly. The expected type and value live in members between
 * the two steps, so one object handles one check at a time.
 */
#include "validatechecksumheader.h"

#include "checksums.h"
#include "computechecksum.h"

namespace HKV {

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{ }

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    if (ComputeChecksum *calculator = prepareStart(checksumHeader))
        calculator->start(filePath);
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader,
                                   const QByteArray &knownType, const QByteArray &knownChecksum)
{
    // Parsed into locals first, so that the fallback below starts with the members untouched and
    // does its own parsing and error reporting. The known type must be in canonical form: the
    // header's type is canonicalised before the comparison, the known one is not, and a difference
    // merely costs reading the file.
    QByteArray type;
    QByteArray checksum;
    if (knownChecksum.isEmpty() || !parseChecksumHeader(checksumHeader, &type, &checksum)
        || canonicalChecksumType(type) != knownType) {
        start(filePath, checksumHeader);
        return;
    }
    // The slot compares against these members, so both must be set before the call. The result
    // signal is then emitted before start() returns, so receivers have to be connected beforehand.
    _expectedChecksumType = knownType;
    _expectedChecksum = checksum;
    slotChecksumCalculated(knownType, knownChecksum);
}

ComputeChecksum *ValidateChecksumHeader::prepareStart(const QByteArray &checksumHeader)
{
    if (checksumHeader.isEmpty()) {
        Q_EMIT validated(QByteArray(), QByteArray());
        return nullptr;
    }

    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        Q_EMIT validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType, _calculatedChecksum,
                                ChecksumHeaderMalformed);
        return nullptr;
    }
    // Servers send type names in any letter case; the calculator knows only the canonical ones.
    _expectedChecksumType = canonicalChecksumType(_expectedChecksumType);

    auto calculator = new ComputeChecksum(this);
    calculator->setChecksumType(_expectedChecksumType);
    // Connected before the caller starts the calculator, so that its result cannot be missed.
    connect(calculator, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    return calculator;
}

QByteArray ValidateChecksumHeader::calculatedChecksumType() const
{
    return _calculatedChecksumType;
}

QByteArray ValidateChecksumHeader::calculatedChecksum() const
{
    return _calculatedChecksum;
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Stored before any signal goes out, so that a receiver calling the getters sees the values of
    // this run, on failure too.
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // An empty type means nothing was computed; it must not match a header with an empty type.
    if (checksumType.isEmpty() || checksumType != _expectedChecksumType) {
        // The message names the type the header asked for, as the computed type may be empty here.
        Q_EMIT validationFailed(tr("The checksum header contained an unknown checksum type \"%1\"")
                                        .arg(QString::fromLatin1(_expectedChecksumType)),
                                _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    // Hexadecimal digits mean the same in either case; servers write both.
    if (checksum.compare(_expectedChecksum, Qt::CaseInsensitive) != 0) {
        Q_EMIT validationFailed(
                tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                        .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)),
                _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    Q_EMIT validated(checksumType, checksum);
}

} // namespace HKV
