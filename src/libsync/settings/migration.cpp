/*
 * Compares the running client's version with the one recorded in the config file, tracks how far a
 * migration has come, and searches the disk for the settings of an earlier client. The state lives
 * in plain static members without a lock. legacyData() only returns the file it finds: the two
 * unbranded-to-branded checks see a legacy config once its path has been given to
 * setDiscoveredLegacyConfigPath().
 */
#include "migration.h"

#include "configfile.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace HKV {

Q_LOGGING_CATEGORY(lcMigration, "brackwind.settings.migration", QtInfoMsg)

Migration::Phase Migration::_phase = Migration::Phase::NotStarted;
Migration::BrandingType Migration::_brandingType = Migration::BrandingType::UnbrandedToUnbranded;
Migration::UpgradeType Migration::_upgradeType = Migration::UpgradeType::NoChange;
QString Migration::_discoveredLegacyConfigPath;

QVersionNumber Migration::currentVersion()
{
    return QVersionNumber::fromString(Theme::instance()->version());
}

QVersionNumber Migration::configVersion()
{
    // An empty recorded version parses to a null QVersionNumber, which sorts below 3.1.0, so a
    // config without a version counts as an upgrade. Text after the numbers is ignored: 3.1.0 and
    // 3.1.0-rc1 compare equal.
    return QVersionNumber::fromString(ConfigFile().clientVersionString());
}

bool Migration::isUpgrade()
{
    return currentVersion() > configVersion();
}

bool Migration::isDowngrade()
{
    return configVersion() > currentVersion();
}

bool Migration::versionChanged()
{
    return currentVersion() != configVersion();
}

bool Migration::shouldTryToMigrate()
{
    return versionChanged();
}

void Migration::setPhase(Phase phase)
{
    // After SetupFolders, a call with SetupUsers changes nothing. The phase can't return to
    // NotStarted, so a process goes through the phases once.
    if (phase > _phase)
        _phase = phase;
}

Migration::Phase Migration::phase()
{
    return _phase;
}

bool Migration::isInProgress()
{
    return _phase != Phase::NotStarted && _phase != Phase::Done;
}

void Migration::setBrandingType(BrandingType type)
{
    _brandingType = type;
}

Migration::BrandingType Migration::brandingType()
{
    return _brandingType;
}

void Migration::setUpgradeType(UpgradeType type)
{
    _upgradeType = type;
}

Migration::UpgradeType Migration::upgradeType()
{
    return _upgradeType;
}

static bool isRenamedBuild()
{
    return Theme::instance()->appName() != QLatin1String(ConfigFile::unbrandedAppName);
}

bool Migration::shouldTryUnbrandedToBrandedMigration()
{
    // Holds in the SetupFolders phase alone, while isUnbrandedToBrandedMigration() holds from
    // SetupConfigFile until Done is set.
    return _phase == Phase::SetupFolders && isRenamedBuild() && !_discoveredLegacyConfigPath.isEmpty();
}

bool Migration::isUnbrandedToBrandedMigration()
{
    return isInProgress() && !_discoveredLegacyConfigPath.isEmpty() && isRenamedBuild();
}

static QString cutBeforeLastSlash(const QString &path)
{
    // "/a/b.cfg" gives "/a". Without a slash lastIndexOf() is -1, and left(-1) returns the whole
    // path.
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

Migration::LegacyData Migration::legacyData()
{
    const QString appName = Theme::instance()->appName();
    qCInfo(lcMigration) << "Migrate: restoreFromLegacySettings, checking settings group" << appName;

    QString settingsDir;
    {
        const auto current = ConfigFile::settingsWithGroup(appName);
        // Keys directly in this application's group mean the client already has settings of its
        // own, so no earlier file may replace them.
        if (!current->childKeys().isEmpty())
            return {};
        settingsDir = cutBeforeLastSlash(QDir::fromNativeSeparators(current->fileName()));
    }
    const QString parentDir = cutBeforeLastSlash(settingsDir);
    const QString quenmark = QStringLiteral("/Quenmark/quenmark.cfg");

    // Order is priority, as the first readable file wins. With settings in /c/App, the last two
    // entries here are /c/App/quenmark.cfg and /c/Quenmark/quenmark.cfg.
    QStringList candidates = {
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + quenmark,
            cutBeforeLastSlash(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)) + quenmark,
            settingsDir + QLatin1String("/quenmark.cfg"),
            parentDir + quenmark,
    };
    if (Theme::instance()->isBranded()) {
        candidates << settingsDir + QLatin1String("/brackwind.cfg")
                   << parentDir + QLatin1String("/Brackwind/brackwind.cfg");
    }

    for (const auto &path : std::as_const(candidates)) {
        auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        // QSettings reports NoError for a file that doesn't exist, hence the separate test for
        // existence below.
        if (settings->status() != QSettings::NoError) {
            qCInfo(lcMigration) << "Error reading legacy configuration file" << path << settings->status();
            continue;
        }
        const QFileInfo info(path);
        if (info.exists() && info.isReadable()) {
            qCInfo(lcMigration) << "Discovered legacy config at" << info.canonicalPath();
            return {std::move(settings)};
        }
        qCInfo(lcMigration).noquote() << "Migrate: could not read old config " + path;
    }
    return {};
}

QString Migration::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void Migration::setDiscoveredLegacyConfigPath(const QString &path)
{
    if (_discoveredLegacyConfigPath != path)
        _discoveredLegacyConfigPath = path;
}

} // namespace HKV
