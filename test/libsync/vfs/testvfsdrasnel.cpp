// The placeholder-attribute plug-in with our FUSE helper on a real mount below the test's home.
// This executable lives outside the build tree's bin folder: the helper is found beside it only
// through a link the tests make, so that the "no helper" cases can be made.

#include "account.h"
#include "drasneltestutil.h"
#include "enginetestutil.h"
#include "envguard.h"
#include "filesystem.h"
#include "hydrationjob.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "placeholderattributes.h"
#include "plugin.h"
#include "registration.h"
#include "remotetree.h"
#include "scratchdir.h"
#include "server.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "vazerenums.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace HKV;
using DrasnelTest::attribute;
using DrasnelTest::setAttribute;

namespace {

// The f_type that statfs reports for a FUSE file system. The mount checks below compare with it,
// because statfs looks at the folder itself and needs no mount table.
constexpr long fuseSuperMagic = 0x65735546;
// One fixed modification time for items, journal rows and remote files. A test that reads it back
// from disk knows that the plug-in set it, since a file just written would carry the current time.
constexpr qint64 mtime = 1700000000;
const char dataAttribute[] = "user.drasnel.data";
const char registrationAttribute[] = "user.drasnel.registration";

// The owner string has the form "<appName>:<uuid>", the uuid without braces. The same string is
// stored in the folder's registration and passed to the helper after "-o", so both expectations
// are built from here.
QString ownerOf(const QUuid &accountId)
{
    return Theme::instance()->appName() + QLatin1Char(':') + accountId.toString(QUuid::WithoutBraces);
}

// Copies with an explicit length, so zero bytes inside the encoded data survive and the result may
// outlive the temporary vector it is made from.
QByteArray bytesOf(const std::vector<std::uint8_t> &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
}

// Decodes the record without throwing: a failure shows in isOk() of the returned object. Callers
// that depend on a record being there test that first or compare a field that only a real record
// can have.
Drasnel::PlaceHolderAttributes recordOf(const QString &path)
{
    const QByteArray value = attribute(path, dataAttribute);
    return Drasnel::PlaceHolderAttributes::fromData(
            QFile::encodeName(path).toStdString(), std::vector<std::uint8_t>(value.begin(), value.end()), std::nothrow);
}

// Puts a record on a file or folder without going through the plug-in. The numbers are cast as
// they are: state 0 is used for hydrated and 1 for dehydrated, pin state 1 for online only, 2 for
// always local and 3 for inherited. The data rows and the comparisons after the calls use the same
// values.
bool writeRecord(const QString &path, int state, int pinstate, std::uint64_t size = 0, const char *fileId = "id")
{
    const Drasnel::PlaceHolderAttributes record(QFile::encodeName(path).toStdString(), "etag", fileId, size,
                                                Drasnel::Constants::States(state),
                                                Drasnel::Constants::PinStates(pinstate));
    return setAttribute(path, dataAttribute, bytesOf(record.toData()));
}

// The exact bytes of a claim. The folder is left out here, and startClaimsAndStartsHelper() still
// expects the attribute written by the plug-in to be identical, so the folder must not influence
// the encoding.
QByteArray registrationFor(const QString &owner)
{
    return bytesOf(Drasnel::Registration({}, owner.toStdString()).toData());
}

// A null string stands for a folder without the attribute.
QString registeredOwner(const QString &folder)
{
    const QByteArray value = attribute(folder, registrationAttribute);
    if (value.isNull())
        return {};
    const auto registration
            = Drasnel::Registration::fromData({}, std::vector<std::uint8_t>(value.begin(), value.end()), std::nothrow);
    return QString::fromStdString(registration.owner());
}

// The bytes on disk under the mount, as the helper reports them.
QByteArray contentSize(const QString &path)
{
    return attribute(path, "user.drasnel.realsize");
}

// False also when statfs fails, as it does on a mount whose helper has died. A false answer
// therefore doesn't prove that the folder is free again; isReleased() asks for a successful statfs
// as well.
bool isFuseMount(const QString &path)
{
    struct statfs st;
    return ::statfs(QFile::encodeName(path).constData(), &st) == 0 && st.f_type == fuseSuperMagic;
}

// Also a mount whose helper is gone, which answers nothing but "not connected".
void unmountIfNeeded(const QString &path)
{
    struct statfs st;
    // The failing statfs counts as a reason to unmount, since a disconnected mount can't be asked
    // for its type. The "z" makes the unmount lazy: it detaches the folder even while something
    // still holds a file open in it.
    if (::statfs(QFile::encodeName(path).constData(), &st) != 0 || st.f_type == fuseSuperMagic)
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-uz"), path});
}

// The helper processes this test process started, with their command lines.
QMap<qint64, QStringList> helperProcesses()
{
    QMap<qint64, QStringList> helpers;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Entries that aren't numbers are no processes, and a process may end between the listing
        // and the open. Neither is an error here.
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so read after its ")".
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        // For "4711 (drasnel) S 4700 ..." the last ")" is at index 13, so the text from index 15
        // is "S 4700 ..." and field 1 is the parent's id, 4700.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (!line.contains("(drasnel)") || fields.size() < 2 || fields.at(1) != self.toLatin1())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QStringList arguments;
        const auto parts = cmdline.readAll().split('\0');
        // Each argument in cmdline ends with a zero byte, so the split leaves one empty part after
        // the last: "a\0b\0" gives "a", "b" and "". Stopping one short drops just that part and
        // keeps an empty argument that was really passed.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i)
            arguments << QString::fromLocal8Bit(parts.at(i));
        helpers.insert(pid, arguments);
    }
    return helpers;
}

// Letters that repeat every 26 bytes, so truncated or shifted content differs from the expected
// bytes: offset 0 holds "a", offset 27 holds "b".
QByteArray content(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

// Reads the error only when there is one.
template<typename Result>
QString errorOf(const Result &result)
{
    return result ? QString() : result.error();
}

// Gives an empty array for a file that can't be opened as well as for an empty one, so it suits
// comparisons with content that isn't empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the plug-in looks for the helper, since this program is not installed.
QString helperBeside()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/drasnel");
}

bool linkHelperBeside()
{
    // QFile::link() fails when the name is taken, so a link left by an earlier run goes first.
    // There may be none, which is why the result of the removal isn't looked at; removing the link
    // leaves the helper it points to alone.
    QFile::remove(helperBeside());
    return QFile::link(QStringLiteral(PARVELL_BIN_DIR "/drasnel"), helperBeside());
}

// No helper beside the program while it lives.
struct HelperHidden
{
    HelperHidden() { QFile::remove(helperBeside()); }
    // Runs on every way out of the test, also when an assertion returns early, so later tests find
    // the helper again.
    ~HelperHidden() { linkHelperBeside(); }
};

// Released: the folder is reachable again and no FUSE file system is on it (a mount whose
// helper is gone answers nothing but "not connected").
bool isReleased(const QString &path)
{
    struct statfs st;
    return ::statfs(QFile::encodeName(path).constData(), &st) == 0 && st.f_type != fuseSuperMagic;
}

