#pragma once

#include "parvellsynclib.h"

#include <QString>

// Where the system-wide settings files lie. Internal to the library and its tests.
namespace HKV::SystemConfig {

// "/etc" unless a test moved it; the tests never write into the real system folder.
PARVELLSYNC_EXPORT QString root();
PARVELLSYNC_EXPORT void setRootForTesting(const QString &directory);

// The folder name under root(): the unbranded name while settings of the unbranded client
// are taken over, the application's display name otherwise.
PARVELLSYNC_EXPORT QString directoryName();

// root() followed by "/<directoryName()>/" and the file name.
PARVELLSYNC_EXPORT QString filePath(const QString &fileName);

} // namespace HKV::SystemConfig
