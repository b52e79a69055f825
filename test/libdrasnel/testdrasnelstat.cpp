/*
 * Runs the drasnel_stat program as a child process and compares its exit code and output with text
 * built here. A test prepares a scratch entry, writes hand-encoded MessagePack into its extended
 * attributes, passes the path to runStat and checks the captured streams against lines from
 * unclaimed, header and row. Attributes must be in place before the run, since the program reports
 * what it finds on disk. Bytes and columns are spelled out by hand, so a change in the record
 * format or the table layout shows up as a mismatch.
 */
#include "drasneltestutil.h"
#include "scratchdir.h"

#include <QProcess>
#include <QTest>

using namespace DrasnelTest;

namespace {

// The size is in MessagePack's 16-bit form: CD announces two big-endian bytes, and 03 E8 is 1000,
// the figure expected in the Size column.
const QByteArray exampleRecord = QByteArray::fromHex("85 A4 65 74 61 67 A3 61 62 63 A6 66 69 6C 65 69 64 A8 30 30 30 "
                                                     "30 30 30 30 31 A8 70 69 6E 73 74 61 74 65 03 A4 "
                                                     "73 69 7A 65 CD 03 E8 A5 73 74 61 74 65 01");

// A map of two pairs, the owner and version 0. The owner's length sits in the low five bits of its
// prefix byte, so it must stay below 32 bytes; "Parvell:1234" has 12 and gets AC.
QByteArray registrationOf(const QByteArray &owner)
{
    return QByteArray::fromHex("82 A5 6F 77 6E 65 72") + char(0xA0 + owner.size()) + owner
            + QByteArray::fromHex("A7 76 65 72 73 69 6F 6E 00");
}

// A record in format 1 with short texts, as the FUSE helper or the plug-in writes it.
QByteArray recordOf(const QByteArray &etag, const QByteArray &fileid, int pinstate, int size, int state)
{
    const auto str = [](const QByteArray &text) -> QByteArray { return char(0xA0 + text.size()) + text; };
    // Numbers from 0 to 127 are their own one-byte encoding in MessagePack. From 128 on a type
    // byte would have to come first, and the plain char() casts below would produce a different
    // value.
    Q_ASSERT(pinstate < 128 && size < 128 && state < 128);
    return QByteArray::fromHex("85") + str("etag") + str(etag) + str("fileid") + str(fileid) + str("pinstate")
            + char(pinstate) + str("size") + char(size) + str("state") + char(state);
}

struct Run
{
    // Stays -1 when the program did not run to a normal end. A real exit code lies between 0 and
    // 255, so the comparison in the test then fails.
    int exitCode = -1;
    QString out;
    QByteArray err;
};

Run runStat(const QStringList &arguments)
{
    QProcess process;
    // The arguments go to the program as a list, with no shell between, so spaces, quotes and
    // backslashes in a path arrive unchanged.
    process.start(QStringLiteral(DRASNEL_STAT_PATH), arguments);
    Run run;
    // A program that cannot start, crashes or needs more than 30 seconds gives the default Run.
    // Leaving here destroys the QProcess, which kills a child that is still running.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = process.readAllStandardError();
    return run;
}

// The titles of the numeric and state columns are padded on the right, while row() pads their
// values on the left.
QString header()
{
    return QStringLiteral("Path").leftJustified(60) + QStringLiteral(" Valid ")
            + QStringLiteral("Size").leftJustified(10) + u' ' + QStringLiteral("ActualSize") + u' '
            + QStringLiteral("State").leftJustified(10) + u' ' + QStringLiteral("PinState").leftJustified(10) + u' '
            + QStringLiteral("Etag").leftJustified(33) + QStringLiteral(" FileId");
}

QString row(const QString &name, bool valid, const QString &size, const QString &actualSize, const QString &state,
            const QString &pinState, const QString &etag, const QString &fileId)
{
    // Each mark is two columns wide, centred in four.
    const QString mark = valid ? QStringLiteral(" \u2705 ") : QStringLiteral(" \u274C ");
    // Padding never cuts: a text longer than its column pushes the rest of the line to the right,
    // and an empty text leaves a column of blanks.
    return name.leftJustified(60) + u' ' + mark + u' ' + size.rightJustified(10) + u' ' + actualSize.rightJustified(10)
            + u' ' + state.rightJustified(10) + u' ' + pinState.rightJustified(10) + u' ' + etag.leftJustified(33)
            + u' ' + fileId;
}

QString unclaimed(const QString &path)
{
    return QStringLiteral("Drasnel Stat: '%1' (No registration info found)").arg(path);
}

} // namespace

