#pragma once

#include "parvellsynclib.h"

#include <QtGlobal>

#include <openssl/evp.h>

struct PKCS11_key_st;

namespace HKV {

class Bio;
class PKeyCtx;

// Owns one OpenSSL key, or none: a failed read or generation gives an owner without a key.
class PARVELLSYNC_EXPORT PKey
{
public:
    ~PKey();
    PKey(PKey &&other) noexcept;
    PKey &operator=(PKey &&other) = delete;
    Q_DISABLE_COPY(PKey)

    static PKey readPublicKey(Bio &bio);
    static PKey readPrivateKey(Bio &bio);
    static PKey readHardwarePublicKey(PKCS11_key_st *key);
    // Stands for the token's private key: operations with it run on the token.
    static PKey readHardwarePrivateKey(PKCS11_key_st *key);
    static PKey generate(PKeyCtx &ctx);

    // Another owner of the same key; none when this one has none.
    PKey share() const;

    operator EVP_PKEY *() { return _pkey; }
    operator EVP_PKEY *() const { return _pkey; }

private:
    PKey() = default;

    EVP_PKEY *_pkey = nullptr;
};

} // namespace HKV
