// Checksum headers and the server's checksum lists. A header splits into a type and a checksum
// and joins back to itself; the best checksum of a list names a known type canonically; the
// validation of a file against a header accepts only a header that names the file's checksum.

#include "checksums.h"
#include "computechecksum.h"
#include "fuzzsupport.h"
#include "validatechecksumheader.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

using namespace HKV;

namespace {
// Each input is used three ways: as one header to split and rejoin, as a list to pick the best
// checksum from, and as the claim a real file is validated against. The split's results are kept,
// because the validator's verdict is later compared with them. The file holds these fixed bytes,
// so only the header varies between runs.
const QByteArray content = "The file whose checksum the header claims.\n";

// The comparison is exact, including case, so a type in another spelling has to go through
// canonicalChecksumType first.
bool isKnownType(const QByteArray &type)
{
    for (const char *known : {checkSumMD5C, checkSumSHA1C, checkSumSHA2C, checkSumSHA3C, checkSumAdlerC}) {
        if (type == known)
            return true;
    }
    return false;
}

QString contentFile()
{
    // The statics are initialised in this order on the first call: the path needs the directory,
    // and the write needs the path. The directory is removed when the static is destroyed, so it
    // outlasts every validation.
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("file"));
    static const bool written = [] {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }();
    FUZZ_CHECK(written);
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray header(reinterpret_cast<const char *>(data), qsizetype(size));

    // The placeholders are not empty, so a successful parse that left an output untouched would
    // fail the rejoin check below.
    QByteArray type = "unset";
    QByteArray checksum = "unset";
    const bool parsed = parseChecksumHeader(header, &type, &checksum);
    // "MD5" has no colon and must be refused; "MD5:ab" and an empty header must both parse.
    FUZZ_CHECK(parsed == (header.isEmpty() || header.contains(':')));
    if (parsed && !type.isEmpty() && !checksum.isEmpty())
        FUZZ_CHECK(makeChecksumHeader(type, checksum) == header);
    if (parsed && !header.isEmpty())
        FUZZ_CHECK(parseChecksumHeaderType(header) == type);

    // An empty result means no usable checksum was found. Otherwise its type is tested without
    // canonicalising, so it must already be spelled like one of the constants.
    const QByteArray best = findBestChecksum(header);
    if (!best.isEmpty())
        FUZZ_CHECK(isKnownType(parseChecksumHeaderType(best)));

    ValidateChecksumHeader validator;
    QEventLoop loop;
    // Records that a signal arrived during start(). A quit() before exec() has no effect, so
    // entering the loop then would wait forever.
    bool done = false;
    bool valid = false;
    ValidateChecksumHeader::FailureReason reason = ValidateChecksumHeader::Success;
    QObject::connect(&validator, &ValidateChecksumHeader::validated, [&] {
        done = valid = true;
        loop.quit();
    });
    QObject::connect(&validator, &ValidateChecksumHeader::validationFailed,
                     [&](const QString &, const QByteArray &, const QByteArray &,
                         ValidateChecksumHeader::FailureReason failure) {
                         done = true;
                         reason = failure;
                         loop.quit();
                     });
    validator.start(contentFile(), header);
    if (!done)
        loop.exec();

    // Checked in both directions: a header that parses may still fail validation, but for another
    // reason.
    FUZZ_CHECK((reason == ValidateChecksumHeader::ChecksumHeaderMalformed) == !parsed);
    // An empty header may validate although it names no checksum, so there is nothing to recompute
    // for it. For the others the digest is computed afresh from the file, and compared without
    // regard to case because "AB" and "ab" are the same hex digits.
    if (valid && !header.isEmpty()) {
        const QByteArray canonical = canonicalChecksumType(type);
        FUZZ_CHECK(isKnownType(canonical));
        FUZZ_CHECK(checksum.compare(ComputeChecksum::computeNow(contentFile(), canonical), Qt::CaseInsensitive) == 0);
    }
    return 0;
}
