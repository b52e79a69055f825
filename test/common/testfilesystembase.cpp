/*
 * Exercises the file system helpers against real files, links and permissions, and the path
 * helpers on plain strings. Tests that touch the disk build their own scratch folder, so they
 * neither share files nor depend on the order in which they run. Many of them also capture the
 * log, because a message, or its absence, is part of the behaviour being checked. Two local
 * helpers reach the system calls directly, so the code under test is not used to judge itself.
 * Process-wide state, such as the umask and the environment, is changed only in the tests that
 * need it.
 */
#include "filesystembase.h"
#include "path.h"

#include "envguard.h"
#include "logcapture.h"
#include "ownprocess.h"
#include "scratchdir.h"

#include <QDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace HKV;
using namespace ParvellTest;
using FsChild = HKV::FileSystem::ChildResult;
using ChildResults = HKV::FileSystem::ChildResults;

namespace {

// Uses lstat, so a link is described itself and not followed. The mask drops the file type:
// 0100644 becomes 0644. On failure the result is mode_t(-1), which no masked mode can equal, so it
// also serves as the answer for a name with nothing under it.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// The arguments are in system call order: what the link points to, then where it is made. The
// target is not looked at, so dangling links and links to themselves can be created. The leading
// :: selects the system function rather than this one.
bool symlink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace

class TestFileSystemBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The kinds are only labels; remove() turns them into files and links inside its own scratch
    // folder.
    void remove_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("plain file") << QStringLiteral("file");
        QTest::newRow("missing file") << QStringLiteral("missing");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
        QTest::newRow("live link") << QStringLiteral("live");
    }

    // Removing must act on the name itself. Each kind, the missing one included, has to report
    // success, leave nothing under the name and keep the separate target file intact.
    void remove()
    {
        QFETCH(QString, kind);
        ScratchDir dir;
        // Written for each row, although only the live link points to it. Reading it back at the
        // end shows that deleting a link does not delete or empty what it leads to.
        const QString target = dir.writeFile(QStringLiteral("target"), "keep");
        const QString name = dir.filePath(QStringLiteral("name"));
        // The missing kind matches no branch, so nothing is created under the name for it.
        if (kind == QLatin1String("file"))
            dir.writeFile(QStringLiteral("name"), "x");
        else if (kind == QLatin1String("dangling"))
            QVERIFY(symlink(dir.filePath(QStringLiteral("gone")), name));
        else if (kind == QLatin1String("live"))
            QVERIFY(symlink(target, name));

        LogCapture capture;
        // A marker text instead of an empty string: it shows that success does not write to the
        // error at all, which a check for an empty string could not tell.
        QString error = QStringLiteral("untouched");
        QVERIFY(FileSystem::remove(name, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(modeOf(name), mode_t(-1)); // nothing left under the name, not even a link
        // Only a name that was really absent may be logged as already deleted. A dangling link is
        // the hard case: a check that follows links would call it missing, but it exists and has
        // to be removed.
        QCOMPARE(capture.count(QStringLiteral("has been already deleted")), kind == QLatin1String("missing") ? 1 : 0);

        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }

    void removeFailureReportsError()
    {
        // Permission bits do not hold root back, so the removal would succeed and the test would
        // fail for no fault of the code.
        if (::geteuid() == 0)
            QSKIP("root may delete from a read-only folder");
        ScratchDir dir;
        const QString name = dir.writeFile(QStringLiteral("locked/file"), "x");
        // Deleting a file needs write permission on its folder, not on the file. The folder keeps
        // read and execute, so the file can still be found by QFile::exists below.
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QString error;
        QVERIFY(!FileSystem::remove(name, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFile::exists(name));
    }

    // The system's plain rename silently replaces an existing file, so the helper has to refuse on
    // its own. After the refusal both files must be as they were.
    void renameNeverReplaces()
    {
        ScratchDir dir;
        // The two contents differ so that reading the target afterwards shows whether it was
        // replaced.
        const QString from = dir.writeFile(QStringLiteral("from"), "new");
        const QString to = dir.writeFile(QStringLiteral("to"), "old");
        LogCapture capture;
        QString error;
        QVERIFY(!FileSystem::rename(from, to, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Error renaming file")), 1);
        QFile target(to);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("old"));
        QVERIFY(QFile::exists(from));

        const QString moved = dir.filePath(QStringLiteral("moved"));
        // With a free name the same source moves, which also shows that the refused attempt did it
        // no harm. The error argument may be left out.
        QVERIFY(FileSystem::rename(from, moved));
        QVERIFY(QFile::exists(moved) && !QFile::exists(from));
    }

    // An empty expected value means that the path is refused. The base folder does not exist for
    // this test, so the result has to come from the text of the paths.
    void pathInside_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a file") << "a.txt" << "/base/a.txt";
        // An accepted path comes back cleaned: the dot segment is gone.
        QTest::newRow("below") << "sub/./b" << "/base/sub/b";
        // The base is not inside itself, so an empty name and a dot are refused in the same way as
        // an escape.
        QTest::newRow("the base itself") << "" << "";
        QTest::newRow("dot") << "." << "";
        QTest::newRow("up") << "../x" << "";
        // Starts below the base but leaves it: /base/sub/../../x cleans to /x. The check therefore
        // has to follow the cleaning.
        QTest::newRow("up from below") << "sub/../../x" << "";
        // Cleans to /base2/x, which begins with the characters of /base. Only a comparison that
        // includes the separator tells the sibling from a child.
        QTest::newRow("a sibling with the same start") << "../base2/x" << "";
        QTest::newRow("absolute") << "/etc/passwd" << "";
    }
    void pathInside()
    {
        QFETCH(QString, relative);
        QFETCH(QString, expected);
        // The base is given with a trailing slash, and accepted results must not contain a doubled
        // one.
        QCOMPARE(FileSystem::pathInside(QStringLiteral("/base/"), relative), expected);
    }

    void joinPath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        QTest::newRow("plain") << "/a"
                               << "b"
                               << "/a/b" << false;
        QTest::newRow("trailing slash") << "/a/"
                                        << "b"
                                        << "/a/b" << false;
        // No separator is added to an empty base. Otherwise the relative name b would become /b, a
        // path from the root.
        QTest::newRow("empty base") << ""
                                    << "b"
                                    << "b" << true;
        // An empty name gives the base back without a trailing slash. As with an empty base it
        // still returns something usable, but logs a warning.
        QTest::newRow("empty name") << "/a"
                                    << ""
                                    << "/a" << true;
        // Joining is textual: ".." is left for the caller to clean or refuse.
        QTest::newRow("dot-dot name") << "/a"
                                      << "../b"
                                      << "/a/../b" << false;
        QTest::newRow("dot-dot base") << "/a/.."
                                      << "b"
                                      << "/a/../b" << false;
    }

    void joinPath()
    {
        QFETCH(QString, base);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(bool, warns);
        LogCapture capture;
        QCOMPARE(FileSystem::joinPath(base, name), expected);
        // The count is exact in both directions, so ordinary joins have to stay silent.
        QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("joinPath called with an empty")), warns ? 1 : 0);
    }

    // Unlike pathInside this takes two complete paths and answers with flags. The rows concentrate
    // on the cases where a comparison of raw text and one of cleaned paths disagree.
    void isChildPathOf2_data()
    {
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<ChildResults>("expected");
        // The constants are typed as ChildResults, not as the single enumerator, because a cell
        // must have exactly the type of its column for QFETCH to accept it.
        const ChildResults child = FsChild::IsChild;
        const ChildResults no = FsChild::IsNoChild;
        // An equal path also counts as a child. Callers who want strictly below must look at
        // IsEqual as well and not at IsChild alone.
        const ChildResults equal = FsChild::IsChild | FsChild::IsEqual;
        // An empty parent contains everything, and the extra flag lets the caller notice that the
        // parent was empty.
        QTest::newRow("empty parent") << "/a/b"
                                      << "" << (FsChild::IsChild | FsChild::IsParentEmpty);
        QTest::newRow("equal") << "/a"
                               << "/a" << equal;
        QTest::newRow("equal once cleaned") << "/a/./b/.."
                                            << "/a" << equal;
        QTest::newRow("below slash parent") << "/a/b"
                                            << "/a/" << child;
        QTest::newRow("below parent") << "/a/b"
                                      << "/a" << child;
        QTest::newRow("double slash") << "/a//b"
                                      << "/a" << child;
        QTest::newRow("below root") << "/a"
                                    << "/" << child;
        // The text /ab starts with /a, but the next character is not a slash, so it is a sibling
        // and not a child.
        QTest::newRow("name prefix") << "/ab"
                                     << "/a" << no;
        QTest::newRow("dot-dot out of slash parent") << "/s/../etc"
                                                     << "/s/" << no;
        // Two steps up from /s/a reach the root, so the child cleans to /etc, although its text
        // starts with the parent.
        QTest::newRow("dot-dot out of parent") << "/s/a/../../etc"
                                               << "/s" << no;
        QTest::newRow("dot-dot to parent itself") << "/s/a/.."
                                                  << "/s/" << equal;
        QTest::newRow("dot-dot staying inside") << "/s/a/../b"
                                                << "/s/" << child;
        // The parent is cleaned too: /s/x/.. becomes /s, which contains /s/b.
        QTest::newRow("dot-dot in parent") << "/s/b"
                                           << "/s/x/.." << child;
        // Relative paths follow the same rule: a/../../x cleans to ../x, which is no longer below
        // a.
        QTest::newRow("relative escape") << "a/../../x"
                                         << "a" << no;
    }

    void isChildPathOf2()
    {
        QFETCH(QString, child);
        QFETCH(QString, parent);
        QFETCH(ChildResults, expected);
        QCOMPARE(FileSystem::isChildPathOf2(child, parent), expected);
    }

    // The second column is what the mask leaves of the write bits 0222: a mask of 022 leaves 0200,
    // 002 leaves 0220 and 000 leaves all three.
    void setFileReadOnlyFollowsUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("writeBits");
        QTest::newRow("022") << 0022 << 0200;
        QTest::newRow("002") << 0002 << 0220;
        QTest::newRow("000") << 0000 << 0222;
    }

    void setFileReadOnlyFollowsUmask()
    {
        // The mask is read once per process, so each one needs a process of its own.
        PARVELL_IN_OWN_PROCESS({});
        // Everything from here on runs in the separate process, so the mask has to be set after
        // the macro and before the first call that reads it.
        QFETCH(int, mask);
        QFETCH(int, writeBits);
        ::umask(mode_t(mask));
        ScratchDir dir;
        const QString name = dir.writeFile(QStringLiteral("f"), "x");
        // The file was created under the mask being tested, so its mode is set explicitly. chmod
        // ignores the mask, which gives each row the same start at 0644.
        QVERIFY(::chmod(QFile::encodeName(name).constData(), 0644) == 0);

        // Making the file read-only clears the write bits for owner, group and others alike,
        // whatever the mask is.
        FileSystem::setFileReadOnly(name, true);
        QCOMPARE(modeOf(name), mode_t(0444));
        FileSystem::setFileReadOnly(name, false);
        // Making it writable adds the bits that the mask allows. For 022 that is 0444 | 0200 =
        // 0644, for 002 it is 0444 | 0220 = 0664.
        QCOMPARE(modeOf(name), mode_t(0444 | writeBits));
        // The system offers no call that only reads the mask: umask sets a new one and returns the
        // old. This check therefore leaves the mask at 0, which does no harm as the last step in
        // its own process.
        QCOMPARE(::umask(0), mode_t(mask)); // reading it left the mask alone
    }

    // The weak form acts only when the state has to change, and its return value says whether it
    // did for an existing file. The calls build on each other, each starting from the mode the
    // previous one left.
    void setFileReadOnlyWeak()
    {
        ScratchDir dir;
        const QString name = dir.writeFile(QStringLiteral("f"), "x");
        QVERIFY(::chmod(QFile::encodeName(name).constData(), 0600) == 0);
        // The owner can already write, so nothing is done. The mode stays at 0600 and gains no
        // write bits for group or others.
        QVERIFY(!FileSystem::setFileReadOnlyWeak(name, false));
        QCOMPARE(modeOf(name), mode_t(0600));
        QVERIFY(FileSystem::setFileReadOnlyWeak(name, true));
        QCOMPARE(modeOf(name), mode_t(0400));
        QVERIFY(FileSystem::setFileReadOnlyWeak(name, false));
        // Only the owner's bit is checked, because the write bits for group and others may depend
        // on the umask of whoever runs the test.
        QVERIFY(modeOf(name) & 0200);
        // Only the write bits change: what others may read or run stays.
        QVERIFY(::chmod(QFile::encodeName(name).constData(), 0751) == 0);
        // 0751 without its write bits is 0551: the owner goes from 7 to 5, while group and others
        // had no write bit to lose.
        QVERIFY(FileSystem::setFileReadOnlyWeak(name, true));
        QCOMPARE(modeOf(name), mode_t(0551));
        // A missing file also gives true when read-only is asked for, so true alone does not prove
        // that a file was changed.
        QVERIFY(FileSystem::setFileReadOnlyWeak(dir.filePath(QStringLiteral("missing")), true));
    }

    // Builds one small tree for all checks: base/a is a real folder with the link b in it,
    // linkedbase is a link to a real folder, and dangling leads nowhere.
    void symlinks()
    {
        ScratchDir dir;
        // The links lead to real folders, so they resolve like ordinary ones. A check that follows
        // links would see plain folders and miss them.
        dir.mkpath(QStringLiteral("real/a"));
        const QString base = dir.mkpath(QStringLiteral("base"));
        dir.mkpath(QStringLiteral("base/a"));
        QVERIFY(symlink(dir.filePath(QStringLiteral("real/a")), dir.filePath(QStringLiteral("base/a/b"))));
        QVERIFY(symlink(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("linkedbase"))));
        QVERIFY(symlink(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling"))));
        const QString file = dir.writeFile(QStringLiteral("file"));

        // The question is about the name itself, so the absent target must not turn the answer
        // into no.
        QVERIFY(FileSystem::isSymLink(dir.filePath(QStringLiteral("dangling"))));
        QVERIFY(FileSystem::isSymLink(dir.filePath(QStringLiteral("linkedbase"))));
        QVERIFY(!FileSystem::isSymLink(file));
        QVERIFY(!FileSystem::isSymLink(dir.filePath(QStringLiteral("missing"))));

        // Doubled and trailing slashes must not hide the link. With a trailing slash the system
        // would follow b and look at its target, so each part has to be examined without it.
        QVERIFY(FileSystem::pathContainsSymlink(base, QStringLiteral("a//b/")));
        // The link sits in the middle and c does not exist behind it. The walk has to examine each
        // part and not only the complete path.
        QVERIFY(FileSystem::pathContainsSymlink(base, QStringLiteral("a/b/c")));
        QVERIFY(!FileSystem::pathContainsSymlink(base, QStringLiteral("a")));
        // The base itself is trusted.
        QVERIFY(!FileSystem::pathContainsSymlink(dir.filePath(QStringLiteral("linkedbase")), QStringLiteral("a")));
    }

    // A QFileInfo keeps the answers of its first look at the disk. The helper may use them only if
    // it was made from the very same string, and these steps make the stored answer wrong on
    // purpose to show which source was used.
    void fileInfoIsReusedOnlyForTheSameString()
    {
        ScratchDir dir;
        const QString name = dir.writeFile(QStringLiteral("f"));
        const QFileInfo stale(name);
        QVERIFY(stale.exists()); // cached from here on
        QVERIFY(QFile::remove(name));
        // The file is gone, yet the answer is still yes, which shows that the stored information
        // was used. Callers who pass a QFileInfo accept an answer that may be out of date.
        QVERIFY(FileSystem::fileExists(name, stale));
        // Names the same place with a different string, so the stored information is set aside and
        // the disk gives the current answer.
        QVERIFY(!FileSystem::fileExists(dir.path() + QStringLiteral("/./f"), stale));
        QVERIFY(!FileSystem::isFile(name));
        // The name now belongs to a folder. Asking without a QFileInfo has to see this change at
        // once.
        dir.mkpath(QStringLiteral("f"));
        QVERIFY(FileSystem::isDir(name));
    }

    // Only the last part of the path counts and case does not matter. Two names are recognised,
    // each as a whole.
    void isExcludeFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("bare") << ".sync-exclude.lst" << true;
        QTest::newRow("in folder, other case") << "dir/.Sync-Exclude.LST" << true;
        QTest::newRow("old name") << "a/EXCLUDE.lst" << true;
        // Ends with exclude.lst but is a different file, so comparing only the end of the path
        // would be wrong.
        QTest::newRow("longer name") << "myexclude.lst" << false;
    }

    void isExcludeFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isExcludeFile(name), expected);
        // Link files are matched with case, unlike exclude files. These two checks do not depend
        // on the row and simply repeat for each one.
        QVERIFY(!FileSystem::isLnkFile(QStringLiteral("x.LNK")));
        QVERIFY(FileSystem::isLnkFile(QStringLiteral("x.lnk")));
    }

    void openAndSeekFileSharedRead()
    {
        ScratchDir dir;
        QFile file(dir.writeFile(QStringLiteral("f"), "0123456789"));
        // Starts with old text because a successful call has to clear it. FileSystem::remove
        // differs here: it leaves the error string alone on success.
        QString error = QStringLiteral("stale");
        // The file is passed in closed, and the call both opens it and moves to the offset.
        // Starting at 4, reading the digits gives 456789.
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, 4));
        QVERIFY(error.isEmpty());
        QCOMPARE(file.readAll(), QByteArray("456789"));
        QVERIFY(!file.isWritable());

        QFile missing(dir.filePath(QStringLiteral("missing")));
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, &error, 0));
        QVERIFY(!error.isEmpty());
        // The error pointer is optional, and a failure without one must still return false.
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, nullptr, 0));
    }

    // The trash location comes from the environment, so both variables have to be set before the
    // first call, or the test would put files into the real user's trash.
    void moveToTrash()
    {
        ScratchDir dir;
        EnvGuard env;
        env.set("HOME", dir.path().toUtf8());
        // By the desktop trash convention the folder is Trash below XDG_DATA_HOME. That is why the
        // checks below look in data/Trash.
        env.set("XDG_DATA_HOME", dir.mkpath(QStringLiteral("data")).toUtf8());
        const QString file = dir.writeFile(QStringLiteral("sync/doomed.txt"), "bye");

        QString error;
        QVERIFY2(FileSystem::moveToTrash(file, &error), qPrintable(error));
        QVERIFY(!QFile::exists(file));
        // A trashed file has two parts: the content under files and a record of the same name plus
        // .trashinfo under info. Without the record a desktop could not tell where to restore the
        // file.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("data/Trash/files/doomed.txt"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("data/Trash/info/doomed.txt.trashinfo"))));

        // The source is gone now, so a second attempt has to fail with a message rather than count
        // as already done.
        QVERIFY(!FileSystem::moveToTrash(file, &error));
        QVERIFY(!error.isEmpty());
    }

    void path()
    {
        // This one capture covers the complete test, so the counts below also speak for the steps
        // before them.
        LogCapture capture;
        // A default path is null, not merely empty, and asking whether it exists gives no without
        // logging anything.
        const FileSystem::Path empty;
        QVERIFY(empty.toString().isNull());
        QVERIFY(!empty.exists());
        QVERIFY(capture.entries().isEmpty());

        ScratchDir dir;
        dir.writeFile(QStringLiteral("a/b"));
        const FileSystem::Path base(dir.path());
        // Joining in two steps here and with a/c in one step below must both work, and a result
        // can be joined again.
        QVERIFY((base / QStringLiteral("a") / QStringLiteral("b")).exists());
        QVERIFY(!(base / QStringLiteral("a/c")).exists());
        QCOMPARE((base / QStringLiteral("a")).toString(), dir.filePath(QStringLiteral("a")));

        // A path the system cannot resolve is reported and does not exist.
        const QString loop = dir.filePath(QStringLiteral("loop"));
        // The link points to itself, so resolving it fails with an error other than not found, and
        // no special permissions are needed to cause it.
        QVERIFY(symlink(loop, loop));
        QVERIFY(!FileSystem::Path(loop).exists());
        // Exactly one report since the start of the test: the loop is logged, while the ordinary
        // missing path a/c above was not.
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("Error checking existence of")), 1);

        QString text;
        QDebug(&text) << FileSystem::Path(QStringLiteral("/x"));
        QCOMPARE(text.trimmed(), QStringLiteral("Path(\"/x\")"));
    }
};

// A core application is enough here, since none of the helpers needs a display.
QTEST_GUILESS_MAIN(TestFileSystemBase)
#include "testfilesystembase.moc"
