/*
 * Wraps file operations for Linux: type and permission queries, write permissions, renaming,
 * deleting, trashing, and path checks that tell whether something lies inside a folder. Some
 * functions go through Qt; others call the system directly, mostly where a link must be seen as a
 * link, and encode names with QFile::encodeName() first. Write permissions follow the process
 * umask, which is read once and kept. Functions for notions that do not apply here do nothing,
 * return false or hand back their input.
 */
#include "filesystembase.h"

#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <optional>
#include <system_error>

namespace HKV {

Q_LOGGING_CATEGORY(lcFileSystem, "brackwind.sync.filesystem", QtInfoMsg)

namespace FileSystem {

namespace {

// umask() can only be read by setting it, which changes it for every thread for a moment;
// the kernel reports it read-only in the status file instead.
std::optional<mode_t> currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A /proc file reports size 0, so read it whole rather than testing atEnd().
    const QByteArray prefix = QByteArrayLiteral("Umask:");
    const auto lines = status.readAll().split('\n');
    for (const auto &line : lines) {
        if (!line.startsWith(prefix))
            continue;
        bool ok = false;
        // The value is octal text: "Umask:\t0022" is trimmed to "0022" and read in base 8 as 18,
        // which is S_IWGRP | S_IWOTH.
        const uint value = line.mid(prefix.size()).trimmed().toUInt(&ok, 8);
        if (ok)
            return static_cast<mode_t>(value);
        break;
    }
    return std::nullopt;
}

QFileDevice::Permissions defaultWritePermissions()
{
    // Worked out on first use and kept for the life of the process; a later change of the umask is
    // not noticed.
    static const QFileDevice::Permissions permissions = [] {
        QFileDevice::Permissions result = QFileDevice::WriteUser;
        const auto mask = currentUmask();
        if (!mask) {
            // Unknown mask: grant nobody but the owner.
            qCWarning(lcFileSystem) << "Could not read the file-creation mask; files are made writable for the "
                                       "owner only";
            return result;
        }
        // A bit set in the mask withholds the permission: 0022 leaves writing to the owner, 0002
        // lets the group write too.
        if (!(*mask & S_IWGRP))
            result |= QFileDevice::WriteGroup;
        if (!(*mask & S_IWOTH))
            result |= QFileDevice::WriteOther;
        return result;
    }();
    return permissions;
}

// Uses the caller's fileInfo, and whatever it has cached, only when its path is the same text as
// filename. With an empty or different one, a fresh QFileInfo is asked instead.
template<typename Test>
bool testInfo(const QString &filename, const QFileInfo &fileInfo, Test test)
{
    if (fileInfo.filePath() != filename)
        return test(QFileInfo(filename));
    return test(fileInfo);
}

} // namespace

bool fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    return testInfo(filename, fileInfo, [](const QFileInfo &info) { return info.exists(); });
}

bool isDir(const QString &filename, const QFileInfo &fileInfo)
{
    return testInfo(filename, fileInfo, [](const QFileInfo &info) { return info.isDir(); });
}

bool isFile(const QString &filename, const QFileInfo &fileInfo)
{
    return testInfo(filename, fileInfo, [](const QFileInfo &info) { return info.isFile(); });
}

bool isWritable(const QString &filename, const QFileInfo &fileInfo)
{
    return testInfo(filename, fileInfo, [](const QFileInfo &info) { return info.isWritable(); });
}

bool isReadable(const QString &filename, const QFileInfo &fileInfo)
{
    return testInfo(filename, fileInfo, [](const QFileInfo &info) { return info.isReadable(); });
}

// On Unix a file is hidden by the leading dot of its name, so there is no attribute to set.
void setFileHidden(const QString &, bool) { }

bool isFileHidden(const QString &filename)
{
    return QFileInfo(filename).isHidden();
}

namespace {
// The permission bits of a file in one stat(2); QFile::permissions() adds an access(2) for each
// of the user's rights, which nothing here reads. Each download asks twice.
std::optional<mode_t> permissionBits(const QByteArray &encodedName)
{
    // stat() follows links, as chmod() does in setWriteBits(), so reading and changing the bits
    // both concern a link's target.
    struct stat st;
    if (::stat(encodedName.constData(), &st) != 0)
        return std::nullopt;
    return st.st_mode & 0777;
}

void setWriteBits(const QByteArray &encodedName, mode_t bits, bool readonly)
{
    // Clears all three write bits, then adds those the umask allows. With umask 0022, 0444 made
    // writable becomes 0644, and 0644 made read-only becomes 0444; read and execute bits stay as
    // they were.
    mode_t mode = bits & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    if (!readonly) {
        const QFileDevice::Permissions write = defaultWritePermissions();
        mode |= (write & QFileDevice::WriteUser ? S_IWUSR : 0) | (write & QFileDevice::WriteGroup ? S_IWGRP : 0)
                | (write & QFileDevice::WriteOther ? S_IWOTH : 0);
    }
    ::chmod(encodedName.constData(), mode);
}
} // namespace

