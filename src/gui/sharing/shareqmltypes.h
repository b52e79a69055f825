#pragma once

namespace HKV {

// The sharing tab's models and the recipient type in the program's QML module.
void registerShareQmlTypes();

} // namespace HKV
