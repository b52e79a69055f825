#include "accountmanager.h"
#include "accountstate.h"
#include "accountwizardcontroller.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "keyringsession.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "wizardsession.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using Step = AccountWizardController::Step;

namespace {

// A listing of the WebDAV root that gives it a size no disk has.
const QByteArray hugeRootListing = QByteArrayLiteral(
        "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:qm=\"http://parvell.invalid/ns/server\">"
        "<d:response><d:href>/remote.php/dav/files/alice/</d:href><d:propstat><d:prop>"
        "<qm:size>1125899906842624000</qm:size></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "</d:response></d:multistatus>");

} // namespace

class TestAccountWizardSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    std::unique_ptr<ParvellTest::WizardSession> _session;
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;

    AccountWizardController &controller() { return *_session->controller; }

    // Ends once finish() has succeeded or failed.
    bool waitForFinish(QSignalSpy &finished)
    {
        return QTest::qWaitFor(
                [&] { return !finished.isEmpty() || (!controller().busy() && !controller().errorText().isEmpty()); },
                40000);
    }

    // Nothing of the account is left: no account, no settings group, no sync folder, no secret.
    void verifyNothingStored()
    {
        QCOMPARE(AccountManager::instance()->accounts().size(), 0);
        QCOMPARE(ParvellTest::storedAccountGroups(), QStringList());
        QCOMPARE(FolderMan::instance()->map().size(), 0);
        QTRY_COMPARE(ParvellTest::keychainItemCount(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        // The real folder manager, created before any account exists.
        QVERIFY(FolderMan::instance());
    }

    void init()
    {
        _session = std::make_unique<ParvellTest::WizardSession>();
        QVERIFY(_session->started);
    }

    void cleanup()
    {
        FolderMan::setJournalPrompt({});
        _session->controller.reset();
        QVERIFY(ParvellTest::removeWizardLeftovers());
        QCOMPARE(FolderMan::instance()->map().size(), 0);
        _retiredServers.push_back(std::move(_session->server));
        _session.reset();
    }

    // The folder proposed is the first free one of ~/Parvell, ~/Parvell2, ...; it may be used as
    // it is, with the room the server's tree needs and the free space shown.
    void testProposedFolder()
    {
        QVERIFY(QDir::home().mkpath(QStringLiteral("Parvell")));
        QVERIFY(_session->logInWithPassword());
        QCOMPARE(controller().currentStep(), Step::SyncOptionsStep);
        QCOMPARE(controller().localSyncFolder(), QDir::homePath() + QStringLiteral("/Parvell2"));
        QTRY_VERIFY(controller().syncEverythingDescription().endsWith(QStringLiteral(" of storage")));
        QVERIFY(controller().localSyncFolderFreeSpace().endsWith(QStringLiteral(" free space")));
        QCOMPARE(controller().localSyncFolderError(), QString());
        QVERIFY(controller().canFinish());
    }

    void testLocalFolderRules_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("hugeRemote");
        QTest::addColumn<QString>("error");

        QTest::newRow("empty") << QStringList() << false << QString();
        QTest::newRow("a file") << QStringList{QStringLiteral("notes.txt")} << false
                                << QStringLiteral("Please choose an empty local sync folder.");
        QTest::newRow("hidden files only") << QStringList{QStringLiteral(".directory")} << false << QString();
        QTest::newRow("more than the disk holds")
                << QStringList() << true << QStringLiteral("There isn't enough free space in the local folder!");
    }

    // A folder the user picks must be empty (hidden entries aside) and have room for the
    // server's tree; while the chooser is open the wizard cannot finish.
    void testLocalFolderRules()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, hugeRemote);
        QFETCH(QString, error);

        ParvellTest::ScratchDir dir;
        const QString chosen = dir.mkpath(QStringLiteral("chosen"));
        for (const auto &file : files)
            dir.writeFile(QStringLiteral("chosen/") + file, "x");
        if (hugeRemote) {
            TestServer::Fault fault;
            fault.verb = "PROPFIND";
            fault.path = QStringLiteral("/remote.php/dav/files/alice/");
            fault.status = 207;
            fault.body = hugeRootListing;
            fault.contentType = "application/xml; charset=utf-8";
            fault.skip = 1; // the first one is the access check
            _session->server->faults.add(fault);
        }
        QVERIFY(_session->logInWithPassword());
        QCOMPARE(controller().currentStep(), Step::SyncOptionsStep);
        if (hugeRemote)
            QTRY_VERIFY(controller().syncEverythingDescription() != QStringLiteral("Will require local storage"));

