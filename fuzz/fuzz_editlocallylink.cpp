// An edit-locally link as the browser hands it over, and the same bytes as a path given to the
// checks directly. A path that the checks accept stays inside the account's folder once joined
// to it: no "." or ".." segment, no empty segment, no control character.

#include "editlocallymanager.h"
#include "editlocallyverificationjob.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

using namespace HKV;

namespace {

void checkPath(const QString &relPath)
{
    if (!EditLocallyVerificationJob::isRelPathValid(relPath))
        return;
    FUZZ_CHECK(std::none_of(relPath.cbegin(), relPath.cend(),
                            [](QChar c) { return c.category() == QChar::Other_Control; }));
    const QString folder = QStringLiteral("/home/alice/Parvell");
    const QString joined
            = folder + QLatin1Char('/') + (relPath.startsWith(QLatin1Char('/')) ? relPath.mid(1) : relPath);
    const QString cleaned = QDir::cleanPath(joined);
    FUZZ_CHECK(cleaned == joined);
    FUZZ_CHECK(cleaned.startsWith(folder + QLatin1Char('/')) && cleaned.size() > folder.size() + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkPath(text);
    const auto parsed = EditLocallyManager::parseEditLocallyUrl(QUrl(text, QUrl::TolerantMode));
    if (parsed.relPath.isEmpty())
        FUZZ_CHECK(parsed.userId.isEmpty() && parsed.token.isEmpty());
    checkPath(parsed.relPath);
    return 0;
}
