/*
 * Checks the general settings page through its real widgets, comparing what a click shows with
 * what lands on disk. A test builds a page, looks a control up by object name, clicks it and then
 * reads the stored setting or the auto start entry. These files outlive a test, so init() clears
 * them before the next one starts. Two helpers work out where the auto start entry lives, and
 * init() and the tests share them so that both mean the same file.
 */
#include "configfile.h"
#include "generalsettings.h"
#include "logcapture.h"
#include "settingsswitch.h"
#include "settingstestutil.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

using namespace HKV;
using ParvellTest::child;
using ParvellTest::storedSetting;

namespace {

// On XDG platforms this location follows XDG_CONFIG_HOME, which is what keeps the tests out of the
// real user's session.
QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/");
}

QString autostartFile()
{
    return autostartFolder() + Theme::instance()->appName() + QStringLiteral(".desktop");
}

} // namespace

class TestGeneralSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function. With the config file gone, a page starts from
    // default values, which several tests rely on, such as both notification switches starting on.
    void init()
    {
        QFile::remove(ConfigFile().configFile());
        // autostartNotWritableShowsTheRealState() leaves the folder without write permission, and
        // deleting a file needs write permission on its folder. So this must come before the
        // remove() below. If the folder does not exist yet, the call fails harmlessly and its
        // result is ignored.
        QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(autostartFile());
    }

    void autostartEntryInTheUsersConfigFolder()
    {
        // The test's XDG_CONFIG_HOME, not the real user's.
        QVERIFY(autostartFolder().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        GeneralSettings page;
        auto *autostart = child<SettingsSwitch>(&page, "autostartCheckBox");
        QVERIFY(!autostart->isChecked());

        autostart->click();
        QVERIFY(autostart->isChecked());
        QFile entry(autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // Empty lines are dropped, so the indexes below count non-empty lines. value() returns an
        // empty string past the end, so a short file fails the comparison instead of asserting.
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
        QCOMPARE(lines.value(1), QStringLiteral("Name=") + Theme::instance()->appNameGUI());
        // The quotes keep a program path containing spaces together as one argument.
        QCOMPARE(lines.value(3),
                 QStringLiteral("Exec=\"%1\" --background").arg(QCoreApplication::applicationFilePath()));
        QVERIFY(lines.contains(QStringLiteral("X-GNOME-Autostart-enabled=true")));
        QCOMPARE(storedSetting(QStringLiteral("launchOnSystemStartup")).toBool(), true);

        // A new page reads the entry, not the key.
        {
            // The inner scope matters: the QSettings destructor writes the changed key to disk
            // before the second page loads. Key and entry now disagree, false against an existing
            // file, and the page has to side with the file.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("launchOnSystemStartup"), false);
        }
        GeneralSettings second;
        QVERIFY(child<SettingsSwitch>(&second, "autostartCheckBox")->isChecked());

        // This is the first page's switch, still checked, so the click turns auto start off and
        // must delete the entry.
        autostart->click();
        QVERIFY(!QFile::exists(autostartFile()));
        QCOMPARE(storedSetting(QStringLiteral("launchOnSystemStartup")).toBool(), false);
    }

    void autostartNotWritableShowsTheRealState()
    {
        QVERIFY(QDir().mkpath(autostartFolder()));
        // The folder has to exist before its permissions can be changed. Execute permission stays
        // so that looking up the entry still works, while creating one fails. This needs a user
        // who is bound by permission bits.
        QVERIFY(QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::ExeOwner));
        GeneralSettings page;
        auto *autostart = child<SettingsSwitch>(&page, "autostartCheckBox");
        ParvellTest::LogCapture log;
        autostart->click();
        // The click asked for "on", but the entry could not be written, so the switch must already
        // be back to off when click() returns.
        QVERIFY(!autostart->isChecked());
        QVERIFY(!QFile::exists(autostartFile()));
        // The QVariant itself is compared, because toBool() would also give false for an invalid
        // one.
        QCOMPARE(storedSetting(QStringLiteral("launchOnSystemStartup")), QVariant(false));
        QCOMPARE(log.count(QStringLiteral("Could not write auto start entry")), 1);
    }

    void serverNotificationsRuleTheQuotaRow()
    {
        GeneralSettings page;
        // isVisible() is false for children of a window that is not shown, so the visibility check
        // below needs this.
        page.show();
        auto *server = child<SettingsSwitch>(&page, "serverNotificationsCheckBox");
        auto *quota = child<SettingsSwitch>(&page, "quotaWarningNotificationsCheckBox");
        auto *quotaLabel = child<QLabel>(&page, "quotaWarningNotificationsLabel");
        QVERIFY(server->isChecked());
        QVERIFY(quota->isChecked());
        QVERIFY(quota->isEnabled());

        server->click();
        QCOMPARE(storedSetting(QStringLiteral("optionalServerNotifications")), QVariant(false));
        QVERIFY(!quota->isEnabled());
        QVERIFY(!quotaLabel->isEnabled());
        QVERIFY(quota->isVisible());
        // The quota choice itself stays as it was.
        QCOMPARE(storedSetting(QStringLiteral("showQuotaWarningNotifications")), QVariant(true));

        // A disabled Qt button ignores click(), so the switch is enabled by hand to change the
        // quota choice while server notifications are off.
        quota->setEnabled(true);
        quota->click();
        QCOMPARE(storedSetting(QStringLiteral("showQuotaWarningNotifications")), QVariant(false));
        server->click();
        // The quota switch is off by now but enabled again: being enabled follows the server
        // switch, not the quota value.
        QVERIFY(quota->isEnabled());
        QVERIFY(quotaLabel->isEnabled());
    }

    void loadsWithServerNotificationsOff()
    {
        // Stored before the page exists, so the disabled state must come from loading and not from
        // a click.
        ConfigFile().setOptionalServerNotifications(false);
        ConfigFile().setShowQuotaWarningNotifications(true);
        GeneralSettings page;
        QVERIFY(!child<SettingsSwitch>(&page, "serverNotificationsCheckBox")->isChecked());
        auto *quota = child<SettingsSwitch>(&page, "quotaWarningNotificationsCheckBox");
        QVERIFY(!quota->isEnabled());
        QVERIFY(quota->isChecked());
    }

    void chatCallAndFileProviderNeverShown()
    {
        GeneralSettings page;
        page.show();
        for (const char *name : {"chatNotificationsCheckBox", "chatNotificationsLabel", "chatNotificationsSeparator",
                                 "callNotificationsCheckBox", "callNotificationsLabel", "callNotificationsSeparator",
                                 "fileProviderGroupBox"})
            QVERIFY2(!child<QWidget>(&page, name)->isVisible(), name);
        // Their rows left the layout (only their hidden separators stay in it) and live on with the page.
        auto *layout = child<QGroupBox>(&page, "notificationsGroupBox")->layout();
        for (const char *name : {"chatNotificationsRow", "callNotificationsRow"}) {
            auto *row = child<QLayout>(&page, name);
            QCOMPARE(layout->indexOf(row), -1);
            // A layout taken out of its parent layout needs a new owner. With the page as parent,
            // the row is deleted together with it.
            QCOMPARE(row->parent(), &page);
        }
        // Hidden widgets still count as layout items, so the two leftover separators are part of
        // the 5.
        QCOMPARE(layout->count(), 5);
    }

    void monoIconsOnlyWithTheirIconSet()
    {
        GeneralSettings page;
        page.show();
        const bool available = Theme::instance()->monoIconsAvailable();
        QCOMPARE(child<SettingsSwitch>(&page, "monoIconsCheckBox")->isVisible(), available);
        QCOMPARE(child<QWidget>(&page, "startupSeparator")->isVisible(), available);
        QCOMPARE(child<QWidget>(&page, "monoIconsRowWidget")->isVisible(), available);

        // click() works on a hidden button too, so storing is tested with or without the icon set.
        auto *mono = child<SettingsSwitch>(&page, "monoIconsCheckBox");
        mono->click();
        QCOMPARE(storedSetting(QStringLiteral("monoIcons")), QVariant(true));
        mono->click();
        QCOMPARE(storedSetting(QStringLiteral("monoIcons")), QVariant(false));
    }

    void sizeAndStyle()
    {
        // The page is not shown here, so these values must hold after construction alone.
        GeneralSettings page;
        QCOMPARE(page.sizeHint().width(), 720);
        QCOMPARE(page.objectName(), QStringLiteral("HKV__GeneralSettings"));
        QCOMPARE(child<SettingsSwitch>(&page, "autostartCheckBox")->size(), QSize(30, 16));
        QCOMPARE(child<QFrame>(&page, "serverNotificationsSeparator")->maximumHeight(), 1);
    }
};

QTEST_MAIN(TestGeneralSettings)
#include "testgeneralsettings.moc"
