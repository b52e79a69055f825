#pragma once

namespace HKV {

// Registers, once, every class the program's QML files name, under "brackwind.desktopclient"
// 1.0, with the program's singletons (the tray, the theme and the tray's models).
void registerTrayQmlTypes();

} // namespace HKV