// What holds the folder, for a failure message: the answer of statfs and the mount table's lines
// naming it.
QByteArray mountState(const QString &path)
{
    struct statfs st;
    QByteArray state;
    // A dead mount makes statfs fail, and then the error text is the useful part. It is read from
    // errno straight after the call, before another call can change it.
    if (::statfs(QFile::encodeName(path).constData(), &st) == 0)
        state = "statfs type 0x" + QByteArray::number(qulonglong(st.f_type), 16);
    else
        state = QByteArray("statfs: ") + std::strerror(errno);
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (mounts.open(QIODevice::ReadOnly)) {
        const QByteArray encoded = QFile::encodeName(QDir::cleanPath(path));
        // Collects each matching line rather than the first, since mounts can be stacked on one
        // folder and one below may remain after the upper one has gone.
        for (const QByteArray &line : mounts.readAll().split('\n')) {
            if (line.contains(encoded))
                state += "; mounted: " + line;
        }
    }
    return state;
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // Reparented to a process that may not reap it: a zombie has ended all the same.
    const QByteArray line = stat.readAll();
    // The state letter stands two characters after the last ")": "4711 (drasnel) Z 1 ..." gives
    // "Z".
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// Tells why a mount can't work here, or gives an empty string when the device opens for reading
// and writing and the unmount program is found. Opening the device tests more than its existence:
// in a container it may exist and still be refused.
QString fuseUnusableReason()
{
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0)
        return QStringLiteral("cannot open /dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
    ::close(device);
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/fusermount3"))
        && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
        return QStringLiteral("fusermount3 is not installed");
    return {};
}

// A sync folder in this mode on the engine harness's real parts, started as a folder starts it:
// claimed and mounted by the helper. Unmounted before the harness removes the folder.
class DrasnelFolder : public EngineTest::EngineHarness
{
public:
    DrasnelFolder()
    {
        // The strategy is started in the constructor, but the mount is made by another process.
        // Tests that need it call waitForMount() before they touch the folder.
        vfs = startStrategy(createVfsFromPlugin(Vfs::Drasnel), QDir::homePath() + QStringLiteral("/parvell.sock"));
    }
    ~DrasnelFolder()
    {
        // The plug-in may have failed to load, and then there is nothing to stop. The base class's
        // destructor runs after this body, so the folder is already unmounted when the harness
        // clears it away.
        if (vfs)
            vfs->stop();
        unmountIfNeeded(localRoot());
    }

    bool waitForMount()
    {
        // Polls while the event loop runs, for at most 10 seconds. Blocking instead would hold
        // back the signals of the helper process.
        return QTest::qWaitFor([this] { return isFuseMount(localRoot()); }, 10000);
    }
    QString local(const QString &path) const { return localRoot() + path; }
    VAzerEnums::ItemType recordType(const QString &path)
    {
        SyncJournalFileRecord record;
        // Both a failed lookup and a record that isn't valid become ItemTypeSkip, so a test can
        // compare with that value to say that the journal doesn't know the path.
        return journal().getFileRecord(path, &record) && record.isValid() ? record._type : VAzerEnums::ItemTypeSkip;
    }
    // Counts the requests that change the server. The tests read it as the count of the latest
    // run: in syncRuns() a run with one PUT is followed by a run for which 0 is expected.
    int serverChanges()
    {
        return server().log.count("PUT") + server().log.count("DELETE") + server().log.count("MOVE")
                + server().log.count("MKCOL");
    }

    QSharedPointer<Vfs> vfs;
};

} // namespace

// A macro, because QSKIP leaves the function it is written in; from a helper function the test
// would go on. It stands first in the tests that need a real mount. Tests that end before a mount
// is made, such as claimConflict() and helperMissing(), do without it.
#define SKIP_WITHOUT_FUSE()                                                                                            \
    do {                                                                                                               \
        if (const QString reason = fuseUnusableReason(); !reason.isEmpty())                                            \
            QSKIP(qPrintable(reason));                                                                                 \
    } while (false)

// Tests the plug-in from three sides: the factory's prepare(), a single Vfs object started on a
// scratch folder, and whole sync runs through DrasnelFolder. For the first two, init() builds a
// fresh server, account, folder, journal and unstarted plug-in object, and cleanup() takes them
// down in an order that matters. The tests look past the plug-in's own answers, at the extended
// attributes, the mount type, the process list and the server's log.
class TestVfsDrasnel : public QObject
{
    Q_OBJECT

    QString _configFile;

    // Made anew for each test function. The plug-in is handed the account and a bare pointer to
    // the journal when it starts, so it has to go before them.
    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    std::unique_ptr<ParvellTest::ScratchDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<Vfs> _vfs;
    QString _root; // ends with "/"

    PluginFactory *factory()
    {
        // The plug-in stays loaded after the loader object is gone, and a later loader returns the
        // same instance. What the factory remembers therefore lasts for the whole process, which
        // is why prepareReleasesStaleMount() needs a process of its own.
        QPluginLoader loader(pluginFileName(QStringLiteral("vfs"), QStringLiteral("drasnel")));
        return qobject_cast<PluginFactory *>(loader.instance());
    }

    // Reads the members at the moment of the call. A test that swaps the account or the folder has
    // to do so before it starts the plug-in.
    VfsSetupParams params() const
    {
        VfsSetupParams params;
        params.filesystemPath = _root;
        params.rootPath = FileSystem::Path(QStringView(_root));
        params.remotePath = QStringLiteral("/");
        params.account = _account;
        params.journal = _journal.get();
        params.socketPath = QDir::homePath() + QStringLiteral("/parvell.sock");
        return params;
    }

    // start() returns before the helper has mounted the folder, so this waits until statfs sees
    // the mount. Files written earlier would land in the folder underneath and be hidden by it.
    bool startMounted()
    {
        _vfs->start(params());
        return QTest::qWaitFor([this] { return isFuseMount(_root); }, 10000);
    }

    QString owner() const { return ownerOf(_account->uuid()); }

    // The remote state of a file as a sync run would hand it over. Its etag and modification time
    // equal those of addJournalRecord(), so both describe the same version of the file; the
    // previous size and time are left for dehydrate() to set.
    SyncFileItem fileItem(const QString &path, qint64 size, VAzerEnums::ItemType type = VAzerEnums::ItemTypeVirtualFile,
                          const QByteArray &fileId = "id-1")
    {
        SyncFileItem item;
        item._file = path;
        item._type = type;
        item._size = size;
        item._modtime = mtime;
        item._etag = "etag-1";
        item._fileId = fileId;
        return item;
    }

    // Returns the full path, or an empty string on failure, so callers compare the result with the
    // path they expect. An existing file is truncated and not replaced: it keeps its extended
    // attributes, and so its record, which the tests that write over a placeholder depend on.
    QString writeLocal(const QString &path, const QByteArray &data)
    {
        QFile file(_root + path);
        if (!QDir().mkpath(QFileInfo(file).path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(data) != data.size())
            return {};
        file.close();
        return file.fileName();
    }

    void addJournalRecord(const QString &path, const QByteArray &fileId, qint64 size)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = VAzerEnums::ItemTypeVirtualFile;
        record._fileId = fileId;
        record._fileSize = size;
        record._etag = "etag-1";
        record._modtime = mtime;
        QVERIFY(_journal->setFileRecord(record));
    }

    // What a job reported. A job is expected to end with one finished signal or one error, and
    // keeping both counts shows when it sends both or repeats one.
    struct Outcome
    {
        int finished = 0;
        QStringList errors;
    };

