#include "rootencryptedfolderinfo.h"

namespace HKV {

namespace {

QString withoutOneLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

} // namespace

RootEncryptedFolderInfo::RootEncryptedFolderInfo()
    : RootEncryptedFolderInfo(makeDefault())
{ }

RootEncryptedFolderInfo::RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption,
                                                 const QByteArray &keyForDecryption,
                                                 const QSet<QByteArray> &keyChecksums, quint64 counter)
    : path(path)
    , keyForEncryption(keyForEncryption)
    , keyForDecryption(keyForDecryption)
    , keyChecksums(keyChecksums)
    , counter(counter)
{ }

RootEncryptedFolderInfo RootEncryptedFolderInfo::makeDefault()
{
    return RootEncryptedFolderInfo(QStringLiteral("/"));
}

QString RootEncryptedFolderInfo::createRootPath(const QString &currentPath, const QString &topLevelPath)
{
    if (withoutOneLeadingSlash(currentPath) == withoutOneLeadingSlash(topLevelPath))
        return QStringLiteral("/");
    return topLevelPath;
}

bool RootEncryptedFolderInfo::keysSet() const
{
    return !keyForEncryption.isEmpty() && !keyForDecryption.isEmpty() && !keyChecksums.isEmpty();
}

} // namespace HKV