// Qt Test calls a slot once per row of the slot with the same name and the suffix _data. Tests
// that need entries on disk make their own scratch folder, so no attribute carries over from one
// to the next.
class TestDrasnelStat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The file is created empty, which fits a dehydrated record: nothing on disk, 1000 bytes
    // recorded, and therefore a tick.
    void claimedRootWithPlaceholder()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        QVERIFY(setAttribute(dir.path(), "user.drasnel.registration", registrationOf("Parvell:1234")));
        QVERIFY(setAttribute(dir.writeFile(QStringLiteral("report.pdf")), "user.drasnel.data", exampleRecord));

        const Run run = runStat({dir.path()});
        QCOMPARE(run.exitCode, 0);
        const QStringList expected = {
                QStringLiteral("Drasnel Stat: '%1' Owner: 'Parvell:1234' Drasnel Version: 0").arg(dir.path()),
                header(),
                row(QStringLiteral("report.pdf"), true, QStringLiteral("1000"), QStringLiteral("0"),
                    QStringLiteral("dehydrated"), QStringLiteral("inherited"), QStringLiteral("abc"),
                    QStringLiteral("00000001")),
        };
        // The whole output is compared, so an extra line fails too. join() puts line breaks
        // between the lines, and the last one is added by hand.
        QCOMPARE(run.out, expected.join(u'\n') + u'\n');
        QVERIFY(run.err.isEmpty());
    }

    // One entry per folder, so that the listing order of the file system does not matter.
    void rows_data()
    {
        QTest::addColumn<QByteArray>("record"); // null: no attribute
        QTest::addColumn<QByteArray>("content"); // null: the entry is a folder
        QTest::addColumn<QByteArray>("realSize"); // null: no attribute
        QTest::addColumn<QString>("expected");

        const QString name = QStringLiteral("entry");
        // For a hydrated entry the recorded size has to be 0; the five bytes on disk do not count
        // against it.
        QTest::newRow("hydrated, size 0") << recordOf("e1", "f1", 3, 0, 0) << QByteArray("hello") << QByteArray()
                                          << row(name, true, "0", "5", "hydrated", "inherited", "e1", "f1");
        // Recorded and real size agree here, yet the mark is a cross, because the recorded size is
        // not 0.
        QTest::newRow("hydrated, size 5") << recordOf("e1", "f1", 3, 5, 0) << QByteArray("hello") << QByteArray()
                                          << row(name, false, "5", "5", "hydrated", "inherited", "e1", "f1");
        QTest::newRow("hydrating") << recordOf("e1", "f1", 1, 9, 2) << QByteArray("hel") << QByteArray()
                                   << row(name, true, "9", "3", "hydrating", "hydrated", "e1", "f1");
        // The null content makes this entry a folder, which has no length of its own. The
        // attribute supplies the 0 that lets a dehydrated entry pass.
        QTest::newRow("dehydrated, real size attribute")
                << recordOf("e1", "f1", 2, 9, 1) << QByteArray() << QByteArray("0")
                << row(name, true, "9", "0", "dehydrated", "dehydrated", "e1", "f1");
        // "unspecified" has eleven characters in a column of ten, so the etag starts one column
        // further right. The content is empty but not null, which gives an empty file.
        QTest::newRow("unspecified overflows its column")
                << recordOf("e1", "f1", 0, 0, 0) << QByteArray("") << QByteArray()
                << row(name, true, "0", "0", "hydrated", "unspecified", "e1", "f1");
        QTest::newRow("excluded") << recordOf("e1", "f1", 4, 0, 0) << QByteArray("") << QByteArray()
                                  << row(name, true, "0", "0", "hydrated", "excluded", "e1", "f1");
        QTest::newRow("unknown state and pin state leave blanks")
                << recordOf("e1", "f1", 7, 0, 9) << QByteArray("") << QByteArray()
                << row(name, true, "0", "0", "", "", "e1", "f1");
        // The defaults look like a hydrated entry of size 0, which the first row ticks; the cross
        // comes from the missing record itself.
        QTest::newRow("no record") << QByteArray() << QByteArray("hello") << QByteArray()
                                   << row(name, false, "0", "5", "hydrated", "inherited", "", "");
        QTest::newRow("folder: no size of its own") << recordOf("e1", "f1", 3, 0, 0) << QByteArray() << QByteArray()
                                                    << row(name, true, "0", "", "hydrated", "inherited", "e1", "f1");
        // Checking a dehydrated entry needs its real size. A folder without the attribute has
        // none, so the check fails, whereas the hydrated folder above passes without it.
        QTest::newRow("dehydrated folder cannot be checked")
                << recordOf("e1", "f1", 3, 0, 1) << QByteArray() << QByteArray()
                << row(name, false, "0", "", "dehydrated", "inherited", "e1", "f1");
        // The file is empty, but its length does not stand in for an attribute that is present and
        // unusable: the column stays blank.
        QTest::newRow("real size without digits")
                << recordOf("e1", "f1", 3, 9, 1) << QByteArray("") << QByteArray("abc")
                << row(name, false, "9", "", "dehydrated", "inherited", "e1", "f1");
        // A4 promises four characters and the input ends, so the first missing byte is number 3.
        // The reason replaces the remaining columns, and its wording is the JSON library's.
        QTest::newRow("undecodable record")
                << QByteArray::fromHex("85 A4") << QByteArray("") << QByteArray()
                << name.leftJustified(60)
                        + QStringLiteral(
                                "  \u274C  Invalid record: [json.exception.parse_error.110] parse error at byte "
                                "3: syntax error while parsing MessagePack string: unexpected end of input");
    }

    void rows()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, realSize);
        QFETCH(QString, expected);
        ParvellTest::ScratchDir dir(scratchParent());
        // Null and empty differ here: QByteArray() asks for a folder, QByteArray("") for a file of
        // length 0. Testing isEmpty() would turn the empty files into folders.
        const QString entry = content.isNull() ? dir.mkpath(QStringLiteral("entry"))
                                               : dir.writeFile(QStringLiteral("entry"), content);
        if (!record.isNull())
            QVERIFY(setAttribute(entry, "user.drasnel.data", record));
        if (!realSize.isNull())
            QVERIFY(setAttribute(entry, "user.drasnel.realsize", realSize));

        const Run run = runStat({dir.path()});
        // An entry marked with a cross, even one with an undecodable record, does not change the
        // exit code of a folder listing.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringList({unclaimed(dir.path()), header(), expected}).join(u'\n') + u'\n');
    }

    // A file given directly is listed like a folder's entry, but without a record the exit code is
    // 255. The same lack inside a listed folder still ends with 0.
    void plainFileIsShownAndFails()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        const QString file = dir.writeFile(QStringLiteral("plain.txt"), "1234567");
        const Run run = runStat({file});
        QCOMPARE(run.exitCode, 255);
        const QString line = row(QStringLiteral("plain.txt"), false, "0", "7", "hydrated", "inherited", "", "");
        QCOMPARE(run.out, QStringList({unclaimed(file), header(), line}).join(u'\n') + u'\n');
    }

    void undecodableRegistration()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        // C1 is the one byte that MessagePack leaves unassigned, so decoding fails at once.
        QVERIFY(setAttribute(dir.path(), "user.drasnel.registration", QByteArray::fromHex("C1")));
        const Run run = runStat({dir.path()});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Drasnel Stat: '%1' (Invalid registration info: ").arg(dir.path())),
                 qPrintable(run.out));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");

        QTest::newRow("no argument") << QStringList() << QString();
        QTest::newRow("two arguments") << QStringList({QStringLiteral("/"), QStringLiteral("/")}) << QString();
        // The name holds a space, a quote and a backslash. In the message the path stands in
        // quotes, with a backslash before the inner quote and before the backslash.
        const QString missing = scratchParent() + QStringLiteral("/no such \"place\\");
        QTest::newRow("missing path") << QStringList(
                {missing}) << QStringLiteral("\"%1/no such \\\"place\\\\\" does not exist\n").arg(scratchParent());
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        const Run run = runStat(arguments);
        QCOMPARE(run.exitCode, 255);
        QCOMPARE(run.out, output);
        // These failures report on standard output or not at all; standard error stays empty.
        QVERIFY(run.err.isEmpty());
    }

    void unreadablePathFailsWithMessage()
    {
        // Root passes permission checks on folders, so the lookup would succeed and the test would
        // prove nothing.
        if (::geteuid() == 0)
            QSKIP("root may search any folder");
        ParvellTest::ScratchDir dir(scratchParent());
        const QString file = dir.writeFile(QStringLiteral("closed/file"));
        // Without the execute bit a folder cannot be searched, so looking up the file inside fails
        // with an error, which differs from a path that does not exist.
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("closed")), QFile::ReadOwner | QFile::WriteOwner));
        const Run run = runStat({file});
        QCOMPARE(run.exitCode, 255);
        QVERIFY(run.out.isEmpty());
        QVERIFY(run.err.startsWith("drasnel_stat: "));
    }
};

// Provides a main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDrasnelStat)
#include "testdrasnelstat.moc"