void setFileReadOnly(const QString &filename, bool readonly)
{
    const QByteArray name = QFile::encodeName(filename);
    if (const auto bits = permissionBits(name))
        setWriteBits(name, *bits, readonly);
}

// Leaves a file alone and returns false when it should be writable and its owner can write
// already, so a mode such as 0600 is kept where setFileReadOnly() would reset the group and other
// bits from the umask. True says only that the file was not found writable already.
bool setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    const QByteArray name = QFile::encodeName(filename);
    const auto bits = permissionBits(name);
    if (!readonly && bits && (*bits & S_IWUSR))
        return false;
    if (bits)
        setWriteBits(name, *bits, readonly);
    return true;
}

void setFolderMinimumPermissions(const QString &) { }

bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    QFile orig(originFileName);
    // QFile::rename() does not overwrite: an existing destination makes it fail, so a caller that
    // wants to replace a file has to remove it first.
    if (orig.rename(destinationFileName))
        return true;
    const QString error = orig.errorString();
    qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                            << "failed: " << error;
    if (errorString)
        *errorString = error;
    return false;
}

bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek)
{
    QString dummy;
    QString &errorOrDummy = error ? *error : dummy;
    errorOrDummy.clear();
    // False can also mean that only the seek failed, in which case the file is still open.
    if (!file->open(QFile::ReadOnly) || !file->seek(seek)) {
        errorOrDummy = file->errorString();
        return false;
    }
    return true;
}

// Resolves links in the folder holding the item but keeps the last name as given, so a link is
// named itself and not its target. If /a links to /b, "/a/c/" becomes "/b/c". The folder must
// exist, the item need not.
QString canonicalItemPath(const QString &path)
{
    // Not cleaned first: cleaning would fold "link/.." away before the kernel sees it.
    QString raw = path;
    while (raw.size() > 1 && raw.endsWith(QLatin1Char('/')))
        raw.chop(1);
    const qsizetype slash = raw.lastIndexOf(QLatin1Char('/'));
    const QString name = raw.mid(slash + 1);
    // A bare name, the root, "." and ".." offer no folder and last name to treat apart, so they
    // give an empty path.
    if (slash < 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    // For "/x" the part before the slash is empty, so the root is passed by name.
    // canonicalFilePath() is empty for a folder that does not exist.
    const QString directory = QFileInfo(slash == 0 ? QStringLiteral("/") : raw.left(slash)).canonicalFilePath();
    if (directory.isEmpty())
        return {};
    return QDir(directory).filePath(name);
}

QString joinPath(const QString &path, const QString &file)
{
    if (path.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty path; returning file=" << file;
        return QDir::toNativeSeparators(file);
    }
    if (file.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty file; returning path=" << path;
        return QDir::toNativeSeparators(path);
    }
    const QChar last = path.back();
    // A backslash also counts as a separator already in place, so none is added after it.
    if (last == QLatin1Char('/') || last == QLatin1Char('\\'))
        return QDir::toNativeSeparators(path + file);
    return QDir::toNativeSeparators(path + QDir::separator() + file);
}

// Joins the paths and returns the result only if it lies below basePath, else an empty string.
// Cleaning comes before the test, so ".." cannot climb out: "/s" with "a/../../etc" becomes "/etc"
// and is refused. The added slash keeps "/s2" from passing as part of "/s" and refuses the base
// itself. Only text is compared; links on the way are the business of pathContainsSymlink().
QString pathInside(const QString &basePath, const QString &relativePath)
{
    const QString root = QDir::cleanPath(basePath);
    const QString path = QDir::cleanPath(QDir(root).filePath(relativePath));
    if (relativePath.isEmpty() || !path.startsWith(root + QLatin1Char('/')))
        return {};
    return path;
}

bool remove(const QString &fileName, QString *errorString)
{
    // Links come first because QFile::exists() follows them: a dangling link would look already
    // deleted and stay on disk. Here the link itself goes, never its target.
    if (isSymLink(fileName)) {
        std::error_code ec;
        std::filesystem::remove(toFilesystemPath(fileName), ec);
        if (ec && errorString)
            *errorString = QString::fromStdString(ec.message());
        return !ec;
    }

    const QString path = longWinPath(fileName);
    // A missing file counts as success, since the wanted state is already reached.
    if (!QFile::exists(path)) {
        qCInfo(lcFileSystem) << path << "has been already deleted";
        return true;
    }
    QFile file(path);
    if (!file.remove()) {
        if (errorString)
            *errorString = file.errorString();
        qCWarning(lcFileSystem) << file.errorString() << path;
        return false;
    }
    return true;
}

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A trash folder ("files" and "info" inside) that exists or could be made; "" on failure.
QString prepareTrash(const QString &trash, bool sharedTopdir)
{
    const QByteArray encoded = QFile::encodeName(trash);
    struct stat st;
    // lstat() does not follow a link, so one standing in for the trash folder is recognised and
    // refused below.
    if (::lstat(encoded.constData(), &st) != 0) {
        // The parents are made as needed; the trash itself gets mode 0700, so other users cannot
        // look into deleted files.
        if (!QDir().mkpath(QFileInfo(trash).absolutePath()) || ::mkdir(encoded.constData(), 0700) != 0)
            return {};
    } else if (!S_ISDIR(st.st_mode) || (sharedTopdir && st.st_uid != ::getuid())) {
        // A file in the way, a link (which could lead anywhere) or somebody else's folder.
        return {};
    }
    for (const char *sub : {"/files", "/info"}) {
        const QByteArray path = encoded + sub;
        // An existing entry is accepted at this point only because the lstat() that follows checks
        // that it is a real folder.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
    }
    return trash;
}

// The mount point holding a path: the last ancestor on the same device.
QString topdirOf(const QString &path, dev_t device)
{
    // Climbs while the parent is on the same device. With a file system mounted at /mnt/usb, the
    // path /mnt/usb/a/b goes from /mnt/usb/a to /mnt/usb and stops, as /mnt is on another device.
    QString top = QFileInfo(path).absolutePath();
    while (top != QLatin1String("/")) {
        const QString up = QFileInfo(top).absolutePath();
        struct stat st;
        if (::stat(QFile::encodeName(up).constData(), &st) != 0 || st.st_dev != device)
            break;
        top = up;
    }
    return top;
}

} // namespace

