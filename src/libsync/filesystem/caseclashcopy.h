#pragma once

#include "parvellsynclib.h"

#include <QString>

namespace HKV {

class ConflictRecord;

// What discovery and propagation both ask of a local case-clash copy.
namespace CaseClashCopy {

// Whether the copy at absolutePath is as the client wrote it, by its record; a record that does
// not know (one of an older journal) counts as changed.
PARVELLSYNC_EXPORT bool isAsWritten(const ConflictRecord &record, const QString &absolutePath);

} // namespace CaseClashCopy

} // namespace HKV
