/*
 * Turns a file, or chunks fed in by a caller, into a hexadecimal checksum. The constructor maps
 * the type name to an algorithm and prepares its state: a running number for Adler32, a Digest
 * object for the cryptographic hashes. calculate() opens the file, passes it piece by piece
 * through addChunk() and takes the text from result(). The state is set up only on construction,
 * so one object serves one checksum.
 */
#include "checksumcalculator.h"

#include <QCryptographicHash>
#include <QMutexLocker>

#include <openssl/evp.h>
#include <zlib.h>

#include <optional>

namespace HKV {

Q_LOGGING_CATEGORY(lcChecksumCalculator, "brackwind.common.checksumcalculator", QtInfoMsg)

namespace {

// Letter case counts here: "sha1" gives Undefined. A name of unknown spelling has to go through
// canonicalChecksumType() first.
ChecksumCalculator::AlgorithmType algorithmTypeFromName(const QByteArray &name)
{
    using Type = ChecksumCalculator::AlgorithmType;
    if (name == checkSumMD5C)
        return Type::MD5;
    if (name == checkSumSHA1C)
        return Type::SHA1;
    if (name == checkSumSHA2C)
        return Type::SHA256;
    if (name == checkSumSHA3C)
        return Type::SHA3_256;
    if (name == checkSumAdlerC)
        return Type::Adler32;
    return Type::Undefined;
}

std::optional<QCryptographicHash::Algorithm> algorithmTypeToQCryptoHashAlgorithm(ChecksumCalculator::AlgorithmType type)
{
    using Type = ChecksumCalculator::AlgorithmType;
    switch (type) {
    case Type::MD5:
        return QCryptographicHash::Md5;
    case Type::SHA1:
        return QCryptographicHash::Sha1;
    case Type::SHA256:
        return QCryptographicHash::Sha256;
    case Type::SHA3_256:
        // The standardised SHA-3, not the Keccak submission some older builds map Sha3_256 to.
        return QCryptographicHash::RealSha3_256;
    // Adler32 is no cryptographic hash; zlib computes it in addChunk(), so it has no entry here or
    // in the OpenSSL mapping.
    case Type::Adler32:
    case Type::Undefined:
        break;
    }
    qCWarning(lcChecksumCalculator) << "Invalid algorithm type" << int(type);
    return std::nullopt;
}

// For each type this must name the same algorithm as the Qt mapping above, or the checksum would
// depend on which library served it.
const EVP_MD *algorithmTypeToEvpDigest(ChecksumCalculator::AlgorithmType type)
{
    using Type = ChecksumCalculator::AlgorithmType;
    switch (type) {
    case Type::MD5:
        return EVP_md5();
    case Type::SHA1:
        return EVP_sha1();
    case Type::SHA256:
        return EVP_sha256();
    case Type::SHA3_256:
        return EVP_sha3_256();
    case Type::Adler32:
    case Type::Undefined:
        break;
    }
    return nullptr;
}

} // namespace

// OpenSSL's digests run at several times the speed of Qt's portable ones; Qt's serve where
// OpenSSL refuses an algorithm (MD5 under a FIPS policy). Both give the same digests.
class ChecksumCalculator::Digest
{
public:
    // Tries OpenSSL first and turns to Qt when there is no context or the initialisation is
    // refused. A set _fallback marks the Qt path from then on, even if an unused _context still
    // exists. Null when neither library has a digest for the type.
    static std::unique_ptr<Digest> create(AlgorithmType type)
    {
        auto digest = std::make_unique<Digest>();
        const EVP_MD *md = algorithmTypeToEvpDigest(type);
        digest->_context = md ? EVP_MD_CTX_new() : nullptr;
        if (digest->_context && EVP_DigestInit_ex(digest->_context, md, nullptr) == 1)
            return digest;
        if (const auto algorithm = algorithmTypeToQCryptoHashAlgorithm(type)) {
            digest->_fallback = std::make_unique<QCryptographicHash>(*algorithm);
            return digest;
        }
        return nullptr;
    }

    // Freeing a null context does nothing in OpenSSL, so an object without one needs no test.
    ~Digest() { EVP_MD_CTX_free(_context); }

