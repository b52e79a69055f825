/*
 * Keeps a temporary folder for a test and fills it with files and folders. The destructor body
 * gives the owner full access to the tree's folders, because the QTemporaryDir member removes the
 * tree only after that body has run.
 */
#include "scratchdir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace ParvellTest {

ScratchDir::ScratchDir()
    : ScratchDir(QDir::tempPath())
{ }

ScratchDir::ScratchDir(const QString &parentDir)
    : _dir(parentDir + QStringLiteral("/parvell-test-XXXXXX"))
{ }

ScratchDir::~ScratchDir()
{
    if (!_dir.isValid())
        return;
    // A folder without write or search permission cannot be emptied: open everything up first.
    const auto ownerAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The top folder comes first, since the iterator below has to list it.
    QFile::setPermissions(_dir.path(), ownerAll);
    QDirIterator it(_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Changing permissions follows symbolic links, so a linked folder outside the tree must be
        // skipped.
        if (info.isDir() && !info.isSymLink())
            QFile::setPermissions(info.filePath(), ownerAll);
    }
}

QString ScratchDir::writeFile(const QString &relative, const QByteArray &content)
{
    const QString path = filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed or short write ends the whole program.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write test file %s", qPrintable(path));
    return path;
}

QString ScratchDir::mkpath(const QString &relative)
{
    const QString path = filePath(relative);
    QDir().mkpath(path);
    return path;
}

} // namespace ParvellTest
