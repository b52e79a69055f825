#include "accountmanager.h"
#include "accountstate.h"
#include "accountwizardcontroller.h"
#include "configfile.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "keyringsession.h"
#include "scratchdir.h"
#include "selectivesyncdialog.h"
#include "selectivesyncwidget.h"
#include "server.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "vfs.h"
#include "wizardsession.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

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

    // The size of the server's tree, read after the access check, is more than any disk holds.
    void makeRemoteHuge()
    {
        TestServer::Fault fault;
        fault.verb = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/");
        fault.status = 207;
        fault.body = hugeRootListing;
        fault.contentType = "application/xml; charset=utf-8";
        fault.skip = 1; // the first one is the access check
        _session->server->faults.add(fault);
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
        // What a finish wrote of the questions about new folders, for the next test to start clean.
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        ConfigFile().setConfirmExternalStorage(true);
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
        if (hugeRemote)
            makeRemoteHuge();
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

    void testSelectiveSync_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("leftOut");
        QTest::addColumn<int>("mode");
        QTest::newRow("cancelled") << false << QStringList{QStringLiteral("A")}
                                   << int(AccountWizardController::SyncEverything);
        QTest::newRow("nothing left out") << true << QStringList() << int(AccountWizardController::SyncEverything);
        QTest::newRow("a folder left out")
                << true << QStringList{QStringLiteral("A")} << int(AccountWizardController::SelectiveSync);
    }

    // The selection dialog decides the mode: a cancel keeps the previous one, a selection that
    // leaves nothing out syncs everything. A selection is never asked about again for new
    // large folders, and the questions' settings stay as they were.
    void testSelectiveSync()
    {
        QFETCH(bool, accept);
        QFETCH(QStringList, leftOut);
        QFETCH(int, mode);
        {
            const QMutexLocker lock(&_session->server->model.mutex());
            _session->server->files().insertDirectory(QStringLiteral("A"));
            _session->server->files().insertDirectory(QStringLiteral("B"));
        }
        QVERIFY(_session->logInWithPassword());
        QCOMPARE(controller().currentStep(), Step::SyncOptionsStep);

        controller().openSelectiveSync();
        QCOMPARE(controller().syncMode(), AccountWizardController::SelectiveSync);
        SelectiveSyncDialog *dialog = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<SelectiveSyncDialog *>(widget); candidate && candidate->isVisible())
                dialog = candidate;
        }
        QVERIFY(dialog);
        QTreeWidget *tree = dialog->widget()->folderTree();
        QVERIFY(QTest::qWaitFor([&] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 2; },
                                20000));
        for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) {
            QTreeWidgetItem *child = tree->topLevelItem(0)->child(i);
            child->setCheckState(0, leftOut.contains(child->text(0)) ? Qt::Unchecked : Qt::Checked);
        }
        if (accept)
            dialog->accept();
        else
            dialog->reject();
        QCOMPARE(int(controller().syncMode()), mode);

        controller().setAskBeforeLargeFolders(false);
        QTRY_VERIFY(controller().canFinish());
        QSignalSpy finished(&controller(), &AccountWizardController::finished);
        controller().finish();
        QVERIFY(waitForFinish(finished));
        QCOMPARE(finished.size(), 1);
        Folder *folder = FolderMan::instance()->map().first();
        bool ok = false;
        QStringList blockList;
        for (const auto &name : leftOut)
            blockList.append(name + QLatin1Char('/'));
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 accept ? blockList : QStringList());
        const bool selective = mode == int(AccountWizardController::SelectiveSync);
        QCOMPARE(ConfigFile().newBigFolderSizeLimit().first, selective);
        // Syncing everything, external storage is still asked about.
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
                 selective ? QStringList{QStringLiteral("/")} : QStringList());
    }

    // Virtual files, where a plug-in offers them: they need no room for the server's tree, and
    // the folder starts with everything as a placeholder.
    void testVirtualFiles()
    {
        QTemporaryDir plugins;
        const QString plugin = QCoreApplication::applicationDirPath() + QStringLiteral("/libParvellsync_vfs_suffix.so");
        QVERIFY2(QFile::exists(plugin), qPrintable(plugin));
        QVERIFY(QFile::link(plugin, plugins.filePath(QStringLiteral("libParvellsync_vfs_suffix.so"))));
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({plugins.path()});
        QVERIFY(ConfigFile().setConfig(QStringLiteral("showExperimentalOptions"), true));
        auto restore = qScopeGuard([libraryPaths] {
            ConfigFile().clearConfig(QStringLiteral("showExperimentalOptions"));
            QCoreApplication::setLibraryPaths(libraryPaths);
        });

        makeRemoteHuge();
        QVERIFY(_session->logInWithPassword());
        QVERIFY(controller().canUseVirtualFiles());
        QTRY_COMPARE(controller().localSyncFolderError(),
                     QStringLiteral("There isn't enough free space in the local folder!"));
        controller().setSyncMode(AccountWizardController::VirtualFiles);
        QCOMPARE(controller().syncMode(), AccountWizardController::VirtualFiles);
        QCOMPARE(controller().localSyncFolderError(), QString());
        QVERIFY(controller().canFinish());

        QSignalSpy finished(&controller(), &AccountWizardController::finished);
        controller().finish();
        QVERIFY(waitForFinish(finished));
        QCOMPARE(finished.size(), 1);
        Folder *folder = FolderMan::instance()->map().first();
        QCOMPARE(folder->vfs().mode(), Vfs::WithSuffix);
        QCOMPARE(*folder->vfs().pinState(QString()), PinState::OnlineOnly);
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
                 QStringList{QStringLiteral("/")});
    }

    void testFinish_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<bool>("askBeforeLargeFolders");
        QTest::newRow("asking about new large folders") << true << true;
        QTest::newRow("not asking") << true << false;
        QTest::newRow("without a sync folder") << false << true;
    }

    // The end of the set-up: the account is registered and stored with its secret, the sync
    // folder exists, new large folders are asked about only when the user wants it, and the
    // wizard reports success once.
    void testFinish()
    {
        QFETCH(bool, withFolder);
        QFETCH(bool, askBeforeLargeFolders);
        QVERIFY(_session->logInThroughBrowser());
        QTRY_VERIFY(controller().canFinish());
        const QString local = controller().localSyncFolder();
        controller().setAskBeforeLargeFolders(askBeforeLargeFolders);
        controller().setAskBeforeExternalStorage(false);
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
        QCOMPARE(ConfigFile().newBigFolderSizeLimit().first, askBeforeLargeFolders);
        QVERIFY(!ConfigFile().confirmExternalStorage());
        Folder *folder = folders.first();
        QCOMPARE(folder->accountState(), accounts.first().data());
        QCOMPARE(folder->path(), local + QLatin1Char('/'));
        QVERIFY(QDir(local).exists());
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
                 askBeforeLargeFolders ? QStringList() : QStringList{QStringLiteral("/")});
        QVERIFY(ok);
    }

    // A local folder the user set in the settings, with the server fixed by the branding: the
    // wizard skips the options and finishes by itself into that folder, files and all, and the
    // setting is gone once the account exists.
    void testLocalFolderFromSettings()
    {
        QVERIFY(Theme::instance()->forceOverrideServerUrl());
        ParvellTest::ScratchDir dir;
        const QString preset = dir.mkpath(QStringLiteral("preset"));
        dir.writeFile(QStringLiteral("preset/kept.txt"), "x");
        QVERIFY(ConfigFile().setOverrideLocalDir(preset));
        auto clear = qScopeGuard([] { ConfigFile().clearOverrideLocalDir(); });

        QList<Step> steps;
        connect(&controller(), &AccountWizardController::currentStepChanged, this,
                [&] { steps.append(controller().currentStep()); });
        QSignalSpy finished(&controller(), &AccountWizardController::finished);
        QVERIFY(_session->submitAddress(Step::BasicAuthStep));
        controller().setBasicAuthUser(QStringLiteral("alice"));
        controller().setBasicAuthPassword(QStringLiteral("secret"));
        controller().submitBasicAuth();
        QVERIFY(waitForFinish(finished));
        QCOMPARE(controller().errorText(), QString());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 1);
        QVERIFY(!steps.contains(Step::SyncOptionsStep));
        const auto folders = FolderMan::instance()->map();
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.first()->path(), preset + QLatin1Char('/'));
        QVERIFY(QFile::exists(preset + QStringLiteral("/kept.txt")));
        QCOMPARE(ConfigFile().overrideLocalDir(), QString());
    }

    void testRemoteFolder_data()
    {
        QTest::addColumn<int>("headStatus");
        QTest::addColumn<int>("mkcolStatus");
        QTest::addColumn<QString>("error");
        QTest::newRow("check fails") << 500 << 0 << QStringLiteral("Error: ");
        QTest::newRow("missing, made") << 404 << 201 << QString();
        QTest::newRow("missing, refused")
                << 404 << 403 << QStringLiteral("The folder creation resulted in HTTP error code 403");
    }

    // The remote folder is checked and, when missing, made; a failure stays on the page with its
    // text and stores nothing, and the finish may be tried again.
    void testRemoteFolder()
    {
        QFETCH(int, headStatus);
        QFETCH(int, mkcolStatus);
        QFETCH(QString, error);
        const QString root = QStringLiteral("/remote.php/dav/files/alice/");
        _session->server->faults.addStatus("HEAD", root, headStatus);
        if (mkcolStatus)
            _session->server->faults.addStatus("MKCOL", root, mkcolStatus);
        QVERIFY(_session->logInWithPassword());
        QTRY_VERIFY(controller().canFinish());

        QSignalSpy finished(&controller(), &AccountWizardController::finished);
        controller().finish();
        QVERIFY(waitForFinish(finished));
        if (error.isEmpty()) {
            QCOMPARE(controller().errorText(), QString());
            QCOMPARE(finished.size(), 1);
            QCOMPARE(FolderMan::instance()->map().size(), 1);
            return;
        }
        QVERIFY2(controller().errorText().startsWith(error), qPrintable(controller().errorText()));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(controller().currentStep(), Step::SyncOptionsStep);
        verifyNothingStored();

        _session->server->faults.clear();
        controller().finish();
        QVERIFY(waitForFinish(finished));
        QCOMPARE(finished.size(), 1);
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