// The freedesktop.org trash: $XDG_DATA_HOME/Trash for files on the home's file system,
// $topdir/.Trash/$uid (a sticky, shared .Trash) or $topdir/.Trash-$uid elsewhere. Nothing is
// ever copied across file systems: a file that cannot be renamed into a trash stays.
bool moveToTrash(const QString &fileName, QString *errorString)
{
    const auto fail = [errorString](const QString &text) {
        if (errorString)
            *errorString = text;
        qCWarning(lcFileSystem) << "Could not move to the trash:" << text;
        return false;
    };
    // Made absolute without resolving links, so that a link is moved to the trash itself.
    const QString source = QFileInfo(fileName).absoluteFilePath();
    struct stat sourceStat;
    if (::lstat(QFile::encodeName(source).constData(), &sourceStat) != 0)
        return fail(systemError(errno));

    QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    // The data folder may not exist yet, so its nearest existing ancestor tells which device it
    // would be on. The root ends the search at the latest.
    QString homeProbe = dataHome;
    struct stat homeStat;
    while (::stat(QFile::encodeName(homeProbe).constData(), &homeStat) != 0 && homeProbe != QLatin1String("/"))
        homeProbe = QFileInfo(homeProbe).absolutePath();

    QString trash;
    QString infoPath = source; // the home trash records absolute paths
    // rename() works only within one file system, so the device numbers decide which trash can
    // take the file.
    if (homeStat.st_dev == sourceStat.st_dev) {
        trash = prepareTrash(dataHome + QStringLiteral("/Trash"), false);
    } else {
        const QString topdir = topdirOf(source, sourceStat.st_dev);
        const QString uid = QString::number(::getuid());
        struct stat shared;
        const QByteArray sharedPath = QFile::encodeName(topdir + QStringLiteral("/.Trash"));
        // The shared folder counts only with its sticky bit, which stops users from removing each
        // other's entries. If it is unfit, or the user's own folder in it cannot be prepared,
        // .Trash-$uid is tried.
        if (::lstat(sharedPath.constData(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX))
            trash = prepareTrash(topdir + QStringLiteral("/.Trash/") + uid, true);
        if (trash.isEmpty())
            trash = prepareTrash(topdir + QStringLiteral("/.Trash-") + uid, true);
        // Relative to the top folder, the path stays right wherever the file system is mounted
        // later: /mnt/usb/a/b is recorded as "a/b".
        infoPath = QDir(topdir).relativeFilePath(source);
    }
    if (trash.isEmpty())
        return fail(QStringLiteral("No usable trash folder for %1").arg(source));

    const QString baseName = QFileInfo(source).fileName();
    // Percent-encoding keeps a line break in a name from breaking the line-based format, while
    // slashes stay as they are: "a b/c" is written "a%20b/c".
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(infoPath, "/") + "\nDeletionDate="
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() + '\n';
    // Tries "name", then "name 2" and so on up to "name 999", until one is free among both the
    // files and the info records.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString name = attempt == 1 ? baseName : QStringLiteral("%1 %2").arg(baseName).arg(attempt);
        const QByteArray infoFile
                = QFile::encodeName(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        const QByteArray target = QFile::encodeName(trash + QStringLiteral("/files/") + name);
        struct stat existing;
        // rename() would silently replace a file already there, so a taken name is skipped.
        if (::lstat(target.constData(), &existing) == 0)
            continue;
        // The info file is created first and exclusively: it reserves the name.
        const int fd = ::open(infoFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Somebody else holds this name, so the next one is tried; any other error ends the
            // attempt.
            if (errno == EEXIST)
                continue;
            return fail(systemError(errno));
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        // The file moves only after its record is written in full, so it does not land in the
        // trash without a note of where it came from.
        if (written && ::rename(QFile::encodeName(source).constData(), target.constData()) == 0)
            return true;
        // Saved at once because unlink() may change errno. Removing the record frees the reserved
        // name. A short write need not set errno, so EIO is reported for it.
        const int error = errno;
        ::unlink(infoFile.constData());
        return fail(systemError(written ? error : EIO));
    }
    return fail(QStringLiteral("Too many files of this name in the trash"));
}

bool isFileLocked(const QString &, LockMode)
{
    return false;
}

// Goes by the ending of the name alone; the content is not looked at.
bool isLnkFile(const QString &filename)
{
    return filename.endsWith(QLatin1String(".lnk"));
}

bool isExcludeFile(const QString &filename)
{
    for (const auto name : {QLatin1String(".sync-exclude.lst"), QLatin1String("exclude.lst")}) {
        // Matches the bare name or a whole last component in any letter case: "/s/Exclude.lst"
        // counts, "/s/my-exclude.lst" does not.
        if (filename.compare(name, Qt::CaseInsensitive) == 0
            || filename.endsWith(QLatin1Char('/') + name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isSymLink(const QString &filename)
{
    struct stat st;
    // A dangling link still counts as a link; a path that cannot be examined gives false.
    return ::lstat(QFile::encodeName(filename).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Tests each step below basePath but not basePath itself: for "a/b" first base/a, then base/a/b.
// Components that do not exist count as no link.
bool pathContainsSymlink(const QString &basePath, const QString &relativePath)
{
    const auto parts = QDir::fromNativeSeparators(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = basePath;
    for (const auto &part : parts) {
        path = joinPath(path, part);
        if (isSymLink(path))
            return true;
    }
    return false;
}

ChildResults isChildPathOf2(QStringView child, QStringView parent)
{
    const auto cs = Utility::fsCaseSensitivity();
    // An empty parent contains every child; the extra flag lets a caller tell this case apart.
    if (parent.isEmpty())
        return ChildResult::IsChild | ChildResult::IsParentEmpty;
    // Equal texts need no cleaning, so this common case is settled first. The second comparison
    // below finds paths equal only once cleaned, such as "/s/" and "/s".
    if (child.compare(parent, cs) == 0)
        return ChildResult::IsChild | ChildResult::IsEqual;

    // Only cleaned paths may be compared by prefix: "/s/../etc" starts with "/s/" yet lies outside.
    const QString cleanChild = QDir::cleanPath(child.toString());
    QString cleanParent = QDir::cleanPath(parent.toString());
    if (cleanChild.compare(cleanParent, cs) == 0)
        return ChildResult::IsChild | ChildResult::IsEqual;
    // Without the closing slash "/s2" would pass as a child of "/s".
    if (!cleanParent.endsWith(QLatin1Char('/'))) // only the root keeps its slash
        cleanParent += QLatin1Char('/');
    if (cleanChild.startsWith(cleanParent, cs))
        return ChildResult::IsChild;
    return ChildResult::IsNoChild;
}

std::filesystem::path toFilesystemPath(const QString &path)
{
    // QtPrivate is Qt's internal namespace and carries no compatibility promise, so look at this
    // function and the next when moving to another Qt release.
    return QtPrivate::toFilesystemPath(path);
}

QString fromFilesystemPath(const std::filesystem::path &path)
{
    return QtPrivate::fromFilesystemPath(path);
}

// Long-path prefixes belong to Windows; here the path passes unchanged, so callers need no
// platform test.
QString longWinPath(const QString &inpath)
{
    return inpath;
}

} // namespace FileSystem
} // namespace HKV

#include "moc_filesystembase.cpp"
