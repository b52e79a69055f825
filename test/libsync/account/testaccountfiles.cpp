/*
 * Drives an Account against an in-process server and a journal database on disk, and judges it
 * from outside by its signals, its futures, the captured log and the requests the server saw.
 * Every test function and data row gets a new server, account, scratch folder and journal from
 * init(), and cleanup() takes them down in a fixed order. The lock tests go through
 * setLockFileState() and wait for a success or error signal. The listing tests pass
 * listRemoteFolder() a promise and wait for its future, which has to finish on errors too.
 */
#include "account.h"
#include "configfile.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Faults and hand-written hrefs need this full request path, while the server's file tree is
// addressed without it: davRoot + "Photos" here is plain "Photos" there.
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");

class UnreadyCredentials : public NetworkTest::InProcessCredentials
{
public:
    using NetworkTest::InProcessCredentials::InProcessCredentials;
    // Everything else is inherited from the working credentials, so a refusal can only come from
    // this answer.
    bool ready() const override { return false; }
};

// Keeps the order of the results, so comparing with an expected list checks the order as well as
// the names.
QStringList relativePaths(const QList<PlaceholderCreateInfo> &infos)
{
    QStringList paths;
    for (const auto &info : infos)
        paths.append(info.relativePath);
    return paths;
}

// Builds one complete entry of a multistatus body. The caller supplies the enclosing element that
// binds the "d" prefix, and the href goes in unescaped, so it must hold no XML special characters.
QByteArray listingResponse(const QString &href, bool folder)
{
    return "<d:response><d:href>" + href.toUtf8() + "</d:href><d:propstat><d:prop><d:resourcetype>"
            + (folder ? "<d:collection/>" : "")
            + "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

} // namespace

// The account's file services: lock requests and the listing for placeholders.
class TestAccountFiles : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;
    std::unique_ptr<Server> _server;
    std::unique_ptr<ParvellTest::ScratchDir> _dir;
    // Lent to the account as a raw pointer with each call, so it has to stay alive until the
    // request has finished.
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _account;

    void addRecord(const QString &path, bool directory = false)
    {
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._type = directory ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
        rec._modtime = 1700000000;
        rec._etag = "e";
        rec._fileId = "1";
        QVERIFY(_journal->setFileRecord(rec));
    }

    void setLockFileState(const QString &file, SyncFileItemEnums::LockStatus state)
    {
        // The etag is the one the server holds at the moment of the call; for a path the server
        // doesn't have, an empty string is passed.
        const RemoteItem *item = _server->files().find(file);
        _account->setLockFileState(QLatin1Char('/') + file, QStringLiteral("/"), _dir->filePath(QStringLiteral("sync")),
                                   QString::fromLatin1(item ? item->etag : QByteArray()), _journal.get(), state,
                                   SyncFileItemEnums::UserLock);
    }

