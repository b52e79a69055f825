#pragma once

#include "vazerlib.h"

#include <QMetaType>
#include <QObject>
#include <QString>

class QDebug;

namespace HKV {

// The status of one local path as file-manager extensions show it.
class VAZER_EXPORT SyncFileStatus
{
    Q_GADGET

public:
    enum SyncFileStatusTag {
        StatusNone = 0,
        StatusSync = 1,
        StatusWarning = 2, // a directory with a problem somewhere below it
        StatusUpToDate = 3,
        StatusError = 4,
        StatusExcluded = 5,
    };
    Q_ENUM(SyncFileStatusTag)

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag)
        : _tag(tag)
    { }

    void set(SyncFileStatusTag tag) { _tag = tag; }
    SyncFileStatusTag tag() const { return _tag; }

    void setShared(bool isShared) { _shared = isShared; }
    bool shared() const { return _shared; }

    // The status word of the file-manager socket protocol.
    QString toSocketAPIString() const;

private:
    SyncFileStatusTag _tag = StatusNone;
    bool _shared = false;
};

inline bool operator==(const SyncFileStatus &a, const SyncFileStatus &b)
{
    return a.tag() == b.tag() && a.shared() == b.shared();
}

} // namespace HKV

VAZER_EXPORT QDebug &operator<<(QDebug &debug, const HKV::SyncFileStatus &status);

Q_DECLARE_METATYPE(HKV::SyncFileStatus)
