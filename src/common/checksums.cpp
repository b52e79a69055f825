/*
 * Builds, splits and ranks checksum headers of the form type:checksum. One preference list serves
 * both findBestChecksum() and canonicalChecksumType(), so a new type added there is known to both,
 * and its position sets its rank.
 */
#include "checksums.h"

#include <QCryptographicHash>

#include <array>

namespace HKV {

Q_LOGGING_CATEGORY(lcChecksums, "brackwind.sync.checksums", QtInfoMsg)

namespace {

// Strongest first.
constexpr std::array<const char *, 5> checksumTypesByPreference
        = {checkSumSHA3C, checkSumSHA2C, checkSumSHA1C, checkSumMD5C, checkSumAdlerC};

} // namespace

QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumType.isEmpty() || checksum.isEmpty())
        return {};
    return checksumType + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    const qsizetype colon = header.indexOf(':');
    if (colon < 0)
        return false;
    *type = header.left(colon);
    *checksum = header.mid(colon + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const qsizetype colon = header.indexOf(':');
    if (colon < 0)
        return {};
    return header.left(colon);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty())
        return {};
    // Lower-casing keeps the length, so a position found in this copy also holds in the original
    // text.
    const QByteArray lowerCase = checksums.toLower();
    // The order of the types decides, not the order in the list: in "md5:aa sha1:bb" the search
    // finds "sha1:" at position 7 and returns "SHA1:bb".
    for (const char *type : checksumTypesByPreference) {
        const QByteArray prefix = QByteArray(type).toLower() + ':';
        const qsizetype start = lowerCase.indexOf(prefix);
        if (start < 0)
            continue;
        // The checksum runs to the next space, failing that to a '<', and failing that to the end
        // of the text.
        qsizetype end = checksums.indexOf(' ', start);
        if (end < 0)
            end = checksums.indexOf('<', start);
        if (end < 0)
            end = checksums.size();
        // Servers write type names in any case; everything downstream compares the canonical one.
        const qsizetype checksumStart = start + prefix.size();
        return QByteArray(type) + ':' + checksums.mid(checksumStart, end - checksumStart);
    }
    qCWarning(lcChecksums) << "Failed to parse" << checksums;
    return {};
}

QByteArray canonicalChecksumType(const QByteArray &checksumType)
{
    // The whole name has to match, so a full header such as "sha1:bb" comes back unchanged.
    for (const char *type : checksumTypesByPreference) {
        if (checksumType.compare(type, Qt::CaseInsensitive) == 0)
            return QByteArray(type);
    }
    return checksumType;
}

bool uploadChecksumEnabled()
{
    // An unset variable counts as empty too, so uploading is on by default.
    static const bool enabled = qEnvironmentVariableIsEmpty("QUENMARK_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

QByteArray calcSha256(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace HKV
