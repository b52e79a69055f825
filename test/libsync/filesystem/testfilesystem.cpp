/*
 * Runs the FileSystem helpers against real files, folders and symbolic links that each disk test
 * creates in a ScratchDir of its own, so no test depends on what another left behind. Table-driven
 * tests come in pairs: the method ending in _data declares columns and rows, and Qt Test runs its
 * partner once per row, where QFETCH reads the columns by name. Modes and contents are mostly read
 * back through the small wrappers at the top instead of the helpers under test, so a wrong helper
 * cannot confirm itself. Where a failure should also be reported, a LogCapture is set up before
 * the call and searched afterwards.
 */
#include "filesystem.h"

#include "logcapture.h"
#include "scratchdir.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace HKV;
using namespace ParvellTest;
using FileSystem::FileLockingInfo;
using FileSystem::FolderPermissions;

namespace {

// Uses lstat, so a link reports its own mode and not that of its target. The mask 07777 drops the
// file type bits: a folder with st_mode 040755 gives 0755. On failure the result is mode_t(-1),
// which no masked value can equal, so a missing path fails a comparison with any real mode.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// chmod sets exactly the given bits, whereas the mode of a newly made folder is filtered by the
// process's umask. Tests therefore call this after creating a folder instead of relying on the
// mode it was created with.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Shares its name with the POSIX call and differs by its parameter types; the leading :: in the
// body reaches the system function. The target comes first and the new link second.
bool symlink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// The marker text keeps a file that cannot be opened apart from one that is empty, so a comparison
// also fails when the file has vanished.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Root is not held back by the permission bits of a folder, so a test that needs a write to be
// refused has to skip itself.
bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void safeRelativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QStringLiteral("a/b.txt") << true;
        // Two dots matter only when they are a whole path part; "..b" and "c.." are ordinary
        // names.
        QTest::newRow("dots inside a name") << QStringLiteral("a/..b/c..") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
        // The path enters one folder and then leaves two, which ends one level above the start.
        QTest::newRow("climbs out") << QStringLiteral("a/../../x") << false;
        QTest::newRow("only dot-dot") << QStringLiteral("..") << false;
        // A single dot would not leave the root, but it is refused all the same: accepted paths
        // are expected to be in plain form.
        QTest::newRow("dot part") << QStringLiteral("a/./b") << false;
    }

    void safeRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(FileSystem::isSafeRelativePath(path), safe);
    }

    // The second file is built from the first: otherSize sets its length and differAt is the index
    // of the one byte that is overwritten. The sizes sit on both sides of 16384, so a comparison
    // that reads in blocks is tried with one full block and with one byte more. With size 16385
    // and differAt 16384, the sole difference is the byte after that first block.
    void fileEquals_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("differAt"); // -1: equal
        QTest::addColumn<int>("otherSize");
        QTest::addColumn<bool>("equal");
        QTest::newRow("empty") << 0 << -1 << 0 << true;
        QTest::newRow("one block equal") << 16384 << -1 << 16384 << true;
        QTest::newRow("one block, last byte differs") << 16384 << 16383 << 16384 << false;
        QTest::newRow("block and a byte equal") << 16385 << -1 << 16385 << true;
        QTest::newRow("block and a byte, last byte differs") << 16385 << 16384 << 16385 << false;
        QTest::newRow("first byte differs") << 16385 << 0 << 16385 << false;
        // The first 100 bytes of both files are equal, so a comparison that stopped at the end of
        // the shorter file would wrongly report a match.
        QTest::newRow("sizes differ") << 100 << -1 << 101 << false;
    }

    void fileEquals()
    {
        QFETCH(int, size);
        QFETCH(int, differAt);
        QFETCH(int, otherSize);
        QFETCH(bool, equal);
        ScratchDir dir;
        QByteArray content(size, 'x');
        // The letters repeat every 26 bytes, so a block compared at a wrong offset would normally
        // show up, which a constant fill would hide. None of them is '#', so overwriting a byte
        // with it below is sure to make a difference.
        for (int i = 0; i < size; ++i)
            content[i] = char('a' + i % 26);
        // left() returns the whole content when otherSize is larger, and the append fills the
        // rest: sizes 100 and 101 give 100 equal bytes and one 'z'. For equal sizes nothing is
        // appended.
        QByteArray other = content.left(otherSize);
        other.append(QByteArray(otherSize - other.size(), 'z'));
        if (differAt >= 0)
            other[differAt] = '#';
        const QString a = dir.writeFile(QStringLiteral("a"), content);
        const QString b = dir.writeFile(QStringLiteral("b"), other);
        QCOMPARE(FileSystem::fileEquals(a, b), equal);
        // The answer must not depend on which file is given first, for example when just one of
        // them has bytes left.
        QCOMPARE(FileSystem::fileEquals(b, a), equal);
    }

    void fileEqualsMissingFile()
    {
        ScratchDir dir;
        const QString a = dir.writeFile(QStringLiteral("a"), "x");
        LogCapture log;
        QVERIFY(!FileSystem::fileEquals(a, dir.filePath(QStringLiteral("missing"))));
        // An unreadable file counts as different, and the one missing file leads to exactly one
        // warning.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("fileEquals: Failed to open")), 1);
    }

    void verifyFileUnchanged_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<qint64>("previousSize");
        QTest::addColumn<qint64>("previousMtime");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("same") << 100 << qint64(500) << qint64(100) << qint64(500) << true;
        // A previous time of 0 stands for "not known": the file's time of 500 is then not compared
        // and the matching size is enough.
        QTest::newRow("no previous time") << 100 << qint64(500) << qint64(100) << qint64(0) << true;
        QTest::newRow("newer time") << 100 << qint64(500) << qint64(100) << qint64(400) << false;
        QTest::newRow("other size") << 99 << qint64(500) << qint64(100) << qint64(500) << false;
    }

    void verifyFileUnchanged()
    {
        QFETCH(int, size);
        QFETCH(qint64, mtime);
        QFETCH(qint64, previousSize);
        QFETCH(qint64, previousMtime);
        QFETCH(bool, unchanged);
        ScratchDir dir;
        const QString file = dir.writeFile(QStringLiteral("f"), QByteArray(size, 'x'));
        // Has to follow the write, which sets the modification time itself. Reading the time back
        // first makes sure that a wrong verdict below is not due to a time that was never stored.
        QVERIFY(FileSystem::setModTime(file, mtime));
        QCOMPARE(FileSystem::getModTime(file), time_t(mtime));
        QCOMPARE(FileSystem::verifyFileUnchanged(file, previousSize, previousMtime), unchanged);
        // fileChanged compares both values strictly and gives 0 no special meaning. In the row "no
        // previous time" 500 differs from 0, so it reports a change while verifyFileUnchanged
        // accepts the same file. The two are therefore not opposites of each other.
        QCOMPARE(FileSystem::fileChanged(file, previousSize, previousMtime),
                 !(size == previousSize && mtime == previousMtime));
    }

    // Times are read from a link itself and never written through it. The second half covers the
    // path-type overload, the conversion of times, and what the lookups return for a missing file.
    void modTimesOfLinks()
    {
        ScratchDir dir;
        const QString target = dir.writeFile(QStringLiteral("target"), "x");
        QVERIFY(FileSystem::setModTime(target, 1000));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(symlink(target, link));

        QVERIFY(FileSystem::getModTime(link) != 1000); // the link's own time
        QVERIFY(!FileSystem::setModTime(link, 2000));
        // The overload taking a filesystem path must refuse the link as well; the check of the
        // target's time next shows that neither call wrote through to it.
        QVERIFY(!FileSystem::setModTime(FileSystem::toFilesystemPath(link), 2000));
        QCOMPARE(FileSystem::getModTime(target), time_t(1000));

        QVERIFY(FileSystem::setModTime(FileSystem::toFilesystemPath(target), 3000));
        QCOMPARE(FileSystem::getModTime(target), time_t(3000));
        // Converting to the file clock and back must not lose or shift a second, or stored times
        // would look changed.
        QCOMPARE(FileSystem::fileTimeToTime_t(FileSystem::time_tToFileTime(123456789)), time_t(123456789));

        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(target, &inode));
        QVERIFY(inode != 0);
        QVERIFY(!FileSystem::getInode(dir.filePath(QStringLiteral("missing")), &inode));
        // A missing file has size 0, so a caller cannot tell it from an empty one by size alone.
        QCOMPARE(FileSystem::getSize(dir.filePath(QStringLiteral("missing"))), 0);
    }

    // ReadWrite adds write permission for the owner and takes it from others, leaving the group's
    // as it was: 0777 becomes 0775 and 0555 becomes 0755. ReadOnly clears all three write bits:
    // 0775 becomes 0555. The changed column is false just where before and after are the same
    // mode.
    void setFolderPermissions_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("changed");
        QTest::newRow("rw from 0777") << 0777 << false << 0775 << true;
        QTest::newRow("rw from 0555") << 0555 << false << 0755 << true;
        QTest::newRow("rw from 0755") << 0755 << false << 0755 << false;
        QTest::newRow("ro from 0775") << 0775 << true << 0555 << true;
        QTest::newRow("ro from 0555") << 0555 << true << 0555 << false;
    }

    void setFolderPermissions()
    {
        QFETCH(int, before);
        QFETCH(bool, readOnly);
        QFETCH(int, after);
        QFETCH(bool, changed);
        ScratchDir dir;
        const QString folder = dir.mkpath(QStringLiteral("f"));
        QVERIFY(setMode(folder, before));
        // Starts as the opposite of the expected value, so a call that never wrote to it would
        // fail the comparison.
        bool didChange = !changed;
        QVERIFY(FileSystem::setFolderPermissions(
                folder, readOnly ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite, &didChange));
        QCOMPARE(didChange, changed);
        QCOMPARE(int(modeOf(folder)), after);
        QCOMPARE(FileSystem::isFolderReadOnly(FileSystem::toFilesystemPath(folder)), readOnly);
        // After the read-only rows the folder is at 0555; the owner gets write permission back
        // before the scratch directory goes away.
        setMode(folder, 0755);
    }

    void setFolderPermissionsRefuses()
    {
        ScratchDir dir;
        LogCapture log;
        // Starts as true, so the check after the call shows that a failed attempt sets it to false
        // instead of leaving it alone.
        bool changed = true;
        QVERIFY(!FileSystem::setFolderPermissions(dir.filePath(QStringLiteral("missing")), FolderPermissions::ReadWrite,
                                                  &changed));
        QVERIFY(!changed);
        QVERIFY(log.count(QtWarningMsg, QStringLiteral("exception when modifying folder permissions")) > 0);

        const QString target = dir.mkpath(QStringLiteral("target"));
        QVERIFY(setMode(target, 0755));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(symlink(target, link));
        // chmod follows links, so carrying this out would make the target read-only. The target's
        // unchanged mode of 0755 shows that nothing got through. The pointer for the changed flag
        // may be omitted.
        QVERIFY(!FileSystem::setFolderPermissions(link, FolderPermissions::ReadOnly));
        QCOMPARE(int(modeOf(target)), 0755);
    }

    // The guard gives a folder the wanted permissions for as long as it lives and puts the earlier
    // mode back when destroyed. The inner braces matter: they end the guard's life before the last
    // check of each half.
    void permissionsRestore()
    {
        ScratchDir dir;
        const QString writable = dir.mkpath(QStringLiteral("w"));
        // 0775 already fits ReadWrite, so the guard has nothing to change and must not replace the
        // mode with some default such as 0755 on the way out.
        QVERIFY(setMode(writable, 0775));
        {
            FileSystem::FilePermissionsRestore guard(writable, FolderPermissions::ReadWrite);
            QCOMPARE(int(modeOf(writable)), 0775);
        }
        QCOMPARE(int(modeOf(writable)), 0775);

        const QString readOnly = dir.mkpath(QStringLiteral("r"));
        QVERIFY(setMode(readOnly, 0555));
        {
            FileSystem::FilePermissionsRestore guard(readOnly, FolderPermissions::ReadWrite);
            // Inside the scope the owner can write (0555 became 0755); afterwards the exact
            // earlier mode is expected again.
            QCOMPARE(int(modeOf(readOnly)), 0755);
        }
        QCOMPARE(int(modeOf(readOnly)), 0555);
    }

    // Deleting a tree must take the links in it and leave alone what they lead to. The tree holds
    // a hidden file, a read-only folder, and links to both a folder and a file outside.
    void removeRecursivelyKeepsWhatLinksPointTo()
    {
        ScratchDir dir;
        const QString outside = dir.writeFile(QStringLiteral("outside/keep.txt"), "keep");
        dir.writeFile(QStringLiteral("tree/a.txt"), "a");
        dir.writeFile(QStringLiteral("tree/sub/.hidden"), "h");
        QVERIFY(setMode(dir.mkpath(QStringLiteral("tree/readonly")), 0555));
        QVERIFY(symlink(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("tree/sub/folderlink"))));
        QVERIFY(symlink(outside, dir.filePath(QStringLiteral("tree/filelink"))));

        QStringList deleted;
        QStringList errors;
        QVERIFY(FileSystem::removeRecursively(
                dir.filePath(QStringLiteral("tree")),
                [&](const QString &path, bool) { deleted.append(QDir(dir.path()).relativeFilePath(path)); }, &errors));
        QVERIFY(errors.isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tree"))));
        // Both links lead to this file, one through its folder and one directly, so following
        // either of them would have destroyed it.
        QCOMPARE(readAll(outside), QByteArray("keep"));
        QVERIFY(deleted.contains(QStringLiteral("tree/sub/folderlink")));
        // A folder can be removed only once it is empty, so the root of the tree has to be
        // reported last.
        QCOMPARE(deleted.last(), QStringLiteral("tree"));
        // The seven are a.txt, filelink, readonly, sub, .hidden and folderlink within sub, and
        // tree itself. A larger number would mean that something was reported twice or that a link
        // was entered.
        QCOMPARE(deleted.size(), 7);

        // A link given as the tree is removed itself.
        const QString topLink = dir.filePath(QStringLiteral("toplink"));
        QVERIFY(symlink(dir.filePath(QStringLiteral("outside")), topLink));
        QVERIFY(FileSystem::removeRecursively(topLink));
        QVERIFY(!QFileInfo(topLink).isSymLink());
        QCOMPARE(readAll(outside), QByteArray("keep"));
    }

    void removeRecursivelyWithUndeletableEntry()
    {
        ScratchDir dir;
        dir.writeFile(QStringLiteral("tree/a.txt"), "a");
        dir.writeFile(QStringLiteral("tree/other/b.txt"), "b");
        const QString stuck = dir.writeFile(QStringLiteral("tree/locked/inner/stuck.txt"), "s");
        // The remove function refuses one file, as a file held by another program would.
        const auto remover = [&](const QString &path, QString *error) {
            if (path == stuck) {
                *error = QStringLiteral("busy");
                return false;
            }
            // Other entries really are deleted, so the checks below see the true state of the disk
            // and not just what was reported.
            return FileSystem::remove(path, error);
        };
        QStringList errors;
        QStringList failedEntries;
        const bool ok = FileSystem::removeRecursively(
                dir.filePath(QStringLiteral("tree")), {}, &errors,
                [&](const QString &path, bool) { failedEntries.append(path); }, remover);
        QVERIFY(!ok);
        // The folders inner, locked and tree have to stay too, because the stuck file keeps them
        // from becoming empty, but they add no errors of their own: a single cause gives a single
        // message.
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains(QStringLiteral("stuck.txt")));
        QVERIFY(errors.first().contains(QStringLiteral("busy")));
        QCOMPARE(failedEntries, QStringList{stuck});
        QVERIFY(QFileInfo::exists(stuck));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tree/a.txt"))));
        // One failure does not end the walk; siblings and whole folders beside the stuck entry
        // still go.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tree/other"))));
    }

    void removeRecursivelyMissingPath()
    {
        ScratchDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing"));
        QList<QPair<QString, bool>> deleted;
        QList<QPair<QString, bool>> failed;
        LogCapture log;
        // A path that is already gone counts as success, because the wanted state is reached. It
        // is still reported once to both callbacks, each time with true as the flag, so a caller
        // cannot treat a call of the failure callback as proof that the whole removal failed. The
        // error list may be null.
        QVERIFY(FileSystem::removeRecursively(
                missing,
                [&](const QString &p, bool d) {
                    deleted.append({p, d});
                },
                nullptr,
                [&](const QString &p, bool d) {
                    failed.append({p, d});
                }));
        QCOMPARE(failed, (QList<QPair<QString, bool>>{{missing, true}}));
        QCOMPARE(deleted, (QList<QPair<QString, bool>>{{missing, true}}));
        QVERIFY(log.contains(QStringLiteral("File is already deleted")));
    }

    void uncheckedRenameReplace()
    {
        ScratchDir dir;
        const QString source = dir.writeFile(QStringLiteral("new"), "new");
        const QString target = dir.writeFile(QStringLiteral("old"), "old");
        QString error;
        QVERIFY(FileSystem::uncheckedRenameReplace(source, target, &error));
        QCOMPARE(readAll(target), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(source));

        // A rename that fails leaves the old target as it was: removing it first would lose it.
        QVERIFY(!FileSystem::uncheckedRenameReplace(dir.filePath(QStringLiteral("gone")), target, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(target), QByteArray("new"));
    }

    void uncheckedRenameReplaceIntoReadOnlyFolder()
    {
        if (isRoot())
            QSKIP("root writes into read-only folders");
        ScratchDir dir;
        const QString source = dir.writeFile(QStringLiteral("new"), "new");
        const QString target = dir.writeFile(QStringLiteral("ro/old"), "old");
        // Renaming changes folder entries, so what counts is write permission on the folder and
        // not on the old file. The mode is set after the old file has been written into it, since
        // that needs the same permission.
        QVERIFY(setMode(dir.filePath(QStringLiteral("ro")), 0555));
        QString error;
        QVERIFY(!FileSystem::uncheckedRenameReplace(source, target, &error));
        QCOMPARE(readAll(target), QByteArray("old"));
        QCOMPARE(readAll(source), QByteArray("new"));
    }

    // The result is the pattern that matched and not a part of the path, which is why "plan.DWL"
    // gives ".dwl" in lower case. Patterns may stand at the start of a name (".~lock.") or at its
    // end ("~lock~"). An ordinary document gives an empty string, and a trailing slash does not
    // hide the last part of the path.
    void lockFilePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("libreoffice") << QStringLiteral("/d/.~lock.Report.odt#") << QStringLiteral(".~lock.");
        QTest::newRow("office") << QStringLiteral("/d/~$Report.docx") << QStringLiteral("~$");
        QTest::newRow("affinity") << QStringLiteral("/d/Design.afdesign~lock~") << QStringLiteral("~lock~");
        QTest::newRow("autocad") << QStringLiteral("/d/plan.DWL") << QStringLiteral(".dwl");
        QTest::newRow("adobe") << QStringLiteral("/d/Poster.IDLK") << QStringLiteral(".idlk");
        QTest::newRow("premiere") << QStringLiteral("/d/Movie.prlock") << QStringLiteral(".prlock");
        QTest::newRow("document") << QStringLiteral("/d/Report.docx") << QString();
        QTest::newRow("trailing slash") << QStringLiteral("/d/.~lock.x/") << QStringLiteral(".~lock.");
    }

    void lockFilePattern()
    {
        QFETCH(QString, path);
        QFETCH(QString, pattern);
        QCOMPARE(FileSystem::filePathLockFilePatternMatch(path), pattern);
    }

    // The checks differ in their treatment of case: "DOCX" is refused as an office extension,
    // while "INDD" and "DWG" are accepted by theirs. A name without a dot, such as "docx", has no
    // extension to match.
    void documentExtensions()
    {
        QVERIFY(FileSystem::isMatchingOfficeFileExtension(QStringLiteral("/d/Report.docx")));
        QVERIFY(!FileSystem::isMatchingOfficeFileExtension(QStringLiteral("/d/Report.DOCX")));
        QVERIFY(!FileSystem::isMatchingOfficeFileExtension(QStringLiteral("/d/docx")));
        QVERIFY(FileSystem::isMatchingAdobeDocumentExtension(QStringLiteral("/d/Poster.INDD")));
        QVERIFY(FileSystem::isMatchingAutoCADDocumentExtension(QStringLiteral("/d/plan.DWG")));
        QVERIFY(FileSystem::isMatchingAffinityDocumentExtension(QStringLiteral("/d/x.afphoto")));
        QVERIFY(!FileSystem::isMatchingAffinityDocumentExtension(QStringLiteral("/d/x.docx")));
    }

    // Each row lists the files in the folder, the lock file's name, whether that lock file exists,
    // and the document and state expected from them. Finding a document and knowing its state are
    // separate results: a row can expect a document together with Unset.
    void lockFileTarget_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<bool>("lockExists");
        QTest::addColumn<QString>("document"); // empty: none found
        QTest::addColumn<int>("type");

        const int locked = int(FileLockingInfo::Type::Locked);
        const int unlocked = int(FileLockingInfo::Type::Unlocked);
        const int unset = int(FileLockingInfo::Type::Unset);
        const auto l = [](std::initializer_list<const char *> names) {
            QStringList r;
            for (auto n : names)
                r.append(QString::fromUtf8(n));
            return r;
        };
        QTest::newRow("libreoffice locked")
                << l({"Report.odt"}) << ".~lock.Report.odt#" << true << "Report.odt" << locked;
        QTest::newRow("libreoffice unlocked")
                << l({"Report.odt"}) << ".~lock.Report.odt#" << false << "Report.odt" << unlocked;
        // Without "~$" the lock name is "port.docx", which is "Report.docx" less its first two
        // letters.
        QTest::newRow("office drops two letters")
                << l({"Report.docx"}) << "~$port.docx" << true << "Report.docx" << locked;
        QTest::newRow("office short name") << l({"ab.docx"}) << "~$ab.docx" << true << "ab.docx" << locked;
        // A name that merely contains the rest is another document.
        QTest::newRow("contains is no match") << l({"MyReport.odt"}) << ".~lock.Report.odt#" << true << "" << unset;
        // "Airport.docx" would have to lose three letters to become "port.docx", one more than is
        // accepted.
        QTest::newRow("office longer prefix") << l({"Airport.docx"}) << "~$port.docx" << true << "" << unset;
        // "Report.docx" less two letters and "Sport.docx" less one both give "port.docx". With two
        // candidates no document is picked, since a guess could lock the wrong one.
        QTest::newRow("office ambiguous") << l({"Report.docx", "Sport.docx"}) << "~$port.docx" << true << "" << unset;
        QTest::newRow("exact wins over trimmed")
                << l({"port.docx", "Report.docx"}) << "~$port.docx" << true << "port.docx" << locked;
        QTest::newRow("affinity") << l({"Design.afdesign"}) << "Design.afdesign~lock~" << true << "Design.afdesign"
                                  << locked;
        QTest::newRow("affinity without document") << l({}) << "Design.afdesign~lock~" << true << "" << unset;
        // Two lock files can belong to one drawing. With plan.dwl gone but plan.dwl2 still
        // present, the document is named but its state stays Unset, so it is not taken for
        // unlocked too early.
        QTest::newRow("autocad other lock left")
                << l({"plan.dwg", "plan.dwl2"}) << "plan.dwl" << false << "plan.dwg" << unset;
        QTest::newRow("autocad both gone") << l({"plan.dwg"}) << "plan.dwl" << false << "plan.dwg" << unlocked;
        QTest::newRow("premiere") << l({"Movie.prproj"}) << "Movie.prlock" << true << "Movie.prproj" << locked;
        // The document's name is the part between the two tildes; the opening parenthesis before
        // the extension is needed for a match, as the next row shows.
        QTest::newRow("indesign") << l({"Poster.indd"}) << "~Poster~abc(.idlk" << true << "Poster.indd" << locked;
        QTest::newRow("indesign without parenthesis")
                << l({"Poster.indd"}) << "~Poster~abc.idlk" << true << "" << unset;
    }

    void lockFileTarget()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, lockFile);
        QFETCH(bool, lockExists);
        QFETCH(QString, document);
        QFETCH(int, type);
        ScratchDir dir;
        for (const QString &f : std::as_const(files))
            dir.writeFile(f, "doc");
        // The lock file's presence on disk is what separates Locked from Unlocked, so it is
        // created just for the rows that ask for it.
        if (lockExists)
            dir.writeFile(lockFile, "lock");
        const QString lockPath = dir.filePath(lockFile);
        // The pattern is worked out from the lock file's path first and handed on, so this covers
        // the two functions working together.
        const auto info
                = FileSystem::lockFileTargetFilePath(lockPath, FileSystem::filePathLockFilePatternMatch(lockPath));
        QCOMPARE(info.path, document.isEmpty() ? QString() : QFileInfo(dir.filePath(document)).absoluteFilePath());
        QCOMPARE(int(info.type), type);
    }

    void findAllLockFiles()
    {
        ScratchDir dir;
        dir.writeFile(QStringLiteral("Report.odt"));
        dir.writeFile(QStringLiteral(".~lock.Report.odt#"));
        dir.writeFile(QStringLiteral("~$port.docx"));
        dir.mkpath(QStringLiteral("sub"));
        QStringList found = FileSystem::findAllLockFilesInDir(dir.path());
        // The order of a folder listing is not part of what is promised, so both sides are
        // compared sorted: '.' comes before '~'. The document and the subfolder must not appear in
        // the result.
        found.sort();
        QCOMPARE(found,
                 (QStringList{dir.path() + QStringLiteral("/.~lock.Report.odt#"),
                              dir.path() + QStringLiteral("/~$port.docx")}));
    }
};

QTEST_GUILESS_MAIN(TestFileSystem)
#include "testfilesystem.moc"
