/*
 * Writes archives with KZip and reads them back through the unzip helpers, so that the result is
 * judged by something other than the class that wrote it. An archive is opened for writing, filled
 * and closed, and only then read, because a zip's directory stands at its end. Entries come from
 * addLocalFile() for a file on disk, or from prepareWriting(), writeData() and finishWriting() in
 * that order. A refused entry has to leave the archive usable, so several tests add good entries
 * around a bad one and compare the full list of names.
 */
#include "kzip.h"

#include "filesizelimit.h"
#include "scratchdir.h"
#include "unzip.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ParvellTest;

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeded with the size, so equal sizes give equal bytes on every run. Bytes without a pattern
    // are what deflate cannot shrink, which the tests for stored entries and for the full disk
    // rely on.
    QRandomGenerator generator{quint32(size)};
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

} // namespace

class TestKZip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The method in zipinfo's words: "stor" for bytes kept as they are, "defN" for normal
        // deflate.
        QTest::addColumn<QString>("method");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("stor");
        QTest::newRow("text") << QByteArray("line of a log\n").repeated(5000) << QStringLiteral("defN");
        // Deflate would only add to it, as to a rotated, gzipped log.
        QTest::newRow("incompressible") << randomBytes(300 * 1024) << QStringLiteral("stor");
        // 16 * 70000 = 1,120,000 bytes, a little over 1 MiB.
        QTest::newRow("bigger than a chunk")
                << QByteArray("0123456789abcdef").repeated(70000) << QStringLiteral("defN");
    }

    void localFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, method);
        ScratchDir scratch;
        const QString source = scratch.writeFile(QStringLiteral("source.log"), content);
        // Differs from the 0644 files usually get, so the mode read back below has to come from
        // this file: 6 is rw-, 4 is r-- and 0 is ---.
        QVERIFY(::chmod(QFile::encodeName(source).constData(), 0640) == 0);
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));

        KZip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalFile(source, QStringLiteral("logs/source.log")));
        // The same source under a second name. This entry does not start at offset 0, and the
        // attributes are checked on it.
        QVERIFY(zip.addLocalFile(source, QStringLiteral("again.log")));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));

        QVERIFY(testedByUnzip(archive));
        QCOMPARE(entryNames(archive), QStringList({QStringLiteral("logs/source.log"), QStringLiteral("again.log")}));
        QCOMPARE(entryContent(archive, QStringLiteral("logs/source.log")), content);
        QCOMPARE(entryContent(archive, QStringLiteral("again.log")), content);
        // The fields used in these tests are 0 for the mode, 2 for the system, 3 for the unpacked
        // size, 5 for the method, 6 for the date and 7 for the time.
        const QStringList info = zipinfoLine(archive, QStringLiteral("again.log"));
        QCOMPARE(info.value(0), QStringLiteral("-rw-r-----"));
        QCOMPARE(info.value(3).toLongLong(), content.size());
        QCOMPARE(info.value(5), method);
    }

    void writtenEntries()
    {
        ScratchDir scratch;
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));
        const QByteArray first = "/usr/bin/parvell --logdebug";
        const QByteArray second = QByteArray("build info ").repeated(100);
        QFile file(archive);
        KZip zip(&file);
        // The file is handed over closed: open() has to open it, and close() has to close it
        // again.
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(file.isOpen());
        // 33188 is octal 0100644, a regular file with mode 0644, which is listed as -rw-r--r--
        // below. The size is announced before any byte is written and given again to
        // finishWriting().
        QVERIFY(zip.prepareWriting(QStringLiteral("_first.txt"), QString(), QString(), first.size(), 33188));
        QVERIFY(zip.writeData(first.constData(), first.size()));
        QVERIFY(zip.finishWriting(first.size()));
        // Written in pieces, as a caller streaming its bytes does.
        QVERIFY(zip.prepareWriting(QStringLiteral("_second.txt"), QString(), QString(), second.size(), 33188));
        // 500 and 600 bytes of 1100; the two sizes given around the pieces are for the whole
        // entry.
        QVERIFY(zip.writeData(second.constData(), 500));
        QVERIFY(zip.writeData(second.constData() + 500, second.size() - 500));
        QVERIFY(zip.finishWriting(second.size()));
        QVERIFY(zip.close());
        QVERIFY(!file.isOpen());

        QVERIFY(testedByUnzip(archive));
        QCOMPARE(entryContent(archive, QStringLiteral("_first.txt")), first);
        QCOMPARE(entryContent(archive, QStringLiteral("_second.txt")), second);
        const QStringList info = zipinfoLine(archive, QStringLiteral("_first.txt"));
        QCOMPARE(info.value(0), QStringLiteral("-rw-r--r--"));
        // The entry must be marked as made on Unix, since that is how a reader knows to take its
        // attributes as a Unix mode.
        QCOMPARE(info.value(2), QStringLiteral("unx"));
        // Dated now: the minute shown is the one of the writing, give or take one.
        const QDateTime shown = QDateTime::fromString(info.value(6) + QLatin1Char(' ') + info.value(7),
                                                      QStringLiteral("yy-MMM-dd hh:mm"));
        QVERIFY2(shown.isValid(), qPrintable(info.join(QLatin1Char(' '))));
        // Qt reads a two-digit year as 19yy, so 25 becomes 1925 and the added century makes it
        // 2025. The listing has no seconds: an entry written at 12:00:59 shows 12:00, which is why
        // up to two minutes are allowed.
        QVERIFY(qAbs(shown.addYears(100).secsTo(QDateTime::currentDateTime())) < 120);
    }

    // A link planted where a file was expected must not carry what it points to into the archive.
    void linkIsStoredAsLink()
    {
        ScratchDir scratch;
        const QString secret = scratch.writeFile(QStringLiteral("secret"), "password=hunter2\n");
        const QString link = scratch.filePath(QStringLiteral("link.log"));
        QVERIFY(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(link).constData()) == 0);
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));

        KZip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalFile(link, QStringLiteral("logs/link.log")));
        QVERIFY(zip.close());

        QVERIFY(testedByUnzip(archive));
        // The leading l marks a link, and 0777 is the mode Linux gives every link.
        QCOMPARE(zipinfoLine(archive, QStringLiteral("logs/link.log")).value(0), QStringLiteral("lrwxrwxrwx"));
        QFile raw(archive);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // The mode says nothing about the bytes stored with it, so the whole archive is searched
        // for the target's text.
        QVERIFY(!raw.readAll().contains("hunter2"));
    }

    // An unreadable file leaves no trace; what comes before and after stays readable.
    void unreadableFileIsLeftOut()
    {
        // Mode 0 does not stop root, so the file would be added and the refusal below would never
        // come.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        ScratchDir scratch;
        const QString readable = scratch.writeFile(QStringLiteral("a.txt"), "first");
        const QString closed = scratch.writeFile(QStringLiteral("b.txt"), "second");
        QVERIFY(::chmod(QFile::encodeName(closed).constData(), 0) == 0);
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));

        KZip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalFile(readable, QStringLiteral("a.txt")));
        QVERIFY(!zip.addLocalFile(closed, QStringLiteral("b.txt")));
        // Checked before the next refusal, which may replace the message.
        QVERIFY(zip.errorString().contains(closed));
        QVERIFY(!zip.addLocalFile(scratch.filePath(QStringLiteral("missing")), QStringLiteral("missing")));
        QVERIFY(zip.addLocalFile(readable, QStringLiteral("c.txt")));
        QVERIFY(zip.close());

        QVERIFY(testedByUnzip(archive));
        // Exactly two names: neither the closed nor the missing file may leave an entry behind,
        // not even an empty one.
        QCOMPARE(entryNames(archive), QStringList({QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
    }

    // A journal can outgrow 4 GiB: the entry then needs ZIP64 sizes. Sparse, so the disk is spared.
    void entryOverFourGiB()
    {
        ScratchDir scratch;
        const QString big = scratch.filePath(QStringLiteral("journal.db"));
        // 4294967296 + 12288 + 7 = 4294979591. Cut to 32 bits this would be 12295, so a size field
        // that wraps shows up as a plainly wrong number in the listing.
        const qint64 size = (qint64(1) << 32) + 4096 * 3 + 7;
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("start of the journal") > 0);
            // The closing text is 16 bytes long, so the file ends exactly at size. Everything
            // between the two texts is a hole that reads as zeros.
            QVERIFY(file.seek(size - 16));
            QVERIFY(file.write("end of journal!!") == 16);
        }
        QCOMPARE(QFileInfo(big).size(), size);
        const QString small = scratch.writeFile(QStringLiteral("after.txt"), "after the big one");
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));

        KZip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY2(zip.addLocalFile(big, QStringLiteral("journal.db")), qPrintable(zip.errorString()));
        // An entry after the big one shows that the archive is still in step once a ZIP64 entry
        // has been written.
        QVERIFY(zip.addLocalFile(small, QStringLiteral("after.txt")));
        QVERIFY(zip.close());

        QVERIFY(testedByUnzip(archive));
        QCOMPARE(zipinfoLine(archive, QStringLiteral("journal.db")).value(3).toLongLong(), size);
        QCOMPARE(entryContent(archive, QStringLiteral("after.txt")), QByteArray("after the big one"));
    }

    // More entries than the classic end record counts.
    void manyEntries()
    {
        ScratchDir scratch;
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));
        // The classic end record counts entries in 16 bits, up to 65535; 70000 would wrap to 4464.
        const int count = 70000;
        KZip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        for (int i = 0; i < count; ++i) {
            const QByteArray bytes = QByteArray::number(i);
            QVERIFY(zip.prepareWriting(QStringLiteral("e/%1").arg(i), QString(), QString(), bytes.size()));
            QVERIFY(zip.writeData(bytes.constData(), bytes.size()));
            QVERIFY(zip.finishWriting(bytes.size()));
        }
        QVERIFY(zip.close());

        QVERIFY(testedByUnzip(archive));
        const QStringList names = entryNames(archive);
        QCOMPARE(names.size(), count);
        QCOMPARE(names.last(), QStringLiteral("e/%1").arg(count - 1));
        // The last entry, written out: name and content have to follow when count changes.
        QCOMPARE(entryContent(archive, QStringLiteral("e/69999")), QByteArray("69999"));
    }

    // A full disk, as the file-size limit makes one: the archive reports it instead of success.
    void writeFailureIsReported()
    {
        ScratchDir scratch;
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));
        // Random, so that compression cannot bring the 1 MiB below the 64 KiB limit.
        const QByteArray bytes = randomBytes(1024 * 1024);
        KZip zip(archive);
        bool written = false;
        {
            // The limit holds for this block only, so the checks after it run without it.
            FileSizeLimit fullDisk(64 * 1024);
            QVERIFY(fullDisk.isActive());
            // Bytes may wait in a buffer, so the failure can surface at any of these calls or only
            // in close(). The chain stops at the first one, and the test asks only that one of
            // them fails.
            written = zip.open(QIODevice::WriteOnly)
                    && zip.prepareWriting(QStringLiteral("a"), QString(), QString(), bytes.size())
                    && zip.writeData(bytes.constData(), bytes.size()) && zip.finishWriting(bytes.size());
            // close() stands first so that it runs even after an earlier failure; the other way
            // round, && would skip it.
            written = zip.close() && written;
        }
        QVERIFY(!written);
        QVERIFY(zip.errorString().startsWith(QStringLiteral("Could not write the archive")));
    }

    // Names that would lead an unpacking reader out of its folder, or cut the name short, are
    // refused; the archive goes on with the entries before and after.
    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("climbing out") << QStringLiteral("../x.txt");
        // The first ".." only leaves logs, the second leaves the target folder, so the depth
        // matters and not just how the name begins.
        QTest::newRow("climbing out behind a folder") << QStringLiteral("logs/../../x.txt");
        // A reader that strips the leading slash is left with ../x.txt.
        QTest::newRow("climbing out after a slash") << QStringLiteral("/../x.txt");
        QTest::newRow("parent at the end") << QStringLiteral("logs/..");
        // A reader that takes names as C strings would stop at the null and see logs/a.txt.
        QTest::newRow("NUL") << QStringLiteral("logs/a.txt") + QChar(0) + QStringLiteral(".exe");
        // Separators to readers on other systems.
        QTest::newRow("climbing out by backslash") << QStringLiteral("..\\evil.txt");
        QTest::newRow("drive by backslash") << QStringLiteral("C:\\evil.txt");
        QTest::newRow("backslash in a folder") << QStringLiteral("logs\\a.txt");
    }
    void refusedNames()
    {
        QFETCH(QString, name);
        ScratchDir scratch;
        const QString source = scratch.writeFile(QStringLiteral("source.log"), "content");
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));
        KZip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        // Two dots inside a part are an ordinary name. A check that searched the whole string for
        // ".." would wrongly refuse it.
        QVERIFY(zip.addLocalFile(source, QStringLiteral("before..log")));
        QVERIFY(!zip.addLocalFile(source, name));
        QVERIFY(zip.errorString().startsWith(QStringLiteral("Not a name for a zip entry")));
        // Both ways of adding an entry have to refuse the name. The refusal must not leave an
        // entry begun either, or the next prepareWriting() would be affected.
        QVERIFY(!zip.prepareWriting(name, QString(), QString(), 1));
        QVERIFY(zip.prepareWriting(QStringLiteral("after"), QString(), QString(), 1));
        QVERIFY(zip.writeData("x", 1) && zip.finishWriting(1));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
        QVERIFY(testedByUnzip(archive));
        QCOMPARE(entryNames(archive), QStringList({QStringLiteral("before..log"), QStringLiteral("after")}));
    }

    // An incompressible file is deflated first, then written again stored and so smaller: in a
    // buffer, as in a file, the archive ends with its end record.
    void rewrittenEntryInBuffer()
    {
        ScratchDir scratch;
        // Big enough that deflate's own overhead outgrows the central directory and end record.
        const QByteArray content = randomBytes(8 * 1024 * 1024);
        const QString source = scratch.writeFile(QStringLiteral("rotated.log.gz"), content);
        QBuffer buffer;
        KZip zip(&buffer);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalFile(source, QStringLiteral("rotated.log.gz")));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));

        const QByteArray bytes = buffer.data();
        // Without a comment the end record is 22 bytes long and starts with this signature. The
        // stored pass is shorter than the deflated one before it, so bytes left over from the
        // first pass would follow the record and push it away from the end.
        QCOMPARE(bytes.right(22).left(4), QByteArray("PK\x05\x06"));
        // The unzip helpers take a path, so the buffer goes to disk first.
        const QString archive = scratch.writeFile(QStringLiteral("out.zip"), bytes);
        QVERIFY(testedByUnzip(archive));
        QCOMPARE(zipinfoLine(archive, QStringLiteral("rotated.log.gz")).value(5), QStringLiteral("stor"));
        QCOMPARE(entryContent(archive, QStringLiteral("rotated.log.gz")), content);
    }

    void onlyWriting()
    {
        ScratchDir scratch;
        const QString archive = scratch.filePath(QStringLiteral("out.zip"));
        // With a file in place, the refusal below comes from the mode and not from a missing file.
        scratch.writeFile(QStringLiteral("out.zip"), "not a zip");
        KZip zip(archive);
        QVERIFY(!zip.open(QIODevice::ReadOnly));
        QVERIFY(!zip.isOpen());
        // Without a successful open() no entry can be begun.
        QVERIFY(!zip.prepareWriting(QStringLiteral("a"), QString(), QString(), 1));
    }
};

QTEST_GUILESS_MAIN(TestKZip)
#include "testkzip.moc"