        controller().chooseLocalSyncFolder();
        QVERIFY(!controller().canFinish());
        QVERIFY(_session->pendingChoice);
        std::exchange(_session->pendingChoice, {})(chosen, {});

        QCOMPARE(controller().localSyncFolder(), chosen);
        QCOMPARE(controller().localSyncFolderError(), error);
        QCOMPARE(controller().canFinish(), error.isEmpty());
    }

    void testFinish_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::newRow("with a sync folder") << true;
        QTest::newRow("without a sync folder") << false;
    }

    // The end of the set-up: the account is registered and stored with its secret, the sync
    // folder exists with the questions about new large folders kept on, and the wizard reports
    // success once.
    void testFinish()
    {
        QFETCH(bool, withFolder);
        QVERIFY(_session->logInThroughBrowser());
        QTRY_VERIFY(controller().canFinish());
        const QString local = controller().localSyncFolder();
        QSignalSpy finished(&controller(), &AccountWizardController::finished);
        if (withFolder)
            controller().finish();
        else
            controller().skipFolderConfiguration();
        QVERIFY(waitForFinish(finished));
        QCOMPARE(controller().errorText(), QString());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 1);
        QCOMPARE(controller().currentStep(), Step::CompletedStep);
        QVERIFY(!controller().busy());

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const auto account = accounts.first()->account();
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QCOMPARE(ParvellTest::storedAccountGroups(), QStringList{account->id()});
        QVERIFY(ParvellTest::keychainItemCount() >= 1);

        const auto folders = FolderMan::instance()->map();
        QCOMPARE(folders.size(), withFolder ? 1 : 0);
        if (!withFolder)
            return;
        Folder *folder = folders.first();
        QCOMPARE(folder->accountState(), accounts.first().data());
        QCOMPARE(folder->path(), local + QLatin1Char('/'));
        QVERIFY(QDir(local).exists());
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList());
        QVERIFY(ok);
    }

    // The account is stored only once its folder exists: when the folder manager refuses the
    // folder, no account returns at the next start and no secret of it stays in the keychain.
    void testFolderRefusedLeavesNothing()
    {
        QVERIFY(_session->logInWithPassword());
        QCOMPARE(controller().currentStep(), Step::SyncOptionsStep);
        // An old journal that cannot be removed: a folder where the journal file goes. It is
        // named after the account's address, whichever form of it the account keeps.
        const QString local = FolderDefinition::normalisedLocalPath(controller().localSyncFolder());
        QUrl address(controller().serverUrl());
        for (const QString &path : {QString(), QStringLiteral("/")}) {
            address.setPath(path);
            QVERIFY(QDir().mkpath(
                    local + SyncJournalDb::makeDbName(local, address, QStringLiteral("/"), QStringLiteral("alice"))));
        }
        // Asked while the folder is being made: what is stored of the account by then.
        QStringList groupsWhileMakingFolder{QStringLiteral("not asked")};
        FolderMan::setJournalPrompt([&](const QString &) {
            groupsWhileMakingFolder = ParvellTest::storedAccountGroups();
            return false;
        });

        QSignalSpy finished(&controller(), &AccountWizardController::finished);
        controller().finish();
        QVERIFY(waitForFinish(finished));
        QCOMPARE(controller().errorText(), QStringLiteral("Could not create the sync folder."));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(controller().currentStep(), Step::SyncOptionsStep);
        QCOMPARE(groupsWhileMakingFolder, QStringList());
        verifyNothingStored();
    }

    // A keychain that cannot keep the app password fails the set-up: the account would run
    // signed out. Its folder, its group and whatever was written go again, and the wizard asks
    // for a new login.
    void testKeychainRefusesLeavesNothing()
    {
        QVERIFY(_session->logInThroughBrowser());
        QTRY_VERIFY(controller().canFinish());
        QVERIFY2(_keyring->setDefaultKeyringLocked(true), qPrintable(_keyring->errorString()));
        auto unlock = qScopeGuard([this] { _keyring->setDefaultKeyringLocked(false); });

        QSignalSpy finished(&controller(), &AccountWizardController::finished);
        controller().finish();
        QVERIFY(waitForFinish(finished));
        QCOMPARE(finished.size(), 0);
        QVERIFY2(controller().errorText().startsWith(
                         QStringLiteral("The login could not be stored in the system keychain (")),
                 qPrintable(controller().errorText()));
        QCOMPARE(controller().currentStep(), Step::BrowserAuthStep);
        verifyNothingStored();
    }
};

QTEST_MAIN(TestAccountWizardSync)
#include "testaccountwizardsync.moc"
