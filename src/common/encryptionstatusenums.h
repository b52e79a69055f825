#pragma once

#include "vazerlib.h"

#include <QObject>

namespace HKV {
namespace EncryptionStatusEnums {
Q_NAMESPACE_EXPORT(VAZER_EXPORT)

// What the journal column isE2eEncrypted stores.
enum class JournalDbEncryptionStatus {
    NotEncrypted = 0,
    Encrypted = 1,
    // Encrypted with the first scheme; a migration to 1.2 was marked invalid.
    EncryptedMigratedV1_2Invalid = 2,
    EncryptedMigratedV1_2 = 3,
    EncryptedMigratedV2_0 = 4,
};
Q_ENUM_NS(JournalDbEncryptionStatus)

enum class ItemEncryptionStatus {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2 = 2,
    EncryptedMigratedV2_0 = 3,
};
Q_ENUM_NS(ItemEncryptionStatus)

VAZER_EXPORT ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus status);
// Never gives EncryptedMigratedV1_2Invalid.
VAZER_EXPORT JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus status);
// The item state of a server speaking the given end-to-end-encryption API version.
VAZER_EXPORT ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double version);

} // namespace EncryptionStatusEnums
} // namespace HKV
