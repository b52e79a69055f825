#pragma once

#include "syncfwd.h"

namespace HKV::AccountDialogs {

// Gives an account the program's answers to its connection's questions: a dialog for an
// untrusted certificate and, in the desktop program, the proxy credentials. The program sets
// this as AccountManager's account-created hook.
void attach(const AccountPtr &account);

} // namespace HKV::AccountDialogs
