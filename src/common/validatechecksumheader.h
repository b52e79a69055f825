#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace HKV {

class ComputeChecksum;

// Checks a file against a checksum header, asynchronously; a missing header counts as valid.
class VAZER_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success = 0,
        ChecksumHeaderMalformed = 1,
        ChecksumTypeUnknown = 2,
        ChecksumMismatch = 3,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    void start(const QString &filePath, const QByteArray &checksumHeader);
    // As above, with the file's checksum of knownType known already (taken as it was written):
    // a header of that type is judged without reading the file.
    void start(const QString &filePath, const QByteArray &checksumHeader, const QByteArray &knownType,
               const QByteArray &knownChecksum);

    QByteArray calculatedChecksumType() const;
    QByteArray calculatedChecksum() const;

Q_SIGNALS:
    // Both empty for an empty header.
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
                          const QByteArray &calculatedChecksum, HKV::ValidateChecksumHeader::FailureReason reason);

private Q_SLOTS:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    // The computation to start, a child of this object; null when the outcome is already known.
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

} // namespace HKV
