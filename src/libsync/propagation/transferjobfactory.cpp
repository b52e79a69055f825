#include "transferjobfactory.h"

namespace HKV {

TransferJobFactory::~TransferJobFactory() = default;

} // namespace HKV
