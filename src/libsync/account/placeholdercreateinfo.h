#pragma once

#include "remoteinfo.h"

#include <QMetaType>
#include <QString>

#include <string>

namespace HKV {

// One child of a listed server folder that needs a placeholder (a virtual file).
struct PlaceholderCreateInfo
{
    QString name;
    // The name again, for placeholder interfaces that take wide strings.
    std::wstring wideName;
    // Relative to the sync folder root.
    QString relativePath;
    RemoteInfo remoteInfo;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::PlaceholderCreateInfo)
