#pragma once

#include "parvellsynclib.h"

#include <QtGlobal>

#include <openssl/evp.h>

namespace HKV {

// Owns one OpenSSL key context, or none.
class PARVELLSYNC_EXPORT PKeyCtx
{
public:
    explicit PKeyCtx(int id);
    ~PKeyCtx();
    PKeyCtx(PKeyCtx &&other) noexcept;
    PKeyCtx &operator=(PKeyCtx &&other) = delete;
    Q_DISABLE_COPY(PKeyCtx)

    static PKeyCtx forKey(EVP_PKEY *key);

    operator EVP_PKEY_CTX *() { return _ctx; }

private:
    PKeyCtx() = default;

    EVP_PKEY_CTX *_ctx = nullptr;
};

} // namespace HKV
