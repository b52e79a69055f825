// Encrypts and decrypts one file through the client's content encryption, and through a bare
// OpenSSL AES-128-GCM loop over the same bytes with the same 1024-byte steps, alternating
// between the two so that load on a shared machine hits both alike. Prints the median MB/s of
// each, their ratio and the process's peak resident memory. Every output is checked: both
// ciphertexts are equal and both decryptions give the input back, or nothing is printed.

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

#include <sys/resource.h>

using namespace HKV;

namespace {

constexpr int stepSize = 1024;
const QByteArray key = QByteArray::fromHex("8f3c1a2b4d5e6f708192a3b4c5d6e7f8");
const QByteArray iv = QByteArray::fromHex("0123456789abcdeffedcba9876543210");

// The reference: stdio in and out, buffered as QFile is, one EVP update per step, the tag after the ciphertext.
bool bareLoop(bool encrypt, const QString &inputPath, const QString &outputPath)
{
    FILE *in = std::fopen(QFile::encodeName(inputPath).constData(), "rb");
    FILE *out = std::fopen(QFile::encodeName(outputPath).constData(), "wb");
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = in && out && ctx;
    // The buffer QFile reads and writes through, so that both sides do the same I/O.
    ok = ok && std::setvbuf(in, nullptr, _IOFBF, 16384) == 0 && std::setvbuf(out, nullptr, _IOFBF, 16384) == 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    ok = ok && EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr);
    ok = ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, k, v, encrypt);
    long long left = 0;
    if (ok) {
        std::fseek(in, 0, SEEK_END);
        left = std::ftell(in) - (encrypt ? 0 : 16);
        std::fseek(in, 0, SEEK_SET);
    }
    unsigned char buffer[stepSize];
    unsigned char result[stepSize + 32];
    int length = 0;
    while (ok && left > 0) {
        const size_t read = std::fread(buffer, 1, size_t(std::min<long long>(stepSize, left)), in);
        ok = read > 0 && EVP_CipherUpdate(ctx, result, &length, buffer, int(read))
                && std::fwrite(result, 1, size_t(length), out) == size_t(length);
        left -= (long long)read;
    }
    unsigned char tag[16];
    if (ok && !encrypt)
        ok = std::fread(tag, 1, 16, in) == 16 && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    ok = ok && EVP_CipherFinal_ex(ctx, result, &length) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) && std::fwrite(tag, 1, 16, out) == 16;
    EVP_CIPHER_CTX_free(ctx);
    if (in)
        std::fclose(in);
    if (out && std::fclose(out) != 0)
        ok = false;
    return ok;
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

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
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
    const double megabytes = QFile(input).size() / 1e6;

    QList<double> encryptOwn, encryptBare, decryptOwn, decryptBare;
    for (int i = 0; i < repetitions; ++i) {
        encryptOwn.append(seconds(encrypted, [&] {
            QFile in(input);
            QFile out(encrypted);
            QByteArray tag;
            return EncryptionHelper::fileEncryption(key, iv, &in, &out, tag);
        }));
        encryptBare.append(seconds(bareEncrypted, [&] { return bareLoop(true, input, bareEncrypted); }));
        decryptOwn.append(seconds(decrypted, [&] {
            QFile in(encrypted);
            QFile out(decrypted);
            return EncryptionHelper::fileDecryption(key, iv, &in, &out);
        }));
        decryptBare.append(seconds(bareDecrypted, [&] { return bareLoop(false, bareEncrypted, bareDecrypted); }));
    }
    if (!sameFiles(encrypted, bareEncrypted) || !sameFiles(decrypted, input) || !sameFiles(bareDecrypted, input)) {
        QTextStream(stderr) << "The run does not count: an output differs\n";
        return 1;
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    QTextStream out(stdout);
    const auto line = [&](const char *what, double own, double bare) {
        out << qSetFieldWidth(28) << Qt::left << what << Qt::right << qSetFieldWidth(9)
            << QString::number(megabytes / own, 'f', 0) << QString::number(megabytes / bare, 'f', 0)
            << QString::number(bare / own, 'f', 2) << qSetFieldWidth(0) << "\n";
    };
    out << qSetFieldWidth(28) << Qt::left
        << QStringLiteral("%1 MB, MB/s (median of %2)").arg(qRound(megabytes)).arg(repetitions) << Qt::right
        << qSetFieldWidth(9) << "parvell"
        << "bare"
        << "ratio" << qSetFieldWidth(0) << "\n";
    line("encryption", median(encryptOwn), median(encryptBare));
    line("decryption", median(decryptOwn), median(decryptBare));
    out << "maxrss_kib " << usage.ru_maxrss << "\n";
    return 0;
}
