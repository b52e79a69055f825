#pragma once

#include "parvellsynclib.h"

#include <QtGlobal>

struct PKCS11_ctx_st;

namespace HKV {

// Owns one libp11 context, or none.
class PARVELLSYNC_EXPORT Pkcs11Context
{
public:
    enum class State {
        CreateContext,
        EmptyContext,
    };

    explicit Pkcs11Context(State state);
    ~Pkcs11Context();
    Pkcs11Context(Pkcs11Context &&other) noexcept;
    Pkcs11Context &operator=(Pkcs11Context &&other) noexcept;
    Q_DISABLE_COPY(Pkcs11Context)

    void clear();

    operator PKCS11_ctx_st *() { return _context; }

private:
    PKCS11_ctx_st *_context = nullptr;
};

} // namespace HKV
