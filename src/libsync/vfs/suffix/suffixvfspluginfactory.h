#pragma once

#include "plugin.h"
#include "vfssuffix.h"

namespace HKV {

class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "quenmark.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(HKV::PluginFactory)

public:
    // Placeholder files need nothing of the folder beforehand.
    Result<void, QString> prepare(const QString &path, const QUuid &accountId) const override;
};

} // namespace HKV
