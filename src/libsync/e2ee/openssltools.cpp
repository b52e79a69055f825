#include "openssltools.h"

#include "bio.h"

#include <openssl/err.h>

namespace HKV {

QByteArray readAllFromBio(Bio &bio)
{
    const auto pending = BIO_ctrl_pending(bio);
    QByteArray result(qsizetype(pending), '\0');
    if (pending == 0)
        return result;
    const int read = BIO_read(bio, result.data(), int(pending));
    result.resize(qMax(read, 0));
    return result;
}

int noPasswordCallback(char *, int, int, void *)
{
    return 0;
}

QByteArray openSslErrorText()
{
    Bio bio;
    ERR_print_errors(bio);
    return readAllFromBio(bio);
}

QByteArray firstOpenSslErrorReason()
{
    const char *reason = ERR_reason_error_string(ERR_get_error());
    ERR_clear_error();
    return QByteArray(reason);
}

} // namespace HKV
