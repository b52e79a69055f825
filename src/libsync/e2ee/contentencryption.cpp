// Content encryption: AES-128-GCM over files and buffers, the ciphertext followed by the tag.

#include "cipherctx.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "openssltools.h"

#include "kcompressiondevice.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <openssl/err.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace HKV::EncryptionHelper {

namespace {

constexpr int tagSize = 16;
// Large enough that the per-call costs of OpenSSL and of reading and writing vanish beside the
// cipher's own work, small enough to stay in the cache. GCM is a stream: the output does not
// depend on it.
constexpr qint64 ioSize = 256 * 1024;
constexpr int contentKeySize = 16;

unsigned char *bytes(char *data)
{
    return reinterpret_cast<unsigned char *>(data);
}

// All of it: a file on a full disk keeps the system's reason as its error, for the caller to show.
bool writeOut(QIODevice *output, const char *data, qint64 size)
{
    QString error;
    if (FileSystem::writeAll(output, data, size, &error))
        return true;
    qCWarning(lcCse) << "Could not write to" << output << error;
    return false;
}

bool setUp(EVP_CIPHER_CTX *ctx, bool encrypt, const QByteArray &key, const QByteArray &iv,
           const std::function<bool(const char *)> &fail)
{
    if (!ctx)
        return fail("Could not create context");
    // Another key size would make OpenSSL read past the key; GCM needs an IV.
    if (key.size() != contentKeySize || iv.isEmpty())
        return fail("Could not set key and iv");
    if (!EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0))
        return fail("Could not init cipher");
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr))
        return fail("Could not set iv length");
    if (!EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData()), encrypt ? 1 : 0))
        return fail("Could not set key and iv");
    return true;
}

// Runs the cipher over the input, up to its end or over the given number of bytes, and writes
// what it produces, one update per buffer. GCM works in place, so one buffer serves both.
bool cryptDevice(EVP_CIPHER_CTX *ctx, QIODevice *input, QIODevice *output, qint64 amount,
                 const std::function<bool(const char *)> &fail, const char *updateMessage)
{
    std::vector<char> buffer(ioSize);
    qint64 left = amount;
    while (amount < 0 ? !input->atEnd() : left > 0) {
        const qint64 read = input->read(buffer.data(), amount < 0 ? ioSize : qMin<qint64>(ioSize, left));
        if (read <= 0)
            return fail("Could not read data from file");
        left -= read;
        int produced = 0;
        if (!EVP_CipherUpdate(ctx, bytes(buffer.data()), &produced, bytes(buffer.data()), int(read)))
            return fail(updateMessage);
        if (!writeOut(output, buffer.data(), produced))
            return fail("Could not write data to file");
    }
    return true;
}

bool encryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice *input, QIODevice *output,
                   QByteArray &returnTag)
{
    const auto fail = [](const char *message) {
        qCInfo(lcCse) << message << openSslErrorText();
        return false;
    };
    CipherCtx ctx;
    if (!setUp(ctx, true, key, iv, fail))
        return false;

    if (!cryptDevice(ctx, input, output, -1, fail, "Could not encrypt"))
        return false;
    char out[EVP_MAX_BLOCK_LENGTH];
    int length = 0;
    if (!EVP_EncryptFinal_ex(ctx, bytes(out), &length))
        return fail("Could finalize encryption");
    if (!writeOut(output, out, length))
        return fail("Could not write data to file");
    QByteArray tag(tagSize, '\0');
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()))
        return fail("Could not get e2EeTag");
    if (!writeOut(output, tag.constData(), tag.size()))
        return fail("Could not write data to file");
    returnTag = tag;
    return true;
}

// Decrypts everything but the last 16 bytes of the input and checks them as the tag. The output
// holds unauthenticated bytes until this returns true: callers discard it otherwise.
bool decryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice *input, QIODevice *output, qint64 inputSize,
                   QtMsgType level, const char *finalMessage)
{
    const auto fail = [level](const char *message) {
        if (level == QtWarningMsg)
            qCWarning(lcCse) << message;
        else
            qCInfo(lcCse) << message;
        ERR_clear_error();
        return false;
    };
    if (inputSize < tagSize)
        return fail("Could not read data from file");
    CipherCtx ctx;
    if (!setUp(ctx, false, key, iv, fail))
        return false;

    if (!cryptDevice(ctx, input, output, inputSize - tagSize, fail, "Could not decrypt"))
        return false;
    char out[EVP_MAX_BLOCK_LENGTH];
    int length = 0;
    QByteArray tag = input->read(tagSize);
    if (tag.size() != tagSize)
        return fail("Could not read data from file");
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()))
        return fail("Could not set expected e2EeTag");
    if (EVP_DecryptFinal_ex(ctx, bytes(out), &length) != 1)
        return fail(finalMessage);
    return writeOut(output, out, length);
}