private Q_SLOTS:
    // Runs once before the first init(), so the configuration directory is already the scratch one
    // when the first account is made.
    void initTestCase() { QVERIFY(ConfigFile::setConfDir(_configDir.path())); }

    void init()
    {
        // Replacing _server below destroys the previous one, so an account built on it must be
        // gone first. After a normal cleanup() both are already empty and this does nothing.
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _server = std::make_unique<Server>();
        _server->model.addUser(QStringLiteral("user2"), QStringLiteral("pw"), QStringLiteral("user2"));
        RemoteTree &tree = _server->files();
        tree.insertFile(QStringLiteral("Documents/a.odt"), "a");
        tree.insertFile(QStringLiteral("Documents/b.odt"), "b");
        tree.insertFile(QStringLiteral("Photos/a.jpg"), "jpeg!");
        // With only "WD" as permissions, b.jpg is expected to be left out of the listing, whereas
        // d.txt, whose permissions are empty, is expected in it.
        tree.insertFile(QStringLiteral("Photos/b.jpg"), "jpeg").permissions = QStringLiteral("WD");
        tree.insertFile(QStringLiteral("Photos/c/x.txt"), "x");
        tree.insertFile(QStringLiteral("Photos/d.txt"), "d").permissions.clear();
        tree.insertFile(QStringLiteral("Photos/known.txt"), "k");
        tree.insertFile(QStringLiteral("Photos/e/y.txt"), "y");
        _account = NetworkTest::inProcessAccount(*_server);

        _dir = std::make_unique<ParvellTest::ScratchDir>();
        _dir->writeFile(QStringLiteral("sync/Documents/a.odt"), "a");
        _dir->writeFile(QStringLiteral("sync/Documents/b.odt"), "b");
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral("journal.db")));
        // One journal serves two sync roots. The Documents paths are relative to the server root
        // used by the lock tests, the other two to "/Photos" used by the listing tests, so
        // "known.txt" stands for Photos/known.txt. Folder "e" has no record of its own, only its
        // child does, which is why "e" still counts as new.
        for (const char *path : {"Documents/a.odt", "Documents/b.odt", "known.txt", "e/y.txt"})
            addRecord(QString::fromLatin1(path));
        _journal->commit(QStringLiteral("test"));
    }

    void cleanup()
    {
        _journal.reset();
        // The account goes before the server it was built on, and the deferred deletes are flushed
        // in between so that objects waiting for deletion don't outlive the server.
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _server.reset();
    }

    void oneRequestPerPathAndState()
    {
        QSignalSpy success(_account.data(), &Account::lockFileSuccess);
        QSignalSpy failure(_account.data(), &Account::lockFileError);
        ParvellTest::LogCapture log;
        const QString a = QStringLiteral("Documents/a.odt");
        setLockFileState(a, SyncFileItemEnums::LockedItem);
        // No event loop runs between these calls, so the first request is still pending and this
        // repeat is dropped with a warning. Four calls therefore give three signals.
        setLockFileState(a, SyncFileItemEnums::LockedItem);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Already running a job with lockStatus:")), 1);
        // The opposite state and other paths have requests of their own.
        setLockFileState(a, SyncFileItemEnums::UnlockedItem);
        setLockFileState(QStringLiteral("Documents/b.odt"), SyncFileItemEnums::LockedItem);
        // Waiting for the sum lets an unexpected error end the wait at once, and the next line
        // then reports it instead of a timeout.
        QTRY_COMPARE(success.size() + failure.size(), 3);
        QCOMPARE(success.size(), 3);
        QCOMPARE(_server->log.count("LOCK", a), 1);
        QCOMPARE(_server->log.count("UNLOCK", a), 1);
        QCOMPARE(_server->log.count("LOCK", QStringLiteral("b.odt")), 1);

        // A finished request no longer blocks the next one.
        setLockFileState(a, SyncFileItemEnums::LockedItem);
        QTRY_COMPARE(success.size(), 4);
        QCOMPARE(_server->log.count("LOCK", a), 2);
    }

    void lockErrors_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("message"); // a prefix when it ends with "error "

        const int lock = SyncFileItemEnums::LockedItem;
        const int unlock = SyncFileItemEnums::UnlockedItem;
        QTest::newRow("held by another user") << lock << "user2"
                                              << "File Documents/a.odt is already locked by user2.";
        QTest::newRow("lock refused") << lock << "500"
                                      << "Lock operation on Documents/a.odt failed with error ";
        QTest::newRow("unlock refused") << unlock << "500"
                                        << "Unlock operation on Documents/a.odt failed with error ";
        // The server accepts this lock; the error arises afterwards, because the journal has no
        // record to store the answer in.
        QTest::newRow("answer not recorded") << lock << "no record"
                                             << "Lock operation on Documents/a.odt failed with error The file is not "
                                                "known to the local sync database.";
    }

    void lockErrors()
    {
        QFETCH(int, state);
        QFETCH(QString, cause);
        QFETCH(QString, message);
        const QString file = QStringLiteral("Documents/a.odt");
        if (cause == QLatin1String("user2")) {
            // The cause doubles as the name put into the lock, which is the name the error message
            // must give.
            _server->files().find(file)->lock
                    = {true, RemoteLock::UserLock, cause, cause, {}, 1700000000, 1800, QStringLiteral("t")};
        } else if (cause == QLatin1String("500")) {
            // The empty method lets the same fault serve both the lock and the unlock row.
            _server->faults.addStatus({}, davRoot + file, 500);
        } else {
            QVERIFY(_journal->deleteFileRecord(file));
            _journal->commit(QStringLiteral("test"));
        }

        QSignalSpy success(_account.data(), &Account::lockFileSuccess);
        QSignalSpy failure(_account.data(), &Account::lockFileError);
        setLockFileState(file, SyncFileItemEnums::LockStatus(state));
        QTRY_COMPARE(failure.size(), 1);
        QCOMPARE(success.size(), 0);
        const QString text = failure.first().first().toString();
        // Only the start of the message is fixed here, but some error text has to follow it.
        if (message.endsWith(QLatin1String("error "))) {
            QVERIFY2(text.startsWith(message) && text.size() > message.size(), qPrintable(text));
        } else {
            QCOMPARE(text, message);
        }

        // The failed request is over: the same state may be asked for again.
        _server->faults.clear();
        // Either outcome will do. With the fault cleared, the refused rows can now succeed, while
        // the lock of user2 and the missing record are still in place. What counts is that a
        // second signal arrives, so the failed request wasn't left registered as running.
        setLockFileState(file, SyncFileItemEnums::LockStatus(state));
        QTRY_COMPARE(success.size() + failure.size(), 2);
    }

    void placeholderListing_data()
    {
        // Worked example for the sync root: Photos has the children a.jpg, b.jpg, c, d.txt, e and
        // known.txt. The permissions drop b.jpg and the journal drops known.txt, which leaves the
        // four expected names.
        QTest::addColumn<QString>("subPath");
        QTest::addColumn<QString>("serverFolder");
        QTest::addColumn<QStringList>("expected");

        // The sync root is the server folder "/Photos"; the journal knows known.txt and e/y.txt.
        QTest::newRow("the sync root") << "Photos/"
                                       << "Photos" << QStringList{"a.jpg", "c", "d.txt", "e"};
        // Results are relative to the sync root, not to the listed folder: "Photos/c" loses
        // "Photos/" and its child becomes "c/x.txt".
        QTest::newRow("a folder below it") << "Photos/c"
                                           << "Photos/c" << QStringList{"c/x.txt"};
        QTest::newRow("a path outside the prefix is kept as it is") << "/Photos/c"
                                                                    << "Photos/c" << QStringList{"/Photos/c/x.txt"};
        // The only child, y.txt, is in the journal as "e/y.txt", so the future must finish with no
        // results at all.
        QTest::newRow("every child known") << "Photos/e"
                                           << "Photos/e" << QStringList();
    }

    void placeholderListing()
    {
        QFETCH(QString, subPath);
        QFETCH(QString, serverFolder);
        QFETCH(QStringList, expected);

        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        _account->listRemoteFolder(&promise, QStringLiteral("/Photos"), subPath, _journal.get());
        // Checked before any event is processed: the promise has to be started within the call
        // itself.
        QVERIFY(future.isStarted());
        QTRY_VERIFY(future.isFinished());

        const QList<PlaceholderCreateInfo> results = future.results();
        QCOMPARE(relativePaths(results), expected);
        for (const auto &info : results) {
            const RemoteItem *item = _server->files().find(serverFolder + QLatin1Char('/') + info.name);
            QVERIFY(item);
            QCOMPARE(info.wideName, info.name.toStdWString());
            QCOMPARE(info.remoteInfo.name, info.name);
            QCOMPARE(info.remoteInfo.isDirectory, item->isDirectory);
            // Folders are reported with size 0, whatever the server's item holds.
            QCOMPARE(info.remoteInfo.size, item->isDirectory ? 0 : item->size());
            QCOMPARE(info.remoteInfo.etag, item->etag);
            QCOMPARE(info.remoteInfo.fileId, item->ocId());
        }
    }

    void placeholderListingErrors_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("missing folder") << "404" << QStringList();
        QTest::newRow("network error") << "network" << QStringList();
        // Entries read before the break are still delivered, so a future with results doesn't
        // prove that the listing was complete.
        QTest::newRow("broken part way") << "broken" << QStringList{"a.jpg"};
    }

    void placeholderListingErrors()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, expected);
        const QString folder = davRoot + QStringLiteral("Photos");
        if (failure == QLatin1String("404")) {
            _server->files().remove(QStringLiteral("Photos"));
        } else if (failure == QLatin1String("network")) {
            FaultActions actions;
            actions.networkError = QNetworkReply::RemoteHostClosedError;
            _server->faults.addActions("PROPFIND", folder, actions);
        } else {
            // The folder's own entry and a.jpg are complete, then the body stops inside the third
            // href. The status is still 207, so the failure shows only when the XML is parsed.
            const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
                    + listingResponse(folder + QLatin1Char('/'), true) + listingResponse(folder + "/a.jpg", false)
                    + "<d:response><d:href>" + folder.toUtf8();
            _server->faults.addStatus("PROPFIND", folder, 207, body);
        }

        ParvellTest::LogCapture log;
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        _account->listRemoteFolder(&promise, QStringLiteral("/Photos"), QStringLiteral("Photos/"), _journal.get());
        QTRY_VERIFY(future.isFinished());
        QCOMPARE(relativePaths(future.results()), expected);
        QVERIFY(log.count(QtWarningMsg, QStringLiteral("ls col job")) > 0);
    }

    void placeholderListingWithoutReadyCredentials()
    {
        _account->setCredentials(new UnreadyCredentials(*_server));
        ParvellTest::LogCapture log;
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        _account->listRemoteFolder(&promise, QStringLiteral("/Photos"), QStringLiteral("Photos/"), _journal.get());
        // No waiting here: the refusal must finish the future before the call returns.
        QVERIFY(future.isFinished());
        QCOMPARE(future.resultCount(), 0);
        QVERIFY(log.contains(QStringLiteral("credentials are not ready")));
        // Gives a request that was merely queued the chance to go out, so that the zero count
        // below means something.
        QCoreApplication::processEvents();
        QCOMPARE(_server->log.count("PROPFIND"), 0);
    }

    // Virtual-file implementations reach the slot by name, from their own thread.
    void placeholderListingByName()
    {
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        // The slot is looked up at run time by its name and argument type names, so renaming it or
        // changing their spelling still compiles but makes this return false. The queued call
        // copies only the pointers; the promise and the journal must live until it has run.
        QVERIFY(QMetaObject::invokeMethod(
                _account.data(), "listRemoteFolder", Qt::QueuedConnection,
                Q_ARG(QPromise<HKV::PlaceholderCreateInfo> *, &promise), Q_ARG(QString, QStringLiteral("/Photos")),
                Q_ARG(QString, QStringLiteral("Photos/c")), Q_ARG(HKV::SyncJournalDb *, _journal.get())));
        QTRY_VERIFY(future.isFinished());
        QCOMPARE(relativePaths(future.results()), QStringList{QStringLiteral("c/x.txt")});
    }
};

// Supplies a main() with a QCoreApplication, so the event loop works without a display.
QTEST_GUILESS_MAIN(TestAccountFiles)
#include "testaccountfiles.moc"
