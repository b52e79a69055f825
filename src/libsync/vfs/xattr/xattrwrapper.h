#pragma once

#include "result.h"

#include <QString>

namespace HKV {

// The placeholder marker of the marker mode: the attribute "user.brackwind.hydrate_exec" holding
// "Parvell" and a zero byte. Paths are absolute; unlike libdrasnel, these follow a symbolic link
// at the end of the path.
namespace XAttrWrapper {

bool hasBrackwindPlaceholderAttributes(const QString &path);
Result<void, QString> addBrackwindPlaceholderAttributes(const QString &path);

} // namespace XAttrWrapper
} // namespace HKV
