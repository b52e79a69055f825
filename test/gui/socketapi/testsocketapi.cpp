/*
 * Runs socket API servers on a real local socket and checks their answers line by line, the
 * folders they announce, the peers they accept and the runtime directories they refuse. A test
 * builds its own server and, where it talks to it, connects a client and compares the collected
 * lines; a further request sent behind the others serves as a fence that shows when the earlier
 * answers are in. The servers use one path below a scratch XDG_RUNTIME_DIR, which is set before
 * the folder manager is first made. That directory and the static peer uid reader outlast a test,
 * so cleanup() resets both.
 */
#include "connectedaccount.h"
#include "envguard.h"
#include "folderman.h"
#include "logcapture.h"
#include "scratchdir.h"
#include "socketapi.h"
#include "socketapitestutil.h"
#include "theme.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace HKV {

// The server with one handler of the asynchronous form, which the program itself has none of.
class SocketApiWithAsync : public SocketApi
{
    Q_OBJECT
public:
    using SocketApi::SocketApi;

    // Found by its signature, so name and parameter type must stay spelled this way. The line
    // ASYNC_ECHO:9|{"text":"hi"} arrives here as job 9 with its arguments parsed, and resolve()
    // sends RESOLVE|9|hi.
    Q_INVOKABLE void command_ASYNC_ECHO(const QSharedPointer<SocketApiJob> &job)
    {
        // An object without "text" gives an empty string, which deadSocketDropsReplies() relies on
        // when it sends {}.
        job->resolve(job->arguments().value(QLatin1String("text")).toString());
    }
};

} // namespace HKV

using namespace HKV;
using ParvellTest::SocketApiClient;

namespace {

// Sync folders of the folder manager on a connected account; a paused one cannot sync.
struct Folders : ParvellTest::ConnectedAccount
{
    // Destroyed after the destructor's body has run, so the folders are unloaded while their
    // directories are still in place.
    ParvellTest::ScratchDir dir;

    // Returns the local path in the form the server announces, or an empty string when the folder
    // manager does not take the definition. The alias also names the remote path: "b" syncs with
    // /b.
    QString add(const QString &alias, const QString &name, bool paused = false)
    {
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = dir.mkpath(name) + QLatin1Char('/');
        definition.targetPath = QLatin1Char('/') + alias;
        definition.paused = paused;
        Folder *folder = FolderMan::instance()->addFolder(state.data(), definition);
        return folder ? folder->cleanPath() : QString();
    }
    // The folder manager outlives this struct, and its folders were added with the account state
    // of the base class, so they go before the base does. A folder left behind would also be
    // announced to the clients of later tests.
    ~Folders() { FolderMan::instance()->unloadAndDeleteAllFolders(); }
};

// Takes the version from the theme, so a new program version does not break the expected rows;
// only the 1.1 at the end is fixed here.
QString versionLine()
{
    return QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1");
}

} // namespace

class TestSocketApi : public QObject
{
    Q_OBJECT

private:
    // Declared before _env because that one's initializer reads the path. Both exist before
    // initTestCase() runs, so the folder manager made there already finds the variable set.
    ParvellTest::ScratchDir _runtime;
    ParvellTest::EnvGuard _env{"XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path())};

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the folder manager is made, so that what it looks up through QStandardPaths
        // is a test location and not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        // The folder manager's own server comes first; each test's server then takes the path.
        FolderMan::instance();
    }
    // Runs after each data row too. A row may leave the directory with a mode or an owner that the
    // next server would refuse.
    void cleanup()
    {
        SocketApi::setPeerUidReader({});
        QDir(_runtime.filePath(QStringLiteral("Parvell"))).removeRecursively();
    }

    // Each row holds the bytes a client writes and the complete list of answers in order. No
    // folder is set up, so a status request answers NOP and echoes its path, which makes the
    // parsing visible. A not-found message names the signature looked up and so tells which of the
    // three handler forms the line was taken for.
    void lineTable_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("expected");

