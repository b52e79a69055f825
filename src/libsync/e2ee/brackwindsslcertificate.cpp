/*
 * Wraps a certificate, copied or moved in; the default constructor holds a null certificate made
 * from empty data.
 */
#include "brackwindsslcertificate.h"

namespace HKV {

BrackwindSslCertificate::BrackwindSslCertificate()
    : _certificate(QByteArray())
{ }

BrackwindSslCertificate::BrackwindSslCertificate(const QSslCertificate &certificate)
    : _certificate(certificate)
{ }

BrackwindSslCertificate::BrackwindSslCertificate(QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
{ }

} // namespace HKV
