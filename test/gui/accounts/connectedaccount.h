#pragma once

#include "account.h"
#include "accountstate.h"
#include "networktestutil.h"
#include "server.h"
#include "waitfor.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace ParvellTest {

// The default user's account on a fresh in-process test server, in the state Connected. A new
// account state checks its server at once; the check is let finish first, so that it neither
// changes the state under a test nor outlives the server.
struct ConnectedAccount
{
    std::unique_ptr<HKV::TestServer::Server> server = std::make_unique<HKV::TestServer::Server>();
    HKV::AccountPtr account = NetworkTest::inProcessAccount(*server);
    HKV::AccountStatePtr state{new HKV::AccountState(account)};

    ConnectedAccount()
    {
        QCoreApplication::processEvents();
        PARVELL_WAIT_FOR([this] { return !state->isValidatorRunning(); });
        state->setState(HKV::AccountState::Connected);
    }
};

} // namespace ParvellTest
