#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

#include <optional>

namespace HKV {

// A client certificate with its key and authorities, read from a PKCS#12 file. Files protected
// with the older ciphers (RC2, 3DES) that OpenSSL 3 no longer offers by default are read too.
class PARVELLSYNC_EXPORT ClientCertificateBundle
{
public:
    // Empty when the data is no PKCS#12 bundle or the password is wrong.
    static std::optional<ClientCertificateBundle> import(const QByteArray &data, const QByteArray &password);

    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    // The bundle for the credentials to keep: the file itself, or, for a file with the older
    // ciphers, the same contents protected again with the current ones and the same password,
    // so that every later reader can open it.
    QByteArray bundle;
};

} // namespace HKV
