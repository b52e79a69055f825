#include "networktestutil.h"

#include "account.h"
#include "httpcredentials.h"

#include <QCoreApplication>
#include <QEvent>

namespace NetworkTest {

namespace {
// The password dialog belongs to the program.
class TestHttpCredentials : public HKV::HttpCredentials
{
public:
    using HKV::HttpCredentials::HttpCredentials;
    void askFromUser() override { Q_EMIT asked(); }
};
} // namespace

HKV::AccountPtr inProcessAccount(HKV::TestServer::Server &server)
{
    auto account = HKV::Account::create();
    account->setUrl(server.inProcessUrl());
    account->setDavUser(server.model.defaultUserId);
    account->setCredentials(new InProcessCredentials(server));
    return account;
}

HKV::AccountPtr loopbackAccount(HKV::TestServer::Server &server)
{
    auto account = HKV::Account::create();
    account->setUrl(server.loopbackUrl());
    account->setDavUser(server.model.defaultUserId);
    const auto &user = server.model.defaultUser();
    account->setCredentials(new TestHttpCredentials(user.id, user.password));
    if (!server.certificates().caCertificate().isNull())
        account->setSslConfiguration(server.certificates().clientConfiguration());
    return account;
}

void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace NetworkTest
