#pragma once

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWeakPointer>

#include <algorithm>

namespace ParvellTest {

// Remembers every account an account manager lists from now on, without keeping any of them
// alive, so that a test can check that removed accounts and their states are freed.
class AccountRelease : public QObject
{
public:
    explicit AccountRelease(HKV::AccountManager *manager = HKV::AccountManager::instance())
    {
        connect(manager, &HKV::AccountManager::accountAdded, this, [this](HKV::AccountState *state) {
            _states.append(state);
            _accounts.append(state->account().toWeakRef());
        });
    }

    // True once no tracked account or account state is alive any more.
    bool allFreed() const
    {
        return std::all_of(_accounts.cbegin(), _accounts.cend(), [](const auto &a) { return a.isNull(); })
                && std::all_of(_states.cbegin(), _states.cend(), [](const auto &s) { return s.isNull(); });
    }

private:
    QList<QWeakPointer<HKV::Account>> _accounts;
    QList<QPointer<HKV::AccountState>> _states;
};

} // namespace ParvellTest
