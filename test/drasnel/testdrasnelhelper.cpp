/*
 * Runs the helper program as a process of its own on scratch folders and checks from outside how
 * it takes its arguments, serves the mount, talks to the client and ends. A test that mounts first
 * writes the files and their attributes straight to the disk, then starts the helper and waits
 * until the mount table shows the folder; from then on the same paths lead through the helper.
 * Once it has ended, they lead to the folder underneath again. Where a client is needed, the test
 * plays it with a local socket server.
 */
#include "drasneltestutil.h"
#include "placeholderattributes.h"
#include "scratchdir.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace DrasnelTest;

namespace {

const QByteArray owner = "Parvell:0b6fa2a5-5c5e-4d3f-9d2e-7b0e8a1c2d3f";
// The tests below expect a size of 1000 and the file id 00000001 from this record. hugeRecord is
// made from it by replacing the three size bytes, so a change of the size here must be carried
// over there.
const QByteArray exampleRecord = QByteArray::fromHex("85 A4 65 74 61 67 A3 61 62 63 A6 66 69 6C 65 69 64 A8 30 30 30 "
                                                     "30 30 30 30 31 A8 70 69 6E 73 74 61 74 65 03 A4 "
                                                     "73 69 7A 65 CD 03 E8 A5 73 74 61 74 65 01");
const QByteArray hydratedRecord = QByteArray::fromHex("85 A4 65 74 61 67 A2 65 32 A6 66 69 6C 65 69 64 A2 66 32 A8 70 "
                                                      "69 6E 73 74 61 74 65 02 A4 73 69 7A 65 00 A5 73 "
                                                      "74 61 74 65 00");
// exampleRecord with the size 2^63.
const QByteArray hugeRecord
        = QByteArray(exampleRecord)
                  .replace(QByteArray::fromHex("CD 03 E8"), QByteArray::fromHex("CF 80 00 00 00 00 00 00 00"));

// Builds the registration attribute that claims a folder for name. The length is written as a
// single byte, so name may have at most 255 bytes; owner has 44.
QByteArray registrationOf(const QByteArray &name)
{
    return QByteArray::fromHex("82 A5 6F 77 6E 65 72") + char(0xD9) + char(name.size()) + name
            + QByteArray::fromHex("A7 76 65 72 73 69 6F 6E 00");
}

// The file-system types mounted at path, from the mount table (which writes a space as \040).
QStringList mountTypesAt(const QString &path)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QStringList types;
    // Compared byte for byte with the kernel's spelling, so path must be canonical: given through
    // a symbolic link, the mount would not be found. The tests that mount therefore pass a
    // canonicalFilePath().
    const QByteArray wanted = QFile::encodeName(path);
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the separator varies, so the type is found from the
        // lone hyphen and not by a fixed index. The mount point stands before them, as the fifth
        // field.
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        QByteArray mountPoint;
        const QByteArray &raw = fields.at(4);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // Undoes the octal escapes: in /My\040Files the digits 040 give 32, a space, and the
            // index jumps over them, which yields /My Files. The length check makes sure that
            // three more bytes follow the backslash.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                mountPoint += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                mountPoint += raw[i];
            }
        }
        if (mountPoint == wanted)
            types << QString::fromUtf8(fields.at(separator + 1));
    }
    return types;
}

bool isMounted(const QString &path)
{
    return mountTypesAt(path).contains(QStringLiteral("fuse.drasnel"));
}

ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList arguments(const QString &folder, const QString &config = {}, const QString &socket = {})
{
    // refuses() replaces the configuration by its index 2, so the order matters. An empty config
    // still goes in as an argument of its own; otherwise -o would stand where the value of -i
    // belongs.
    return {QStringLiteral("-f"),
            QStringLiteral("-i"),
            config,
            QStringLiteral("-o"),
            QString::fromUtf8(owner),
            QStringLiteral("-s"),
            socket.isEmpty() ? QDir::homePath() + QStringLiteral("/parvell.sock") : socket,
            folder};
}

