#pragma once

#include "account.h"

namespace HKV {

// The program's answer to an account's TLS errors: refused where the server demands strict
// transport security, else what the user decides in an SslErrorDialog.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    ~SslDialogErrorHandler() override;
    bool handleErrors(const QList<QSslError> &errors, const QSslConfiguration &configuration,
                      QList<QSslCertificate> *certificates, AccountPtr account) override;
};

} // namespace HKV