    // Connects before it starts the job, so a job that fails at once is noticed too. It returns
    // after the first signal of either kind, or after 20 seconds with a warning and an outcome in
    // which both are empty.
    Outcome runJob(HydrationJob *job)
    {
        Outcome outcome;
        connect(job, &HydrationJob::finished, this, [&] { ++outcome.finished; });
        connect(job, &HydrationJob::error, this, [&](const QString &error) { outcome.errors.append(error); });
        job->start();
        // The signals come from the event loop, which also has to answer for the server inside
        // this process; hence a wait that keeps it running.
        if (!QTest::qWaitFor([&] { return outcome.finished + outcome.errors.size() > 0; }, 20000))
            qWarning() << "hydration did not end";
        // The plug-in's handlers ran in the same emission; let the deletions happen.
        QCoreApplication::processEvents();
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The harness's scratch folders go to the temporary folder: put it on the test home's
        // file system, which keeps extended attributes.
        qputenv("TMPDIR", QFile::encodeName(QDir::homePath()));
        QCoreApplication::addLibraryPath(QStringLiteral(PARVELL_BIN_DIR));
        // A child of PARVELL_IN_OWN_PROCESS finds the link its parent made.
        if (!ParvellTest::inOwnProcess())
            QVERIFY(linkHelperBeside());
        _configFile = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
                + QStringLiteral("/drasnel/config.json");
        // An empty JSON object is enough. The path matters more than the content:
        // startClaimsAndStartsHelper() expects the helper to be given this file after "-i", and
        // prepare() moves it away for one row.
        QVERIFY(QDir().mkpath(QFileInfo(_configFile).path()));
        QFile config(_configFile);
        QVERIFY(config.open(QIODevice::WriteOnly) && config.write("{}") == 2);
    }

    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        _account = NetworkTest::inProcessAccount(*_server);
        _dir = std::make_unique<ParvellTest::ScratchDir>(QDir::homePath());
        // canonicalFilePath() resolves symbolic links and gives an empty string for a path that
        // doesn't exist, so the folder is created first. The slash is added because tests append
        // relative paths directly to _root.
        _root = QFileInfo(_dir->mkpath(QStringLiteral("root"))).canonicalFilePath() + QLatin1Char('/');
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral("journal.db")));
        // Only created here. Each test starts it itself, after preparing claims, environment or
        // account.
        _vfs = createVfsFromPlugin(Vfs::Drasnel);
        QVERIFY(_vfs);
    }

    void cleanup()
    {
        // Stops the helper, which unmounts; whatever is left is unmounted here.
        _vfs.reset();
        // The folder is missing if init() stopped early, and then there is no mount to look for.
        if (_dir)
            unmountIfNeeded(_root);
        // The journal may go only now that the plug-in object with its pointer to it is destroyed.
        // Objects waiting for deferred deletion are flushed while the server still exists, and the
        // scratch folder goes last, since it holds both the mount point and the journal's file.
        _journal.reset();
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _server.reset();
        _dir.reset();
    }

    void loadsAsPlugin()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(isVfsPluginAvailable(Vfs::Drasnel));
        QCOMPARE(bestAvailableVfsMode(), Vfs::Drasnel);
        QCOMPARE(_vfs->mode(), Vfs::Drasnel);
        QCOMPARE(_vfs->fileSuffix(), QString());
        QVERIFY(_vfs->socketApiPinStateActionsShown());
        QVERIFY(!_vfs->isHydrating());
        QVERIFY(factory());
        QVERIFY(factory()->checkAvailability());
    }

    // Runs in a process of its own: the factory keeps the mount table it read for 30 s, and
    // the helper's mount must be in the first reading.
    void prepareReleasesStaleMount_data()
    {
        QTest::addColumn<bool>("unmountRuns");
        QTest::newRow("released") << true;
        // The helper could not mount over what stays: no success without the unmount.
        QTest::newRow("unmount program missing") << false;
    }

    void prepareReleasesStaleMount()
    {
        SKIP_WITHOUT_FUSE();
        QFETCH(bool, unmountRuns);
        PARVELL_IN_OWN_PROCESS({});
        // The folder is claimed for the account that prepare() is called with, so the call gets
        // past the ownership check and reaches the mount.
        QVERIFY(setAttribute(_root, registrationAttribute, registrationFor(owner())));
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        // The test starts the helper itself and not through the plug-in, which makes the mount one
        // that the factory knows nothing of, as after an earlier program run.
        helper.start(QStringLiteral(PARVELL_BIN_DIR "/drasnel"),
                     {QStringLiteral("-f"), QStringLiteral("-i"), QString(), QStringLiteral("-o"), owner(),
                      QStringLiteral("-s"), QStringLiteral("socket"), _root});
        QVERIFY(QTest::qWaitFor([this] { return isFuseMount(_root); }, 10000));

        ParvellTest::EnvGuard path;
        // An empty folder as PATH hides fusermount3. It is set only once the mount stands, so the
        // helper's own start isn't affected.
        if (!unmountRuns)
            path.set("PATH", QFile::encodeName(_dir->mkpath(QStringLiteral("empty-bin"))));
        // Given with the trailing slash, which the mount table does not have.
        const auto prepared = factory()->prepare(_root, _account->uuid());
        if (unmountRuns) {
            QVERIFY2(prepared, qPrintable(errorOf(prepared)));
            QVERIFY(!isFuseMount(_root));
        } else {
            QVERIFY(!prepared);
            QVERIFY2(prepared.error().startsWith(QStringLiteral("Failed to unmount the Drasnel mount ") + _root),
                     qPrintable(prepared.error()));
            // A failed preparation has to leave the mount as it was; the helper still serves it
            // until it is terminated below.
            QVERIFY(isFuseMount(_root));
        }
        helper.terminate();
        QVERIFY(helper.waitForFinished(10000));
    }

    void prepare_data()
    {
        QTest::addColumn<QString>("claim"); // "" none, "own", "other", "garbage"
        QTest::addColumn<bool>("helperInstalled");
        QTest::addColumn<bool>("config");
        QTest::addColumn<QString>("error"); // with %1 for the other owner
        QTest::newRow("unclaimed folder") << "" << true << true << QString();
        QTest::newRow("claimed by this account") << "own" << true << true << QString();
        QTest::newRow("claimed by another account")
                << "other" << true << true << QStringLiteral("The sync path is already claimed by %1");
        QTest::newRow("undecodable claim") << "garbage" << true << true << QString();
        QTest::newRow("helper not installed")
                << "" << false << true << QStringLiteral("Drasnel executable not found, please install it");
        // Every folder is prepared before it starts; the helper runs on its defaults without one.
        QTest::newRow("no configuration") << "" << true << false << QString();
    }

    // Checks prepare() without mounting anything. Each row changes one condition: who claims the
    // folder, whether the helper is beside the program, and whether its configuration exists.
    void prepare()
    {
        QFETCH(QString, claim);
        QFETCH(bool, helperInstalled);
        QFETCH(bool, config);
        QFETCH(QString, error);
        // A random uuid can't equal the account's, so this owner is certain to be a stranger.
        const QString other = ownerOf(QUuid::createUuid());
        if (claim == QLatin1String("own"))
            QVERIFY(setAttribute(_root, registrationAttribute, registrationFor(owner())));
        else if (claim == QLatin1String("other"))
            QVERIFY(setAttribute(_root, registrationAttribute, registrationFor(other)));
        else if (claim == QLatin1String("garbage"))
            QVERIFY(setAttribute(_root, registrationAttribute, QByteArray::fromHex("82 A5")));
        // Built only for the row without a helper. As a local object it puts the link back at the
        // end of the test, whichever assertion ends it.
        std::optional<HelperHidden> hidden;
        if (!helperInstalled)
            hidden.emplace();
        const QString hiddenConfig = _configFile + QStringLiteral(".hidden");
        if (!config)
            QVERIFY(QFile::rename(_configFile, hiddenConfig));
        const auto prepared = factory()->prepare(_root, _account->uuid());
        // Moved back before the result is checked: a failing QVERIFY returns from the function,
        // and the tests after this one would then run without the configuration.
        if (!config)
            QVERIFY(QFile::rename(hiddenConfig, _configFile));

        if (error.isEmpty()) {
            QVERIFY2(prepared, qPrintable(errorOf(prepared)));
        } else {
            QVERIFY(!prepared);
            QCOMPARE(prepared.error(), error.arg(other));
        }
    }

    // The claim, and the helper's argument list in its order.
    void startClaimsAndStartsHelper_data()
    {
        QTest::addColumn<QByteArray>("logFuse"); // KELVARINE_DRASNEL_LOG_FUSE; null: unset
        QTest::addColumn<QByteArray>("registration"); // before the start
        QTest::newRow("unclaimed") << QByteArray() << QByteArray();
        QTest::newRow("FUSE log asked for") << QByteArray("1") << QByteArray();
        QTest::newRow("another FUSE log value") << QByteArray("2") << QByteArray();
        // Any local process can write the attribute; bytes that say nothing claim nothing.
        QTest::newRow("undecodable registration") << QByteArray() << QByteArray::fromHex("82 A5 6F");
    }

    void startClaimsAndStartsHelper()
    {
        SKIP_WITHOUT_FUSE();
        QFETCH(QByteArray, logFuse);
        QFETCH(QByteArray, registration);
        ParvellTest::EnvGuard env;
        // A null value removes the variable, so a setting in the tester's own environment can't
        // change the expected argument list.
        if (logFuse.isNull())
            env.unset("KELVARINE_DRASNEL_LOG_FUSE");
        else
            env.set("KELVARINE_DRASNEL_LOG_FUSE", logFuse);
        if (!registration.isNull())
            QVERIFY(setAttribute(_root, registrationAttribute, registration));
        QSignalSpy errors(_vfs.get(), &Vfs::error);
        QSignalSpy started(_vfs.get(), &Vfs::started);

        QVERIFY(startMounted());
        QCOMPARE(registeredOwner(_root), owner());
        // The line above accepts any encoding that decodes to the owner; this one asks for the
        // exact bytes.
        QCOMPARE(attribute(_root, registrationAttribute), registrationFor(owner()));
        const auto helpers = helperProcesses();
        QCOMPARE(helpers.size(), 1);
        QStringList expected
                = {helperBeside(), QStringLiteral("-f"), QStringLiteral("-i"), _configFile, QStringLiteral("-o"),
                   owner(),        QStringLiteral("-s"), params().socketPath,  _root};
        // Only the value "1" turns the FUSE log on; "2" leaves the list as it is. Index 1 puts
        // "-d" between the program path and "-f".
        if (logFuse == "1")
            expected.insert(1, QStringLiteral("-d"));
        QCOMPARE(helpers.first(), expected);
        // The mount can be visible to statfs before the plug-in's started signal has been
        // delivered, so this waits for it.
        QTRY_COMPARE(started.count(), 1);
        QCOMPARE(errors.count(), 0);
    }

    // A folder claimed by another account is not served: the error is reported, and no empty
    // placeholder is left for a run to sync.
    void claimConflict()
    {
        const QString other = ownerOf(QUuid::createUuid());
        QVERIFY(setAttribute(_root, registrationAttribute, registrationFor(other)));
        QSignalSpy errors(_vfs.get(), &Vfs::error);
        _vfs->start(params());

        const QString expected
                = QStringLiteral(
                          "Unable to claim the sync root for files on demand, the folder is already claimed by %1")
                          .arg(other);
        // Compared without waiting: a claim conflict is known before any process is started and
        // has to be reported inside start().
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), expected);
        QVERIFY(helperProcesses().isEmpty());
        QVERIFY(!isFuseMount(_root));
        QCOMPARE(registeredOwner(_root), other);

        // Each call that would write must fail now, since there is no mount to serve a
        // placeholder: an empty file in the bare folder would read as the user's own empty file
        // and be uploaded. The creation gives the claim error again as its reason.
        const auto created = _vfs->createPlaceholder(fileItem(QStringLiteral("a.txt"), 100));
        QVERIFY(!created);
        QCOMPARE(created.error(), expected);
        QVERIFY(!QFileInfo::exists(_root + QStringLiteral("a.txt")));
        const auto updated
                = _vfs->updateMetadata(fileItem(QStringLiteral("a.txt"), 100), _root + QStringLiteral("a.txt"), {});
        QVERIFY(!updated);
        QVERIFY(!_vfs->hydrateFile("id-1", _root + QStringLiteral("a.txt")));
    }

    void stopAndRestart()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(startMounted());
        QSignalSpy errors(_vfs.get(), &Vfs::error);
        {
            ParvellTest::LogCapture log(true);
            _vfs->stop();
            // No waiting here: when stop() returns, the mount and the process must both be gone,
            // so that the caller can use or remove the folder.
            QVERIFY(!isFuseMount(_root));
            QVERIFY(helperProcesses().isEmpty());
            // A late notice of the process's end would be handled in this call.
            // helperEndingIsReported() expects a "finished" warning when the helper ends by
            // itself; after a requested stop it must not appear.
            QCoreApplication::processEvents();
            QVERIFY(!log.contains(QStringLiteral("finished")));
        }
        _vfs->stop(); // nothing left to stop

        // The same object can be started again after a stop, and one helper in the list shows that
        // the first left nothing behind.
        QVERIFY(startMounted());
        QCOMPARE(helperProcesses().size(), 1);
        _vfs->stop();
        QCOMPARE(errors.count(), 0);

        // Only this account's claim is released: another may have claimed the folder since.
        const QByteArray otherClaim = registrationFor(ownerOf(QUuid::createUuid()));
        QVERIFY(setAttribute(_root, registrationAttribute, otherClaim));
        _vfs->unregisterFolder();
        QCOMPARE(attribute(_root, registrationAttribute), otherClaim);
        QVERIFY(setAttribute(_root, registrationAttribute, registrationFor(owner())));
        _vfs->unregisterFolder();
        QVERIFY(attribute(_root, registrationAttribute).isNull());
    }

    // A client that crashes takes its helper with it: the mount is released, and the next
    // start can mount the folder again.
    void helperEndsWithItsClient()
    {
        SKIP_WITHOUT_FUSE();
        const QString pidFile = QDir::homePath() + QStringLiteral("/drasnel-helper.pid");
        if (ParvellTest::inOwnProcess()) {
            // Replaces the folder that init() made for the child, because the parent must be able
            // to examine the mount afterwards.
            _root = qEnvironmentVariable("DRASNEL_TEST_FOLDER");
            QVERIFY(startMounted());
            const auto helpers = helperProcesses();
            QCOMPARE(helpers.size(), 1);
            QFile file(pidFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write(QByteArray::number(helpers.firstKey())) > 0);
            file.close();
            // SIGKILL runs no destructors, so the child's own journal and scratch folder are
            // removed by hand. The mounted folder belongs to the parent and isn't touched.
            _journal.reset();
            _dir.reset();
            ::kill(::getpid(), SIGKILL);
        }
        // A file from an earlier run would give the id of some old process if the child ended
        // before writing its own.
        QFile::remove(pidFile);
        const auto client = ParvellTest::runInOwnProcess(ParvellTest::currentTestCase(),
                                                         {{"DRASNEL_TEST_FOLDER", QFile::encodeName(_root)}});
        // CrashExit means ended by a signal. A failed assertion in the child would be a normal
        // exit, so this also shows that the child came as far as its kill.
        QCOMPARE(client.exitStatus, QProcess::CrashExit);
        QFile file(pidFile);
        QVERIFY2(file.open(QIODevice::ReadOnly), client.output.constData());
        const qint64 helper = file.readAll().toLongLong();
        // toLongLong() gives 0 for an empty or damaged file, which is no usable process id.
        QVERIFY(helper > 0);

        QVERIFY(QTest::qWaitFor([helper] { return processGone(helper); }, 20000));
        // The unmount the helper asks for at its end may complete just after it has gone.
        QVERIFY2(QTest::qWaitFor([this] { return isReleased(_root); }, 20000), mountState(_root).constData());
        // The client's account was one of its own process: this one claims the folder anew.
        QCOMPARE(::removexattr(QFile::encodeName(_root).constData(), registrationAttribute), 0);
        QVERIFY(startMounted());
    }

    // The helper ending by itself is the folder's error, not the program's end.
    void helperEndingIsReported()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(startMounted());
        QSignalSpy errors(_vfs.get(), &Vfs::error);
        ParvellTest::LogCapture log(true);
        const auto helpers = helperProcesses();
        QCOMPARE(helpers.size(), 1);
        // The helper answers SIGTERM with an orderly end, hence the exit code 0 below. Even that
        // counts as an error, since the plug-in didn't ask for it and the folder is no longer
        // served.
        QCOMPARE(::kill(pid_t(helpers.firstKey()), SIGTERM), 0);

        QTRY_COMPARE(errors.count(), 1);
        QVERIFY(errors.first().first().toString().contains(QStringLiteral("ended with exit code 0")));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("finished")), 1);
        QVERIFY(!isFuseMount(_root));
    }

    // Only the installed helper is started: a program of that name on PATH would get the
    // folder and the socket.
    void helperMissing()
    {
        // Declared first and so destroyed last: the link returns after the changed PATH and the
        // script's folder are gone.
        HelperHidden hidden;
        ParvellTest::ScratchDir bin(QDir::homePath());
        // If this script were started, it would leave a file named after itself with ".started"
        // added, and then stay alive like a helper. The missing file is checked at the end.
        const QString impostor
                = bin.writeFile(QStringLiteral("drasnel"), "#!/bin/sh\ntouch \"$0.started\"\nexec sleep 30\n");
        QVERIFY(QFile::setPermissions(impostor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ParvellTest::EnvGuard path("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
        // Proves the set-up: a search of PATH does find the script. Without this check the test
        // would also pass if the script were not executable or PATH were wrong.
        QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("drasnel")), impostor);
        QSignalSpy errors(_vfs.get(), &Vfs::error);
        ParvellTest::LogCapture log(true);
        _vfs->start(params());
        QTRY_COMPARE(errors.count(), 1);
        QVERIFY(errors.first().first().toString().startsWith(
                QStringLiteral("The helper for files on demand could not be started: ")));
        const auto entries = log.entries();
        QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [](const ParvellTest::LogCapture::Entry &entry) {
            return entry.type == QtWarningMsg && entry.category == QLatin1String("sync.vfs.drasnel");
        }));
        QVERIFY(!isFuseMount(_root));
        QVERIFY(!QFileInfo::exists(impostor + QStringLiteral(".started")));
        // Claimed all the same: the folder is this account's.
        QCOMPARE(registeredOwner(_root), owner());
    }

    // Follows a new placeholder from the item to its three visible sides: the stored record, the
    // bytes on disk and the size and time that other programs see through the mount.
    void createsPlaceholder()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(startMounted());
        QVERIFY(QDir().mkpath(_root + QStringLiteral("dir")));
        const QString path = _root + QStringLiteral("dir/a.txt");
        QVERIFY(_vfs->createPlaceholder(fileItem(QStringLiteral("dir/a.txt"), 1000)));

        const auto record = recordOf(path);
        QVERIFY(record.isOk());
        QCOMPARE(record.etag, std::string("etag-1"));
        QCOMPARE(record.fileid, std::string("id-1"));
        QCOMPARE(record.size, 1000u);
        QCOMPARE(record.state, Drasnel::Constants::States::Dehydrated);
        QCOMPARE(record.pinstate, Drasnel::Constants::PinStates::Inherited);
        // Empty on disk, shown at the server's size.
        QCOMPARE(contentSize(path), QByteArray("0"));
        // The mount shows the size from the record: 1000, while the attribute above reports 0
        // bytes stored.
        QCOMPARE(QFileInfo(path).size(), 1000);
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), mtime);
        QVERIFY(_vfs->isDehydratedPlaceholder(path));
        // The item that made the placeholder must need no update afterwards, or each run would
        // write the record again.
        QVERIFY(!_vfs->needsMetadataUpdate(fileItem(QStringLiteral("dir/a.txt"), 1000)));
        // An empty list counts as success.
        QVERIFY(_vfs->createPlaceholders({}));
    }

    void createPlaceholderRefuses_data()
    {
        QTest::addColumn<QString>("existing"); // what stands at the path
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("error"); // empty: the placeholder is made
        QTest::newRow("file with content, no record")
                << "content" << int(VAzerEnums::ItemTypeVirtualFile)
                << "Cannot create a placeholder because a file with content exists at a.txt";
        QTest::newRow("symbolic link") << "link" << int(VAzerEnums::ItemTypeVirtualFile)
                                       << "Cannot create a placeholder because a file with the placeholder name "
                                          "already exist";
        QTest::newRow("empty file, no record") << "empty" << int(VAzerEnums::ItemTypeVirtualFile) << QString();
        // The file holds 11 bytes and a hydrated record, but fileItem() sets no previous size or
        // time. Nothing therefore shows that the content is the one last synced, and it may not be
        // given up.
        QTest::newRow("changed file to dehydrate") << "record" << int(VAzerEnums::ItemTypeVirtualFileDehydration)
                                                   << "Cannot dehydrate a placeholder because the file changed";
    }

    void createPlaceholderRefuses()
    {
        SKIP_WITHOUT_FUSE();
        QFETCH(QString, existing);
        QFETCH(int, type);
        QFETCH(QString, error);
        QVERIFY(startMounted());
        const QString path = _root + QStringLiteral("a.txt");
        const QByteArray data = existing == QLatin1String("empty") ? QByteArray() : QByteArray("my own text");
        if (existing == QLatin1String("link")) {
            // The target lies in the scratch folder beside the mounted one. Writing through the
            // link would change a file outside the sync folder, which the comparison at the end
            // would show.
            QVERIFY(!_dir->writeFile(QStringLiteral("outside.txt"), data).isEmpty());
            QVERIFY(QFile::link(_dir->filePath(QStringLiteral("outside.txt")), path));
        } else {
            QCOMPARE(writeLocal(QStringLiteral("a.txt"), data), path);
        }
        if (existing == QLatin1String("record"))
            QVERIFY(writeRecord(path, 0, 3));

        const auto created
                = _vfs->createPlaceholder(fileItem(QStringLiteral("a.txt"), 100, VAzerEnums::ItemType(type)));
        if (error.isEmpty()) {
            QVERIFY2(created, qPrintable(errorOf(created)));
            QCOMPARE(recordOf(path).state, Drasnel::Constants::States::Dehydrated);
            return;
        }
        QVERIFY(!created);
        QCOMPARE(created.error(), error);
        // The link itself must also survive; replacing it by a placeholder would leave the
        // target's content intact and still lose the user's link.
        if (existing == QLatin1String("link"))
            QCOMPARE(QFileInfo(path).symLinkTarget(), _dir->filePath(QStringLiteral("outside.txt")));
        QFile file(existing == QLatin1String("link") ? _dir->filePath(QStringLiteral("outside.txt")) : path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), data);
    }

    // Only a file unchanged since the last sync gives its content up; the new placeholder's
    // pin state is inherited again.
    void dehydrate_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("unchanged") << false;
        QTest::newRow("edited since the last sync") << true;
    }

    void dehydrate()
    {
        SKIP_WITHOUT_FUSE();
        QFETCH(bool, changed);
        QVERIFY(startMounted());
        const QByteArray synced = content(700);
        const QString path = writeLocal(QStringLiteral("a.txt"), synced);
        // Writing the file gave it the current time. Dehydration compares with the time of the
        // last sync, so the file gets that time back.
        QVERIFY(FileSystem::setModTime(path, mtime));
        QVERIFY(writeRecord(path, 0, 1, 0, "id-1"));
        auto item = fileItem(QStringLiteral("a.txt"), synced.size(), VAzerEnums::ItemTypeVirtualFileDehydration);
        // The size and time that the last sync saw. In the unchanged row the file has both, 700
        // bytes and mtime; the edit leaves 32 bytes and a new time.
        item._previousSize = synced.size();
        item._previousModtime = mtime;
        const QByteArray edited = "an edit that exists nowhere else";
        if (changed)
            QCOMPARE(writeLocal(QStringLiteral("a.txt"), edited), path);

        const auto dehydrated = _vfs->dehydratePlaceholder(item);
        if (changed) {
            QVERIFY(!dehydrated);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), edited);
            // A refusal leaves the pin state at online only, so the user's wish isn't lost.
            QCOMPARE(recordOf(path).pinstate, Drasnel::Constants::PinStates::OnlineOnly);
            return;
        }
        QVERIFY2(dehydrated, qPrintable(errorOf(dehydrated)));
        QCOMPARE(contentSize(path), QByteArray("0"));
        QCOMPARE(QFileInfo(path).size(), synced.size());
        const auto record = recordOf(path);
        QCOMPARE(record.state, Drasnel::Constants::States::Dehydrated);
        QCOMPARE(record.pinstate, Drasnel::Constants::PinStates::Inherited);
        QCOMPARE(record.size, std::uint64_t(synced.size()));
    }

    void updateMetadata_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("replaces"); // the record comes from the file it replaces
        QTest::addColumn<int>("state");
        QTest::addColumn<std::uint64_t>("size");
        // A hydrated file is recorded with size 0 although the item says 300: its real size is on
        // disk. Only a file without its content needs the recorded size, as the two virtual rows
        // show.
        QTest::newRow("file") << int(VAzerEnums::ItemTypeFile) << false << 0 << std::uint64_t(0);
        QTest::newRow("virtual file") << int(VAzerEnums::ItemTypeVirtualFile) << false << 1 << std::uint64_t(300);
        QTest::newRow("virtual file to download")
                << int(VAzerEnums::ItemTypeVirtualFileDownload) << false << 2 << std::uint64_t(300);
        QTest::newRow("file replacing another") << int(VAzerEnums::ItemTypeFile) << true << 0 << std::uint64_t(0);
    }

    // The pin state stays; the record goes to the file's own path, even when it comes from
    // the file that this one replaces.
    void updateMetadata()
    {
        SKIP_WITHOUT_FUSE();
        QFETCH(int, type);
        QFETCH(bool, replaces);
        QFETCH(int, state);
        QFETCH(std::uint64_t, size);
        QVERIFY(startMounted());
        const QString path = writeLocal(QStringLiteral("a.txt"), "text");
        const QString old = writeLocal(QStringLiteral("old.txt"), "old");
        // Starts from values that differ from the item's in each field: state 1, size 9 and
        // "old-id". Only pin state 2 may be found again afterwards. In the replacing row the new
        // file has no record at all, so the pin state can only come from the old one.
        QVERIFY(writeRecord(replaces ? old : path, 1, 2, 9, "old-id"));
        const QByteArray oldRecord = attribute(old, dataAttribute);

        const auto updated = _vfs->updateMetadata(fileItem(QStringLiteral("a.txt"), 300, VAzerEnums::ItemType(type)),
                                                  path, replaces ? old : QString());
        QVERIFY2(updated, qPrintable(errorOf(updated)));
        QCOMPARE(*updated, Vfs::ConvertToPlaceholderResult::Ok);
        const auto record = recordOf(path);
        QVERIFY(record.isOk());
        QCOMPARE(int(record.state), state);
        QCOMPARE(record.size, size);
        QCOMPARE(record.pinstate, Drasnel::Constants::PinStates::AlwaysLocal);
        QCOMPARE(record.fileid, std::string("id-1"));
        QCOMPARE(record.etag, std::string("etag-1"));
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), mtime);
        // The replaced file is only read from; its record must be the same bytes as before, or
        // still be missing.
        QCOMPARE(attribute(old, dataAttribute), oldRecord);
    }

    void statTypeVirtualFile_data()
    {
        QTest::addColumn<QByteArray>("record"); // "state,pin", "garbage" or empty for none
        QTest::addColumn<bool>("withContent");
        QTest::addColumn<int>("type");
        // The item type carries the work to do. A dehydrated file that should be local is to be
        // downloaded, a hydrated one that should be online only is to be dehydrated, and where
        // state and pin state don't conflict the type just names the state.
        QTest::newRow("dehydrated, always local")
                << QByteArray("1,2") << false << int(VAzerEnums::ItemTypeVirtualFileDownload);
        QTest::newRow("dehydrated, inherited") << QByteArray("1,3") << false << int(VAzerEnums::ItemTypeVirtualFile);
        QTest::newRow("hydrated, online only")
                << QByteArray("0,1") << true << int(VAzerEnums::ItemTypeVirtualFileDehydration);
        QTest::newRow("hydrated, inherited") << QByteArray("0,3") << true << int(VAzerEnums::ItemTypeFile);
        QTest::newRow("no record") << QByteArray() << true << int(VAzerEnums::ItemTypeFile);
        QTest::newRow("undecodable record") << QByteArray("garbage") << false << int(VAzerEnums::ItemTypeFile);
        // Content written over a placeholder is the user's file, whatever its record says.
        QTest::newRow("dehydrated record, content written over it")
                << QByteArray("1,3") << true << int(VAzerEnums::ItemTypeFile);
    }

    void statTypeVirtualFile()
    {
        SKIP_WITHOUT_FUSE();
        QFETCH(QByteArray, record);
        QFETCH(bool, withContent);
        QFETCH(int, type);
        QVERIFY(startMounted());
        QVERIFY(QDir().mkpath(_root + QStringLiteral("dir")));
        // The order below matters: first an empty file, then its record, then perhaps content.
        // This is how a file looks when a program writes over a placeholder.
        const QString path = writeLocal(QStringLiteral("dir/a.txt"), {});
        if (record == "garbage") {
            QVERIFY(setAttribute(path, dataAttribute, QByteArray::fromHex("85 A4 65 74")));
        } else if (!record.isEmpty()) {
            const auto parts = record.split(',');
            QVERIFY(writeRecord(path, parts.at(0).toInt(), parts.at(1).toInt(), withContent ? 0 : 500));
        }
        if (withContent)
            QCOMPARE(writeLocal(QStringLiteral("dir/a.txt"), "content"), path);

        vazer_file_stat_s stat;
        stat.path = "a.txt";
        stat.type = VAzerEnums::ItemTypeFile;
        const QByteArray directory = QFile::encodeName(_root + QStringLiteral("dir"));
        // The call returns false in each row, also when it changes the type; the answer is in
        // stat.type. The path is split as a directory walk delivers it: the folder in one
        // argument, the bare name in the structure.
        QVERIFY(!_vfs->statTypeVirtualFile(&stat, const_cast<QByteArray *>(&directory)));
        QCOMPARE(int(stat.type), type);
        QCOMPARE(_vfs->isDehydratedPlaceholder(path),
                 type == VAzerEnums::ItemTypeVirtualFile || type == VAzerEnums::ItemTypeVirtualFileDownload);

        // Folders are never placeholders.
        stat.path = "dir";
        stat.type = VAzerEnums::ItemTypeDirectory;
        const QByteArray rootDirectory = QFile::encodeName(QDir::cleanPath(_root));
        // The folder gets a record that would make a file a virtual one, state 1, and must still
        // be reported as a directory.
        QVERIFY(writeRecord(_root + QStringLiteral("dir"), 1, 1));
        _vfs->statTypeVirtualFile(&stat, const_cast<QByteArray *>(&rootDirectory));
        QCOMPARE(stat.type, VAzerEnums::ItemTypeDirectory);
    }

    void pinStates()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(startMounted());
        QVERIFY(QDir().mkpath(_root + QStringLiteral("a/c")));
        const QString file = writeLocal(QStringLiteral("a/b"), {});
        QVERIFY(writeRecord(_root, 0, 2));
        QVERIFY(writeRecord(_root + QStringLiteral("a"), 0, 3));
        QVERIFY(writeRecord(file, 1, 3, 10));

        // Inherited from the nearest folder that says something else.
        QCOMPARE(*_vfs->pinState(QStringLiteral("a/b")), PinState::AlwaysLocal);
        QCOMPARE(*_vfs->pinState(QString()), PinState::AlwaysLocal);
        // An item without a record has no pin state, although the folders above it have records.
        QVERIFY(!_vfs->pinState(QStringLiteral("a/c")));
        // The availability tells what is on disk now. The file is still dehydrated although its
        // inherited pin state asks for it to be local.
        QCOMPARE(*_vfs->availability(QStringLiteral("a/b"), Vfs::AvailabilityRecursivity::NotRecursiveAvailability),
                 VfsItemAvailability::AllDehydrated);
        QCOMPARE(*_vfs->availability(QStringLiteral("a"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 VfsItemAvailability::AllHydrated);
        QCOMPARE(*_vfs->availability(QString(), Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 VfsItemAvailability::AlwaysLocal);
        QCOMPARE(_vfs->availability(QStringLiteral("a/c"), Vfs::AvailabilityRecursivity::RecursiveAvailability).error(),
                 Vfs::AvailabilityError::NoSuchItem);

        QVERIFY(_vfs->setPinState(QStringLiteral("a/b"), PinState::OnlineOnly));
        QCOMPARE(recordOf(file).pinstate, Drasnel::Constants::PinStates::OnlineOnly);
        // Setting a pin state only notes the wish. The state stays as it was, and the next sync
        // run does the work.
        QCOMPARE(recordOf(file).state, Drasnel::Constants::States::Dehydrated);
        QCOMPARE(*_vfs->pinState(QStringLiteral("a/b")), PinState::OnlineOnly);
        QCOMPARE(*_vfs->availability(QStringLiteral("a/b"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 VfsItemAvailability::OnlineOnly);
        // Without a record there is nothing to hold the pin state, and the call must fail rather
        // than invent one.
        QVERIFY(!_vfs->setPinState(QStringLiteral("a/c"), PinState::OnlineOnly));
        QVERIFY(attribute(_root + QStringLiteral("a/c"), dataAttribute).isNull());

        // The file manager's "excluded" ends up in the record.
        _vfs->fileStatusChanged(file, SyncFileStatus(SyncFileStatus::StatusExcluded));
        QCOMPARE(recordOf(file).pinstate, Drasnel::Constants::PinStates::Excluded);
        QCOMPARE(*_vfs->availability(QStringLiteral("a/b"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 VfsItemAvailability::Mixed);
    }

    // Any local process can write the attribute: what does not decode is no record, and no
    // exception ends the program.
    void undecodableRecords()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(startMounted());
        const QString path = writeLocal(QStringLiteral("a.txt"), {});
        QVERIFY(setAttribute(path, dataAttribute, QByteArray::fromHex("85 A4 65 74 61 67 A3 61")));
        QVERIFY(!_vfs->isDehydratedPlaceholder(path));
        // This is how such a file recovers: it reports that it needs an update, the pin state and
        // hydration calls refuse it meanwhile, and the update further down writes a readable
        // record.
        QVERIFY(_vfs->needsMetadataUpdate(fileItem(QStringLiteral("a.txt"), 0)));
        QVERIFY(!_vfs->pinState(QStringLiteral("a.txt")));
        QVERIFY(!_vfs->setPinState(QStringLiteral("a.txt"), PinState::AlwaysLocal));
        QCOMPARE(_vfs->availability(QStringLiteral("a.txt"), Vfs::AvailabilityRecursivity::RecursiveAvailability)
                         .error(),
                 Vfs::AvailabilityError::NoSuchItem);
        QVERIFY(!_vfs->hydrateFile("id", path));
        QVERIFY(_vfs->updateMetadata(fileItem(QStringLiteral("a.txt"), 0, VAzerEnums::ItemTypeFile), path, {}));
        QVERIFY(recordOf(path).isOk());
    }

    // One hydration from request to result. The server's file, the journal's row and the
    // placeholder all agree on path, id and size before the job is asked for.
    void hydrates()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(startMounted());
        const QByteArray data = content(5000);
        _server->files().insertFile(QStringLiteral("dir/a.bin"), data);
        addJournalRecord(QStringLiteral("dir/a.bin"), "id-1", data.size());
        QVERIFY(QDir().mkpath(_root + QStringLiteral("dir")));
        const QString path = _root + QStringLiteral("dir/a.bin");
        QVERIFY(_vfs->createPlaceholder(fileItem(QStringLiteral("dir/a.bin"), data.size())));
        QVERIFY(_vfs->setPinState(QStringLiteral("dir/a.bin"), PinState::AlwaysLocal));

        HydrationJob *job = _vfs->hydrateFile("id-1", path);
        QVERIFY(job);
        // The state changes when the job is handed out, before it is started, so that a second
        // request for the same id finds it taken.
        QCOMPARE(recordOf(path).state, Drasnel::Constants::States::Hydrating);
        // One hydration per file id.
        QVERIFY(!_vfs->hydrateFile("id-1", path));
        const Outcome outcome = runJob(job);
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.finished, 1);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), data);
        const auto record = recordOf(path);
        QCOMPARE(record.state, Drasnel::Constants::States::Hydrated);
        QCOMPARE(record.size, 0u);
        QCOMPARE(record.etag, std::string("etag-1"));
        QCOMPARE(record.fileid, std::string("id-1"));
        QCOMPARE(record.pinstate, Drasnel::Constants::PinStates::AlwaysLocal);
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), mtime);
        SyncJournalFileRecord row;
        QVERIFY(_journal->getFileRecord(QStringLiteral("dir/a.bin"), &row));
        QCOMPARE(row._type, VAzerEnums::ItemTypeFile);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The journal must hold the inode the file has now. A download may put another file in the
        // placeholder's place, and an old number would make the next run see a different file.
        QCOMPARE(row._inode, quint64(st.st_ino));
        // Hidden files are listed too, so a temporary download file left behind would show.
        QCOMPARE(QDir(_root + QStringLiteral("dir")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.bin"});

        // Free for the next request once ended (and dehydrated again).
        QVERIFY(QFile::resize(path, 0));
        QVERIFY(writeRecord(path, 1, 3, data.size(), "id-1"));
        QVERIFY(_vfs->hydrateFile("id-1", path));
    }

    void refusesHydration_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no record") << "no record";
        QTest::newRow("record of another file id") << "other id";
        // Downloaded content would be copied over it.
        QTest::newRow("content of its own") << "content";
    }

    void refusesHydration()
    {
        SKIP_WITHOUT_FUSE();
        QFETCH(QString, kind);
        QVERIFY(startMounted());
        _server->files().insertFile(QStringLiteral("a.bin"), content(100));
        addJournalRecord(QStringLiteral("a.bin"), "id-1", 100);
        const QString path = writeLocal(QStringLiteral("b.bin"), kind == QLatin1String("content") ? "mine" : "");
        if (kind == QLatin1String("other id"))
            QVERIFY(writeRecord(path, 1, 3, 100, "id-2"));
        if (kind == QLatin1String("content"))
            QVERIFY(writeRecord(path, 1, 3, 100, "id-1"));
        // Null in the row without a record; the comparison then also proves that the refusal
        // created none.
        const QByteArray before = attribute(path, dataAttribute);

        QVERIFY(!_vfs->hydrateFile("id-1", path));
        QCOMPARE(attribute(path, dataAttribute), before);
        // A refused request must not reach the server at all.
        QCOMPARE(_server->log.count("GET"), 0);
    }

    // Partial content never takes the placeholder's place: it would read as the file, and the
    // next run would upload it over the server's.
    void failedHydrationRestoresPlaceholder()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(_server->startLoopback());
        // The new account has to be in place before startMounted(), since the plug-in takes the
        // account from the start parameters.
        _account = NetworkTest::loopbackAccount(*_server);
        QVERIFY(startMounted());
        const QByteArray data = content(100000);
        _server->files().insertFile(QStringLiteral("a.bin"), data);
        addJournalRecord(QStringLiteral("a.bin"), "id-1", data.size());
        const QString path = _root + QStringLiteral("a.bin");
        QVERIFY(_vfs->createPlaceholder(fileItem(QStringLiteral("a.bin"), data.size())));
        // The whole encoded record is kept, so one comparison afterwards covers state, pin state,
        // size, etag and id.
        const QByteArray placeholder = attribute(path, dataAttribute);
        TestServer::FaultActions drop;
        drop.drop = TestServer::FaultActions::Drop::InBody;
        // The connection ends after 40000 of 100000 bytes: enough has arrived that partial content
        // would be noticed.
        drop.dropAfterBodyBytes = 40000;
        _server->faults.addActions("GET", {}, drop);

        const Outcome failed = runJob(_vfs->hydrateFile("id-1", path));
        QCOMPARE(failed.finished, 0);
        QCOMPARE(failed.errors.size(), 1);
        QCOMPARE(attribute(path, dataAttribute), placeholder);
        QCOMPARE(contentSize(path), QByteArray("0"));
        QVERIFY(_vfs->isDehydratedPlaceholder(path));
        QCOMPARE(QDir(_root).entryList(QDir::Files | QDir::Hidden), QStringList{"a.bin"});

        _server->faults.clear();
        // The same id is accepted again, so a failure frees it as a success does.
        const Outcome again = runJob(_vfs->hydrateFile("id-1", path));
        QCOMPARE(again.errors, QStringList());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), data);
    }

    // No job outlives the plug-in object it downloads for; its placeholder stays one.
    void destroyedWhileHydrating()
    {
        SKIP_WITHOUT_FUSE();
        QVERIFY(startMounted());
        _server->files().insertFile(QStringLiteral("a.bin"), content(100));
        addJournalRecord(QStringLiteral("a.bin"), "id-1", 100);
        const QString path = _root + QStringLiteral("a.bin");
        QVERIFY(_vfs->createPlaceholder(fileItem(QStringLiteral("a.bin"), 100)));
        const QByteArray placeholder = attribute(path, dataAttribute);
        TestServer::FaultActions stall;
        // The request stays unanswered, which keeps the job running for as long as the test needs
        // it.
        stall.stall = true;
        _server->faults.addActions("GET", {}, stall);
        // The QPointer turns null when the job is deleted, so the test can ask about the job
        // without touching freed memory.
        QPointer<HydrationJob> job = _vfs->hydrateFile("id-1", path);
        QVERIFY(job);
        job->start();
        // Waits until the request has reached the server, so the plug-in is destroyed in the
        // middle of a download and not before it.
        QTRY_COMPARE(_server->log.count("GET"), 1);

        _vfs.reset();
        QVERIFY(!job);
        // The mount is gone by now, so this reads the folder underneath: the record must have been
        // put back there and not only in the helper's view.
        QCOMPARE(attribute(path, dataAttribute), placeholder);
        QCOMPARE(QDir(_root).entryList(QDir::Files | QDir::Hidden), QStringList{"a.bin"});
    }

    // Sync runs: placeholders for new remote files, hydration on demand that the next run takes
    // as the synced file, a failed hydration that leaves a placeholder, dehydration by pin state.
    void syncRuns()
    {
        SKIP_WITHOUT_FUSE();
        DrasnelFolder f;
        QVERIFY(f.vfs);
        QVERIFY(f.waitForMount());
        const QByteArray alpha = content(3000);
        f.remote().insertFile(QStringLiteral("a.txt"), alpha, mtime);
        f.remote().insertDirectory(QStringLiteral("docs"));
        f.remote().insertFile(QStringLiteral("docs/b.txt"), "bravo", mtime);
        QVERIFY(f.sync());
        // A first run only lists the server's files; their content isn't fetched.
        QCOMPARE(f.server().log.count("GET"), 0);
        for (const auto &path : {QStringLiteral("a.txt"), QStringLiteral("docs/b.txt")}) {
            QVERIFY2(f.vfs->isDehydratedPlaceholder(f.local(path)), qPrintable(path));
            QCOMPARE(f.recordType(path), VAzerEnums::ItemTypeVirtualFile);
            QCOMPARE(QFileInfo(f.local(path)).lastModified().toSecsSinceEpoch(), mtime);
        }
        QCOMPARE(QFileInfo(f.local(QStringLiteral("a.txt"))).size(), alpha.size());
        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.server().log.count("GET"), 0);

        // A download cut short: the next run must find the placeholder, not partial content.
        const QString a = f.local(QStringLiteral("a.txt"));
        // The server gave the files their ids here, so the id is taken from the record and not
        // from the constant of the other tests.
        const QByteArray fileId = QByteArray::fromStdString(recordOf(a).fileid);
        QVERIFY(!fileId.isEmpty());
        TestServer::FaultActions drop;
        drop.drop = TestServer::FaultActions::Drop::InBody;
        drop.dropAfterBodyBytes = 1000;
        f.server().faults.addActions("GET", {}, drop);
        QCOMPARE(runJob(f.vfs->hydrateFile(fileId, a)).finished, 0);
        f.server().faults.clear();
        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QVERIFY(f.vfs->isDehydratedPlaceholder(a));
        QCOMPARE(f.recordType(QStringLiteral("a.txt")), VAzerEnums::ItemTypeVirtualFile);

        // Hydrated on demand: the next run has nothing to do.
        QCOMPARE(runJob(f.vfs->hydrateFile(fileId, a)).finished, 1);
        QCOMPARE(readFile(a), alpha);
        QCOMPARE(f.recordType(QStringLiteral("a.txt")), VAzerEnums::ItemTypeFile);
        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.server().log.count("GET"), 0);
        QCOMPARE(f.recordType(QStringLiteral("a.txt")), VAzerEnums::ItemTypeFile);

        // Online only: the run makes a placeholder of it again.
        QVERIFY(f.vfs->setPinState(QStringLiteral("a.txt"), PinState::OnlineOnly));
        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QVERIFY(f.vfs->isDehydratedPlaceholder(a));
        QCOMPARE(contentSize(a), QByteArray("0"));
        // The new placeholder inherits again. The wish has been carried out and isn't kept on the
        // file.
        QCOMPARE(recordOf(a).pinstate, Drasnel::Constants::PinStates::Inherited);
        QCOMPARE(f.recordType(QStringLiteral("a.txt")), VAzerEnums::ItemTypeVirtualFile);
        QCOMPARE(f.remote().find(QStringLiteral("a.txt"))->content, alpha);

        // Uploaded files (on the run after their upload, which leaves the file alone) and
        // folders get records: their pin states can be set.
        f.writeLocal(QStringLiteral("local.txt"), "mine");
        QVERIFY(f.sync());
        QCOMPARE(f.server().log.count("PUT"), 1);
        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QVERIFY(recordOf(f.local(QStringLiteral("local.txt"))).isOk());
        QVERIFY(recordOf(f.local(QStringLiteral("docs"))).isOk());
        QVERIFY(f.vfs->setPinState(QStringLiteral("local.txt"), PinState::OnlineOnly));
        // The folder's pin state reaches "docs/b.txt" by inheritance, as the check after the run
        // shows, because that file's own record names none.
        QVERIFY(f.vfs->setPinState(QStringLiteral("docs"), PinState::AlwaysLocal));
        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QVERIFY(f.vfs->isDehydratedPlaceholder(f.local(QStringLiteral("local.txt"))));
        QCOMPARE(*f.vfs->pinState(QStringLiteral("docs/b.txt")), PinState::AlwaysLocal);
        // The local copy has given its bytes up, so the server's copy must be complete.
        QCOMPARE(f.remote().find(QStringLiteral("local.txt"))->content, QByteArray("mine"));
    }

    // A folder that another account claims gets no empty placeholders from a run.
    void syncRunOnClaimedFolder()
    {
        DrasnelFolder f;
        QVERIFY(f.vfs);
        // The harness has already started the plug-in under its own claim. It is stopped first, so
        // the foreign claim is written to a folder that nobody serves and is found by the second
        // start.
        f.vfs->stop();
        QVERIFY(setAttribute(f.localRoot(), registrationAttribute, registrationFor(ownerOf(QUuid::createUuid()))));
        // The root's record from an earlier start: new remote files are to be placeholders.
        QVERIFY(writeRecord(f.localRoot(), 0, 3));
        QSignalSpy errors(f.vfs.data(), &Vfs::error);
        VfsSetupParams params = f.vfs->params();
        f.vfs->start(params);
        QCOMPARE(errors.count(), 1);

        f.remote().insertFile(QStringLiteral("a.txt"), "alpha", mtime);
        // The run itself has to fail. If it succeeded without the file, the journal could take the
        // file as handled, and a later run could read its absence as a deletion.
        QVERIFY(!f.sync());
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("a.txt"))));
        QCOMPARE(f.recordType(QStringLiteral("a.txt")), VAzerEnums::ItemTypeSkip);
    }
};

// The tests need an event loop but no window system, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestVfsDrasnel)
#include "testvfsdrasnel.moc"
