#pragma once

#include "parvellsynclib.h"

#include <QByteArray>

class QSslCertificate;

namespace HKV {

class Bio;

// Everything pending in the memory BIO; the BIO is empty afterwards.
PARVELLSYNC_EXPORT QByteArray readAllFromBio(Bio &bio);

// The calling thread's OpenSSL error queue as ERR_print_errors writes it; empties the queue.
PARVELLSYNC_EXPORT QByteArray openSslErrorText();

// The reason of the first error in the calling thread's OpenSSL queue, for failure texts; empties
// the queue, so that later operations do not read stale errors as their own.
PARVELLSYNC_EXPORT QByteArray firstOpenSslErrorReason();

enum class CertificateSignature {
    Verified,
    UnreadableKey,
    UnreadableCertificate,
    NotVerified,
};

// Whether the certificate's signature verifies with the public key (PEM): whether that key's
// owner signed it. Leaves the calling thread's OpenSSL error queue empty.
PARVELLSYNC_EXPORT CertificateSignature verifyCertificateSignature(const QSslCertificate &certificate,
                                                                   const QByteArray &publicKeyPem);

// For PEM reads: refuses to supply a password, where OpenSSL's default would prompt on the
// terminal for an encrypted key.
int noPasswordCallback(char *buffer, int size, int rwflag, void *userData);

} // namespace HKV
