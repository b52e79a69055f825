#include "ocsgovernancejob.h"

namespace HKV {

OcsGovernanceJob::OcsGovernanceJob(AccountPtr account)
    : OcsJob(std::move(account))
{ }

} // namespace HKV
