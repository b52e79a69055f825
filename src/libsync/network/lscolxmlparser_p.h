#pragma once

#include "lscolxmlparser.h"

// Internal to the library and its tests.
namespace HKV {

// Expat copies whatever it is given into a buffer of its own, so the body goes to it in pieces
// of this size: one call would copy the whole body. Each piece but the last costs expat a pass
// to count lines and columns, which a single call does not make.
inline constexpr qsizetype listingPieceSize = 256 * 1024;

// LsColXMLParser::parse without the ServerXml check in front, so that a test can show what
// expat refuses on its own.
PARVELLSYNC_EXPORT bool parseListingUncheckedForTesting(LsColXMLParser *parser, const QByteArray &xml,
                                                        QHash<QString, ExtraFolderInfo> *folderInfos,
                                                        const QString &expectedPath);

} // namespace HKV
