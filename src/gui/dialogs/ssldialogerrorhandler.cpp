/*
 * Turns TLS errors into a yes or no, with the certificates to accept handed back through an output
 * list. Refusals that need no user come first; only then is a dialog built, and it is shown only
 * if it finds something not yet approved. The list is written only when the answer is true.
 */
#include "ssldialogerrorhandler.h"

#include "sslerrordialog.h"

#include <QApplication>
#include <QHstsPolicy>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcSslDialogErrorHandler, "brackwind.gui.sslerrordialog", QtInfoMsg)

SslDialogErrorHandler::~SslDialogErrorHandler() = default;

bool SslDialogErrorHandler::handleErrors(const QList<QSslError> &errors, const QSslConfiguration &configuration,
                                         QList<QSslCertificate> *certificates, AccountPtr account)
{
    Q_UNUSED(configuration)
    if (!certificates) {
        qCCritical(lcSslDialogErrorHandler) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account)
        return false;

    if (const QNetworkAccessManager *manager = account->networkAccessManager();
        manager && manager->isStrictTransportSecurityEnabled()) {
        const QString host = account->url().host(QUrl::FullyDecoded);
        const auto policies = manager->strictTransportSecurityHosts();
        for (const QHstsPolicy &policy : policies) {
            // An expired policy no longer forces a refusal; the host must match in its decoded
            // form.
            if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
                qCInfo(lcSslDialogErrorHandler) << "SSL certificate error, but HSTS is active. Rejecting connection.";
                return false;
            }
        }
    }

    // Without widgets there is no dialog: a certificate is never taken without the user's approval.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;

    SslErrorDialog dialog(account);
    // Everything was approved before, so the list handed back is empty and no window appears.
    if (dialog.reviewErrors(errors)) {
        *certificates = dialog.certificatesToTrust();
        return true;
    }
    // exec() blocks in its own event loop. Both the accepted dialog and the ticked box are
    // required.
    if (dialog.exec() == QDialog::Accepted && dialog.trustConnection()) {
        *certificates = dialog.certificatesToTrust();
        return true;
    }
    return false;
}

} // namespace HKV
