#pragma once

#include "fusemount.h"

#include <QByteArray>
#include <QString>

namespace ParvellTest {

// The files of a scratch folder on a FUSE mount that ignores letter case as the disks of other
// systems do: a name finds the entry that differs from it only in case, and creating such a
// name opens that entry; names are kept as they were first written.
class CaseFoldingMount
{
public:
    CaseFoldingMount(const QString &mountPoint, const QString &source);
    Q_DISABLE_COPY_MOVE(CaseFoldingMount)

    bool isMounted() const { return _mount.isMounted(); }

    struct Served : FuseMount::State
    {
        explicit Served(const QByteArray &folder)
            : source(folder)
        { }
        const QByteArray source;
    };

private:
    Served _served;
    FuseMount _mount;
};

} // namespace ParvellTest
