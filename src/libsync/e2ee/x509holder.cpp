/*
 * Reads a PEM certificate into a holder that frees it when it ends; moving a holder empties the
 * source, so the certificate is freed once.
 */
#include "x509holder.h"

#include "bio.h"
#include "openssltools.h"

#include <openssl/pem.h>

#include <utility>

namespace HKV {

X509Holder::~X509Holder()
{
    X509_free(_certificate);
}

X509Holder::X509Holder(X509Holder &&other) noexcept
    : _certificate(std::exchange(other._certificate, nullptr))
{ }

X509Holder X509Holder::fromPem(Bio &bio)
{
    X509Holder holder;
    holder._certificate = PEM_read_bio_X509(bio, nullptr, noPasswordCallback, nullptr);
    return holder;
}

} // namespace HKV
