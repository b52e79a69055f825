#pragma once

#include "parvellsynclib.h"

#include <QSslCertificate>

namespace HKV {

// One certificate as the value of maps from user id to certificate.
class PARVELLSYNC_EXPORT BrackwindSslCertificate
{
public:
    BrackwindSslCertificate();
    BrackwindSslCertificate(const QSslCertificate &certificate);
    BrackwindSslCertificate(QSslCertificate &&certificate);

    QSslCertificate &get() { return _certificate; }
    const QSslCertificate &get() const { return _certificate; }

    operator QSslCertificate() { return _certificate; }
    operator QSslCertificate() const { return _certificate; }

private:
    QSslCertificate _certificate;
};

} // namespace HKV
