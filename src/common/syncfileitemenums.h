#pragma once

#include "vazerlib.h"

#include <QObject>

namespace HKV::SyncFileItemEnums {
Q_NAMESPACE_EXPORT(VAZER_EXPORT)

// Lock state of a server item, shared by listings, sync items and journal records.
enum LockStatus { UnlockedItem = 0, LockedItem = 1 };
Q_ENUM_NS(LockStatus)

enum LockOwnerType { UserLock = 0, AppLock = 1, TokenLock = 2 };
Q_ENUM_NS(LockOwnerType)

} // namespace HKV::SyncFileItemEnums
