/*
 * Checks how the socket API turns a local path into folder, journal and server terms, how it
 * answers status requests, and which clients its pushes reach. The tests share one pattern: add a
 * folder to a newly built fixture, put journal records, connect clients, then compare the received
 * lines exactly. Order matters for the push tests, because a client hears about a directory only
 * after it has asked for the status of something in it. The data-driven tests pair a table of rows
 * with a function that runs once per row.
 */
#include "folder.h"
#include "folderman.h"
#include "logcapture.h"
#include "socketapi.h"
#include "socketapitestutil.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "theme.h"

#include <QDir>
#include <QTest>

using namespace HKV;
using ParvellTest::LogCapture;
using ParvellTest::SocketApiClient;
using ParvellTest::SocketApiFixture;

class TestSocketApiStatus : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocketApiFixture> fixture;

    // Builds the expected reply line with the path left exactly as given: "OK" and "/x/a.txt" give
    // "STATUS:OK:/x/a.txt".
    static QString status(const QString &word, const QString &path)
    {
        return QStringLiteral("STATUS:") + word + QLatin1Char(':') + path;
    }

private Q_SLOTS:
    // QTest runs this once before the first test, so the runtime directory is ready before init()
    // builds a fixture.
    void initTestCase() { SocketApiFixture::prepareRuntimeDir(); }
    // Runs before each test function and again before each data row, so every row can add its own
    // folder "f" without meeting the previous one.
    void init() { fixture = std::make_unique<SocketApiFixture>(); }
    // Ends the fixture's life after each row. The raw Folder and SocketApi pointers the tests take
    // from it are therefore kept in local variables only.
    void cleanup() { fixture.reset(); }

    // --- resolving a local path ---

    void fileData_data()
    {
        // Carried as an int, which fileData() casts back to Vfs::Mode.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("request"); // below the scratch tree
        // When false, the folder must be null and both relative paths empty, yet the local path is
        // still expected in its cleaned form.
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("server");

        const int off = Vfs::Off;
        QTest::newRow("file") << off << "/"
                              << "f/sub/a.txt" << true << "f/sub/a.txt"
                              << "sub/a.txt"
                              << "/sub/a.txt";
        // The root has an empty path relative to the folder, but its server path is "/" and not
        // empty.
        QTest::newRow("root") << off << "/"
                              << "f" << true << "f"
                              << ""
                              << "/";
        QTest::newRow("root with slash") << off << "/"
                                         << "f/" << true << "f"
                                         << ""
                                         << "/";
        QTest::newRow("trailing slash") << off << "/"
                                        << "f/sub/" << true << "f/sub"
                                        << "sub"
                                        << "/sub";
        // The double slash collapses, "." drops out and "x/.." cancels, which leaves
        // "f/sub/a.txt". The test creates neither "sub" nor "x", so the result must not depend on
        // their being there.
        QTest::newRow("unclean") << off << "/"
                                 << "f//sub/./x/../a.txt" << true << "f/sub/a.txt"
                                 << "sub/a.txt"
                                 << "/sub/a.txt";
        // The remote folder goes in front of the server path only: "/Photos" and "a.jpg" give
        // "/Photos/a.jpg", while the folder-relative path stays "a.jpg".
        QTest::newRow("remote folder") << off << "/Photos"
                                       << "f/a.jpg" << true << "f/a.jpg"
                                       << "a.jpg"
                                       << "/Photos/a.jpg";
        // A name is a name, even where it looks like a resource path.
        QTest::newRow("name beginning with a colon") << off << "/Photos"
                                                     << "f/:a.jpg" << true << "f/:a.jpg"
                                                     << ":a.jpg"
                                                     << "/Photos/:a.jpg";
        // Only whole segments "." and ".." have a meaning in a path. Names that merely start with
        // dots must come through unchanged.
        QTest::newRow("names of dots that are no dot segments") << off << "/"
                                                                << "f/.d/..e/...f" << true << "f/.d/..e/...f"
                                                                << ".d/..e/...f"
                                                                << "/.d/..e/...f";
        QTest::newRow("dot segment at the end") << off << "/"
                                                << "f/sub/." << true << "f/sub"
                                                << "sub"
                                                << "/sub";
        // The slash at the end of the remote path must not be doubled into "/Photos//a.jpg".
        QTest::newRow("remote folder with slash") << off << "/Photos/"
                                                  << "f/a.jpg" << true << "f/a.jpg"
                                                  << "a.jpg"
                                                  << "/Photos/a.jpg";
        // Here the server path carries no slash at the end, unlike the "root" row, where the slash
        // is the whole path.
        QTest::newRow("remote root of folder") << off << "/Photos"
                                               << "f" << true << "f"
                                               << ""
                                               << "/Photos";
        // "fx" starts with the characters of "f" but is a sibling, so a plain prefix comparison is
        // not enough; the match has to end at a separator.
        QTest::newRow("name prefix of the folder") << off << "/"
                                                   << "fx/a.txt" << false << "fx/a.txt"
                                                   << ""
                                                   << "";
        // Membership is decided on the cleaned path. The raw text starts with "f/", but it
        // resolves to "a.txt" beside the folder.
        QTest::newRow("dot-dot out of it") << off << "/"
                                           << "f/../a.txt" << false << "a.txt"
                                           << ""
                                           << "";
        // In suffix mode the server path loses ".parvell", while the local and folder-relative
        // paths keep it, since that is the name on disk.
        QTest::newRow("suffix placeholder") << int(Vfs::WithSuffix) << "/"
                                            << "f/a.txt.parvell" << true << "f/a.txt.parvell"
                                            << "a.txt.parvell"
                                            << "/a.txt";
        // Same mode and same ending, but fileData() creates "d.parvell" as a real directory, so
        // the ending is part of its name and stays in the server path.
        QTest::newRow("suffix directory") << int(Vfs::WithSuffix) << "/"
                                          << "f/d.parvell" << true << "f/d.parvell"
                                          << "d.parvell"
                                          << "/d.parvell";
        // Outside suffix mode the ending is an ordinary part of a file name; cutting it would
        // point to a different file on the server.
        QTest::newRow("suffix name without placeholder mode") << off << "/"
                                                              << "f/a.txt.parvell" << true << "f/a.txt.parvell"
                                                              << "a.txt.parvell"
                                                              << "/a.txt.parvell";
        QTest::newRow("suffix name in attribute mode") << int(Vfs::XAttr) << "/"
                                                       << "f/a.txt.parvell" << true << "f/a.txt.parvell"
                                                       << "a.txt.parvell"
                                                       << "/a.txt.parvell";
    }
    void fileData()
    {
        QFETCH(int, mode);
        QFETCH(QString, remote);
        QFETCH(QString, request);
        QFETCH(bool, inFolder);
        QFETCH(QString, local);
        QFETCH(QString, relative);
        QFETCH(QString, server);

        Folder *folder = fixture->addFolder(QStringLiteral("f"), remote, Vfs::Mode(mode));
        QVERIFY(folder);
        // Made for every row, though only "suffix directory" relies on it. It has to exist before
        // the lookup, because the text of the path alone cannot tell a directory from a
        // placeholder.
        fixture->mkdir(folder, QStringLiteral("d.parvell"));
        // The temporary directory may be reached through a symbolic link. Using the resolved
        // spelling for both the request and the expected path lets them be compared as text.
        const QString base = QDir(fixture->dir.path()).canonicalPath() + QLatin1Char('/');
        const auto data = SocketApi::FileData::get(base + request);
        QCOMPARE(data.folder, inFolder ? folder : nullptr);
        QCOMPARE(data.localPath, base + local);
        QCOMPARE(data.folderRelativePath, relative);
        QCOMPARE(data.serverRelativePath, server);
    }

    void fileDataRecordsAndDirectories()
    {
        Folder *folder = fixture->addFolder(QStringLiteral("f"));
        const QString file = fixture->writeFile(folder, QStringLiteral("sub/a.txt"), "a");
        fixture->putRecord(folder, QStringLiteral("sub/a.txt"));
        // The directory gets a record of its own, which the parentFolder() lookup below needs; the
        // record of "sub/a.txt" does not stand in for it.
        fixture->putRecord(folder, QStringLiteral("sub"), VAzerEnums::ItemTypeDirectory);

        LogCapture log;
        const auto data = SocketApi::FileData::get(file);
        QCOMPARE(data.journalRecord().path(), QStringLiteral("sub/a.txt"));
        QCOMPARE(data.syncFileStatus().toSocketAPIString(), QStringLiteral("OK"));
        const auto parent = data.parentFolder();
        QCOMPARE(parent.folderRelativePath, QStringLiteral("sub"));
        QVERIFY(parent.journalRecord().isDirectory());
        // Going up from "sub" ends at the folder's root: the relative path becomes empty while the
        // folder stays set.
        QCOMPARE(parent.parentFolder().folderRelativePath, QString());
        QCOMPARE(parent.parentFolder().folder, folder);
        // The first path lies in the folder but has no record, the second lies in no folder. Both
        // give an invalid record, and neither may be logged as a journal failure.
        QVERIFY(!SocketApi::FileData::get(folder->filePath(QStringLiteral("new.txt"))).journalRecord().isValid());
        QVERIFY(!SocketApi::FileData::get(fixture->dir.filePath(QStringLiteral("out"))).journalRecord().isValid());
        QVERIFY(!log.contains(QStringLiteral("Failed to get journal record")));

        // Empty as a file manager lists it: hidden entries do not count, anything else does.
        QVERIFY(SocketApi::FileData::get(fixture->mkdir(folder, QStringLiteral("empty"))).isEmptyDirectory());
        fixture->writeFile(folder, QStringLiteral("hidden/.secret"));
        QVERIFY(SocketApi::FileData::get(folder->filePath(QStringLiteral("hidden"))).isEmptyDirectory());
        // "sub" holds a visible file. The two checks after it cover a path that is a file and one
        // that was never created: neither counts as an empty directory.
        QVERIFY(!parent.isEmptyDirectory());
        QVERIFY(!data.isEmptyDirectory());
        QVERIFY(!SocketApi::FileData::get(folder->filePath(QStringLiteral("none"))).isEmptyDirectory());
    }

    void journalFailureIsAnEmptyRecord()
    {
        Folder *folder = fixture->addFolder(QStringLiteral("f"));
        fixture->putRecord(folder, QStringLiteral("a.txt"));
        const auto data = SocketApi::FileData::get(folder->filePath(QStringLiteral("a.txt")));
        // Shows that the record can be read beforehand, so the invalid one further down is due to
        // the broken database and not to a missing entry.
        QVERIFY(data.journalRecord().isValid());
        // The journal cannot open its database again: a directory took the file's place.
        folder->journalDb()->close();
        const QString db = folder->journalDb()->databaseFilePath();
        // The journal is closed before this, since on Unix an open handle can go on reading a
        // removed file. The removal in turn has to precede mkpath(), which needs the name free.
        QVERIFY(QFile::remove(db));
        QVERIFY(QDir().mkpath(db));
        LogCapture log;
        // The caller sees the same invalid record as for an unknown file; only the log message
        // tells the two cases apart.
        QVERIFY(!data.journalRecord().isValid());
        QVERIFY(log.contains(QStringLiteral("Failed to get journal record for path")));
    }

    // --- asking for the status ---

    void retrieveStatus_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("request"); // "<f>" is the folder's path
        QTest::addColumn<QString>("word");

        // Every row is added once per command with the same expected word, so the file and the
        // folder request must agree on all seven cases.
        for (const QByteArray command : {QByteArray("RETRIEVE_FILE_STATUS"), QByteArray("RETRIEVE_FOLDER_STATUS")}) {
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s %s", command.constData(), name);
            };
            row("synced") << command << "<f>/a.txt"
                          << "OK";
            // Differs from "synced" in the permissions that retrieveStatus() stores with the
            // record; they add "+SWM" to the word.
            row("shared") << command << "<f>/shared.txt"
                          << "OK+SWM";
            // Inside the folder but without a journal record, which gives the same word as a path
            // outside every folder.
            row("unknown file") << command << "<f>/new.txt"
                                << "NOP";
            // The status is found through the cleaned path, "a.txt", but the reply must repeat the
            // request's own spelling so that the asker can match it.
            row("echo as received") << command << "<f>//sub/../a.txt"
                                    << "OK";
            row("trailing slash") << command << "<f>/a.txt/"
                                  << "OK";
            row("outside") << command << "/nowhere/a.txt"
                           << "NOP";
            // This file has no record either, so being excluded has to win over the "NOP" of an
            // unknown file.
            row("excluded") << command << "<f>/.parvell-watcher-test"
                            << "IGNORE";
        }
    }
    void retrieveStatus()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, request);
        QFETCH(QString, word);

        Folder *folder = fixture->addFolder(QStringLiteral("f"));
        fixture->putRecord(folder, QStringLiteral("a.txt"));
        fixture->putRecord(folder, QStringLiteral("shared.txt"), VAzerEnums::ItemTypeFile, QStringLiteral("WDNVRS"));
        // The folder's path is known only once the fixture has added it, so the rows carry a
        // marker that is filled in here.
        request.replace(QLatin1String("<f>"), folder->cleanPath());
        auto client = fixture->connectClient();
        client->lines.clear();
        QCOMPARE(client->request(command + ':' + request.toUtf8(), QStringLiteral("STATUS:")),
                 QStringList{status(word, request)});
    }

    void noStatusLineWithALineBreak()
    {
        Folder *folder = fixture->addFolder(QStringLiteral("f"));
        auto client = fixture->connectClient();
        client->lines.clear();
        // A carriage return inside a request would come back as a second line of the reply.
        const QByteArray forged
                = "RETRIEVE_FILE_STATUS:" + folder->filePath(QStringLiteral("a")).toUtf8() + "\rSTATUS:OK:/etc/passwd";
        // The whole request is refused with a single line, and the offending path is not repeated
        // in it.
        QCOMPARE(client->request(forged, QStringLiteral("ERROR:")),
                 QStringList{"ERROR:the request holds a control character"});

        // A file the server named so is never pushed, although the client watches its directory.
        client->request("RETRIEVE_FILE_STATUS:" + folder->filePath(QStringLiteral("a")).toUtf8(),
                        QStringLiteral("STATUS:"));
        // Both line break characters are tried. Sent as they are, the rest of each name would read
        // as a status line for another file.
        for (const QString &name : {QStringLiteral("b\nSTATUS:OK:/etc/passwd"), QStringLiteral("b\rSTATUS:OK:/x")})
            fixture->socketApi()->broadcastStatusPushMessage(folder->filePath(name), SyncFileStatus::StatusSync);
        QCOMPARE(client->linesBeforeFence(), QStringList());
    }

    // --- pushes ---

    void pushesReachTheClientsOfTheDirectory()
    {
        Folder *folder = fixture->addFolder(QStringLiteral("f"));
        SocketApi *api = fixture->socketApi();
        auto watching = fixture->connectClient();
        auto elsewhere = fixture->connectClient();
        auto outside = fixture->connectClient();
        // Asking about "sub/a.txt" registers its directory, not just that file, which is why the
        // pushes for "b.txt" and "c.txt" arrive below.
        watching->request("RETRIEVE_FILE_STATUS:" + folder->filePath(QStringLiteral("sub/a.txt")).toUtf8(),
                          QStringLiteral("STATUS:"));
        elsewhere->request("RETRIEVE_FILE_STATUS:" + folder->filePath(QStringLiteral("other/a.txt")).toUtf8(),
                           QStringLiteral("STATUS:"));
        // Outside every folder nothing is registered, even for a directory that becomes a folder's.
        outside->request("RETRIEVE_FILE_STATUS:" + fixture->dir.filePath(QStringLiteral("g/a.txt")).toUtf8(),
                         QStringLiteral("STATUS:"));

        const QString sibling = folder->filePath(QStringLiteral("sub/b.txt"));
        api->broadcastStatusPushMessage(sibling, SyncFileStatus::StatusSync);
        SyncFileStatus shared(SyncFileStatus::StatusUpToDate);
        shared.setShared(true);
        api->broadcastStatusPushMessage(folder->filePath(QStringLiteral("sub/c.txt")), shared);
        // Registration does not reach into subdirectories: nobody asked about "sub/deeper", so
        // this push must show up in none of the three lists.
        api->broadcastStatusPushMessage(folder->filePath(QStringLiteral("sub/deeper/d.txt")),
                                        SyncFileStatus::StatusError);
        api->broadcastStatusPushMessage(fixture->dir.filePath(QStringLiteral("g/b.txt")), SyncFileStatus::StatusSync);

        // The comparison is exact, so it also proves the order of the pushes and the absence of
        // the one for "deeper".
        QCOMPARE(watching->linesBeforeFence(),
                 QStringList({status(QStringLiteral("SYNC"), sibling),
                              status(QStringLiteral("OK+SWM"), folder->filePath(QStringLiteral("sub/c.txt")))}));
        QCOMPARE(elsewhere->linesBeforeFence(), QStringList());
        QCOMPARE(outside->linesBeforeFence(), QStringList());
    }

    void pushesFromTheTracker()
    {
        // A file written into a watched directory: the folder's watcher tells its tracker, whose
        // report the folder manager passes to the socket.
        Folder *folder = fixture->addFolder(QStringLiteral("f"));
        auto client = fixture->connectClient();
        auto other = fixture->connectClient();
        client->request("RETRIEVE_FILE_STATUS:" + folder->filePath(QStringLiteral("a.txt")).toUtf8(),
                        QStringLiteral("STATUS:"));
        other->request("RETRIEVE_FILE_STATUS:" + folder->filePath(QStringLiteral("sub/a.txt")).toUtf8(),
                       QStringLiteral("STATUS:"));
        // Written only after both clients have asked, because a push goes to clients already
        // registered for the directory.
        const QString touched = fixture->writeFile(folder, QStringLiteral("b.txt"), "b");
        // The watcher reports through the event loop, so this keeps the loop running until the
        // line arrives or the wait times out. It looks for the line among others, as further
        // pushes may come with it.
        QTRY_VERIFY(client->lines.contains(status(QStringLiteral("SYNC"), touched)));
        QCOMPARE(other->linesBeforeFence(), QStringList());
    }

    // --- redrawing a folder ---

    void updateView_data()
    {
        QTest::addColumn<int>("syncStatus");
        QTest::addColumn<bool>("sent");
        // The four statuses marked false must send nothing at all, neither the root's status nor
        // the redraw.
        QTest::newRow("undefined") << int(SyncResult::Undefined) << false;
        QTest::newRow("not yet started") << int(SyncResult::NotYetStarted) << false;
        QTest::newRow("running") << int(SyncResult::SyncRunning) << false;
        QTest::newRow("abort requested") << int(SyncResult::SyncAbortRequested) << false;
        // Preparing still lets the redraw through; it is held back only once the sync is running.
        QTest::newRow("prepare") << int(SyncResult::SyncPrepare) << true;
        QTest::newRow("success") << int(SyncResult::Success) << true;
        QTest::newRow("paused") << int(SyncResult::Paused) << true;
        QTest::newRow("problem") << int(SyncResult::Problem) << true;
        QTest::newRow("error") << int(SyncResult::Error) << true;
        QTest::newRow("setup error") << int(SyncResult::SetupError) << true;
    }
    void updateView()
    {
        QFETCH(int, syncStatus);
        QFETCH(bool, sent);

        Folder *folder = fixture->addFolder(QStringLiteral("f"));
        // The two clients separate the two kinds of message: the redraw goes to both, the root's
        // status only to the one that asked about the folder.
        auto rootWatcher = fixture->connectClient();
        auto other = fixture->connectClient();
        rootWatcher->lines.clear();
        // Asking about the folder itself watches its parent, where the root's pushes go.
        QCOMPARE(rootWatcher->request("RETRIEVE_FOLDER_STATUS:" + folder->path().toUtf8(), QStringLiteral("STATUS:")),
                 QStringList{status(QStringLiteral("OK"), folder->path())});
        other->lines.clear();
        rootWatcher->lines.clear();

        // Has to come before slotUpdateFolderView(), whose decision to send depends on this
        // status.
        folder->setSyncStatus(SyncResult::Status(syncStatus));
        fixture->socketApi()->slotUpdateFolderView(folder);
        // A null folder must be accepted and add no line, which the exact comparisons below would
        // reveal.
        fixture->socketApi()->slotUpdateFolderView(nullptr);

        const QString updateView = QStringLiteral("UPDATE_VIEW:") + folder->cleanPath();
        // Asks the tracker for the root (empty relative path) after the status was set, instead of
        // fixing a word, because the root's word need not be the same in every row.
        const QString rootStatus = status(
                folder->syncEngine().syncFileStatusTracker().fileStatus({}).toSocketAPIString(), folder->cleanPath());
        // The root's status line must come before the redraw line.
        QCOMPARE(rootWatcher->linesBeforeFence(), sent ? QStringList({rootStatus, updateView}) : QStringList());
        QCOMPARE(other->linesBeforeFence(), sent ? QStringList{updateView} : QStringList());
    }

    void version()
    {
        auto client = fixture->connectClient();
        client->lines.clear();
        const QString line = QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1");
        // The command matches in any letter case, and whatever follows the colon, or a missing
        // colon, makes no difference to the reply.
        for (const QByteArray request : {QByteArray("VERSION"), QByteArray("version:anything"), QByteArray("VERSION:")})
            QCOMPARE(client->request(request, QStringLiteral("VERSION:")), QStringList{line});
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestSocketApiStatus)
#include "testsocketapistatus.moc"
