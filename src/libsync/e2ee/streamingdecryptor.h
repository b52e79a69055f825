#pragma once

#include "cipherctx.h"
#include "parvellsynclib.h"

#include <QByteArray>

namespace HKV::EncryptionHelper {

// Decrypts one download chunk by chunk as it arrives; the last chunk carries the whole tag in
// its last 16 bytes, and only a finished decryptor has seen authentic content.
class PARVELLSYNC_EXPORT StreamingDecryptor
{
public:
    StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
    Q_DISABLE_COPY_MOVE(StreamingDecryptor)

    QByteArray chunkDecryption(const char *input, quint64 chunkSize);

    bool isInitialized() const { return _isInitialized; }
    bool isFinished() const { return _isFinished; }

private:
    CipherCtx _ctx;
    bool _isInitialized = false;
    bool _isFinished = false;
    quint64 _decryptedSoFar = 0;
    quint64 _totalSize = 0;
};

} // namespace HKV::EncryptionHelper
