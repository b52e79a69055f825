// Encrypts and decrypts one file through the client's content encryption, and through a bare
// OpenSSL AES-128-GCM loop over the same bytes, alternating between the two so that load on a
// shared machine hits both alike. The first two rows' loop goes in 1024-byte steps; the last
// row's is the loop anyone would write, one update per 1 MiB read, which is what the client's
// decryption of a download has to keep up with. Prints the median MB/s of each, their ratio and
// the process's peak resident memory. Every output is checked: all ciphertexts are equal and all
// decryptions give the input back, or nothing is printed.

#include "benchmedian.h"
#include "encryptionhelper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HKV;

namespace {

constexpr qint64 smallStep = 1024;
constexpr qint64 largeStep = 1024 * 1024;
const QByteArray key = QByteArray::fromHex("8f3c1a2b4d5e6f708192a3b4c5d6e7f8");
const QByteArray iv = QByteArray::fromHex("0123456789abcdeffedcba9876543210");

// The reference: plain read(2) and write(2), the tag after the ciphertext. In 1024-byte steps
// it reads through 16 KiB buffers (QFile's buffer size) with one EVP update per step; in larger
// steps it reads a step at a time and updates once per read.
bool bareLoop(bool encrypt, const QString &inputPath, const QString &outputPath, qint64 stepSize = smallStep)
{
    const qint64 ioSize = std::max<qint64>(16384, stepSize);
    const int in = ::open(QFile::encodeName(inputPath).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = in >= 0 && out >= 0 && ctx;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    ok = ok && EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr);
    ok = ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, k, v, encrypt);
    struct stat info
    {
    };
    ok = ok && ::fstat(in, &info) == 0;
    qint64 left = ok ? qint64(info.st_size) - (encrypt ? 0 : 16) : 0;
    ok = ok && left >= 0;
    std::vector<unsigned char> buffer(ioSize);
    std::vector<unsigned char> result(ioSize + 32);
    const auto writeAll = [out](const unsigned char *data, qint64 size) {
        while (size > 0) {
            const ssize_t written = ::write(out, data, size_t(size));
            if (written <= 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    };
    while (ok && left > 0) {
        const ssize_t read = ::read(in, buffer.data(), size_t(std::min(ioSize, left)));
        ok = read > 0;
        int produced = 0;
        for (ssize_t at = 0; ok && at < read; at += stepSize) {
            int length = 0;
            ok = EVP_CipherUpdate(ctx, result.data() + produced, &length, buffer.data() + at,
                                  int(std::min<qint64>(stepSize, read - at)));
            produced += length;
        }
        ok = ok && writeAll(result.data(), produced);
        left -= read;
    }
    unsigned char tag[16];
    if (ok && !encrypt)
        ok = ::read(in, tag, 16) == 16 && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    int length = 0;
    ok = ok && EVP_CipherFinal_ex(ctx, result.data(), &length) == 1 && writeAll(result.data(), length);
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) && writeAll(tag, 16);
    EVP_CIPHER_CTX_free(ctx);
    if (in >= 0)
        ::close(in);
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    return ok;
}

// Named apart so that callgrind can count each alone (--toggle-collect).
[[gnu::noinline]] bool bareDecryptionInLargeSteps(const QString &inputPath, const QString &outputPath)
{
    return bareLoop(false, inputPath, outputPath, largeStep);
}

bool sameFiles(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    }
    return true;
}

// Each output starts as a new file, so that neither side pays for truncating the last one.
double seconds(const QString &output, const std::function<bool()> &run)
{
    QFile::remove(output);
    QElapsedTimer timer;
    timer.start();
    if (!run()) {
        QTextStream(stderr) << "an operation failed\n";
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.*.info=false"));
    if (argc < 3) {
        QTextStream(stderr) << "usage: benche2ee <input file> <work folder> [repetitions]\n";
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const QString encrypted = work + QStringLiteral("/parvell.enc");
    const QString decrypted = work + QStringLiteral("/parvell.dec");
    const QString bareEncrypted = work + QStringLiteral("/bare.enc");
    const QString bareDecrypted = work + QStringLiteral("/bare.dec");
    const QString largeDecrypted = work + QStringLiteral("/large.dec");
    const double megabytes = QFile(input).size() / 1e6;

    QList<double> encryptOwn, encryptBare, decryptOwn, decryptBare, decryptLarge;
    for (int i = 0; i < repetitions; ++i) {
        encryptOwn.append(seconds(encrypted, [&] {
            QFile in(input);
            QFile out(encrypted);
            QByteArray tag;
            return EncryptionHelper::fileEncryption(key, iv, &in, &out, tag);
        }));
        encryptBare.append(seconds(bareEncrypted, [&] { return bareLoop(true, input, bareEncrypted); }));
        const auto decryptOnce = [&] {
            decryptOwn.append(seconds(decrypted, [&] {
                QFile in(encrypted);
                QFile out(decrypted);
                return EncryptionHelper::fileDecryption(key, iv, &in, &out);
            }));
        };
        // The disk writes back what the runs before left, so each side goes first in turn.
        if (i % 2 == 0)
            decryptOnce();
        decryptBare.append(seconds(bareDecrypted, [&] { return bareLoop(false, bareEncrypted, bareDecrypted); }));
        decryptLarge.append(
                seconds(largeDecrypted, [&] { return bareDecryptionInLargeSteps(bareEncrypted, largeDecrypted); }));
        if (i % 2 == 1)
            decryptOnce();
    }
    if (!sameFiles(encrypted, bareEncrypted) || !sameFiles(decrypted, input) || !sameFiles(bareDecrypted, input)
        || !sameFiles(largeDecrypted, input)) {
        QTextStream(stderr) << "The run does not count: an output differs\n";
        return 1;
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    QTextStream out(stdout);
    const auto line = [&](const char *what, double own, double bare) {
        out << qSetFieldWidth(44) << Qt::left << what << Qt::right << qSetFieldWidth(9)
            << QString::number(megabytes / own, 'f', 0) << QString::number(megabytes / bare, 'f', 0)
            << QString::number(bare / own, 'f', 2) << qSetFieldWidth(0) << "\n";
    };
    out << qSetFieldWidth(44) << Qt::left
        << QStringLiteral("%1 MB, MB/s (median of %2)").arg(qRound(megabytes)).arg(repetitions) << Qt::right
        << qSetFieldWidth(9) << "parvell"
        << "bare"
        << "ratio" << qSetFieldWidth(0) << "\n";
    line("encryption", median(encryptOwn), median(encryptBare));
    line("decryption", median(decryptOwn), median(decryptBare));
    line("content decryption beside a bare OpenSSL loop", median(decryptOwn), median(decryptLarge));
    out << "maxrss_kib " << usage.ru_maxrss << "\n";
    return 0;
}
