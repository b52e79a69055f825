/*
 * Exercises the migration logic through its static functions: version comparison, the phase
 * sequence, the switch to another client's system-wide settings, and the search for a legacy
 * settings file. The cases write small config files into scratch folders, point ConfigFile at
 * them, and then query Migration. Phase, discovered path and config folder outlive a single call,
 * so cases that depend on a fresh phase or environment start with PARVELL_IN_OWN_PROCESS. The
 * config folder has to be set before anything is stored or looked up.
 */
#include "configfile.h"
#include "logcapture.h"
#include "migration.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "systemconfig_p.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <unistd.h>

using namespace HKV;
using namespace ParvellTest;

namespace {

// Creates missing parent folders and replaces any existing content. Returns the path, or an empty
// string if the file can't be opened. The data is on disk for other readers once the local QFile
// is destroyed on return.
QString writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return path;
}

} // namespace

class TestMigration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected flags are relative to the running version, which versions() pins to 35.0.5; a
    // version bump means revisiting these rows.
    void versions_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("downgrade");
        // An empty string means no version gets stored, which has to count as a changed version
        // and an upgrade.
        QTest::newRow("first start") << QString() << true << true << false;
        QTest::newRow("same") << "35.0.5" << false << false << false;
        // Guards against text comparison: "10" sorts before "5" as text, but 10 > 5 as a number,
        // so a stored 35.0.10 makes 35.0.5 a downgrade.
        QTest::newRow("numeric segments") << "35.0.10" << true << false << true;
        QTest::newRow("older") << "35.0.4" << true << true << false;
        // The same trap in the major segment: as text "9" sorts after "35", yet 9 < 35 makes this
        // an upgrade.
        QTest::newRow("older major") << "9.9.9" << true << true << false;
    }

    void versions()
    {
        QFETCH(QString, stored);
        QFETCH(bool, changed);
        QFETCH(bool, upgrade);
        QFETCH(bool, downgrade);
        ScratchDir scratch;
        QVERIFY(ConfigFile::setConfDir(scratch.path()));
        if (!stored.isEmpty())
            ConfigFile().setClientVersionString(stored);
        QCOMPARE(Migration::currentVersion(), QVersionNumber(35, 0, 5));
        QCOMPARE(Migration::versionChanged(), changed);
        // Compared with changed rather than upgrade, so a downgrade is expected to attempt
        // migration too.
        QCOMPARE(Migration::shouldTryToMigrate(), changed);
        QCOMPARE(Migration::isUpgrade(), upgrade);
        QCOMPARE(Migration::isDowngrade(), downgrade);
    }

    void phasesOnlyMoveForward()
    {
        PARVELL_IN_OWN_PROCESS({});
        QCOMPARE(Migration::phase(), Migration::Phase::NotStarted);
        QVERIFY(!Migration::isInProgress());
        Migration::setPhase(Migration::Phase::SetupUsers);
        QVERIFY(Migration::isInProgress());
        // SetupConfigFile comes before SetupUsers, so this call must leave the phase as it is.
        Migration::setPhase(Migration::Phase::SetupConfigFile);
        QCOMPARE(Migration::phase(), Migration::Phase::SetupUsers);
        Migration::setPhase(Migration::Phase::Done);
        // Done is final: a later request for SetupUsers must not put the migration back in
        // progress.
        Migration::setPhase(Migration::Phase::SetupUsers);
        QCOMPARE(Migration::phase(), Migration::Phase::Done);
        QVERIFY(!Migration::isInProgress());

        Migration::setBrandingType(Migration::BrandingType::LegacyToBranded);
        QCOMPARE(Migration::brandingType(), Migration::BrandingType::LegacyToBranded);
        Migration::setUpgradeType(Migration::UpgradeType::Downgrade);
        QCOMPARE(Migration::upgradeType(), Migration::UpgradeType::Downgrade);
    }

    void unbrandedToBranded()
    {
        PARVELL_IN_OWN_PROCESS({});
        ScratchDir scratch;
        QVERIFY(ConfigFile::setConfDir(scratch.filePath(QStringLiteral("conf"))));
        SystemConfig::setRootForTesting(scratch.filePath(QStringLiteral("etc")));
        // Only the Brackwind folder gets a file, so a true moveToTrash below shows that this file
        // was read.
        writeFile(scratch.filePath(QStringLiteral("etc/Brackwind/Brackwind.conf")), "[General]\nmoveToTrash=true\n");

        // Listed in ascending order, because setPhase() ignores steps backwards. The loop leaves
        // the phase at SetupFolders, which the checks after it rely on.
        const Migration::Phase phases[] = {Migration::Phase::NotStarted, Migration::Phase::SetupConfigFile,
                                           Migration::Phase::SetupUsers, Migration::Phase::SetupFolders};
        for (const auto phase : phases) {
            Migration::setPhase(phase);
            QVERIFY(!Migration::shouldTryUnbrandedToBrandedMigration()); // nothing discovered yet
            QVERIFY(!Migration::isUnbrandedToBrandedMigration());
        }
        QCOMPARE(SystemConfig::directoryName(), QStringLiteral("Parvell"));
        QVERIFY(!ConfigFile().moveToTrash());

        // With a migration phase already active, the discovered path is the one missing condition;
        // setting it turns both predicates true.
        Migration::setDiscoveredLegacyConfigPath(scratch.path());
        QCOMPARE(Migration::discoveredLegacyConfigPath(), scratch.path());
        QVERIFY(Migration::shouldTryUnbrandedToBrandedMigration());
        QVERIFY(Migration::isUnbrandedToBrandedMigration());
        // The system-wide files of the unbranded client apply meanwhile.
        QCOMPARE(SystemConfig::directoryName(), QStringLiteral("Brackwind"));
        QVERIFY(ConfigFile().moveToTrash());
        // Position 1 in the list has to be the source that supplies the system-wide value, so
        // reordering the sources breaks this check.
        QCOMPARE(buildDeviceSources().at(1)->read(QStringLiteral("moveToTrash"), QString())->toBool(), true);

        // The discovered path stays set, so this shows that reaching Done is enough to end the
        // override.
        Migration::setPhase(Migration::Phase::Done);
        QVERIFY(!Migration::shouldTryUnbrandedToBrandedMigration());
        QVERIFY(!Migration::isUnbrandedToBrandedMigration());
        QVERIFY(!ConfigFile().moveToTrash());
    }

    // Candidates, relative to the scratch folder: "data" is XDG_DATA_HOME, "config" is
    // XDG_CONFIG_HOME, and the settings file lies in "custom/conf".
    void legacyDiscovery_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found");
        QTest::newRow("none") << QStringList{} << QString();
        // Rows with two files test precedence: both candidates exist, and found names the folder
        // that must win.
        QTest::newRow("data location first")
                << QStringList{"data/Quenmark/quenmark.cfg", "custom/conf/quenmark.cfg"} << "data/Quenmark";
        QTest::newRow("config location") << QStringList{"config/Quenmark/quenmark.cfg", "custom/conf/quenmark.cfg"}
                                         << "config/Quenmark";
        QTest::newRow("settings folder before its parent")
                << QStringList{"custom/conf/quenmark.cfg", "custom/Quenmark/quenmark.cfg"} << "custom/conf";
        QTest::newRow("parent folder") << QStringList{"custom/Quenmark/quenmark.cfg"} << "custom/Quenmark";
        // The file name differs here: brackwind.cfg in the settings folder itself also counts as a
        // legacy candidate.
        QTest::newRow("unbranded client beside") << QStringList{"custom/conf/brackwind.cfg"} << "custom/conf";
        QTest::newRow("unbranded client folder") << QStringList{"custom/Brackwind/brackwind.cfg"} << "custom/Brackwind";
    }

    void legacyDiscovery()
    {
        ScratchDir parentScratch;
        PARVELL_IN_OWN_PROCESS({{"XDG_DATA_HOME", parentScratch.filePath(QStringLiteral("data")).toUtf8()},
                                {"XDG_CONFIG_HOME", parentScratch.filePath(QStringLiteral("config")).toUtf8()},
                                {"HOME", parentScratch.path().toUtf8()},
                                {"PARVELL_TEST_SCRATCH", parentScratch.path().toUtf8()}});
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        // Taken from the variable rather than from parentScratch, so the files land under the
        // folder that the XDG variables name, even if this process has built a ScratchDir of its
        // own.
        const QDir root(qEnvironmentVariable("PARVELL_TEST_SCRATCH"));
        QVERIFY(ConfigFile::setConfDir(root.filePath(QStringLiteral("custom/conf"))));
        // Each file stores its own relative path, so the value read later tells which candidate
        // was opened: "data/Quenmark/quenmark.cfg" starts with the expected "data/Quenmark".
        for (const auto &file : std::as_const(files))
            QVERIFY(!writeFile(root.filePath(file), "[General]\nlegacy=" + file.toUtf8() + "\n").isEmpty());

        LogCapture capture;
        const auto legacy = Migration::legacyData();
        // The search has to be logged even when it finds nothing.
        QVERIFY(capture.contains(QStringLiteral("Migrate: restoreFromLegacySettings, checking settings group")));
        if (found.isEmpty()) {
            QVERIFY(!legacy);
            return;
        }
        QVERIFY(legacy);
        QCOMPARE(QFileInfo(legacy.settings->fileName()).absolutePath(), root.filePath(found));
        QVERIFY(capture.contains(QStringLiteral("Discovered legacy config at")));
        QVERIFY(legacy.settings->value(QStringLiteral("legacy")).toString().startsWith(found));
    }

    void currentConfigurationInUse()
    {
        PARVELL_IN_OWN_PROCESS({});
        ScratchDir scratch;
        QVERIFY(ConfigFile::setConfDir(scratch.filePath(QStringLiteral("conf"))));
        writeFile(scratch.filePath(QStringLiteral("conf/quenmark.cfg")), "[General]\na=1\n");
        // The legacy file beside it would otherwise be a candidate, as in the "custom/conf" rows
        // above. A version stored in the current configuration must stop it from being picked up.
        ConfigFile().storeData(QString(), QStringLiteral("version"), 2);
        LogCapture capture;
        QVERIFY(!Migration::legacyData());
        // Separates a deliberate empty result from one caused by a failed read.
        QVERIFY(!capture.contains(QStringLiteral("Migrate: could not read old config")));
    }

    void unreadableCandidateIsSkipped()
    {
        // Root bypasses permission bits, so the file below would stay readable.
        if (geteuid() == 0)
            QSKIP("root reads every file");
        PARVELL_IN_OWN_PROCESS({});
        ScratchDir scratch;
        QVERIFY(ConfigFile::setConfDir(scratch.filePath(QStringLiteral("custom/conf"))));
        const QString unreadable
                = writeFile(scratch.filePath(QStringLiteral("custom/conf/quenmark.cfg")), "[General]\n");
        // Clears every permission bit, which has to happen after the content is written.
        QVERIFY(QFile::setPermissions(unreadable, {}));
        // The settings folder normally wins over this one, so getting this file back proves that
        // the search went on past the unreadable candidate.
        writeFile(scratch.filePath(QStringLiteral("custom/Quenmark/quenmark.cfg")), "[General]\n");
        LogCapture capture;
        const auto legacy = Migration::legacyData();
        QVERIFY(legacy);
        QCOMPARE(QFileInfo(legacy.settings->fileName()).absolutePath(),
                 scratch.filePath(QStringLiteral("custom/Quenmark")));
        QVERIFY(capture.contains(QStringLiteral("Error reading legacy configuration file"))
                || capture.contains(QStringLiteral("Migrate: could not read old config")));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMigration)
#include "testmigration.moc"
