#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>

#include <memory>

namespace HKV {

VAZER_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcChecksumCalculator)

// The checksum type names as they appear in checksum headers.
inline constexpr char checkSumMD5C[] = "MD5";
inline constexpr char checkSumSHA1C[] = "SHA1";
inline constexpr char checkSumSHA2C[] = "SHA256";
inline constexpr char checkSumSHA3C[] = "SHA3-256";
inline constexpr char checkSumAdlerC[] = "Adler32";

// Computes the checksum of one file once, reading it in bounded chunks. Used from one thread at
// a time; the mutex only keeps a concurrent destruction from closing the file under a read.
class VAZER_EXPORT ChecksumCalculator
{
public:
    enum class AlgorithmType {
        Undefined = -1,
        MD5 = 0,
        SHA1 = 1,
        SHA256 = 2,
        SHA3_256 = 3,
        Adler32 = 4,
    };

    // The type name is compared exactly; an unknown name leaves the calculator unusable.
    ChecksumCalculator(const QString &filePath, const QByteArray &checksumTypeName);
    ~ChecksumCalculator();
    Q_DISABLE_COPY_MOVE(ChecksumCalculator)

    // The checksum in lower-case hexadecimal; null when nothing could be computed.
    [[nodiscard]] QByteArray calculate();
    bool addChunk(const QByteArray &chunk, qint64 size);
    // The checksum of the chunks added so far, for a caller that feeds them itself; once only.
    [[nodiscard]] QByteArray result();

    AlgorithmType algorithmType() const { return _algorithmType; }

    static constexpr qint64 chunkSize = 500 * 1024;

private:
    class Digest;

    void initChecksumAlgorithm();

    std::unique_ptr<QFile> _device;
    std::unique_ptr<Digest> _digest;
    unsigned int _adlerHash = 0;
    bool _isInitialized = false;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _deviceMutex;
};

} // namespace HKV