bool openBuffers(QBuffer &input, QBuffer &output)
{
    if (!input.open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Could not open input buffer for reading" << input.errorString();
        return false;
    }
    if (!output.open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Could not oppen output buffer for writing" << output.errorString();
        return false;
    }
    return true;
}

} // namespace

bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
{
    if (!input->open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Could not open input file for reading" << input->errorString();
        return false;
    }
    if (!output->open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Could not oppen output file for writing" << output->errorString();
        input->close();
        return false;
    }
    qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
    const bool encrypted = encryptDevice(key, iv, input, output, returnTag);
    input->close();
    output->close();
    if (encrypted)
        qCDebug(lcCse) << "File Encrypted Successfully";
    return encrypted;
}

bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QString *writeError)
{
    if (!input->open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Failed to open input file";
        return false;
    }
    // The plaintext goes to a temporary file beside the output and takes the output's place
    // only once the tag checked, so no unauthenticated byte is ever left under the output's name.
    const QFileInfo target(output->fileName());
    QTemporaryFile temporary(
            target.absoluteDir().filePath(QLatin1Char('.') + target.fileName() + QStringLiteral(".~XXXXXX")));
    if (target.fileName().isEmpty() || !temporary.open()) {
        qCWarning(lcCse) << "Failed to open output file";
        input->close();
        return false;
    }
    bool decrypted = decryptDevice(key, iv, input, &temporary, input->size(), QtInfoMsg, "Could finalize decryption");
    input->close();
    if (decrypted) {
        decrypted = temporary.flush()
                && temporary.setPermissions(target.exists() ? target.permissions()
                                                            : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        temporary.close();
        // rename(2) replaces an existing output in one step.
        if (decrypted
            && std::rename(QFile::encodeName(temporary.fileName()).constData(),
                           QFile::encodeName(target.absoluteFilePath()).constData())
                    == 0) {
            temporary.setAutoRemove(false);
        } else {
            qCWarning(lcCse) << "Failed to open output file";
            decrypted = false;
        }
    }
    // Written through a buffer: what failed may have failed only now, when it was flushed.
    if (!decrypted && writeError && temporary.error() == QFileDevice::WriteError)
        *writeError = temporary.errorString();
    return decrypted;
}

bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output,
                    QByteArray &returnTag)
{
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
        return false;
    }
    QByteArray inputCopy = input;
    QBuffer inputBuffer(&inputCopy);
    QBuffer outputBuffer(&output);
    if (!openBuffers(inputBuffer, outputBuffer))
        return false;
    qCDebug(lcCse) << "Starting to encrypt a buffer";
    if (!encryptDevice(key, iv, &inputBuffer, &outputBuffer, returnTag))
        return false;
    qCDebug(lcCse) << "Buffer Encrypted Successfully";
    return true;
}

bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
{
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
        return false;
    }
    QByteArray inputCopy = input;
    QBuffer inputBuffer(&inputCopy);
    QByteArray plain;
    QBuffer outputBuffer(&plain);
    if (!openBuffers(inputBuffer, outputBuffer))
        return false;
    // The caller sees plaintext only when it is authentic.
    if (!decryptDevice(key, iv, &inputBuffer, &outputBuffer, input.size(), QtWarningMsg,
                       "Could not finalize decryption"))
        return false;
    output = plain;
    return true;
}

QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv,
                               QByteArray &returnTag)
{
    QBuffer gzipBuffer;
    {
        KCompressionDevice compressor(&gzipBuffer, false, KCompressionDevice::GZip);
        if (!compressor.open(QIODevice::WriteOnly) || compressor.write(inputData) != inputData.size())
            return {};
        compressor.close();
    }
    if (!gzipBuffer.open(QIODevice::ReadOnly))
        return {};
    returnTag.clear();
    const QByteArray compressed = gzipBuffer.readAll();
    QByteArray output;
    if (!dataEncryption(key, iv, compressed, output, returnTag))
        return {};
    return output;
}

QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv)
{
    QByteArray plain;
    if (!dataDecryption(key, iv, inputData, plain)) {
        qCWarning(lcCse) << "Could not decrypt";
        return {};
    }
    QBuffer gzipBuffer;
    gzipBuffer.setData(plain);
    KCompressionDevice decompressor(&gzipBuffer, false, KCompressionDevice::GZip);
    if (!decompressor.open(QIODevice::ReadOnly))
        return {};
    QByteArray result;
    char piece[64 * 1024];
    for (;;) {
        const qint64 read = decompressor.read(piece, sizeof piece);
        // A damaged stream is an error, not a shorter plaintext.
        if (read < 0)
            return {};
        if (read == 0)
            break;
        // A few kilobytes can inflate to gigabytes: nothing larger than a metadata reply may be.
        if (result.size() + read > maxUnGzippedSize) {
            qCWarning(lcCse) << "Refusing compressed data that inflates beyond" << maxUnGzippedSize << "bytes";
            return {};
        }
        result.append(piece, read);
    }
    return result;
}

} // namespace HKV::EncryptionHelper
