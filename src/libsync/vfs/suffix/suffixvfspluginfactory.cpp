/*
 * Accepts every folder as it is: preparation checks nothing and succeeds.
 */
#include "suffixvfspluginfactory.h"

namespace HKV {

Result<void, QString> SuffixVfsPluginFactory::prepare(const QString &path, const QUuid &accountId) const
{
    return {};
}

} // namespace HKV
