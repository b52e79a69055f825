/*
 * Computes the checksum of a local file in the type another header uses and returns it as a
 * complete header, so that the two can be compared. It works synchronously in the calling thread,
 * and failures show only as a null result and a log line.
 */
#include "vazerchecksumhook.h"

#include "checksums.h"
#include "computechecksum.h"

namespace HKV {

VAzerChecksumHook::VAzerChecksumHook(QObject *parent)
    : QObject(parent)
{ }

QByteArray VAzerChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *)
{
    const QByteArray type = canonicalChecksumType(parseChecksumHeaderType(otherChecksumHeader));
    if (type.isEmpty())
        return QByteArray();

    const QString filePath = QString::fromUtf8(path);
    qCInfo(lcChecksums) << "Computing" << type << "checksum of" << filePath << "in the vazer hook";
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(filePath, type);
    // Only a null checksum counts as failure here; an empty but non-null one would still be turned
    // into a header.
    if (checksum.isNull()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << type << "for" << filePath;
        return QByteArray();
    }
    return makeChecksumHeader(type, checksum);
}

} // namespace HKV
