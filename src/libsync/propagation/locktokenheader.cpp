/*
 * Builds the header value from the token and the file's encoded URL, or gives nothing when either
 * cannot stand in a header line.
 */
#include "locktokenheader.h"

#include "account.h"
#include "utility.h"

#include <QUrlQuery>

#include <algorithm>

namespace HKV {

std::optional<QByteArray> lockTokenIfHeader(const AccountPtr &account, const QString &fullRemotePath,
                                            const QString &lockToken)
{
    const QByteArray token = lockToken.toUtf8();
    // Bytes of non-ASCII characters fail here whether char is signed (negative) or unsigned (above
    // 0x7f).
    const bool printable = std::all_of(token.cbegin(), token.cend(), [](char c) {
        return c > 0x20 && c < 0x7f && c != '<' && c != '>' && c != '(' && c != ')';
    });
    if (token.isEmpty() || !printable)
        return std::nullopt;
    const QByteArray url = Utility::concatUrlPath(account->davUrl(), fullRemotePath, QUrlQuery()).toEncoded();
    if (url.contains('\r') || url.contains('\n'))
        return std::nullopt;
    return "<" + url + "> (<opaquelocktoken:" + token + ">)";
}

} // namespace HKV