// The helper running on a folder; ends it on destruction and never leaves a mount behind.
class RunningHelper
{
public:
    // Its messages go to the test's output unless they are to be read (channel mode) or go to
    // the descriptor errorOutput.
    explicit RunningHelper(const QString &folder, const QStringList &leadingArguments = {},
                           QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel,
                           const QString &config = {}, const QString &socket = {}, int errorOutput = -1)
        : _folder(folder)
    {
        _process.setProcessChannelMode(channels);
        // The modifier runs in the child after QProcess has set up its channels and before the
        // program is executed, so this descriptor wins over the channel mode. It has to be set
        // before start().
        if (errorOutput >= 0)
            _process.setChildProcessModifier([errorOutput] { ::dup2(errorOutput, STDERR_FILENO); });
        _process.start(QStringLiteral(DRASNEL_HELPER_PATH), leadingArguments + arguments(folder, config, socket));
    }
    ~RunningHelper()
    {
        // After terminateCleanly() the process has normally ended already; this path serves a test
        // that returned early at a failed check. SIGTERM lets the helper unmount by itself,
        // SIGKILL after ten seconds does not, hence the look at the mount table afterwards.
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(10000))
                _process.kill();
            _process.waitForFinished(10000);
        }
        if (isMounted(_folder))
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-uz"), _folder});
    }

    QProcess &process() { return _process; }

    bool waitForMount()
    {
        // Stops early when the process ends, so a refused start fails at once and not after ten
        // seconds; the second look at the mount table tells the two outcomes apart. Waiting here
        // runs the event loop, through which QProcess learns of the end.
        return QTest::qWaitFor([this] { return isMounted(_folder) || _process.state() == QProcess::NotRunning; }, 10000)
                && isMounted(_folder);
    }

    // SIGTERM: the helper unmounts and ends with status 0.
    bool terminateCleanly()
    {
        _process.terminate();
        // The mount is looked up after the exit, because until then the helper may still be
        // unmounting. waitForFinished() gives false for a process already known to have ended, so
        // a helper that stopped on its own counts as a failure too.
        return _process.waitForFinished(10000) && _process.exitStatus() == QProcess::NormalExit
                && _process.exitCode() == 0 && !isMounted(_folder);
    }

private:
    QString _folder;
    QProcess _process;
};

} // namespace

// Skips the current test when this machine cannot run FUSE file systems.
#define SKIP_WITHOUT_FUSE()                                                                                            \
    do {                                                                                                               \
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);                                                    \
        if (device < 0)                                                                                                \
            QSKIP(qPrintable(QStringLiteral("cannot open /dev/fuse: ")                                                 \
                             + QString::fromLocal8Bit(std::strerror(errno))));                                         \
        ::close(device);                                                                                               \
    } while (false)

