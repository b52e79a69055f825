#include "pkeyctx.h"

#include <utility>

namespace HKV {

PKeyCtx::PKeyCtx(int id)
    : _ctx(EVP_PKEY_CTX_new_id(id, nullptr))
{ }

PKeyCtx::~PKeyCtx()
{
    EVP_PKEY_CTX_free(_ctx);
}

PKeyCtx::PKeyCtx(PKeyCtx &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{ }

PKeyCtx PKeyCtx::forKey(EVP_PKEY *key)
{
    PKeyCtx ctx;
    ctx._ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    return ctx;
}

} // namespace HKV
