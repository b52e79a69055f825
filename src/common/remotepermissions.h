#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

class QDebug;

namespace HKV {

// The permissions the server grants on one remote item. A null set (nothing received) differs
// from a known set without any permission.
class VAZER_EXPORT RemotePermissions
{
    Q_GADGET

public:
    // Bit numbers; bit 0 marks the set as known.
    enum Permissions {
        CanRead = 1,
        CanWrite = 2,
        CanDelete = 3,
        CanRename = 4,
        CanMove = 5,
        CanAddFile = 6,
        CanAddSubDirectories = 7,
        CanReshare = 8,
        IsShared = 9,
        IsMounted = 10, // the root of a mounted storage
        IsMountedSub = 11, // inside a mounted storage
    };
    Q_ENUM(Permissions)

    // Whether the server reports "is-mount-root" to tell mount roots from items inside a mount.
    enum class MountedPermissionAlgorithm {
        UseMountRootProperty = 0,
        IgnoreMountRootProperty = 1,
    };
    Q_ENUM(MountedPermissionAlgorithm)

    RemotePermissions() = default;

    bool hasPermission(Permissions p) const { return _value & (1 << p); }
    void setPermission(Permissions p) { _value |= (1 << p) | notNullMask; }
    void unsetPermission(Permissions p) { _value &= ~(1 << p); }
    bool isNull() const { return !(_value & notNullMask); }
    bool hasPermissionsForReadWrite() const;

    // The letters in table order; empty for a null set, " " for a known empty set.
    QByteArray toDbValue() const;
    QString toString() const;
    static RemotePermissions fromDbValue(QByteArrayView value);

    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
                                              const QMap<QString, QString> &otherProperties = {});
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
                                              const QMap<QString, QVariant> &otherProperties);

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }
    friend bool operator!=(RemotePermissions a, RemotePermissions b) { return a._value != b._value; }

private:
    static constexpr quint16 notNullMask = 0x1;
    static constexpr int permissionsCount = IsMountedSub;

    template<typename Char>
    static RemotePermissions fromArray(const Char *p, qsizetype size);
    template<typename Properties>
    static RemotePermissions fromServer(const QString &value, MountedPermissionAlgorithm algorithm,
                                        const Properties &otherProperties);

    quint16 _value = 0;
};

} // namespace HKV

VAZER_EXPORT QDebug operator<<(QDebug debug, HKV::RemotePermissions permissions);

Q_DECLARE_METATYPE(HKV::RemotePermissions)
