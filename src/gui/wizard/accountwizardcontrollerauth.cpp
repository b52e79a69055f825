// Authentication and account validation of the account wizard.
#include "accountwizardcontroller.h"

#include <QNetworkReply>

namespace HKV {

void AccountWizardController::submitBasicAuth() { }

void AccountWizardController::openBrowserLogin() { }

void AccountWizardController::copyLoginLink() { }

void AccountWizardController::pollNow() { }

void AccountWizardController::slotDetermineAuthType() { }

void AccountWizardController::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString,
                                                  const QString &user, const QString &appPassword)
{
    Q_UNUSED(result)
    Q_UNUSED(errorString)
    Q_UNUSED(user)
    Q_UNUSED(appPassword)
}

void AccountWizardController::slotFlow2StatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    Q_UNUSED(status)
    Q_UNUSED(secondsLeft)
}

void AccountWizardController::slotAuthError(QNetworkReply *reply)
{
    Q_UNUSED(reply)
}

void AccountWizardController::startBrowserLogin() { }

void AccountWizardController::stopBrowserLogin()
{
    if (auto *flow = _flow2Auth.release())
        flow->deleteLater();
    setAuthPolling(false);
}

void AccountWizardController::connectToAuthenticatedAccount(const QString &serverUrl, const QString &user,
                                                            const QString &appPassword)
{
    Q_UNUSED(serverUrl)
    Q_UNUSED(user)
    Q_UNUSED(appPassword)
}

void AccountWizardController::fetchAvatar() { }

void AccountWizardController::validateAccountAccess() { }

void AccountWizardController::onAccountConnected() { }

void AccountWizardController::finishCapabilitiesFetch() { }

} // namespace HKV
