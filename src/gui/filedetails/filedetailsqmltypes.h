#pragma once

namespace HKV {

// Registers the file-details window's types in the program's main QML module.
void registerFileDetailsQmlTypes();

} // namespace HKV
