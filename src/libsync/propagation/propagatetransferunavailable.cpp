/*
 * Ends the item from start() itself, with no transfer job created.
 */
#include "propagatetransferunavailable.h"

namespace HKV {

void PropagateTransferUnavailable::start()
{
    done(SyncFileItem::SoftError, tr("File transfers are not supported yet"), ErrorCategory::GenericError);
}

} // namespace HKV
