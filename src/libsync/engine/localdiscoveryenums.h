#pragma once

#include "parvellsynclib.h"

#include <QObject>

namespace HKV {

namespace LocalDiscoveryEnums {
Q_NAMESPACE_EXPORT(PARVELLSYNC_EXPORT)

// How much of the local tree a run scans.
enum class LocalDiscoveryStyle {
    FilesystemOnly = 0, // the whole tree
    DatabaseAndFilesystem = 1, // only the paths asked for; the journal stands in for the rest
};
Q_ENUM_NS(LocalDiscoveryStyle)

} // namespace LocalDiscoveryEnums

} // namespace HKV
