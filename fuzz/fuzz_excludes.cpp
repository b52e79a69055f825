// Exclude lists and the paths they are matched against. The input is a flags byte, then three
// parts separated by lines "%%": the sync root's list, the list of the folder "sub", and paths
// (one a line, "/" at the end for a folder). The walk of the discovery, which checks every
// folder before what it holds and enters no excluded folder, must agree with the full-path
// match that the watcher and the status tracker use.

#include "excludedfiles.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content) == content.size());
}

// Relative, without empty, "." or ".." segments: the only paths the discovery produces.
bool isWalkable(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

VAZER_EXCLUDE_TYPE walk(ExcludedFiles &excludes, const QString &path, VAzerEnums::ItemType type)
{
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        if (const auto verdict = excludes.traversalPatternMatch(path.left(slash), VAzerEnums::ItemTypeDirectory))
            return verdict;
    }
    return excludes.traversalPatternMatch(path, type);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const QString root = dir.path() + QStringLiteral("/root/");
    static const QString rootList = dir.path() + QStringLiteral("/sync-exclude.lst");
    static const QString folderList = root + QStringLiteral("sub/.sync-exclude.lst");
    static const bool made = QDir().mkpath(root + QStringLiteral("sub"));
    FUZZ_CHECK(made);
    if (size == 0)
        return 0;

    const uint8_t flags = data[0];
    const QList<QByteArray> parts
            = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1).split('\n');
    QByteArray lists[2];
    QStringList paths;
    int part = 0;
    for (const QByteArray &line : parts) {
        if (line == "%%" && part < 2)
            ++part;
        else if (part < 2)
            lists[part] += line + '\n';
        else
            paths.append(QString::fromUtf8(line));
    }
    writeFile(rootList, lists[0]);
    writeFile(folderList, lists[1]);
    const bool folderListOnly = lists[0].trimmed().isEmpty();

    ExcludedFiles excludes(root);
    excludes.setWildcardsMatchSlash(flags & 1);
    excludes.setExcludeConflictFiles(flags & 2);
    excludes.addExcludeFilePath(rootList);
    excludes.reloadExcludeFiles();

    for (QString path : std::as_const(paths)) {
        const bool isFolder = path.endsWith(QLatin1Char('/'));
        if (isFolder)
            path.chop(1);
        if (!isWalkable(path))
            continue;
        const auto type = isFolder ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
        const VAZER_EXCLUDE_TYPE walked = walk(excludes, path, type);
        const VAZER_EXCLUDE_TYPE matched = excludes.fullPatternMatch(path, type);
        const bool agree = (walked == VAZER_NOT_EXCLUDED) == (matched == VAZER_NOT_EXCLUDED);
        if (!agree)
            std::fprintf(stderr, "FUZZ_CHECK context: walk %d, full match %d: \"%s\"\n", walked, matched,
                         qPrintable(path));
        FUZZ_CHECK(agree);
        // A folder's list may come from anyone the folder is shared with: it never makes files
        // removable.
        if (folderListOnly)
            FUZZ_CHECK(walked != VAZER_FILE_EXCLUDE_AND_REMOVE && matched != VAZER_FILE_EXCLUDE_AND_REMOVE);
    }
    return 0;
}
