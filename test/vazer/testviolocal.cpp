/*
 * Exercises the local directory reader, the single-path status call, the birth-time conversion and
 * the time setter against real files in a scratch directory. Most listing tests create entries on
 * disk, gather them through readAll into a map keyed by name, and compare type, size and inode
 * with what was written or with lstat. Tests that need exact control over order or errno drive the
 * open, read and close calls themselves. A recording strategy object shows which names reach the
 * virtual-file hook, on which thread and with what directory. The calls under test report failure
 * through errno, so it is set to zero right before a call whose errno is checked.
 */
#include "logcapture.h"
#include "onefilemount.h"
#include "scratchdir.h"
#include "vazer_vio_local.h"
#include "vazerenums.h"
#include "vfsoff.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ParvellTest;
using namespace VAzerEnums;

namespace {

// Marks one name as a virtual file and remembers where and with what it was asked.
class MarkingVfs : public HKV::VfsOff
{
public:
    // The name is recorded before the comparison, so calls also holds the names that are turned
    // down. Returning false leaves the type untouched; returning true goes with a type set here.
    // statData must point to a QByteArray, which the tests expect to hold the encoded path of the
    // directory being read.
    bool statTypeVirtualFile(vazer_file_stat_s *stat, void *statData) override
    {
        calls.append(stat->path);
        thread = QThread::currentThread();
        directory = *static_cast<const QByteArray *>(statData);
        if (stat->path != "virtual")
            return false;
        stat->type = ItemTypeVirtualFile;
        return true;
    }

    // calls grows with each consultation, while thread and directory keep only the values of the
    // latest one.
    QByteArrayList calls;
    QThread *thread = nullptr;
    QByteArray directory;
};

using Entries = QMap<QByteArray, vazer_file_stat_s>;

// Reads the whole directory; fails the test when reading ends with an error.
Entries readAll(const QString &dir, HKV::Vfs *vfs = nullptr, bool checkPermissions = false)
{
    Entries entries;
    vazer_vio_handle_t *handle = vazer_vio_local_opendir(dir);
    if (!handle) {
        qWarning("cannot open %s", qPrintable(dir));
        return entries;
    }
    for (;;) {
        // A null entry means either the end of the directory or an error, and only errno tells
        // them apart. It is cleared on each round so that a value left by handling the previous
        // entry is not taken for a read error.
        errno = 0;
        auto entry = vazer_vio_local_readdir(handle, vfs, checkPermissions);
        if (!entry) {
            if (errno != 0)
                qWarning("reading %s failed: %s", qPrintable(dir), strerror(errno));
            break;
        }
        // A decodable entry is keyed by its bare name, an undecodable one by its raw full path.
        // The two forms cannot collide, because a bare name holds no slash.
        const QByteArray key = entry->path.isNull() ? entry->rawPath : entry->path;
        // The entry is copied, so the map stays usable after the handle is closed. A name listed
        // twice would replace its first copy, so size() counts distinct keys.
        entries.insert(key, *entry);
    }
    if (vazer_vio_local_closedir(handle) != 0)
        qWarning("closing %s failed", qPrintable(dir));
    return entries;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies rows to the
// slot of the same name without the suffix, which then runs once per row.
class TestVioLocal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyDirectoryHasNoEntries()
    {
        ScratchDir dir;
        vazer_vio_handle_t *handle = vazer_vio_local_opendir(dir.path());
        QVERIFY(handle);
        errno = 0;
        // Null with errno still zero is a clean end. It also shows that the "." and ".." entries
        // are not handed out.
        QVERIFY(!vazer_vio_local_readdir(handle, nullptr, false));
        QCOMPARE(errno, 0);
        QCOMPARE(vazer_vio_local_closedir(handle), 0);
    }

    void openFailuresKeepErrno_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("expectedErrno");
        QTest::newRow("missing") << QStringLiteral("missing") << ENOENT;
        QTest::newRow("not a directory") << QStringLiteral("file") << ENOTDIR;
    }

