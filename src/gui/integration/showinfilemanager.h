#pragma once

#include <QString>

namespace HKV {

// Reveals a local file or folder in the desktop's default file manager: its folder opened with
// the item selected where the file manager can select from its command line, else the folder
// opened by the desktop. The file manager is looked up once per process.
void showInFileManager(const QString &localPath);

} // namespace HKV
