// The direct-download URL a server names for a file: the first line is the URL, the rest (if
// any) the account's URL. An accepted URL is absolute, has a host, and is of the account's own
// origin or https to a host outside the local network; making its log form never fails and
// never shows the query.

#include "directdownloadurl.h"
#include "fuzzsupport.h"

using namespace HKV;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString text = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const QUrl accountUrl(newline < 0 ? QStringLiteral("https://cloud.example.org/remote")
                                      : QString::fromUtf8(input.mid(newline + 1)));

    const auto accepted = DirectDownloadUrl::accept(text, accountUrl);
    if (!accepted)
        return 0;
    FUZZ_CHECK(accepted->isValid() && !accepted->isRelative() && !accepted->host().isEmpty());
    const QString scheme = accepted->scheme().toLower();
    if (scheme != QLatin1String("https") || DirectDownloadUrl::namesLocalNetwork(accepted->host())) {
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
        FUZZ_CHECK(accountUrl.scheme().toLower() == scheme);
        FUZZ_CHECK(accepted->host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0);
        FUZZ_CHECK(accepted->port(-1) == accountUrl.port(-1));
    }
    const QString logged = DirectDownloadUrl::forLog(*accepted);
    FUZZ_CHECK(logged.endsWith(QLatin1String("?[redacted]")) == accepted->hasQuery());
    return 0;
}
