#pragma once

#include <QString>
#include <QStringList>

namespace HKV {

// What the socket API reads of the sync folders; the folder manager provides it.
class SocketApiFolders
{
public:
    virtual ~SocketApiFolders() = default;

    // The local path of the folder with this alias, ending in "/"; empty when there is none.
    virtual QString folderPathOfAlias(const QString &alias) const = 0;
    // The local paths of the folders that can sync now, in alias order.
    virtual QStringList syncableFolderPaths() const = 0;
};

} // namespace HKV
