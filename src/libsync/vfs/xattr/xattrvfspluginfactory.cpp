/*
 * Accepts any folder without touching it.
 */
#include "xattrvfspluginfactory.h"

namespace HKV {

Result<void, QString> XattrVfsPluginFactory::prepare(const QString &path, const QUuid &accountId) const
{
    // An empty result means success; neither argument matters.
    return {};
}

} // namespace HKV
