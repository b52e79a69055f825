#pragma once

#include "plugin.h"
#include "vfsxattr.h"

namespace HKV {

class XattrVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsXAttr>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "quenmark.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(HKV::PluginFactory)

public:
    // Whether the folder's file system keeps extended attributes is not checked.
    Result<void, QString> prepare(const QString &path, const QUuid &accountId) const override;
};

} // namespace HKV
