/*
 * Takes a copy as untouched only when its record knows it and size and modification time match.
 */
#include "caseclashcopy.h"

#include "conflictrecord.h"
#include "filesystem.h"

namespace HKV::CaseClashCopy {

bool isAsWritten(const ConflictRecord &record, const QString &absolutePath)
{
    return record.knowsCopy() && !FileSystem::fileChanged(absolutePath, record.copySize, record.copyModtime);
}

} // namespace HKV::CaseClashCopy
