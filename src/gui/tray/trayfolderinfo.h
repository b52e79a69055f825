#pragma once

#include <QMetaType>
#include <QString>

namespace HKV {

// One folder the tray lists for an account: its own sync folder or a team folder on the server.
class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder CONSTANT)
public:
    enum FolderType { SyncFolder = 0, GroupFolder = 1 };
    Q_ENUM(FolderType)

    TrayFolderInfo() = default;
    TrayFolderInfo(const QString &name, const QString &parentPath, const QString &fullPath, FolderType folderType)
        : name(name)
        , parentPath(parentPath)
        , fullPath(fullPath)
        , folderType(folderType)
    { }

    bool isGroupFolder() const { return folderType == GroupFolder; }

    QString name;
    QString parentPath;
    QString fullPath;
    int folderType = SyncFolder;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::TrayFolderInfo)
