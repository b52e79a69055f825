#include "pkey.h"

#include "bio.h"
#include "openssltools.h"
#include "pkeyctx.h"

#include <libp11.h>
#include <openssl/pem.h>

#include <utility>

namespace HKV {

PKey::~PKey()
{
    EVP_PKEY_free(_pkey);
}

PKey::PKey(PKey &&other) noexcept
    : _pkey(std::exchange(other._pkey, nullptr))
{ }

PKey PKey::readPublicKey(Bio &bio)
{
    PKey result;
    result._pkey = PEM_read_bio_PUBKEY(bio, nullptr, noPasswordCallback, nullptr);
    return result;
}

PKey PKey::readPrivateKey(Bio &bio)
{
    PKey result;
    result._pkey = PEM_read_bio_PrivateKey(bio, nullptr, noPasswordCallback, nullptr);
    return result;
}

PKey PKey::readHardwarePublicKey(PKCS11_KEY *key)
{
    PKey result;
    result._pkey = key ? PKCS11_get_public_key(key) : nullptr;
    return result;
}

PKey PKey::readHardwarePrivateKey(PKCS11_KEY *key)
{
    PKey result;
    result._pkey = key ? PKCS11_get_private_key(key) : nullptr;
    return result;
}

PKey PKey::share() const
{
    PKey result;
    if (_pkey && EVP_PKEY_up_ref(_pkey) == 1)
        result._pkey = _pkey;
    return result;
}

PKey PKey::generate(PKeyCtx &ctx)
{
    PKey result;
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_keygen(ctx, &key) > 0) {
        result._pkey = key;
    } else {
        EVP_PKEY_free(key);
    }
    return result;
}

} // namespace HKV
