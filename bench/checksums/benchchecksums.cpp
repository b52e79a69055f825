// Throughput of ChecksumCalculator for each type over one 256 MiB file, beside OpenSSL's EVP
// digests and zlib's adler32 reading the same file in the same chunks. Every checksum is checked
// against the library's before anything is timed.

#include "checksumcalculator.h"
#include "medianratereporter.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <string>

namespace {

constexpr qint64 fileSize = 256LL * 1024 * 1024;

QString benchFile;

struct Type
{
    const char *name;
    const EVP_MD *(*digest)(); // null for Adler-32
};

const Type types[] = {
        {HKV::checkSumMD5C, EVP_md5},       {HKV::checkSumSHA1C, EVP_sha1}, {HKV::checkSumSHA2C, EVP_sha256},
        {HKV::checkSumSHA3C, EVP_sha3_256}, {HKV::checkSumAdlerC, nullptr},
};

void calculator(benchmark::State &state, const Type &type)
{
    for (auto _ : state) {
        HKV::ChecksumCalculator calc(benchFile, type.name);
        benchmark::DoNotOptimize(calc.calculate());
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// The raw library's checksum of the file, read in the calculator's chunks, in the calculator's
// form (lower-case hexadecimal, Adler-32 without leading zeros); null when the file cannot be read.
QByteArray libraryChecksum(const Type &type, QByteArray &buffer)
{
    QFile file(benchFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    EVP_MD_CTX *context = type.digest ? EVP_MD_CTX_new() : nullptr;
    if (context)
        EVP_DigestInit_ex(context, type.digest(), nullptr);
    uLong adler = adler32(0L, Z_NULL, 0);
    qint64 bytesRead;
    while ((bytesRead = file.read(buffer.data(), buffer.size())) > 0) {
        if (context)
            EVP_DigestUpdate(context, buffer.constData(), size_t(bytesRead));
        else
            adler = adler32(adler, reinterpret_cast<const Bytef *>(buffer.constData()), uInt(bytesRead));
    }
    if (!context)
        return bytesRead < 0 ? QByteArray() : QByteArray::number(quint32(adler), 16);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    if (bytesRead < 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

// The raw library on the same bytes, read as the calculator reads them.
void library(benchmark::State &state, const Type &type)
{
    QByteArray buffer(HKV::ChecksumCalculator::chunkSize, Qt::Uninitialized);
    for (auto _ : state) {
        const QByteArray checksum = libraryChecksum(type, buffer);
        if (checksum.isNull()) {
            state.SkipWithError("cannot read the file");
            return;
        }
        benchmark::DoNotOptimize(checksum.constData());
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// Each type's calculator must give the library's checksum of the file before anything is timed.
bool answersRight()
{
    QByteArray buffer(HKV::ChecksumCalculator::chunkSize, Qt::Uninitialized);
    bool right = true;
    for (const Type &type : types) {
        HKV::ChecksumCalculator calc(benchFile, type.name);
        const QByteArray own = calc.calculate();
        const QByteArray reference = libraryChecksum(type, buffer);
        if (own.isEmpty() || own != reference) {
            std::fprintf(stderr, "%s: the calculator gives \"%s\", the library \"%s\"\n", type.name, own.constData(),
                         reference.constData());
            right = false;
        }
    }
    return right;
}

// Each type's calculator throughput as a share of the library's.
class RatioReporter : public MedianRateReporter
{
public:
    RatioReporter()
        : MedianRateReporter("bytes_per_second")
    { }

    void Finalize() override
    {
        MedianRateReporter::Finalize();
        std::printf("\n%-10s %14s %14s %8s\n", "type", "calculator", "library", "ratio");
        for (const Type &type : types) {
            const double own = rate(std::string("calculator/") + type.name);
            const double reference = rate(std::string("library/") + type.name);
            if (own > 0 && reference > 0)
                std::printf("%-10s %10.0f MB/s %10.0f MB/s %8.2f\n", type.name, own / 1e6, reference / 1e6,
                            own / reference);
        }
    }
};

bool writeBenchFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 written = 0; written < fileSize; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / sizeof(quint32));
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    benchFile = dir.filePath(QStringLiteral("bench.bin"));
    if (!dir.isValid() || !writeBenchFile(benchFile)) {
        std::fprintf(stderr, "cannot create the 256 MiB file in %s\n", qPrintable(dir.path()));
        return 1;
    }
    if (!answersRight()) {
        std::fprintf(stderr, "The run does not count: a checksum is wrong.\n");
        return 1;
    }
    // Process time, not wall time: other load on the machine then costs neither side.
    for (const Type &type : types) {
        MedianRateReporter::repeated(
                benchmark::RegisterBenchmark((std::string("calculator/") + type.name).c_str(), calculator, type))
                ->MinTime(1.0);
        MedianRateReporter::repeated(
                benchmark::RegisterBenchmark((std::string("library/") + type.name).c_str(), library, type))
                ->MinTime(1.0);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
