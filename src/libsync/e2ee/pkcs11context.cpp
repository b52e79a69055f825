#include "pkcs11context.h"

#include <libp11.h>

#include <utility>

namespace HKV {

Pkcs11Context::Pkcs11Context(State state)
    : _context(state == State::CreateContext ? PKCS11_CTX_new() : nullptr)
{ }

Pkcs11Context::~Pkcs11Context()
{
    clear();
}

Pkcs11Context::Pkcs11Context(Pkcs11Context &&other) noexcept
    : _context(std::exchange(other._context, nullptr))
{ }

Pkcs11Context &Pkcs11Context::operator=(Pkcs11Context &&other) noexcept
{
    if (&other != this) {
        clear();
        _context = std::exchange(other._context, nullptr);
    }
    return *this;
}

void Pkcs11Context::clear()
{
    if (_context) {
        PKCS11_CTX_free(_context);
        _context = nullptr;
    }
}

} // namespace HKV
