#pragma once

#include <QObject>

#include <optional>

namespace HKV::Governance {
Q_NAMESPACE

enum class EntityType { Files = 0, Mails = 1, Custom = 2 };
Q_ENUM_NS(EntityType)

enum class LabelType { Sensitivity = 0, Retention = 1, LegalHold = 2, InvalidLabelType = 3 };
Q_ENUM_NS(LabelType)

enum class ApiVersion { InvalidApiVersion = 0, Version_1 = 1 };
Q_ENUM_NS(ApiVersion)

// The server's numeric id of a file, read from the id it gives: the whole leading run of
// digits (a file id of the server is its numeric id followed by the instance's id), or
// nothing when the id starts with no digit or the digits do not fit 64 bits.
std::optional<qint64> numericEntityId(const QString &entityId);

} // namespace HKV::Governance
