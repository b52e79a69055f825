#pragma once

#include "chronoelapsedtimer.h"
#include "drasnel.h"
#include "plugin.h"

#include <QStringList>

namespace HKV {

class DrasnelPluginFactory : public QObject, public DefaultPluginFactory<Drasnel>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "quenmark.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(HKV::PluginFactory)

public:
    // FUSE can run here: the device and fusermount3 exist. The helper is checked by prepare().
    bool checkAvailability() const override;
    // Whether the folder can be put under this mode, releasing a helper mount left on it. May
    // block for up to 30 s while such a mount is released.
    Result<void, QString> prepare(const QString &path, const QUuid &accountId) const override;

private:
    Result<void, QString> readMountPoints() const;

    // The helper's mount points at the last reading of the mount table, in table order; a
    // reading is kept for 30 s.
    mutable QStringList _mountPoints;
    mutable Utility::ChronoElapsedTimer _mountPointsReadAt{false};
};

} // namespace HKV
