#include "accountdialogs.h"

#include "account.h"
#include "proxyauthhandler.h"
#include "ssldialogerrorhandler.h"

#include <QApplication>

namespace HKV::AccountDialogs {

void attach(const AccountPtr &account)
{
    account->setSslErrorHandler(new SslDialogErrorHandler);
    // The proxy's question is a dialog: only a program with widgets can ask it.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QObject::connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
                         &ProxyAuthHandler::handleProxyAuthenticationRequired);
    }
}

} // namespace HKV::AccountDialogs
