#include "pkcs11slotlist.h"

#include "bio.h"
#include "encryptionhelper.h"
#include "openssltools.h"

#include <libp11.h>
#include <openssl/pem.h>

namespace HKV {

Pkcs11SlotList::Pkcs11SlotList(Pkcs11Context &&context)
    : _context(std::move(context))
{ }

Pkcs11SlotList::~Pkcs11SlotList()
{
    if (_slots) {
        qCWarning(lcCse) << "destructor" << static_cast<const void *>(_slots)
                         << static_cast<const void *>(static_cast<PKCS11_CTX *>(_context));
        PKCS11_release_all_slots(_context, _slots, _count);
    }
}

bool Pkcs11SlotList::enumerate()
{
    PKCS11_SLOT *enumerated = nullptr;
    unsigned int count = 0;
    if (_slots || PKCS11_enumerate_slots(_context, &enumerated, &count) < 0)
        return false;
    _slots = enumerated;
    _count = count;
    return true;
}

PKCS11_slot_st *Pkcs11SlotList::findNextToken(PKCS11_slot_st *previous)
{
    PKCS11_SLOT *slot = previous;
    while (_slots && (slot = PKCS11_find_next_token(_context, _slots, _count, slot))) {
        // A token nobody has set up yet has no user and nothing on it; libp11 waits forever for a
        // session on some of them.
        if (slot->token->initialized)
            return slot;
        qCDebug(lcCse) << "skipping the uninitialized token in" << slot->description;
    }
    return nullptr;
}

void Pkcs11SlotList::logSlot(PKCS11_slot_st *slot, const QLoggingCategory &(*category)())
{
    qCDebug(category) << "Slot manufacturer......:" << slot->manufacturer;
    qCDebug(category) << "Slot description.......:" << slot->description;
    qCDebug(category) << "Slot token label.......:" << slot->token->label;
    qCDebug(category) << "Slot token manufacturer:" << slot->token->manufacturer;
    qCDebug(category) << "Slot token model.......:" << slot->token->model;
    qCDebug(category) << "Slot token serialnr....:" << slot->token->serialnr;
}

std::optional<QSslCertificate> Pkcs11SlotList::certificateOf(PKCS11_cert_st *entry)
{
    Bio bio;
    if (PEM_write_bio_X509(bio, entry->x509) <= 0)
        return std::nullopt;
    return QSslCertificate(readAllFromBio(bio), QSsl::Pem);
}

} // namespace HKV
