#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QSet>
#include <QString>

namespace HKV {

// What a nested encrypted folder needs of its top-level encrypted folder: where it is and the
// metadata keys the nested documents are encrypted with, with the checksums that vouch for them.
struct PARVELLSYNC_EXPORT RootEncryptedFolderInfo
{
    RootEncryptedFolderInfo();
    RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption = {},
                            const QByteArray &keyForDecryption = {}, const QSet<QByteArray> &keyChecksums = {},
                            quint64 counter = 0);

    // The path "/" (the folder itself is the top-level one), no keys, no checksums.
    static RootEncryptedFolderInfo makeDefault();

    // "/" when both paths name the same folder, else the top-level path as given.
    static QString createRootPath(const QString &currentPath, const QString &topLevelPath);

    bool keysSet() const;

    // Relative to the sync folder's remote root, or "/".
    QString path;
    QByteArray keyForEncryption;
    QByteArray keyForDecryption;
    QSet<QByteArray> keyChecksums;
    // Carried along only; a document's counter comes from the document.
    quint64 counter = 0;
};

} // namespace HKV
