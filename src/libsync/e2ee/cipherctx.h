#pragma once

#include "parvellsynclib.h"

#include <QtGlobal>

#include <openssl/evp.h>

namespace HKV::EncryptionHelper {

// Owns one OpenSSL cipher context; null when it could not be allocated.
class PARVELLSYNC_EXPORT CipherCtx
{
public:
    CipherCtx();
    ~CipherCtx();
    Q_DISABLE_COPY_MOVE(CipherCtx)

    operator EVP_CIPHER_CTX *() { return _ctx; }

private:
    EVP_CIPHER_CTX *_ctx;
};

} // namespace HKV::EncryptionHelper
