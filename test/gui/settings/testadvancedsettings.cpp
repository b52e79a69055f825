/*
 * Drives the advanced settings page through its named child widgets and checks both what the page
 * shows and what reaches the config file. Each test starts from an emptied configuration, stores
 * any keys, policies or server settings it needs, and only then builds the page, which reads them
 * while loading. Clicks and value changes are then compared with the stored keys, or with a second
 * page built from them. Tests that follow accounts or folders work the other way round: the page
 * exists first and has to react as they come and go.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "advancedsettings.h"
#include "configfile.h"
#include "connectedaccount.h"
#include "folder.h"
#include "folderman.h"
#include "ignorelisteditor.h"
#include "managedsettings.h"
#include "messageboxfit.h"
#include "messageboxrecorder.h"
#include "scratchdir.h"
#include "settingsswitch.h"
#include "settingstestutil.h"
#include "unzip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <sys/statfs.h>
#include <unistd.h>

using namespace HKV;
using ParvellTest::child;
using ParvellTest::storedSetting;

namespace {

// Lists full key names, group included. QSettings objects on the same file share their data within
// a process, so a value the page has just set is seen here even before it is written out.
QStringList storedKeys()
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    return settings.allKeys();
}

// Writes straight to the file, past the setters of ConfigFile, so a test can plant values such as
// a limit of -1. The QSettings destructor flushes them on return; call this before building the
// page that should load them.
void store(const QVariantMap &values)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

} // namespace

// Qt Test runs the private slots in order of declaration: initTestCase() once, init() before each
// test and again before each data row. A slot named with the suffix _data supplies the rows for
// its namesake.
class TestAdvancedSettings : public QObject
{
    Q_OBJECT
    ParvellTest::ScratchDir _scratch;
    // Set once in initTestCase() and shared by the policy source, the clean-up in init() and the
    // test that fills the file.
    QString _policyFile;

private Q_SLOTS:
    void initTestCase()
    {
        _policyFile = _scratch.filePath(QStringLiteral("policies.conf"));
        // The factory holds its own copy of the path and builds a new source list on each call.
        // The file need not exist yet: only enforcedShownReadOnly() writes to it, and the other
        // tests run without policies.
        ConfigFile::setDeviceSourcesFactory([policy = _policyFile] {
            SettingSources sources;
            sources.push_back(std::make_unique<NativeSettingsSource>(policy, SettingSourceType::SystemPolicy,
                                                                     EnforcementState::Enforced, 200));
            return sources;
        });
    }

    void init()
    {
        // Server settings are reset before the config file is removed, so anything this call might
        // store there goes with the file. onlyChangedKeysAreWritten() depends on starting with no
        // keys at all.
        ConfigFile().setServerManagedSettings({});
        QFile::remove(ConfigFile().configFile());
        QFile::remove(_policyFile);
    }

    void negativeLimitShowsSwitchOff()
    {
        // A negative limit means no limit: the page shows it as the switch being off and a 0 in
        // the spin box, not as -1.
        store({{QStringLiteral("newBigFolderSizeLimit"), -1}});
        AdvancedSettings page;
        auto *limit = child<SettingsSwitch>(&page, "newFolderLimitCheckBox");
        auto *megabytes = child<QSpinBox>(&page, "newFolderLimitSpinBox");
        QVERIFY(!limit->isChecked());
        QCOMPARE(megabytes->value(), 0);
        // Enabled after loading, whatever the switch shows; the switch rules it from then on.
        QVERIFY(megabytes->isEnabled());
        // The first click turns the switch on and leaves the spin box enabled; the second turns it
        // off and disables it.
        limit->click();
        QVERIFY(megabytes->isEnabled());
        limit->click();
        QVERIFY(!megabytes->isEnabled());
    }

    void limitOffTurnsDependentsOff()
    {
        // The limit switch itself is not stored here, so its being on below comes from the
        // default.
        store({{QStringLiteral("notifyExistingFoldersOverLimit"), true},
               {QStringLiteral("stopSyncingExistingFoldersOverLimit"), true}});
        AdvancedSettings page;
        auto *limit = child<SettingsSwitch>(&page, "newFolderLimitCheckBox");
        auto *notify = child<SettingsSwitch>(&page, "existingFolderLimitCheckBox");
        auto *stop = child<SettingsSwitch>(&page, "stopExistingFolderNowBigSyncCheckBox");
        QVERIFY(limit->isChecked());
        QVERIFY(notify->isChecked() && notify->isEnabled());
        QVERIFY(stop->isChecked() && stop->isEnabled());

        // One click has to write three keys: the limit's own and those of the two settings that
        // depend on it.
        limit->click();
        QCOMPARE(storedSetting(QStringLiteral("notifyExistingFoldersOverLimit")).toBool(), false);
        QCOMPARE(storedSetting(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), false);
        QCOMPARE(storedSetting(QStringLiteral("useNewBigFolderSizeLimit")).toBool(), false);
        QVERIFY(!notify->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(!child<QLabel>(&page, "existingFolderLimitLabel")->isEnabled());
        QVERIFY(!child<QLabel>(&page, "stopExistingFolderNowBigSyncLabel")->isEnabled());
        // They still show on until the next load.
        QVERIFY(notify->isChecked());
        // A second page reads the stored values afresh, which shows that the dependents are really
        // off and not merely greyed out in the first page.
        AdvancedSettings reloaded;
        QVERIFY(!child<SettingsSwitch>(&reloaded, "existingFolderLimitCheckBox")->isChecked());
        QVERIFY(!child<SettingsSwitch>(&reloaded, "stopExistingFolderNowBigSyncCheckBox")->isChecked());
    }

    void onlyChangedKeysAreWritten()
    {
        AdvancedSettings page;
        // Filling widgets while loading can emit the same change signals as a user's edit. No key
        // may be written by that, or defaults would be frozen into the config file just by opening
        // the page.
        QVERIFY2(storedKeys().isEmpty(), qPrintable(storedKeys().join(QLatin1Char(' '))));
        child<SettingsSwitch>(&page, "moveFilesToTrashCheckBox")->click();
        // Compares the whole list, so a click that also stored an untouched setting would fail
        // here.
        QCOMPARE(storedKeys(), QStringList{QStringLiteral("moveToTrash")});
        QCOMPARE(storedSetting(QStringLiteral("moveToTrash")).toBool(), true);

        // setValue() emits the change signal at once, so the new limit can be read back without
        // running the event loop.
        child<QSpinBox>(&page, "newFolderLimitSpinBox")->setValue(800);
        QCOMPARE(storedSetting(QStringLiteral("newBigFolderSizeLimit")).toLongLong(), 800);
        QVERIFY(!storedKeys().contains(QStringLiteral("confirmExternalStorage")));
        QVERIFY(!storedKeys().contains(QStringLiteral("notifyExistingFoldersOverLimit")));

        // This switch is on by default, so one click stores false.
        child<SettingsSwitch>(&page, "newExternalStorage")->click();
        QCOMPARE(storedSetting(QStringLiteral("confirmExternalStorage")).toBool(), false);
    }

    void pollInterval()
    {
        // The stored value is in milliseconds and the spin box counts seconds. 3000 would be 3 s,
        // below the minimum of 5, and the page shows 30 rather than raising it to 5.
        store({{QStringLiteral("Parvell/remotePollInterval"), 3000}});
        AdvancedSettings page;
        auto *seconds = child<QSpinBox>(&page, "remotePollIntervalSpinBox");
        QCOMPARE(seconds->value(), 30);
        QCOMPARE(seconds->minimum(), 5);
        // The way back multiplies again: 45 s is read from the configuration as 45000 ms.
        seconds->setValue(45);
        QCOMPARE(ConfigFile().remotePollInterval().count(), 45000);
    }

    void pollIntervalHiddenWithFilePush()
    {
        AdvancedSettings page;
        // isVisible() is true only when the parents are shown too, so without this the checks on
        // the row would fail whatever the page decided.
        page.show();
        auto *row = child<QWidget>(&page, "horizontalLayoutWidget_remotePollInterval");
        auto *separator = child<QWidget>(&page, "remotePollIntervalSeparator");
        QVERIFY(row->isVisible());
        QVERIFY(separator->isVisible());

        // The account is added after the page was built, so the row can only change if the page
        // follows accounts and their capabilities while open.
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        auto *state = AccountManager::instance()->addAccount(account);
        QVERIFY(row->isVisible());
        // Push for activities alone does not replace polling for file changes, so the interval
        // still matters and stays visible.
        account->setCapabilities({{QStringLiteral("notify_push"),
                                   QVariantMap{{QStringLiteral("type"), QStringList{QStringLiteral("activities")}}}}});
        QVERIFY(row->isVisible());
        account->setCapabilities({{QStringLiteral("notify_push"),
                                   QVariantMap{{QStringLiteral("type"), QStringList{QStringLiteral("files")}}}}});
        QVERIFY(!row->isVisible());
        QVERIFY(!separator->isVisible());

        // With the only account that pushes file changes gone, the row has to return without the
        // page being rebuilt.
        AccountManager::instance()->deleteAccount(state);
        QVERIFY(row->isVisible());
    }

    void enforcedShownReadOnly_data()
    {
        // The columns are fetched by these names and types. An empty label text means that the
        // label must be hidden, and "disabled" holds the object names of the switches that must be
        // read-only.
        QTest::addColumn<QVariantMap>("policy");
        QTest::addColumn<QVariantMap>("server");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QString>("limitLabel");
        QTest::addColumn<QString>("externalLabel");
        const QString admin = QStringLiteral("Managed by your system administrator");
        const QString organization = QStringLiteral("Managed by your organization");
        QTest::newRow("nothing") << QVariantMap() << QVariantMap() << QStringList() << QString() << QString();
        QTest::newRow("external storage by policy")
                << QVariantMap{{QStringLiteral("confirmExternalStorage"), false}} << QVariantMap()
                << QStringList{QStringLiteral("newExternalStorage")} << QString() << admin;
        // The first enforced key of the group names the source.
        QTest::newRow("limit by the server, stop by policy")
                << QVariantMap{{QStringLiteral("stopSyncingExistingFoldersOverLimit"), true}}
                << QVariantMap{{QStringLiteral("useNewBigFolderSizeLimit"), true}}
                << QStringList{QStringLiteral("newFolderLimitCheckBox"),
                               QStringLiteral("stopExistingFolderNowBigSyncCheckBox")}
                << organization << QString();
    }

    void enforcedShownReadOnly()
    {
        QFETCH(QVariantMap, policy);
        QFETCH(QVariantMap, server);
        QFETCH(QStringList, disabled);
        QFETCH(QString, limitLabel);
        QFETCH(QString, externalLabel);
        {
            // The inner scope ends the QSettings object, which writes the policies to disk before
            // the page is built. For a row without policies the loop sets nothing.
            QSettings policyFile(_policyFile, QSettings::IniFormat);
            for (auto it = policy.cbegin(); it != policy.cend(); ++it)
                policyFile.setValue(it.key(), it.value());
        }
        ServerManagedSettings managed;
        managed.enforced = server;
        ConfigFile().setServerManagedSettings(managed);

        AdvancedSettings page;
        page.show();
        for (const QString &name : disabled)
            QVERIFY2(!child<QWidget>(&page, qPrintable(name))->isEnabled(), qPrintable(name));
        // The other direction: a switch the row does not list must stay usable. In the external
        // storage row, for example, this checks that newFolderLimitCheckBox is still enabled.
        for (const char *name : {"newExternalStorage", "newFolderLimitCheckBox"}) {
            if (!disabled.contains(QLatin1String(name)))
                QVERIFY2(child<QWidget>(&page, name)->isEnabled(), name);
        }
        // A failed check returns from the lambda only. The test is still marked as failed, and the
        // second label is examined as well.
        const auto checkLabel = [&page](const char *name, const QString &text) {
            auto *label = child<QLabel>(&page, name);
            QCOMPARE(label->isVisible(), !text.isEmpty());
            if (!text.isEmpty()) {
                QCOMPARE(label->text(), text);
                QVERIFY(label->font().italic());
            }
        };
        checkLabel("folderLimitEnforcedLabel", limitLabel);
        checkLabel("externalStorageEnforcedLabel", externalLabel);
    }

    void navigationPaneRowHiddenButStored()
    {
        AdvancedSettings page;
        page.show();
        auto *pane = child<SettingsSwitch>(&page, "showInExplorerNavigationPaneCheckBox");
        QVERIFY(!pane->isVisible());
        QVERIFY(!child<QWidget>(&page, "showInExplorerNavigationPaneSeparator")->isVisible());
        // The click takes effect although the switch is hidden, and turns the default of off into
        // a stored true.
        pane->click();
        QCOMPARE(storedSetting(QStringLiteral("showInExplorerNavigationPane")).toBool(), true);
    }

    void trashWarningOnlyWithPlaceholders_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("warned");
        QTest::newRow("extended-attribute marker") << int(Vfs::XAttr) << false;
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << false;
        QTest::newRow("placeholders") << int(Vfs::Drasnel) << true;
    }

    void trashWarningOnlyWithPlaceholders()
    {
        QFETCH(int, mode);
        QFETCH(bool, warned);
        const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/drasnel");
        // Only the placeholder row needs FUSE, so the other two rows run even where it is missing.
        if (mode == Vfs::Drasnel && (!QFileInfo::exists(helper) || ::access("/dev/fuse", R_OK | W_OK) != 0))
            QSKIP("no FUSE helper, or /dev/fuse cannot be used");

        ParvellTest::ConnectedAccount connected;
        // Extended attributes need the home's file system.
        ParvellTest::ScratchDir home(QDir::homePath());
        const QString root = QFileInfo(home.mkpath(QStringLiteral("sync"))).canonicalFilePath();
        // Declared after home, so it runs before that directory is cleaned up, also when a failed
        // check leaves the test early. A mount still in place would get in the way of the removal.
        // The file system type is compared first, so nothing is unmounted when no mount is left;
        // -z detaches even if the mount is busy.
        const auto unmount = qScopeGuard([&root] {
            struct statfs st;
            if (::statfs(QFile::encodeName(root).constData(), &st) == 0 && st.f_type == 0x65735546)
                QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-uz"), root});
        });
        FolderDefinition definition;
        definition.alias = QStringLiteral("trash");
        definition.localPath = root + QLatin1Char('/');
        definition.journalPath = QStringLiteral(".sync_trash.db");
        definition.targetPath = QStringLiteral("/");
        definition.virtualFilesMode = Vfs::Mode(mode);

        AdvancedSettings page;
        page.show();
        auto *trash = child<SettingsSwitch>(&page, "moveFilesToTrashCheckBox");
        auto *banner = child<QWidget>(&page, "moveFilesToTrashVfsWarningBanner");
        // The folder is added with the trash switch still off, so the banner stays hidden even in
        // placeholder mode. It takes both together to show the warning.
        Folder *folder = FolderMan::instance()->addFolder(connected.state.data(), definition);
        QVERIFY(folder);
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY(!banner->isVisible());
        trash->click();
        QCOMPARE(banner->isVisible(), warned);
        if (warned)
            QVERIFY(!child<QLabel>(&page, "moveFilesToTrashVfsWarningIcon")->pixmap().isNull());
        trash->click();
        QVERIFY(!banner->isVisible());

        // The last such folder gone, the warning goes with it.
        trash->click();
        // The folder must be idle before it is removed, and the pointer is not used afterwards.
        // The switch stays on, so in the placeholder row only the removal can hide the banner.
        QVERIFY(QTest::qWaitFor([folder] { return !folder->isBusy(); }, ParvellTest::waitTimeoutMs));
        FolderMan::instance()->removeFolder(folder);
        QVERIFY(!banner->isVisible());
    }

    void oneIgnoreEditorAtATime()
    {
        AdvancedSettings page;
        page.show();
        auto *button = child<QPushButton>(&page, "ignoredFilesButton");
        button->click();
        // QPointer becomes null when the editor is destroyed, which is how the test later learns
        // that closing deleted it.
        QPointer<IgnoreListEditor> editor = page.findChild<IgnoreListEditor *>();
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        // Window modality blocks a user's input to the page but not a click() made from code, so
        // this really reaches the button's handler, which must not create a second editor.
        button->click();
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);

        // Closed, it is gone, and the button opens a new one.
        editor->close();
        // Deletion on close may wait for the event loop, so this polls instead of checking once.
        QTRY_VERIFY(editor.isNull());
        button->click();
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);
    }

    // The button writes the archive where the page's chooser says, and says where it went.
    void debugArchiveFromTheButton()
    {
        // init() removed the config file; storing a setting creates it again, so that there is one
        // for the archive to contain.
        ConfigFile().setMoveToTrash(true);
        AdvancedSettings page;
        // Longer than a box can show as one line.
        const QString longPart = QStringLiteral("Quarterly").repeated(20);
        // 16 characters, then 9 times 20, then 4 make a file name of 200, long for a message box
        // but within the usual limit of 255.
        const QString archive = _scratch.filePath(QStringLiteral("from the button %1.zip").arg(longPart));
        int asked = 0;
        // Stands in for a file dialog and answers at once through the continuation, so the archive
        // and the message are ready when click() returns.
        page.setDebugArchivePathChooser([&](const std::function<void(const QString &)> &continuation) {
            ++asked;
            continuation(archive);
        });
        // Has to exist before the click, since the message box appears during it.
        ParvellTest::MessageBoxRecorder boxes;
        child<QPushButton>(&page, "debugArchiveButton")->click();
        QCOMPARE(asked, 1);
        QVERIFY(ParvellTest::testedByUnzip(archive));
        QVERIFY(ParvellTest::entryNames(archive).contains(QFileInfo(ConfigFile().configFile()).fileName()));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts.first().startsWith(QStringLiteral("Debug Archive Created: ")));
        // Its path shortened in its middle, so that the box does not cut it off at its edge.
        const QString text = boxes.texts.first();
        // The full run of twenty repeats must be gone while the end of the name survives, so the
        // reader still sees the file type.
        QVERIFY2(!text.contains(longPart) && text.contains(QChar(0x2026)) && text.endsWith(QLatin1String("rly.zip")),
                 qPrintable(text));
        // Skips the first ": ", which belongs to the fixed text, so that only the path is
        // measured. An empty result means nothing is cut off.
        const QString cut
                = ParvellTest::cutInMessageBox(text.mid(text.indexOf(QLatin1String(": ")) + 2), Qt::PlainText);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }

    void pageLayout()
    {
        AdvancedSettings page;
        QCOMPARE(page.sizeHint().width(), 720);
        QCOMPARE(page.objectName(), QStringLiteral("HKV__AdvancedSettings"));
        auto *actionsLabel = child<QLabel>(&page, "advancedActionsLabel");
        QCOMPARE(actionsLabel->text(), QStringLiteral("Advanced"));
        // Index 0 makes the heading the first item of its layout; a widget that is not in the
        // layout would give -1.
        QCOMPARE(page.findChild<QLayout *>(QStringLiteral("advancedActionsLayout"))->indexOf(actionsLabel), 0);
        QCOMPARE(child<QFrame>(&page, "moveFilesToTrashSeparator")->maximumHeight(), 1);
        // With this set, QLabel opens a clicked link itself; otherwise it would only emit
        // linkActivated().
        QVERIFY(child<QLabel>(&page, "labelInterval")->openExternalLinks());
    }
};

// Supplies main() with an application object, which the widgets need. The class is declared in a
// source file, so its moc output is included after it.
QTEST_MAIN(TestAdvancedSettings)
#include "testadvancedsettings.moc"