        const auto notFound = [](const char *signature) {
            return QStringLiteral("ERROR:Function %1 not found").arg(QLatin1String(signature));
        };
        // Qt itself supplies the error text, so the rows do not depend on its wording.
        QJsonParseError parseError{};
        QJsonDocument::fromJson("nojson", &parseError);

        QTest::newRow("lower-case command") << QByteArray("version\n") << QStringList{versionLine()};
        // Only ASCII letters are upper-cased.
        QTest::newRow("command with a letter beyond ASCII")
                << QByteArray("v\xc3\xa9rsion:x\n")
                << QStringList{
                           QStringLiteral("ERROR:Function command_V\u00e9RSION(QString,SocketListener*) not found")};
        // Blanks, tabs and a carriage return are dropped at the ends of a line only; inside a path
        // the later rows expect them kept or refused.
        QTest::newRow("blanks and carriage return") << QByteArray(" \tVERSION  \r\n") << QStringList{versionLine()};
        QTest::newRow("argument keeps case, loses end blanks, splits at first colon")
                << QByteArray("retrieve_file_status:/A:b  \n") << QStringList{QStringLiteral("STATUS:NOP:/A:b")};
        // The letter e followed by U+0301 comes back as the single U+00E9, so a client cannot
        // count on getting its own bytes echoed.
        QTest::newRow("decomposed path comes back composed")
                << QByteArray("RETRIEVE_FILE_STATUS:/e\xcc\x81\n") << QStringList{QStringLiteral("STATUS:NOP:/\u00e9")};
        // An empty line is a request with an empty command name and gets an answer; it is not
        // skipped.
        QTest::newRow("empty line") << QByteArray("\n") << QStringList{notFound("command_(QString,SocketListener*)")};
        // Longer than any read buffer: the line is still one request.
        const QByteArray longName(9000, 'n');
        QTest::newRow("long line") << QByteArray("RETRIEVE_FILE_STATUS:/" + longName + "\nVERSION\n")
                                   << QStringList{QStringLiteral("STATUS:NOP:/") + QString::fromLatin1(longName),
                                                  versionLine()};
        QTest::newRow("plain without handler")
                << QByteArray("FOO:bar\n") << QStringList{notFound("command_FOO(QString,SocketListener*)")};
        // Only the V2 form of this command has a handler, and the plain form does not fall back to
        // it.
        QTest::newRow("v2 command in plain form")
                << QByteArray("HYDRATE_FILE:x\n")
                << QStringList{notFound("command_HYDRATE_FILE(QString,SocketListener*)")};
        QTest::newRow("async with handler")
                << QByteArray("ASYNC_ECHO:9|{\"text\":\"hi\"}\n") << QStringList{QStringLiteral("RESOLVE|9|hi")};
        // The rejection carries job id 7, so a client waiting for that job gets an end to it
        // besides the general error.
        QTest::newRow("async without handler") << QByteArray("ASYNC_X:7|{}\n")
                                               << QStringList{notFound("command_ASYNC_X(QSharedPointer<SocketApiJob>)"),
                                                              QStringLiteral("REJECT|7|command not found")};
        // With no bar there is no id to reject, so the second line is a general error. The failed
        // lookup is reported before it.
        QTest::newRow("async without job id separator")
                << QByteArray("ASYNC_X:7\n")
                << QStringList{notFound("command_ASYNC_X(QSharedPointer<SocketApiJob>)"),
                               QStringLiteral("ERROR:argument count is wrong")};
        // The split ignores JSON quoting: the bar in the text makes three parts where two are
        // wanted, and the handler is not called.
        QTest::newRow("async json holding a separator") << QByteArray("ASYNC_ECHO:7|{\"text\":\"|\"}\n")
                                                        << QStringList{QStringLiteral("ERROR:argument count is wrong")};
        // The id is read as a string, so the number 5 comes back as an empty id. A client has to
        // send "5" to recognise its answer.
        QTest::newRow("v2 with handler, numeric id, lower case")
                << QByteArray("v2/hydrate_file:{\"id\":5,\"arguments\":{\"file\":\"/x\"}}\n")
                << QStringList{QStringLiteral("V2/HYDRATE_FILE_RESULT:{\"arguments\":{\"error\":\"cannot hydrate "
                                              "unknown file\"},\"id\":\"\"}")};
        QTest::newRow("v2 without handler")
                << QByteArray("V2/X:{\"id\":\"1\",\"arguments\":{}}\n")
                << QStringList{notFound("command_V2_X(QSharedPointer<SocketApiJobV2>)"),
                               QStringLiteral(
                                       "V2/X_RESULT:{\"arguments\":{\"error\":\"command not found\"},\"id\":\"1\"}")};
        // An array parses as JSON but is no object: the id stays empty and the lookup still takes
        // place.
        QTest::newRow("plain command in v2 form")
                << QByteArray("V2/VERSION:[]\n")
                << QStringList{
                           notFound("command_V2_VERSION(QSharedPointer<SocketApiJobV2>)"),
                           QStringLiteral(
                                   "V2/VERSION_RESULT:{\"arguments\":{\"error\":\"command not found\"},\"id\":\"\"}")};
        // Without JSON there is no id to answer under, so a plain ERROR line takes the place of
        // the _RESULT line.
        QTest::newRow("v2 invalid json") << QByteArray("V2/HYDRATE_FILE:nojson\n")
                                         << QStringList{QStringLiteral("ERROR:") + parseError.errorString()};
        // Each malformed request is answered and the lines buffered behind it are read on.
        QTest::newRow("lines after a malformed async request")
                << QByteArray("ASYNC_X:7\nVERSION\n")
                << QStringList{notFound("command_ASYNC_X(QSharedPointer<SocketApiJob>)"),
                               QStringLiteral("ERROR:argument count is wrong"), versionLine()};
        QTest::newRow("lines after invalid v2 json") << QByteArray("V2/HYDRATE_FILE:{\nVERSION\n")
                                                     << QStringList{QStringLiteral("ERROR:") +
                                                                            [] {
                                                                                // Parsed here again because an unfinished object may
                                                                                // give another message than "nojson" does.
                                                                                QJsonParseError e{};
                                                                                QJsonDocument::fromJson("{", &e);
                                                                                return e.errorString();
                                                                            }(),
                                                                    versionLine()};
        // No path a user made holds a control character; every form of request refuses them.
        const QString refusal = QStringLiteral("ERROR:the request holds a control character");
        // QByteArrayLiteral takes its length from the array and keeps the NUL; a QByteArray made
        // from the bare literal would end at it.
        QTest::newRow("NUL in a menu request") << QByteArrayLiteral("GET_MENU_ITEMS:/a\0b\n") << QStringList{refusal};
        QTest::newRow("NUL beside the separator of menu paths")
                << QByteArrayLiteral("GET_MENU_ITEMS:/a\x1e/b\0\n") << QStringList{refusal};
        QTest::newRow("control byte in a status request")
                << QByteArray("RETRIEVE_FILE_STATUS:/a\x01\n") << QStringList{refusal};
        QTest::newRow("tab inside a path") << QByteArray("RETRIEVE_FILE_STATUS:/a\tb\n") << QStringList{refusal};
        QTest::newRow("DEL") << QByteArray("RETRIEVE_FILE_STATUS:/a\x7f\n") << QStringList{refusal};
        // The bytes c2 85 are U+0085, and c2 9f in the next row is U+009F, the end of the C1
        // range. U+00A0 right after it is accepted again.
        QTest::newRow("C1 control") << QByteArray("RETRIEVE_FILE_STATUS:/a\xc2\x85\n") << QStringList{refusal};
        QTest::newRow("last C1 control") << QByteArray("RETRIEVE_FILE_STATUS:/a\xc2\x9f\n") << QStringList{refusal};
        // The characters on either side of the control ranges are names like any other.
        QTest::newRow("no-break space after the controls") << QByteArray("RETRIEVE_FILE_STATUS:/a\xc2\xa0\n")
                                                           << QStringList{QStringLiteral("STATUS:NOP:/a\u00a0")};
        QTest::newRow("soft hyphen, a format character") << QByteArray("RETRIEVE_FILE_STATUS:/a\xc2\xad\n")
                                                         << QStringList{QStringLiteral("STATUS:NOP:/a\u00ad")};
        QTest::newRow("tilde before DEL")
                << QByteArray("RETRIEVE_FILE_STATUS:/a~ b\n") << QStringList{QStringLiteral("STATUS:NOP:/a~ b")};
        // The separator is syntax only where a command takes several paths. A status request takes
        // one, so the same byte is refused here and accepted in the next row.
        QTest::newRow("record separator in a single path")
                << QByteArray("RETRIEVE_FILE_STATUS:/a\x1e/b\n") << QStringList{refusal};
        QTest::newRow("record separator between menu paths")
                << QByteArray("GET_MENU_ITEMS:/a\x1e/b\n")
                << QStringList{QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END")};
        // The line itself is plain ASCII, as the NUL is written as an escape; only a check of the
        // parsed arguments can find it. The refusal names job 9, so the client can match it.
        QTest::newRow("async with a control character")
                << QByteArray("ASYNC_ECHO:9|{\"text\":\"a\\u0000\"}\n")
                << QStringList{QStringLiteral("REJECT|9|the request holds a control character")};
        QTest::newRow("v2 with a control character")
                << QByteArray("V2/HYDRATE_FILE:{\"id\":\"3\",\"arguments\":{\"file\":\"/a\\u0000\"}}\n")
                << QStringList{QStringLiteral("V2/HYDRATE_FILE_RESULT:{\"arguments\":{\"error\":\"the request holds "
                                              "a control character\"},\"id\":\"3\"}")};
        // Echoed, the path would give a client that ends lines at a carriage return a forged
        // status line, STATUS:OK:/b.
        QTest::newRow("path with a line break is never echoed")
                << QByteArray("RETRIEVE_FILE_STATUS:/a\rSTATUS:OK:/b\n") << QStringList{refusal};
    }

