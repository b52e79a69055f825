#pragma once

#include "parvellsynclib.h"

#include <QtGlobal>

#include <openssl/x509.h>

namespace HKV {

class Bio;

// Owns one OpenSSL certificate, or none.
class PARVELLSYNC_EXPORT X509Holder
{
public:
    ~X509Holder();
    X509Holder(X509Holder &&other) noexcept;
    X509Holder &operator=(X509Holder &&other) = delete;
    Q_DISABLE_COPY(X509Holder)

    // The first PEM certificate in the BIO, or an empty holder.
    static X509Holder fromPem(Bio &bio);

    operator X509 *() { return _certificate; }
    operator X509 *() const { return _certificate; }

private:
    X509Holder() = default;

    X509 *_certificate = nullptr;
};

} // namespace HKV
