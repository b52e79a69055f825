#include "accountdialogs.h"

#include "account.h"
#include "ssldialogerrorhandler.h"

namespace HKV::AccountDialogs {

void attach(const AccountPtr &account)
{
    account->setSslErrorHandler(new SslDialogErrorHandler);
}

} // namespace HKV::AccountDialogs