    // Waits for one line more than the row expects, the fence's answer, takes that one out
    // wherever it stands and compares the rest in order.
    void lineTable()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, expected);

        SocketApiWithAsync api;
        QVERIFY(api.isListening());
        SocketApiClient client(api.socketPath());
        // The request and a fence in one write: nothing may wait for more bytes.
        client.send(request + "RETRIEVE_FILE_STATUS:/fence\n");
        QVERIFY2(client.waitForLines(expected.size() + 1), qPrintable(client.lines.join(QLatin1Char('|'))));
        // Queued handlers answer after the read handler, so after the fence.
        QVERIFY(client.lines.removeOne(QStringLiteral("STATUS:NOP:/fence")));
        QCOMPARE(client.lines, expected);
    }

    // A request split over two writes, VERS and ION, is answered as one VERSION, while the
    // complete line before it does not have to wait. The first write bypasses send(), which would
    // add a line feed after VERS.
    void incompleteLineWaitsForItsEnd()
    {
        SocketApi api;
        SocketApiClient client(api.socketPath());
        // Written as it is: the second line is not complete yet.
        client.socket.write("RETRIEVE_FILE_STATUS:/x\nVERS");
        client.socket.flush();
        QVERIFY(client.waitForLines(1));
        QCOMPARE(client.lines, QStringList{QStringLiteral("STATUS:NOP:/x")});
        client.send("ION\n");
        QVERIFY(client.waitForLines(2));
        QCOMPARE(client.lines.at(1), versionLine());
    }

    // Lines sent while the client reads nothing fill its socket: what the socket does not take
    // waits, and every later line goes out behind it, whole and in order.
    void linesKeepTheirOrderThroughAFullSocket()
    {
        SocketApi api;
        SocketApiClient client(api.socketPath());
        // The answered fence shows that the server has accepted this client; a broadcast sent
        // earlier could miss it.
        QCOMPARE(client.linesBeforeFence(), QStringList());
        // Far more than a socket holds.
        QStringList sent;
        // About 1.2 million characters in all. The number in each line makes a lost, doubled or
        // swapped one show up in the comparison.
        for (int i = 0; i < 300; ++i)
            sent.append(QStringLiteral("UPDATE_VIEW:/%1/").arg(i) + QString(4000, QLatin1Char('x')));
        for (const QString &line : std::as_const(sent))
            api.broadcastMessage(line);
        QCOMPARE(client.linesBeforeFence(), sent);
        QCOMPARE(client.request("RETRIEVE_FILE_STATUS:/after", QStringLiteral("STATUS:")),
                 QStringList{QStringLiteral("STATUS:NOP:/after")});
    }

    void registerAndUnregisterReachEveryListener()
    {
        Folders folders;
        const QString a = folders.add(QStringLiteral("a"), QStringLiteral("a"));
        const QString b = folders.add(QStringLiteral("b"), QStringLiteral("b"), true);
        const QString c = folders.add(QStringLiteral("c"), QStringLiteral("c"));
        // Announced as it is, this path would put a second line, REGISTER_PATH:/etc, on the
        // socket. The folder can be added, yet neither a new connection nor slotRegisterPath() may
        // announce it.
        QVERIFY(!folders.add(QStringLiteral("n"), QStringLiteral("x\nREGISTER_PATH:/etc")).isEmpty());
        SocketApi api;
        SocketApiClient first(api.socketPath());
        SocketApiClient second(api.socketPath());
        // A new client learns the folders that can sync, in alias order, before any answer.
        const QStringList announced{QStringLiteral("REGISTER_PATH:") + a, QStringLiteral("REGISTER_PATH:") + c};
        QCOMPARE(first.linesBeforeFence(), announced);
        QCOMPARE(second.linesBeforeFence(), announced);

        // Of these four calls one sends a line: the second is a repeat, n has the line feed in its
        // path, and "never" is not registered. That b is paused does not stop a registration by
        // name.
        api.slotRegisterPath(QStringLiteral("b"));
        api.slotRegisterPath(QStringLiteral("b"));
        api.slotRegisterPath(QStringLiteral("n"));
        api.slotUnregisterPath(QStringLiteral("never"));
        QCOMPARE(first.linesBeforeFence(), QStringList{QStringLiteral("REGISTER_PATH:") + b});
        QCOMPARE(second.linesBeforeFence(), QStringList{QStringLiteral("REGISTER_PATH:") + b});

        api.slotUnregisterPath(QStringLiteral("b"));
        api.slotUnregisterPath(QStringLiteral("b"));
        api.slotUnregisterPath(QStringLiteral("n"));
        QCOMPARE(first.linesBeforeFence(), QStringList{QStringLiteral("UNREGISTER_PATH:") + b});
        QCOMPARE(second.linesBeforeFence(), QStringList{QStringLiteral("UNREGISTER_PATH:") + b});
    }

    void deadSocketDropsReplies()
    {
        // Owned by the test, which deletes it while the job still holds its listener; the listener
        // has to notice by itself that its device is gone.
        auto buffer = new QBuffer;
        buffer->open(QIODevice::ReadWrite);
        const auto listener = QSharedPointer<SocketListener>::create(buffer);
        SocketApiJobV2 job(listener, "V2/HYDRATE_FILE", {{QStringLiteral("id"), QStringLiteral("1")}});
        delete buffer;
        ParvellTest::LogCapture log;
        job.failure(QStringLiteral("late"));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Not sending message to dead socket:")), 1);

        // A client that goes away before its queued reply: the reply is dropped, nothing fails.
        SocketApiWithAsync api;
        {
            SocketApiClient client(api.socketPath());
            QVERIFY(client.socket.waitForConnected(5000));
            client.send("ASYNC_ECHO:1|{}\n");
            // An abort() here would throw away request bytes not written yet, and there would be
            // no reply to drop.
            client.socket.disconnectFromServer();
        }
        // An answered fence shows that the server still serves, and the empty list that the
        // dropped reply did not turn up on another connection.
        SocketApiClient other(api.socketPath());
        QCOMPARE(other.linesBeforeFence(), QStringList());
    }

    void otherUsersAreRefused_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::newRow("another user") << true;
        QTest::newRow("credentials unreadable") << false;
    }

    void otherUsersAreRefused()
    {
        QFETCH(bool, readable);
        Folders folders;
        // Gives the server a path to announce, so the stranger's empty list means that it learned
        // none.
        const QString a = folders.add(QStringLiteral("a"), QStringLiteral("a"));
        SocketApi api;
        // Replaces the reading of the peer's uid, so no second user is needed; nullopt is the case
        // where it cannot be read.
        SocketApi::setPeerUidReader([readable](qintptr) -> std::optional<uid_t> {
            if (!readable)
                return std::nullopt;
            // Differs from the test's own uid whoever runs it: 1 for root, 1001 for uid 1000.
            return geteuid() + 1;
        });
        SocketApiClient stranger(api.socketPath());
        stranger.send("VERSION\n");
        QTRY_COMPARE(stranger.socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(stranger.lines, QStringList());

        SocketApi::setPeerUidReader({});
        SocketApiClient own(api.socketPath());
        QCOMPARE(own.linesBeforeFence(), QStringList{QStringLiteral("REGISTER_PATH:") + a});
    }

    void socketIsTheUsersAlone()
    {
        SocketApi api;
        QVERIFY(api.isListening());
        struct stat info
        {
        };
        // Does not follow a link, so a link placed at the path would fail the socket check below.
        QCOMPARE(lstat(QFile::encodeName(api.socketPath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), 0u);
        // QFile reports the rights of the owner and those of the current user separately, so mode
        // 0700 appears as six flags. Any flag for group or others makes the comparison fail.
        QCOMPARE(QFile::permissions(_runtime.filePath(QStringLiteral("Parvell"))),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                         | QFile::ExeUser);
    }

    void unsafeDirectoryRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("group and others may enter") << QStringLiteral("mode");
        QTest::newRow("a link to a directory") << QStringLiteral("link");
        QTest::newRow("another owner") << QStringLiteral("owner");
    }

    // Spoils the directory in one way before the server starts. The server must then not listen,
    // leave no socket at its path and say so in the log.
    void unsafeDirectoryRefused()
    {
        QFETCH(QString, kind);
        const QString directory = _runtime.filePath(QStringLiteral("Parvell"));
        if (kind == QLatin1String("mode")) {
            QVERIFY(QDir().mkpath(directory));
            // Set explicitly because the mode mkpath() gives depends on the umask.
            QVERIFY(::chmod(QFile::encodeName(directory).constData(), 0755) == 0);
        } else if (kind == QLatin1String("link")) {
            // The target is an ordinary directory, so only a look at the path itself, without
            // following the link, can tell the difference.
            QVERIFY(QFile::link(_runtime.mkpath(QStringLiteral("elsewhere")), directory));
        } else {
            if (geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QVERIFY(QDir().mkpath(directory));
            // The mode is the accepted one, which leaves the owner as the reason for the refusal.
            QVERIFY(::chmod(QFile::encodeName(directory).constData(), 0700) == 0);
            QVERIFY(::chown(QFile::encodeName(directory).constData(), 65534, 65534) == 0);
        }
        ParvellTest::LogCapture log;
        SocketApi api;
        QVERIFY(!api.isListening());
        QVERIFY(!QFileInfo::exists(api.socketPath()));
        QVERIFY(log.contains(QStringLiteral("Not listening")));
        // Takes away the link of the second row, which a recursive removal would leave in place;
        // on a real directory this fails and cleanup() does the work.
        QFile::remove(directory);
    }
};

// A core application is enough, since nothing here needs a window or the clipboard.
QTEST_GUILESS_MAIN(TestSocketApi)
#include "testsocketapi.moc"