// Runs refuses() even where FUSE is missing, since those calls end before mounting. The other
// tests begin with SKIP_WITHOUT_FUSE(), which is a macro because QSKIP returns from the function
// it stands in and must leave the test itself. They declare the scratch directory before the
// helper, so the helper is destroyed first and the mount is taken down before the directory's
// destructor runs.
class TestDrasnelHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Refusals happen before anything is mounted.
    void refuses_data()
    {
        QTest::addColumn<QStringList>("extraArguments"); // replace the standard list when not empty
        QTest::addColumn<QByteArray>("registration");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        const QByteArray claimed = registrationOf(owner);
        QTest::newRow("no options") << QStringList({QStringLiteral("FOLDER")}) << claimed << QByteArray() << 2
                                    << "the options -i, -o and -s are required";
        QTest::newRow("unknown option") << QStringList({QStringLiteral("-x"), QStringLiteral("FOLDER")}) << claimed
                                        << QByteArray() << 2 << "unknown option -x";
        QTest::newRow("option without argument") << QStringList({QStringLiteral("-f"), QStringLiteral("-i")}) << claimed
                                                 << QByteArray() << 2 << "option -i needs an argument";
        QTest::newRow("two folders") << QStringList(
                {QStringLiteral("-f"), QStringLiteral("-i"), QString(), QStringLiteral("-o"), QStringLiteral("o"),
                 QStringLiteral("-s"), QStringLiteral("s"), QStringLiteral("FOLDER"), QStringLiteral("FOLDER")})
                                     << claimed << QByteArray() << 2 << "exactly one folder is required";
        // A null registration leaves the attribute unset, see refuses(), while the next row stores
        // one that breaks off after two bytes.
        QTest::newRow("folder not claimed")
                << QStringList() << QByteArray() << QByteArray() << 1 << "is not claimed: No registration info found";
        QTest::newRow("undecodable claim") << QStringList() << QByteArray::fromHex("82 A5") << QByteArray() << 1
                                           << "is not claimed: Invalid registration info: ";
        QTest::newRow("claimed by another owner")
                << QStringList() << registrationOf("Parvell:other") << QByteArray() << 1
                << "is claimed by Parvell:other, not by " + QString::fromUtf8(owner);
        QTest::newRow("configuration not an object")
                << QStringList() << claimed << QByteArray("[1]") << 1 << "does not hold a JSON object";
        QTest::newRow("configuration with a bad time-out")
                << QStringList() << claimed << QByteArray("{\"hydrationTimeoutSeconds\": \"soon\"}") << 1
                << "hydrationTimeoutSeconds must be";
    }

    void refuses()
    {
        QFETCH(QStringList, extraArguments);
        QFETCH(QByteArray, registration);
        QFETCH(QByteArray, config);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        ParvellTest::ScratchDir dir(scratchParent());
        const QString folder = dir.mkpath(QStringLiteral("sync"));
        if (!registration.isNull())
            QVERIFY(setAttribute(folder, "user.drasnel.registration", registration));
        QStringList args = extraArguments.isEmpty() ? arguments(folder) : extraArguments;
        args.replaceInStrings(QStringLiteral("FOLDER"), folder);
        // Index 2 is the value of -i in the standard list; the rows with a configuration leave
        // extraArguments empty and so get that list.
        if (!config.isNull())
            args[2] = dir.writeFile(QStringLiteral("config.json"), config);

        QProcess process;
        process.start(QStringLiteral(DRASNEL_HELPER_PATH), args);
        // No RunningHelper here: the program must end by itself, without a signal. A helper that
        // mounted and kept running would fail at this wait.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        // Status 2 stands for a wrong command line and brings the usage line; a folder or
        // configuration that is turned down ends with 1.
        if (exitCode == 2)
            QVERIFY(errors.contains(
                    QStringLiteral("usage: drasnel [-d] -f -i <config> -o <owner> -s <socket> <folder>")));
        QVERIFY(!isMounted(folder));
    }

    void debugFlagLogsRequests()
    {
        SKIP_WITHOUT_FUSE();
        ParvellTest::ScratchDir dir(scratchParent());
        const QString folder = QFileInfo(dir.mkpath(QStringLiteral("sync"))).canonicalFilePath();
        QVERIFY(setAttribute(folder, "user.drasnel.registration", registrationOf(owner)));

        RunningHelper helper(folder, {QStringLiteral("-d")}, QProcess::SeparateChannels);
        QVERIFY(helper.waitForMount());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QByteArray errors;
        // The macro evaluates its expression again and again, and each read empties the process's
        // buffer. Collecting in errors keeps lines that arrived early, so the second wait also
        // finds a RELEASEDIR that came in with the first.
        QTRY_VERIFY((errors += helper.process().readAllStandardError()).contains("drasnel[debug] "));
        // The kernel releases the listed folder after the listing has ended; an end before that
        // leaves the library's handle of it unfreed, which a leak checker counts against the exit.
        QTRY_VERIFY((errors += helper.process().readAllStandardError()).contains("RELEASEDIR"));

        QVERIFY(helper.terminateCleanly());
    }

    // The client's error output, where the helper logs, may close first: a message written
    // there afterwards must not end the helper and leave its mount unserved.
    void logClosedByTheClient()
    {
        SKIP_WITHOUT_FUSE();
        ParvellTest::ScratchDir dir(scratchParent());
        const QString folder = QFileInfo(dir.mkpath(QStringLiteral("sync"))).canonicalFilePath();
        QVERIFY(setAttribute(folder, "user.drasnel.registration", registrationOf(owner)));
        const QString placeholder = dir.writeFile(QStringLiteral("sync/report.pdf"));
        QVERIFY(setAttribute(placeholder, "user.drasnel.data", exampleRecord));

        int errorPipe[2];
        // Close-on-exec matters for the read end: a copy inherited by the helper would keep the
        // pipe open after the test closes its own, and writing would go on working. The copy made
        // by dup2() lacks the flag and stays as the helper's error output.
        QCOMPARE(::pipe2(errorPipe, O_CLOEXEC), 0);
        RunningHelper helper(folder, {}, QProcess::ForwardedErrorChannel, {}, {}, errorPipe[1]);
        ::close(errorPipe[1]);
        QVERIFY(helper.waitForMount());
        ::close(errorPipe[0]);
        // No client listens on the socket: the helper warns of it and refuses the open.
        QFile reader(placeholder);
        QVERIFY(!reader.open(QIODevice::ReadOnly));
        QVERIFY(QFileInfo(folder + QStringLiteral("/report.pdf")).isFile());
        // On a loaded machine the process may not have reported its start yet.
        QVERIFY(helper.process().waitForStarted());
        QCOMPARE(helper.process().state(), QProcess::Running);
        QVERIFY(helper.terminateCleanly());
    }

    // An open of a placeholder asks the client on its socket with one V2/HYDRATE_FILE line and
    // is served once the result line with its id says the content is in place.
    void asksTheClientToHydrate_data()
    {
        QTest::addColumn<QByteArray>("answer"); // "ID" stands for the request's id
        QTest::addColumn<bool>("opens");

        const QByteArray result = "V2/HYDRATE_FILE_RESULT:";
        QTest::newRow("ready, after other lines")
                << "REGISTER_PATH:/elsewhere\n" + result + R"({"arguments":{"status":"OK"},"id":"other"})" + "\n"
                        + result + R"({"arguments":{"status":"OK"},"id":"ID"})" + "\n"
                << true;
        QTest::newRow("download failed") << result + R"({"arguments":{"error":"gone","status":"ERROR"},"id":"ID"})"
                        + "\n" << false;
        QTest::newRow("request refused") << result
                        + R"({"arguments":{"error":"cannot hydrate unknown file"},"id":"ID"})"
                        + "\n" << false;
        // Members of other types are no answer and no reason to end the helper.
        QTest::newRow("members of other types") << result + R"({"arguments":{"status":"OK"},"id":7})" + "\n" + result
                        + R"({"arguments":{"status":1,"error":2},"id":"ID"})"
                        + "\n" << false;
        // The word close is a marker for the test, not text to send; the empty answer of the next
        // row sends nothing and lets the time-out run out.
        QTest::newRow("client goes away") << QByteArray("close") << false;
        QTest::newRow("no answer in time") << QByteArray() << false;
    }

    void asksTheClientToHydrate()
    {
        SKIP_WITHOUT_FUSE();
        QFETCH(QByteArray, answer);
        QFETCH(bool, opens);

        ParvellTest::ScratchDir dir(scratchParent());
        const QString folder = QFileInfo(dir.mkpath(QStringLiteral("sync"))).canonicalFilePath();
        QVERIFY(setAttribute(folder, "user.drasnel.registration", registrationOf(owner)));
        const QString placeholder = dir.writeFile(QStringLiteral("sync/report.pdf"));
        QVERIFY(setAttribute(placeholder, "user.drasnel.data", exampleRecord));
        // One second keeps the row without an answer short and lies well below the ten seconds
        // that the test later gives the reader. It holds for the other rows too, so their answers
        // must come within it.
        const QString config = dir.writeFile(QStringLiteral("config.json"), R"({"hydrationTimeoutSeconds": 1})");

        // The client's end: the request it received, on the connection it came on.
        QLocalServer client;
        QVERIFY(client.listen(dir.filePath(QStringLiteral("client.sock"))));
        QByteArray request;
        QPointer<QLocalSocket> connection;
        // Connected before the helper starts, so its connection cannot be missed. The data is
        // appended because the request line may arrive in pieces.
        connect(&client, &QLocalServer::newConnection, this, [&] {
            connection = client.nextPendingConnection();
            connect(connection, &QLocalSocket::readyRead, this, [&] { request += connection->readAll(); });
        });
        RunningHelper helper(folder, {}, QProcess::ForwardedErrorChannel, config, client.fullServerName());
        QVERIFY(helper.waitForMount());

        // Not from this thread, which serves the client's end.
        QProcess reader;
        reader.start(QStringLiteral("cat"), {placeholder});
        QTRY_VERIFY(request.endsWith('\n'));
        QVERIFY2(request.startsWith("V2/HYDRATE_FILE:"), request.constData());
        // 16 is the length of the prefix checked above. The parser accepts the newline at the end
        // but no further text, so a second line would give an empty object and fail the check of
        // the id.
        const QJsonObject json = QJsonDocument::fromJson(request.mid(16)).object();
        const QString id = json.value(QLatin1String("id")).toString();
        QVERIFY(!id.isEmpty());
        const QJsonObject arguments = json.value(QLatin1String("arguments")).toObject();
        QCOMPARE(arguments.value(QLatin1String("fileId")).toString(), QStringLiteral("00000001"));
        QCOMPARE(arguments.value(QLatin1String("file")).toString(), placeholder);

        if (opens) {
            // As the client does: the content goes in through the mount, then the record.
            QFile content(placeholder);
            // Opening to overwrite does not need the old content, so it does not wait for the
            // client, which here is this very thread.
            QVERIFY(content.open(QIODevice::WriteOnly));
            QCOMPARE(content.write("the content"), 11);
            content.close();
            QVERIFY(setAttribute(placeholder, "user.drasnel.data", hydratedRecord));
        }
        // Three cases: the marker closes the connection, an empty answer sends nothing, and any
        // other text is sent with the quoted ID replaced by the id of this request.
        if (answer == "close")
            connection->disconnectFromServer();
        else if (!answer.isEmpty())
            connection->write(answer.replace(QByteArray("\"ID\""), QByteArray("\"" + id.toUtf8() + "\"")));
        // Waits with the event loop running, as the socket sends its data from there; blocking on
        // the reader could hold back the very answer it waits for.
        QTRY_COMPARE_WITH_TIMEOUT(reader.state(), QProcess::NotRunning, 10000);
        if (opens) {
            QCOMPARE(reader.exitCode(), 0);
            QCOMPARE(reader.readAllStandardOutput(), QByteArray("the content"));
        } else {
            QVERIFY(reader.exitCode() != 0);
            QVERIFY(reader.readAllStandardError().contains("Input/output error"));
        }
        QVERIFY(helper.terminateCleanly());
    }

    void servesPlaceholdersUntilTerminated()
    {
        SKIP_WITHOUT_FUSE();

        ParvellTest::ScratchDir dir(scratchParent());
        const QString folder = QFileInfo(dir.mkpath(QStringLiteral("My Files"))).canonicalFilePath();
        QVERIFY(setAttribute(folder, "user.drasnel.registration", registrationOf(owner)));
        const QString placeholder = dir.writeFile(QStringLiteral("My Files/report.pdf"));
        QVERIFY(setAttribute(placeholder, "user.drasnel.data", exampleRecord));
        const QString hydrated = dir.writeFile(QStringLiteral("My Files/notes.txt"), "hello");
        QVERIFY(setAttribute(hydrated, "user.drasnel.data", hydratedRecord));
        const QString plain = dir.writeFile(QStringLiteral("My Files/plain.txt"), "abc");
        // A record with a size no file has is no placeholder: an st_size of 2^63 is negative.
        const QString huge = dir.writeFile(QStringLiteral("My Files/huge.bin"));
        QVERIFY(setAttribute(huge, "user.drasnel.data", hugeRecord));
        dir.mkpath(QStringLiteral("My Files/sub"));
        // Taken before the mount, hence the inode of the file underneath, to compare with the one
        // seen through the helper.
        const ino_t placeholderInode = inodeOf(placeholder);

        RunningHelper helper(folder);
        QVERIFY(helper.waitForMount());
        QCOMPARE(mountTypesAt(folder), QStringList({QStringLiteral("fuse.drasnel")}));

        // Listing and stat through the mount: the placeholder shows the size it stands for,
        // under its own inode.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({QStringLiteral("huge.bin"), QStringLiteral("notes.txt"), QStringLiteral("plain.txt"),
                              QStringLiteral("report.pdf"), QStringLiteral("sub")}));
        QCOMPARE(QFileInfo(placeholder).size(), 1000);
        QCOMPARE(inodeOf(placeholder), placeholderInode);
        QCOMPARE(QFileInfo(hydrated).size(), 5);
        QCOMPARE(QFileInfo(plain).size(), 3);
        // The kernel refuses such a size: the file could not even be looked at.
        QVERIFY(QFileInfo(huge).isFile());
        QCOMPARE(QFileInfo(huge).size(), 0);

        // Records pass through; the real size is the helper's to tell, and only for files with a record.
        QCOMPARE(attribute(placeholder, "user.drasnel.data"), exampleRecord);
        QCOMPARE(attribute(placeholder, "user.drasnel.realsize"), QByteArray("0"));
        QCOMPARE(attribute(hydrated, "user.drasnel.realsize"), QByteArray("5"));
        QVERIFY(attribute(plain, "user.drasnel.realsize").isNull());
        QVERIFY(!setAttribute(placeholder, "user.drasnel.realsize", "7"));
        // errno is still the one of the refused call, so nothing that may change it belongs
        // between the two lines.
        QCOMPARE(errno, EPERM);
        char names[256];
        const ssize_t length = ::llistxattr(QFile::encodeName(placeholder).constData(), names, sizeof names);
        // Each name ends in a zero byte: 17 + 1 and 21 + 1 make 40. The length is given because
        // the text would otherwise end at the first zero byte.
        QCOMPARE(QByteArray(names, int(length)), QByteArray("user.drasnel.data\0user.drasnel.realsize\0", 40));
        const auto record = Drasnel::PlaceHolderAttributes::fromAttributes(fsPath(placeholder));
        QVERIFY(record && record->isOk());
        QVERIFY(record->validate());

        // Hydration is not requested yet: an open that needs the content fails, one that
        // replaces it does not.
        QFile reader(placeholder);
        QVERIFY(!reader.open(QIODevice::ReadOnly));
        QFile notes(hydrated);
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("hello"));
        notes.close();

        // Writes reach the folder underneath; content written over a placeholder is its own size.
        const QString created = dir.writeFile(QStringLiteral("My Files/sub/new.txt"), "new content");
        QVERIFY(setAttribute(created, "user.drasnel.data", hydratedRecord));
        // The record is left as it was and still says 1000, as the check after the unmount shows;
        // the size seen is nevertheless that of the 8 bytes written.
        dir.writeFile(QStringLiteral("My Files/report.pdf"), "replaced");
        QCOMPARE(QFileInfo(placeholder).size(), 8);
        QVERIFY(QFile::rename(hydrated, dir.filePath(QStringLiteral("My Files/sub/notes.txt"))));

        QVERIFY(helper.terminateCleanly());

        // From here on the same paths lead to the folder itself, so these checks show what reached
        // the disk. The realsize attribute is gone with the mount, as the helper supplied it and
        // did not store it.
        QFile written(created);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("new content"));
        QCOMPARE(attribute(created, "user.drasnel.data"), hydratedRecord);
        QCOMPARE(QFileInfo(placeholder).size(), 8);
        QCOMPARE(attribute(placeholder, "user.drasnel.data"), exampleRecord);
        QVERIFY(attribute(placeholder, "user.drasnel.realsize").isNull());
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("My Files/sub/notes.txt"))));
    }
};

QTEST_GUILESS_MAIN(TestDrasnelHelper)
#include "testdrasnelhelper.moc"