    void addData(const char *data, qint64 size)
    {
        if (_fallback)
            _fallback->addData(QByteArrayView(data, size));
        else
            EVP_DigestUpdate(_context, data, size_t(size));
    }

    // Finishes the digest, after which the OpenSSL context takes no more data; hence one call per
    // object.
    QByteArray hexResult()
    {
        if (_fallback)
            return _fallback->result().toHex();
        // The buffer fits the largest digest OpenSSL knows, and length tells how much was used:
        // SHA-256 fills 32 bytes, which become 64 characters.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(_context, digest, &length) != 1)
            return {};
        return QByteArray(reinterpret_cast<const char *>(digest), length).toHex();
    }

private:
    EVP_MD_CTX *_context = nullptr;
    std::unique_ptr<QCryptographicHash> _fallback;
};

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumTypeName)
    : _device(std::make_unique<QFile>(filePath))
    , _algorithmType(algorithmTypeFromName(checksumTypeName))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::~ChecksumCalculator()
{
    QMutexLocker locker(&_deviceMutex);
    if (_device->isOpen())
        _device->close();
}

QByteArray ChecksumCalculator::calculate()
{
    QByteArray result;
    if (!_isInitialized)
        return result;

    {
        // The inner block releases the mutex before the loop locks it again; QMutex is not
        // recursive, so holding it across would deadlock.
        QMutexLocker locker(&_deviceMutex);
        if (_device->isOpen()) {
            qCWarning(lcChecksumCalculator) << "Device already open. Ignoring.";
        } else if (!_device->open(QIODevice::ReadOnly)) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << _device->fileName()
                                            << "for reading to compute a checksum" << _device->errorString();
            return result;
        }
    }

    // One buffer for all chunks keeps memory bounded whatever the file size.
    QByteArray buffer;
    bool readFailed = false;
    for (;;) {
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen() || _device->atEnd())
            break;
        // A file of 1,200,000 bytes is read as 512,000, 512,000 and 176,000.
        const qint64 toRead = qMin(_device->bytesAvailable(), chunkSize);
        if (toRead <= 0)
            break;
        buffer.resize(toRead);
        const qint64 bytesRead = _device->read(buffer.data(), toRead);
        if (bytesRead < 0) {
            // A checksum of part of the file would be taken for the file's own.
            qCWarning(lcChecksumCalculator) << "Could not read file" << _device->fileName() << "to compute a checksum"
                                            << _device->errorString();
            readFailed = true;
            break;
        }
        if (bytesRead == 0 || !addChunk(buffer, bytesRead))
            break;
    }

    QMutexLocker locker(&_deviceMutex);
    if (_device->isOpen()) {
        // After a read error the result stays null, which callers take as no checksum.
        if (!readFailed)
            result = this->result();
        _device->close();
    }
    return result;
}

QByteArray ChecksumCalculator::result()
{
    if (!_isInitialized)
        return {};
    // Written without leading zeros: an empty file has the Adler-32 value 1 and gives "1", not
    // "00000001".
    if (_algorithmType == AlgorithmType::Adler32)
        return QByteArray::number(_adlerHash, 16);
    return _digest ? _digest->hexResult() : QByteArray();
}

bool ChecksumCalculator::addChunk(const QByteArray &chunk, qint64 size)
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    }
    // The buffer can be longer than the data in it, as after a short read. Limiting the length to
    // 0..chunk.size() also keeps a wrong size from reading past the chunk.
    const qint64 length = qBound<qint64>(0, size, chunk.size());
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerHash = adler32(_adlerHash, reinterpret_cast<const Bytef *>(chunk.constData()), uInt(length));
        return true;
    }
    if (!_digest)
        return false;
    _digest->addData(chunk.constData(), length);
    return true;
}

void ChecksumCalculator::initChecksumAlgorithm()
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        // With a null buffer zlib returns the starting value, which is 1; beginning at 0 would
        // give different sums.
        _adlerHash = adler32(0L, Z_NULL, 0);
    } else {
        _digest = Digest::create(_algorithmType);
    }
    // Set even if Digest::create() gave null: addChunk() and result() test _digest themselves, and
    // the checksum is then null.
    _isInitialized = true;
}

} // namespace HKV