    void openFailuresKeepErrno()
    {
        QFETCH(QString, relative);
        QFETCH(int, expectedErrno);
        ScratchDir dir;
        // Written for both rows: it is the target of the "not a directory" row, and in the
        // "missing" row it shows that a neighbouring file makes no difference.
        dir.writeFile(QStringLiteral("file"));
        errno = 0;
        QVERIFY(!vazer_vio_local_opendir(dir.filePath(relative)));
        QCOMPARE(errno, expectedErrno);
    }

    void entryTypes()
    {
        ScratchDir dir;
        dir.writeFile(QStringLiteral("file"), "12345");
        dir.mkpath(QStringLiteral("folder"));
        // The target is relative and stored as written, so the link's own size is the 6 bytes of
        // "folder", which is checked further down.
        QVERIFY(QFile::link(QStringLiteral("folder"), dir.filePath(QStringLiteral("link"))));
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0644), 0);
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(dir.filePath(QStringLiteral("socket")));
        // Strictly less leaves at least one byte of the zeroed sun_path as the terminator.
        QVERIFY(size_t(socketPath.size()) < sizeof(address.sun_path));
        memcpy(address.sun_path, socketPath.constData(), socketPath.size());
        // Binding creates the socket's node in the directory, and closing the descriptor does not
        // remove it, so it is still there to be listed. The result is checked only after the close
        // because a failing QCOMPARE returns from the function at once.
        const int bound = bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        ::close(sock);
        QCOMPARE(bound, 0);

        Entries entries = readAll(dir.path());
        // QMap sorts its keys, so the order in which the file system lists the names does not
        // matter. This check also has to pass before the lookups below, since operator[] on a
        // non-const map inserts a default entry for a missing key.
        QCOMPARE(entries.keys(), (QByteArrayList{"fifo", "file", "folder", "link", "socket"}));
        QCOMPARE(entries["file"].type, ItemTypeFile);
        QCOMPARE(entries["file"].size, 5);
        QCOMPARE(entries["folder"].type, ItemTypeDirectory);
        QCOMPARE(entries["fifo"].type, ItemTypeSkip);
        // Discovery never descends into a link or a socket: both are reported as links.
        QCOMPARE(entries["socket"].type, ItemTypeSoftLink);
        QCOMPARE(entries["link"].type, ItemTypeSoftLink);

        // The link's own status, not the folder's.
        struct stat linkStat;
        QCOMPARE(lstat(QFile::encodeName(dir.filePath(QStringLiteral("link"))).constData(), &linkStat), 0);
        QCOMPARE(entries["link"].size, qint64(strlen("folder")));
        QCOMPARE(entries["link"].inode, quint64(linkStat.st_ino));
        QCOMPARE(entries["link"].modtime, qint64(linkStat.st_mtim.tv_sec));
        for (const auto &entry : entries)
            QVERIFY(!entry.permissionsInvalid && entry.rawPath.isNull());
    }

    void entryRemovedBeforeItsStatus()
    {
        ScratchDir dir;
        dir.writeFile(QStringLiteral("a"));
        dir.writeFile(QStringLiteral("b"));
        vazer_vio_handle_t *handle = vazer_vio_local_opendir(dir.path());
        QVERIFY(handle);
        // The stream has read both names at once; removing the second one now makes its status
        // read fail while its name is still listed.
        const auto first = vazer_vio_local_readdir(handle, nullptr, false);
        QVERIFY(first);
        QCOMPARE(first->type, ItemTypeFile);
        // Directory order is not defined, so the file to remove is chosen from whichever name came
        // first.
        const QByteArray other = first->path == "a" ? "b" : "a";
        QVERIFY(QFile::remove(dir.filePath(QString::fromUtf8(other))));
        const auto second = vazer_vio_local_readdir(handle, nullptr, false);
        QVERIFY(second);
        QCOMPARE(second->path, other);
        // A failed status still yields an entry with its name, marked as an error, and does not
        // end the listing early. The null read that follows is the real end.
        QCOMPARE(second->type, ItemTypeSkipError);
        QVERIFY(!vazer_vio_local_readdir(handle, nullptr, false));
        QCOMPARE(vazer_vio_local_closedir(handle), 0);
    }

    void undecodableNameKeepsRawBytes()
    {
        ScratchDir dir;
        // The lone byte 0xE9 opens a three-byte sequence in UTF-8, but a dot follows it, so the
        // name cannot be decoded. The file is created with ::open on raw bytes because a QString
        // could not carry this name unchanged.
        const QByteArray rawName("caf\xe9.txt"); // Latin-1, not UTF-8
        const QByteArray dirPath = QFile::encodeName(dir.path());
        const QByteArray fullPath = dirPath + '/' + rawName;
        const int fd = ::open(fullPath.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        dir.writeFile(QStringLiteral("caf\u00e9.txt")); // the same name in UTF-8 is fine

        // Has to exist before the listing starts, or the warning counted below would be missed.
        LogCapture capture;
        MarkingVfs vfs;
        Entries entries = readAll(dir.path(), &vfs);
        QCOMPARE(entries.size(), 2);
        const vazer_file_stat_s bad = entries.value(fullPath);
        QVERIFY(bad.path.isNull());
        QCOMPARE(bad.rawPath, fullPath);
        QCOMPARE(bad.type, ItemTypeFile); // from the directory entry alone
        QCOMPARE(bad.inode, quint64(0)); // no status was read
        QCOMPARE(entries.value("caf\xc3\xa9.txt").type, ItemTypeFile);
        QCOMPARE(capture.count(QtWarningMsg,
                               QStringLiteral("Invalid characters in file/directory name, please rename:")),
                 1);
        // Only the decodable entry reached the strategy.
        QCOMPARE(vfs.calls, QByteArrayList{"caf\xc3\xa9.txt"});
    }

    // The names of one directory, read one after the other, each against its own status: a
    // shorter name after a longer one, a name that begins like the one before it, names in
    // several bytes a character, the longest name the file system takes, and names that do not
    // come back from the file-name decoding (a leading byte-order mark among them, which the
    // decoding drops).
    void everyNameKeepsItsOwnBytesAndStatus()
    {
        // The index of a name is also the size of its file: "a" gets 0 bytes, "ab" 1 and "x" 5. A
        // status taken from a neighbouring entry therefore shows up as a wrong size. The flag
        // tells whether the name survives decoding; four do not, which gives the four warnings
        // expected at the end. The byte-order-mark literal is split because "a" is a hex digit and
        // would otherwise be absorbed into the escape before it.
        const QList<QPair<QByteArray, bool>> names = {
                {"a", true},
                {"ab", true},
                {"abc", true},
                {QByteArray(255, 'x'), true},
                {QByteArray(254, 'x'), true},
                {"x", true},
                {"\xe6\x97\xa5\xe6\x9c\xac", true},
                {"\xe6\x97\xa5", true},
                {"a\xef\xbb\xbf", true},
                {"\xef\xbb\xbf"
                 "a",
                 false},
                {"ab\xff", false},
                {"caf\xe9", false},
                {"\xed\xa0\x80", false},
        };
        ScratchDir dir;
        const QByteArray dirPath = QFile::encodeName(dir.path());
        for (int i = 0; i < names.size(); ++i) {
            const QByteArray fullPath = dirPath + '/' + names[i].first;
            const int fd = ::open(fullPath.constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY2(fd >= 0, fullPath.constData());
            QCOMPARE(::write(fd, QByteArray(i, 'c').constData(), size_t(i)), ssize_t(i));
            ::close(fd);
        }

        LogCapture capture;
        const Entries entries = readAll(dir.path());
        QCOMPARE(entries.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            const auto &[rawName, decodable] = names[i];
            const QByteArray fullPath = dirPath + '/' + rawName;
            // value() returns a default entry when the key is absent, so the contains() check on
            // the next line is what reports a missing name.
            const vazer_file_stat_s entry = entries.value(decodable ? rawName : fullPath);
            QVERIFY2(entries.contains(decodable ? rawName : fullPath), fullPath.constData());
            QCOMPARE(entry.path.isNull(), !decodable);
            if (!decodable) {
                QCOMPARE(entry.rawPath, fullPath);
                // Undecodable entries stop here: no size or inode is compared for them.
                continue;
            }
            QCOMPARE(entry.path, rawName);
            QVERIFY(entry.rawPath.isNull());
            QCOMPARE(entry.type, ItemTypeFile);
            QCOMPARE(entry.size, qint64(i));
            struct stat sb;
            QCOMPARE(lstat(fullPath.constData(), &sb), 0);
            QCOMPARE(entry.inode, quint64(sb.st_ino));
        }
        QCOMPARE(capture.count(QtWarningMsg,
                               QStringLiteral("Invalid characters in file/directory name, please rename:")),
                 4);
    }

    // NTFS and SMB shares take 255 UTF-16 units, up to 765 bytes of UTF-8: more than the
    // declared size of a directory entry's name.
    void namesBeyondTheEntrysDeclaredSize_data()
    {
        QTest::addColumn<QByteArray>("name");
        // On Linux d_name is declared with 256 bytes including the terminator, so 257 bytes do not
        // fit. The second row has 120 characters of three bytes each, 360 bytes in all.
        QTest::newRow("one byte beyond") << QByteArray(257, 'x');
        QTest::newRow("three bytes a character") << QString(120, QChar(0x65E5)).toUtf8();
    }

    void namesBeyondTheEntrysDeclaredSize()
    {
        QFETCH(QByteArray, name);
        ScratchDir dir;
        // Must live until the listing is done. Being declared after dir, it is also destroyed
        // before it.
        const OneFileMount mount(dir.path(), name);
        if (!mount.isMounted())
            QSKIP("this user cannot mount a FUSE file system");
        LogCapture capture;
        const Entries entries = readAll(dir.path());
        QCOMPARE(entries.keys(), QByteArrayList{name});
        // first() needs a non-empty map, which the comparison of the keys above guarantees.
        QCOMPARE(entries.first().type, ItemTypeFile);
    }

    void permissionsValidity_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("expectedInvalid");
        QTest::newRow("0666 checked") << 0666 << true << true;
        QTest::newRow("0644 checked") << 0644 << true << false;
        QTest::newRow("0666 unchecked") << 0666 << false << false;
    }

    void permissionsValidity()
    {
        QFETCH(int, mode);
        QFETCH(bool, check);
        QFETCH(bool, expectedInvalid);
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("file"));
        // chmod sets the exact bits, whereas a mode given at creation would be reduced by the
        // umask. The two modes differ only in write access for group and others.
        QCOMPARE(chmod(QFile::encodeName(path).constData(), mode), 0);

        // Listing and single status must give the same verdict for the same file. With the check
        // off, even 0666 is reported as valid.
        QCOMPARE(readAll(dir.path(), nullptr, check).value("file").permissionsInvalid, expectedInvalid);
        vazer_file_stat_s buf;
        QCOMPARE(vazer_vio_local_stat(path, &buf, check), 0);
        QCOMPARE(buf.permissionsInvalid, expectedInvalid);
    }

    // What tells a folder from a new one given its inode: the time it was born, kept across a
    // rename; 0 where the file system does not tell.
    void birthTimeKeptAcrossRename()
    {
        ScratchDir dir;
        dir.mkpath(QStringLiteral("old"));
        const QDateTime born = QFileInfo(dir.filePath(QStringLiteral("old"))).birthTime();
        vazer_file_stat_s before;
        QCOMPARE(vazer_vio_local_stat(dir.filePath(QStringLiteral("old")), &before, false), 0);
        // Qt finding no birth time stands for a file system that does not tell it; the status must
        // then hold 0.
        if (!born.isValid()) {
            QCOMPARE(before.birthtime, 0);
            return;
        }
        // birthtime is in nanoseconds and Qt gives milliseconds, so dividing by 1000000 drops the
        // finer part: 1700000004123456789 becomes 1700000004123.
        QCOMPARE(before.birthtime / 1000000, born.toMSecsSinceEpoch());
        QVERIFY(QFile::rename(dir.filePath(QStringLiteral("old")), dir.filePath(QStringLiteral("moved"))));
        // The second value comes from a listing and the first from a single status, so this also
        // holds the two ways of reading to the same number.
        QCOMPARE(readAll(dir.path()).value("moved").birthtime, before.birthtime);
    }

    // statx gives seconds and nanoseconds; what 64 bits of nanoseconds cannot hold, or a time
    // before the epoch, is no birth time.
    void birthTimeInNanoseconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<quint32>("nanoseconds");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("ordinary") << qint64(1700000004) << quint32(123456789) << qint64(1700000004123456789);
        // 9223372036 * 1000000000 + 854775807 is 9223372036854775807, exactly the largest qint64.
        // One nanosecond more no longer fits and gives 0.
        QTest::newRow("the last one held")
                << qint64(9223372036) << quint32(854775807) << std::numeric_limits<qint64>::max();
        QTest::newRow("a nanosecond later") << qint64(9223372036) << quint32(854775808) << qint64(0);
        QTest::newRow("after 2262") << qint64(9223372037) << quint32(0) << qint64(0);
        // Multiplying these seconds would overflow, so the range has to be tested before the
        // arithmetic, not on its result.
        QTest::newRow("the largest seconds") << std::numeric_limits<qint64>::max() << quint32(999999999) << qint64(0);
        QTest::newRow("before the epoch") << qint64(-1) << quint32(5) << qint64(0);
        QTest::newRow("the smallest seconds") << std::numeric_limits<qint64>::min() << quint32(0) << qint64(0);
        // A full 1000000000 nanoseconds is not carried over into the next second; the whole time
        // is rejected.
        QTest::newRow("nanoseconds out of range") << qint64(1700000004) << quint32(1000000000) << qint64(0);
    }
    void birthTimeInNanoseconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(quint32, nanoseconds);
        QFETCH(qint64, expected);
        QCOMPARE(vazer_birthtime_nsecs(seconds, nanoseconds), expected);
    }

    void statOfMissingPathLeavesBuffer()
    {
        ScratchDir dir;
        vazer_file_stat_s buf;
        // A marker value: if it is still 42 after the failed call, the buffer was not written. The
        // type is never assigned here, so ItemTypeSkip is what a fresh buffer starts with.
        buf.size = 42;
        errno = 0;
        QCOMPARE(vazer_vio_local_stat(dir.filePath(QStringLiteral("missing")), &buf, true), -1);
        QCOMPARE(errno, ENOENT);
        QCOMPARE(buf.size, 42);
        QCOMPARE(buf.type, ItemTypeSkip);
    }

    void vfsConsultedOnTheReadingThread()
    {
        ScratchDir dir;
        dir.writeFile(QStringLiteral("virtual"));
        dir.writeFile(QStringLiteral("plain"));
        MarkingVfs vfs;
        Entries entries;
        QSemaphore done;
        // As the discovery does: the listing runs on a thread of the global pool.
        QThreadPool::globalInstance()->start([&] {
            entries = readAll(dir.path(), &vfs);
            // Released only after the map is assigned, so once the acquire below succeeds the main
            // thread can read entries and vfs without racing the worker.
            done.release();
        });
        QVERIFY(done.tryAcquire(1, 10000));

        // A null thread would mean that the strategy was never asked, so that is ruled out before
        // the comparison. The pointer is only compared, never followed.
        QVERIFY(vfs.thread && vfs.thread != QThread::currentThread());
        QCOMPARE(vfs.directory, QFile::encodeName(dir.path()));
        QCOMPARE(entries["virtual"].type, ItemTypeVirtualFile);
        QCOMPARE(entries["plain"].type, ItemTypeFile);
    }

    void utimesSetsWholeSeconds()
    {
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("file"));
        QCOMPARE(c_utimes(path, 1500000000), 0);
        struct stat sb;
        QCOMPARE(stat(QFile::encodeName(path).constData(), &sb), 0);
        // Modification and access time both take the given second, and the fraction of the
        // modification time is cleared, not kept from the file's creation.
        QCOMPARE(sb.st_mtim.tv_sec, 1500000000);
        QCOMPARE(sb.st_mtim.tv_nsec, 0);
        QCOMPARE(sb.st_atim.tv_sec, 1500000000);
        errno = 0;
        QCOMPARE(c_utimes(dir.filePath(QStringLiteral("missing")), 1500000000), -1);
        QCOMPARE(errno, ENOENT);
    }
};

// Provides a main with a QCoreApplication and no GUI. The moc output is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVioLocal)
#include "testviolocal.moc"
