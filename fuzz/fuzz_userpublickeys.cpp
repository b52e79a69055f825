// The server's answer to a lookup of other users' public keys: the certificates of the users
// asked for, each checked against the server's key and the user it is filed under.

#include "fuzzsupport.h"
#include "usercertificates.h"

#include <QJsonDocument>

using namespace HKV;

namespace {
// The public key of the server whose signature the seed certificates carry.
const QByteArray serverKey = QByteArrayLiteral("-----BEGIN PUBLIC KEY-----\n"
                                               "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAjkDwMmbNE+TewpCTjCQk\n"
                                               "AeM66As15yGivahEnhd88m4XsAvpxVI7PUt1XYWUt8RoKQvvCGqHM+oYBwvQM47/\n"
                                               "6JqzMEcfYdc7W4nkQjTtaiBbvg0zhTZMepYrdqtPD28U2oLTbUejej5eDp5kWuzx\n"
                                               "7g8LZPN/irT3Qtwez40J1fth2itHO+2iwDeDd8alnPvHAA4k1LbLb4JiPA9waxTs\n"
                                               "teU7Ge8QsziMxNK1X10ftkCTf3AWMZHN5/wAjVRpYidQ3AMATixabEopL5z2yAd1\n"
                                               "Pf/NKh0LEzjtS3KCyTfrt1wqQvgx6cWVkaJ5H6TGHQxE1Wl0h5cjbfDNzen0pOU+\n"
                                               "2wIDAQAB\n"
                                               "-----END PUBLIC KEY-----\n");
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList userIds{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("j\u00f6rg")};
    const QHash<QString, BrackwindSslCertificate> certificates
            = UserCertificates::fromPublicKeysReply(QJsonDocument::fromJson(bytes), userIds);
    FUZZ_CHECK(certificates.size() <= userIds.size());
    for (auto it = certificates.cbegin(); it != certificates.cend(); ++it) {
        FUZZ_CHECK(userIds.contains(it.key()));
        if (it->get().isNull())
            continue;
        (void)UserCertificates::refusalReason(it->get(), it.key(), serverKey);
        // No key at all never vouches for a certificate.
        FUZZ_CHECK(!UserCertificates::refusalReason(it->get(), it.key(), QByteArray()).isEmpty());
    }
    return 0;
}
