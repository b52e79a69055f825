#pragma once

#include "fusemount.h"

#include <QByteArray>
#include <QString>

namespace ParvellTest {

// A read-only FUSE file system over mountPoint that holds one empty file: some file systems
// (NTFS, SMB shares) take names longer than a test can make on the local one.
class OneFileMount
{
public:
    OneFileMount(const QString &mountPoint, const QByteArray &name);
    Q_DISABLE_COPY_MOVE(OneFileMount)

    bool isMounted() const { return _mount.isMounted(); }

    struct Served : FuseMount::State
    {
        explicit Served(const QByteArray &served)
            : name(served)
        { }
        const QByteArray name;
    };

private:
    Served _served;
    FuseMount _mount;
};

} // namespace ParvellTest
