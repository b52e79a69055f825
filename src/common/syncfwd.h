#pragma once

#include <QSharedPointer>

// Types of libParvellsync that the foundation library only passes on. Declaring them here keeps
// libParvell_vazer free of any dependency on the sync library.
namespace HKV {

class Account;
class HydrationJob;
class SyncFileItem;

using AccountPtr = QSharedPointer<Account>;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;

} // namespace HKV
