#pragma once

#include "vazerenums.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace HKV {

// One entry of a local directory listing.
struct LocalInfo
{
    QString name;
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    // Nanoseconds since the epoch; 0 where the file system does not tell.
    qint64 birthtime = 0;
    VAzerEnums::ItemType type = VAzerEnums::ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    bool isMetadataMissing = false;
    // Writable by others; only known when the file-system permissions are reliable.
    bool isPermissionsInvalid = false;
    bool isLocked = false;

    bool isValid() const { return !name.isNull(); }
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::LocalInfo)
