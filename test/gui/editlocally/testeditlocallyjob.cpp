#include "account.h"
#include "accountstate.h"
#include "editlocallyjob.h"
#include "editlocallymanager.h"
#include "editlocallytestutil.h"
#include "folder.h"
#include "folderman.h"
#include "messageboxfit.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "waitfor.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <limits>

using namespace HKV;

namespace {

// A connected account on the in-process test server, with sync folders of the folder manager.
struct Fixture
{
    std::unique_ptr<TestServer::Server> server = std::make_unique<TestServer::Server>();
    AccountPtr account = NetworkTest::inProcessAccount(*server);
    AccountStatePtr state{new AccountState(account)};
    ParvellTest::ScratchDir dir;

    Fixture()
    {
        QCoreApplication::processEvents();
        PARVELL_WAIT_FOR([this] { return !state->isValidatorRunning(); });
        state->setState(AccountState::Connected);
    }
    ~Fixture()
    {
        for (Folder *folder : FolderMan::instance()->map())
            PARVELL_WAIT_FOR([folder] { return !folder->isBusy(); });
        FolderMan::instance()->unloadAndDeleteAllFolders();
        NetworkTest::flushDeferredDeletes();
        SyncEngine::s_anySyncRunning = false;
    }
    Folder *addFolder(const QString &alias, const QString &remotePath)
    {
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = dir.mkpath(alias) + QLatin1Char('/');
        definition.targetPath = remotePath;
        Folder *folder = FolderMan::instance()->addFolder(state.data(), definition);
        Q_ASSERT(folder);
        return folder;
    }
    TestServer::RemoteTree &files() { return server->model.files(); }
    QString userId() const { return account->userIdAtHostWithPort(); }
    QString davPath(const QString &path) const
    {
        return server->handler.davRoot(server->model.defaultUserId) + QLatin1Char('/') + path;
    }
    // Waits until the folder is idle with its first run done.
    static bool syncOnce(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        FolderMan::instance()->scheduleFolderNext(folder);
        return finished.wait(10000) && folder->syncResult().status() == SyncResult::Success;
    }
};

// What the job would open, with the file's content at that moment and the thread it ran on.
struct Opened
{
    QUrl url;
    QByteArray content;
    bool onGuiThread = false;
};

void closeMessageBoxes()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            box->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The error box the job shows; null when none is.
QMessageBox *shownMessageBox()
{
    QMessageBox *box = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *shown = qobject_cast<QMessageBox *>(widget); shown && shown->isVisible())
            box = shown;
    }
    return box;
}

} // namespace

class TestEditLocallyJob : public QObject
{
    Q_OBJECT

    RecordingTray _tray;
    QList<Opened> _opened;
    bool _openSucceeds = true;

    // Runs one job to its end; true when it finished (not failed).
    bool runJob(const Fixture &fixture, const QString &relPath, QList<QVariant> *errorOut = nullptr)
    {
        EditLocallyJob *job = new EditLocallyJob(fixture.state, relPath);
        QSignalSpy finished(job, &EditLocallyJob::finished);
        QSignalSpy errors(job, &EditLocallyJob::error);
        job->startSetup();
        if (!QTest::qWaitFor([&] { return finished.size() + errors.size() > 0; }, 15000))
            qWarning("job did not end");
        const bool ok = finished.size() == 1 && errors.isEmpty();
        if (errorOut && !errors.isEmpty())
            *errorOut = errors.first();
        job->deleteLater();
        return ok;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EditLocallyManager::setTray(&_tray);
        EditLocallyJob::setFileOpener([this](const QUrl &url) {
            QFile file(url.toLocalFile());
            file.open(QIODevice::ReadOnly);
            _opened.append({url, file.readAll(), QThread::currentThread() == qApp->thread()});
            return _openSucceeds;
        });
    }
    void cleanupTestCase()
    {
        EditLocallyManager::setTray(nullptr);
        EditLocallyJob::setFileOpener({});
    }
    void init()
    {
        _tray = {};
        _opened.clear();
        _openSucceeds = true;
        EditLocallyJob::setStepTimeout(EditLocallyJob::defaultStepTimeout);
    }
    void cleanup() { closeMessageBoxes(); }

