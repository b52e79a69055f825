#pragma once

#include "parvellsynclib.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVersionNumber>

#include <memory>

namespace HKV {

// Process-wide state of the settings migration between client versions and from earlier,
// differently branded clients. Static members only.
class PARVELLSYNC_EXPORT Migration
{
    Q_GADGET

public:
    enum class Phase { NotStarted = 0, SetupConfigFile = 1, SetupUsers = 2, SetupFolders = 3, Done = 4 };
    Q_ENUM(Phase)
    enum class BrandingType {
        UnbrandedToUnbranded = 0,
        UnbrandedToBranded = 1,
        LegacyToUnbranded = 2,
        LegacyToBranded = 3
    };
    Q_ENUM(BrandingType)
    enum class UpgradeType { NoChange = 0, Upgrade = 1, Downgrade = 2 };
    Q_ENUM(UpgradeType)

    // The settings file of an earlier client that was found, or none.
    struct LegacyData
    {
        std::unique_ptr<QSettings> settings;
        explicit operator bool() const { return settings != nullptr; }
    };

    Migration() = delete;

    static QVersionNumber currentVersion();
    static QVersionNumber configVersion();
    static bool isUpgrade();
    static bool isDowngrade();
    static bool versionChanged();
    static bool shouldTryToMigrate();

    // The phase only moves forward.
    static void setPhase(Phase phase);
    static Phase phase();
    static bool isInProgress();

    static void setBrandingType(BrandingType type);
    static BrandingType brandingType();
    static void setUpgradeType(UpgradeType type);
    static UpgradeType upgradeType();

    static bool shouldTryUnbrandedToBrandedMigration();
    static bool isUnbrandedToBrandedMigration();

    static LegacyData legacyData();
    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &path);

private:
    static Phase _phase;
    static BrandingType _brandingType;
    static UpgradeType _upgradeType;
    static QString _discoveredLegacyConfigPath;
};

} // namespace HKV
