#pragma once

namespace HKV {

// Registers the governance-label requests and list model in the program's main QML module.
void registerGovernanceQmlTypes();

} // namespace HKV