    // Folders hold paths on whole segments; the black list is tested with the path inside the
    // folder; the first folder in alias order wins.
    void folderMatch_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<bool>("sameUser");
        QTest::addColumn<QString>("alias");

        QTest::newRow("in the folder") << "Docs/x.txt" << true << "1docs";
        QTest::newRow("a longer name is another folder") << "Docs2/x.txt" << true << "2root";
        QTest::newRow("black-listed inside the folder") << "Docs/Private/x.txt" << true << "2root";
        QTest::newRow("black list on segments") << "Docs/Privateer/x.txt" << true << "1docs";
        QTest::newRow("account root") << "x.txt" << true << "2root";
        QTest::newRow("another user") << "Docs/x.txt" << false << QString();
        QTest::newRow("empty") << QString() << true << QString();
    }
    void folderMatch()
    {
        QFETCH(QString, relPath);
        QFETCH(bool, sameUser);
        Fixture fixture;
        Folder *docs = fixture.addFolder(QStringLiteral("1docs"), QStringLiteral("/Docs"));
        fixture.addFolder(QStringLiteral("2root"), QStringLiteral("/"));
        FolderMan::instance()->setSyncEnabled(false);
        docs->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Private/")});

        const QString userId = sameUser ? fixture.userId() : QStringLiteral("bob@") + fixture.account->url().host();
        Folder *folder = EditLocallyJob::folderForRelativePath(relPath, userId);
        QTEST(folder ? folder->alias() : QString(), "alias");
        FolderMan::instance()->setSyncEnabled(true);
    }

    void remainingLockMinutes_data()
    {
        QTest::addColumn<qint64>("timeout");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("minutes");
        QTest::newRow("no expiry") << qint64(0) << qint64(0) << -1;
        QTest::newRow("59 s left") << qint64(600) << qint64(541) << 0;
        QTest::newRow("expired") << qint64(600) << qint64(700) << 0;
        QTest::newRow("119 s left") << qint64(600) << qint64(481) << 1;
        QTest::newRow("an hour") << qint64(3600) << qint64(0) << 60;
        // An expiry out of range is unknown, shown as none.
        QTest::newRow("expiry beyond 64 bits") << std::numeric_limits<qint64>::max() << qint64(0) << -1;
        QTest::newRow("minutes beyond an int")
                << qint64(60) * (qint64(std::numeric_limits<int>::max()) + 1) << qint64(0) << -1;
    }
    void remainingLockMinutes()
    {
        QFETCH(qint64, timeout);
        QFETCH(qint64, elapsed);
        const qint64 lockTime = 1700000000;
        QTEST(EditLocallyJob::remainingLockMinutes(lockTime, timeout, lockTime + elapsed), "minutes");
    }

    // A path that leads out of the folder, or holds a control character, ends at once and opens
    // nothing, also when given to the job directly.
    void pathOutOfFolderRefused_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::newRow("climbing out") << "../../../x.txt";
        QTest::newRow("climbing out behind a folder") << "Docs/../../x.txt";
        QTest::newRow("NUL") << QStringLiteral("Docs/a.txt") + QChar(0) + QStringLiteral(".odt");
    }
    void pathOutOfFolderRefused()
    {
        QFETCH(QString, relPath);
        Fixture fixture;
        fixture.files().insertFile(QStringLiteral("Docs/a.txt"), "content");
        fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"));

        QList<QVariant> error;
        QVERIFY(!runJob(fixture, relPath, &error));
        QCOMPARE(error.value(0).toString(), QStringLiteral("Could not start editing locally."));
        QCOMPARE(error.value(1).toString(), QStringLiteral("An error occurred during setup."));
        QVERIFY(_opened.isEmpty());
    }

    // A file in the folder's root and one in a subdirectory: synced first, then opened on the
    // GUI thread.
    void syncsAndOpens_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("inFolder");
        QTest::newRow("root of the folder") << "/"
                                            << "a.txt"
                                            << "a.txt";
        QTest::newRow("subdirectory") << "/Docs"
                                      << "Docs/sub/b.txt"
                                      << "sub/b.txt";
    }
    void syncsAndOpens()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(QString, relPath);
        QFETCH(QString, inFolder);
        Fixture fixture;
        fixture.files().insertFile(relPath, "remote content");
        Folder *folder = fixture.addFolder(QStringLiteral("f"), remoteFolder);

        QVERIFY(runJob(fixture, relPath));
        QCOMPARE(_opened.size(), 1);
        QCOMPARE(_opened.first().url, QUrl::fromLocalFile(folder->path() + inFolder));
        QCOMPARE(_opened.first().content, QByteArray("remote content"));
        QVERIFY(_opened.first().onGuiThread);
        QCOMPARE(_tray.dialogFileNames, QStringList{QString(relPath).section(QLatin1Char('/'), -1)});
        QVERIFY(!_tray.dialogOpen);
    }

    // The parent's etag alone decides: a server change that left its modification time is
    // synced before the file opens.
    void staleFileSyncedFirst()
    {
        Fixture fixture;
        auto &item = fixture.files().insertFile(QStringLiteral("Docs/sub/b.txt"), "old", 1600000000);
        Q_UNUSED(item)
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"));
        QVERIFY(Fixture::syncOnce(folder));
        const qint64 parentMtime = fixture.files().find(QStringLiteral("Docs/sub"))->mtime;
        fixture.files().modifyFile(QStringLiteral("Docs/sub/b.txt"), "new", 1600000000);
        fixture.files().find(QStringLiteral("Docs/sub"))->mtime = parentMtime;

        QVERIFY(runJob(fixture, QStringLiteral("Docs/sub/b.txt")));
        QCOMPARE(_opened.size(), 1);
        QCOMPARE(_opened.first().content, QByteArray("new"));
    }

    // A file whose sync failed is not opened; the user is told.
    void failedSyncDoesNotOpen()
    {
        Fixture fixture;
        fixture.files().insertFile(QStringLiteral("a.txt"), "content");
        fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"));
        fixture.server->faults.addStatus("GET", fixture.davPath(QStringLiteral("a.txt")), 500);

        QList<QVariant> error;
        QVERIFY(!runJob(fixture, QStringLiteral("a.txt"), &error));
        QVERIFY(_opened.isEmpty());
        QCOMPARE(error.value(1).toString(),
                 QStringLiteral("An error occurred trying to synchronise the file to edit locally."));
        QCOMPARE(_tray.messages.size(), 1);
        QCOMPARE(_tray.messages.first().icon, EditLocallyTray::MessageIcon::Critical);
        QVERIFY(!_tray.dialogOpen);
    }

    // A running sync of the folder is ended with its errors silenced; the file is synced and
    // opened after that run, and the folder syncs again.
    void runningSyncTerminatedFirst()
    {
        Fixture fixture;
        fixture.files().insertFile(QStringLiteral("a.txt"), "content");
        fixture.files().insertFile(QStringLiteral("slow.bin"), QByteArray(1000, 'x'));
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"));
        fixture.server->faults.addActions("GET", fixture.davPath(QStringLiteral("slow.bin")),
                                          TestServer::FaultActions{.stall = true}, 1);
        FolderMan::instance()->scheduleFolderNext(folder);
        QTRY_VERIFY(fixture.server->log.count("GET", QStringLiteral("slow.bin")) == 1);
        QVERIFY(folder->isSyncRunning());

        QSignalSpy runs(folder, &Folder::syncStarted);
        QVERIFY(runJob(fixture, QStringLiteral("a.txt")));
        QCOMPARE(_opened.size(), 1);
        QCOMPARE(_opened.first().content, QByteArray("content"));
        QVERIFY(_tray.messages.isEmpty() || _tray.messages.first().icon != EditLocallyTray::MessageIcon::Critical);
        // The single-item run, then the one asked for after opening.
        QTRY_VERIFY(runs.size() >= 2);
    }

    // A link from a browser neither un-pauses the folder nor wipes its error blacklist.
    void pausedFolderStaysPaused()
    {
        Fixture fixture;
        fixture.files().insertFile(QStringLiteral("a.txt"), "content");
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"));
        folder->setSyncPaused(true);
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("other.txt");
        entry._errorString = QStringLiteral("failed before");
        entry._lastTryTime = 1;
        entry._ignoreDuration = 3600;
        folder->journalDb()->setErrorBlacklistEntry(entry);

        QList<QVariant> error;
        QVERIFY(!runJob(fixture, QStringLiteral("a.txt"), &error));
        QVERIFY(folder->syncPaused());
        QCOMPARE(folder->errorBlackListEntryCount(), 1);
        QVERIFY(_opened.isEmpty());
        QCOMPARE(error.value(0).toString(), QStringLiteral("Could not start editing locally."));
    }

    // With locking: the file is locked, the outcome of other lock requests is not taken for its
    // own, and a failure reported after its success changes nothing.
    void lockOwnRequestOnly()
    {
        Fixture fixture;
        fixture.server->model.setCapability(QStringLiteral("files/locking"), QStringLiteral("1.0"));
        fixture.account->setCapabilities(fixture.server->model.capabilities.toVariantMap());
        fixture.files().insertFile(QStringLiteral("a.txt"), "content");
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"));
        QVERIFY(Fixture::syncOnce(folder));

        // Other requests' outcomes arrive while the job waits for its own.
        fixture.server->faults.addActions("LOCK", fixture.davPath(QStringLiteral("a.txt")),
                                          TestServer::FaultActions{.delayMs = 200}, 1);
        auto *job = new EditLocallyJob(fixture.state, QStringLiteral("a.txt"));
        QSignalSpy finished(job, &EditLocallyJob::finished);
        job->startSetup();
        QTRY_COMPARE(fixture.server->log.count("LOCK"), 1);
        Q_EMIT fixture.account->lockFileErrorForPath(QStringLiteral("/other.txt"), SyncFileItemEnums::LockedItem,
                                                     QStringLiteral("other failed"));
        Q_EMIT fixture.account->lockFileErrorForPath(QStringLiteral("/a.txt"), SyncFileItemEnums::UnlockedItem,
                                                     QStringLiteral("unlock failed"));
        Q_EMIT fixture.account->lockFileError(QStringLiteral("other failed"));
        QVERIFY(_tray.messages.isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(_tray.messages.size(), 1);
        QCOMPARE(_tray.messages.first().title, QStringLiteral("File a.txt now locked."));
        QCOMPARE(_tray.messages.first().icon, EditLocallyTray::MessageIcon::Information);
        QCOMPARE(_opened.size(), 1);
        Q_EMIT fixture.account->lockFileErrorForPath(QStringLiteral("/a.txt"), SyncFileItemEnums::LockedItem,
                                                     QStringLiteral("late"));
        QCOMPARE(_tray.messages.size(), 1);
        job->deleteLater();
    }

    // An awaited answer that never comes ends the job after the step's time-out, and the
    // request with it: a request left waiting would keep its job and the account for ever.
    void stalledStepTimesOut()
    {
        Fixture fixture;
        fixture.files().insertFile(QStringLiteral("Docs/b.txt"), "content");
        fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"));
        fixture.server->faults.addActions("PROPFIND", fixture.davPath(QStringLiteral("Docs")),
                                          TestServer::FaultActions{.stall = true});
        EditLocallyJob::setStepTimeout(std::chrono::milliseconds(1));

        QList<QVariant> error;
        QVERIFY(!runJob(fixture, QStringLiteral("Docs/b.txt"), &error));
        QCOMPARE(error.value(0).toString(), QStringLiteral("Could not start editing locally."));
        QVERIFY(_opened.isEmpty());
        QVERIFY(!_tray.dialogOpen);
        // Whether or not the server saw it yet, the listing's reply is not left running.
        const auto replies = fixture.account->networkAccessManager()->findChildren<QNetworkReply *>();
        for (const QNetworkReply *reply : replies)
            QVERIFY(!reply->url().path().endsWith(QLatin1String("/Docs")) || reply->isFinished());
        fixture.server->faults.clear();
    }

    // The path a link named is shown as written, whatever it holds; the message's own escaped
    // names read as names.
    void errorShowsThePathAsWritten()
    {
        Fixture fixture;
        fixture.addFolder(QStringLiteral("f"), QStringLiteral("/Docs"));
        const QString path = QStringLiteral("Other/<b>a</b><img src=\"x.png\">.txt");
        QVERIFY(!runJob(fixture, path));
        QMessageBox *box = shownMessageBox();
        QVERIFY(box);
        const auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(informative->text(), path);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        QCOMPARE(box->textFormat(), Qt::RichText);
        closeMessageBoxes();
    }

    // A long path a link named shows shortened in its middle, so that the box does not cut it
    // off at its edge.
    void errorShortensALongPath()
    {
        Fixture fixture;
        fixture.addFolder(QStringLiteral("f"), QStringLiteral("/Docs"));
        const QString path = QStringLiteral("Other/<b>%1</b>.txt").arg(QStringLiteral("Quarterly").repeated(22));
        QVERIFY(!runJob(fixture, path));
        QMessageBox *box = shownMessageBox();
        QVERIFY(box);
        const QString shown = box->informativeText();
        QVERIFY2(shown.startsWith(QLatin1String("Other/<b>Quarterly")) && shown.endsWith(QLatin1String("rly</b>.txt"))
                         && shown.contains(QChar(0x2026)),
                 qPrintable(shown));
        const QString cut = ParvellTest::cutInMessageBox(shown, Qt::PlainText);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        closeMessageBoxes();
    }

    // The desktop cannot open the file: the user sees the escaped name.
    // A long name shortened in its middle, so that the box does not cut it off at its edge.
    void openFailureShown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("short") << QStringLiteral("a&b.txt");
        QTest::newRow("long") << QStringLiteral("a&b %1.txt").arg(QStringLiteral("Quarterly").repeated(20));
    }
    void openFailureShown()
    {
        QFETCH(QString, name);
        Fixture fixture;
        fixture.files().insertFile(name, "content");
        fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"));
        _openSucceeds = false;

        QList<QVariant> error;
        QVERIFY(!runJob(fixture, name, &error));
        QCOMPARE(_opened.size(), 1);
        const QString message = error.value(0).toString();
        if (name.size() < 10) {
            QCOMPARE(message, QStringLiteral("Could not open a&amp;b.txt"));
        } else {
            QVERIFY2(message.startsWith(QLatin1String("Could not open a&amp;b Quarterly"))
                             && message.endsWith(QLatin1String("rly.txt")) && message.contains(QChar(0x2026))
                             && !message.contains(name.mid(4)),
                     qPrintable(message));
            const QString cut = ParvellTest::cutInMessageBox(message, Qt::RichText);
            QVERIFY2(cut.isEmpty(), qPrintable(cut));
        }
        QCOMPARE(error.value(1).toString(), QStringLiteral("Please try again."));
        QVERIFY(!_tray.dialogOpen);
    }
};

QTEST_MAIN(TestEditLocallyJob)
#include "testeditlocallyjob.moc"
