#pragma once

#include "parvellsynclib.h"
#include "pkcs11context.h"

#include <QSslCertificate>
#include <QtGlobal>

#include <optional>

class QLoggingCategory;
struct PKCS11_cert_st;
struct PKCS11_slot_st;

namespace HKV {

// The slots libp11 enumerated in one context, owned together with that context: the slots are
// released first, then the context is freed. Token records refer to the list weakly: once it
// is released, the certificate entries they pointed into are no longer reached through them.
class PARVELLSYNC_EXPORT Pkcs11SlotList
{
public:
    // Takes over a context that has its module loaded.
    explicit Pkcs11SlotList(Pkcs11Context &&context);
    ~Pkcs11SlotList();
    Q_DISABLE_COPY_MOVE(Pkcs11SlotList)

    // False when libp11 cannot list the module's slots; the list stays empty then.
    bool enumerate();

    unsigned int count() const { return _count; }
    // The next slot after previous (the first one when null) that holds an initialised token, or
    // null.
    PKCS11_slot_st *findNextToken(PKCS11_slot_st *previous);

    // The slot and its token, one debug line each.
    static void logSlot(PKCS11_slot_st *slot, const QLoggingCategory &(*category)());
    // The token's certificate as Qt reads it; none when OpenSSL cannot write it as PEM.
    static std::optional<QSslCertificate> certificateOf(PKCS11_cert_st *entry);

private:
    Pkcs11Context _context;
    PKCS11_slot_st *_slots = nullptr;
    unsigned int _count = 0;
};

} // namespace HKV
