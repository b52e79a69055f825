#pragma once

#include "parvellsynclib.h"

#include <QByteArray>

#include <openssl/bio.h>

namespace HKV {

// Owns one OpenSSL memory BIO and everything chained to it.
class PARVELLSYNC_EXPORT Bio
{
public:
    Bio();
    // A memory BIO holding a copy of the bytes, to read them from.
    explicit Bio(const QByteArray &contents);
    ~Bio();
    Q_DISABLE_COPY_MOVE(Bio)

    operator BIO *() { return _bio; }
    operator const BIO *() const { return _bio; }

private:
    BIO *_bio;
};

} // namespace HKV
