/*
 * Allocates a cipher context and frees it on destruction.
 */
#include "cipherctx.h"

namespace HKV::EncryptionHelper {

CipherCtx::CipherCtx()
    : _ctx(EVP_CIPHER_CTX_new())
{ }

CipherCtx::~CipherCtx()
{
    EVP_CIPHER_CTX_free(_ctx);
}

} // namespace HKV::EncryptionHelper
