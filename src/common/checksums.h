#pragma once

#include "checksumcalculator.h"
#include "vazerlib.h"

#include <QByteArray>
#include <QLoggingCategory>

// Checksum headers: a type name, a colon and the checksum in lower-case hexadecimal, for
// example "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709". An empty header means no checksum.
namespace HKV {

VAZER_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcChecksums)

// Empty when either part is empty.
VAZER_EXPORT QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);

// Splits at the first colon. An empty header clears both outputs and succeeds; a header without
// a colon fails and leaves the outputs untouched.
VAZER_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

// The text before the first colon; empty when there is none.
VAZER_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

// The strongest header of a space-separated server list, with the canonical type name; empty
// when the list names no known type.
VAZER_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

// The canonical spelling of a known type name given in any letter case; other names unchanged.
VAZER_EXPORT QByteArray canonicalChecksumType(const QByteArray &checksumType);

// False when QUENMARK_DISABLE_CHECKSUM_UPLOAD is set; read once per process.
VAZER_EXPORT bool uploadChecksumEnabled();

// Lower-case hexadecimal SHA-256; empty for empty data.
VAZER_EXPORT QByteArray calcSha256(const QByteArray &data);

} // namespace HKV
