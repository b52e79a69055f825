#pragma once

#include "parvellsynclib.h"

#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace HKV {

// Callers compare the numbers: never change them.
enum class SettingSourceType {
    Default = 0,
    SystemDefault = 1,
    UserConfig = 2,
    SystemPolicy = 3,
    ServerDefault = 4,
    ServerEnforced = 5
};

enum class EnforcementState { NotEnforced = 0, Enforced = 1 };

struct PARVELLSYNC_EXPORT SettingDefinition
{
    using Validator = bool (*)(const QVariant &);

    QString key;
    // When valid, also the type every source value is converted to.
    QVariant defaultValue;
    // Whether enforcing sources may provide this key.
    bool enforceable = false;
    Validator validator = nullptr;
};

struct PARVELLSYNC_EXPORT ResolvedSetting
{
    QString key;
    QVariant value;
    SettingSourceType source = SettingSourceType::Default;
    EnforcementState enforcement = EnforcementState::NotEnforced;

    bool isEnforced() const { return enforcement == EnforcementState::Enforced; }
};

class PARVELLSYNC_EXPORT SettingSource
{
public:
    virtual ~SettingSource();
    virtual std::optional<QVariant> read(const QString &key, const QString &group) const = 0;
    virtual SettingSourceType type() const = 0;
    virtual EnforcementState enforcement() const = 0;
    // Higher wins.
    virtual int priority() const = 0;
};

// The user's settings file; a fixed group wins over the group asked for.
class PARVELLSYNC_EXPORT UserConfigSource : public SettingSource
{
public:
    UserConfigSource(const QString &path, const QString &group, int priority = 50);
    std::optional<QVariant> read(const QString &key, const QString &group) const override;
    SettingSourceType type() const override { return SettingSourceType::UserConfig; }
    EnforcementState enforcement() const override { return EnforcementState::NotEnforced; }
    int priority() const override { return _priority; }

private:
    QString _path;
    QString _group;
    int _priority;
};

// A file in the platform's native settings format, such as a policy file.
class PARVELLSYNC_EXPORT NativeSettingsSource : public SettingSource
{
public:
    NativeSettingsSource(const QString &path, SettingSourceType type, EnforcementState enforcement, int priority);
    std::optional<QVariant> read(const QString &key, const QString &group) const override;
    SettingSourceType type() const override { return _type; }
    EnforcementState enforcement() const override { return _enforcement; }
    int priority() const override { return _priority; }

private:
    QString _path;
    SettingSourceType _type;
    EnforcementState _enforcement;
    int _priority;
};

// Extension point for platforms with administrator-forced preferences; none exists here.
class PARVELLSYNC_EXPORT ForcedPreferenceSource : public SettingSource
{
public:
    explicit ForcedPreferenceSource(int priority);
    std::optional<QVariant> read(const QString &key, const QString &group) const override;
    SettingSourceType type() const override { return SettingSourceType::SystemPolicy; }
    EnforcementState enforcement() const override { return EnforcementState::Enforced; }
    int priority() const override { return _priority; }
    virtual bool isForced(const QString &key) const = 0;
    virtual std::optional<QVariant> forcedValue(const QString &key) const = 0;

private:
    int _priority;
};

class PARVELLSYNC_EXPORT ServerSettingsSource : public SettingSource
{
public:
    ServerSettingsSource(QVariantMap values, SettingSourceType type, EnforcementState enforcement, int priority);
    std::optional<QVariant> read(const QString &key, const QString &group) const override;
    SettingSourceType type() const override { return _type; }
    EnforcementState enforcement() const override { return _enforcement; }
    int priority() const override { return _priority; }

private:
    QVariantMap _values;
    SettingSourceType _type;
    EnforcementState _enforcement;
    int _priority;
};

using SettingSources = std::vector<std::unique_ptr<SettingSource>>;
using DeviceSourcesFactory = std::function<SettingSources()>;

// The sources of one resolution, in the order they were added.
class PARVELLSYNC_EXPORT ManagedSettings
{
public:
    ManagedSettings() = default;
    ManagedSettings(ManagedSettings &&) = default;
    ManagedSettings &operator=(ManagedSettings &&) = default;
    ManagedSettings(const ManagedSettings &) = delete;
    ManagedSettings &operator=(const ManagedSettings &) = delete;

    void addSource(std::unique_ptr<SettingSource> source);
    ResolvedSetting resolve(const SettingDefinition &definition, const QString &group) const;

private:
    SettingSources _sources;
};

namespace ManagedSettingsSchema {
PARVELLSYNC_EXPORT const QList<SettingDefinition> &all();
PARVELLSYNC_EXPORT std::optional<SettingDefinition> find(const QString &key);
PARVELLSYNC_EXPORT bool isValidOverrideLocalDir(const QVariant &value);
} // namespace ManagedSettingsSchema

struct PARVELLSYNC_EXPORT ServerManagedSettings
{
    int schemaVersion = 0;
    QVariantMap defaults;
    QVariantMap enforced;
};

struct PARVELLSYNC_EXPORT ManagedProxySettings
{
    bool managed = false;
    bool enforced = false;
    bool typeManaged = false;
    bool hostManaged = false;
    bool portManaged = false;
    bool typeEnforced = false;
    bool hostEnforced = false;
    bool portEnforced = false;
    int type = 0;
    QString host;
    int port = 0;
};

struct PARVELLSYNC_EXPORT ManagedVirtualFilesMode
{
    bool managed = false;
    bool enforced = false;
    bool enabled = false;
};

// The system policy file and the system defaults file.
PARVELLSYNC_EXPORT SettingSources buildDeviceSources();
PARVELLSYNC_EXPORT SettingSources buildServerSources(const ServerManagedSettings &settings);

PARVELLSYNC_EXPORT ServerManagedSettings parseServerManagedSettings(const QVariantMap &map);
// Keeps only keys a server may set (or enforce) with values that pass their checks.
PARVELLSYNC_EXPORT ServerManagedSettings sanitizeServerManagedSettings(const ServerManagedSettings &settings);

// The last server settings stored in one settings file, cached so that the JSON text is not
// parsed on every read.
class PARVELLSYNC_EXPORT ManagedConfig
{
public:
    static ManagedConfig &instance();

    ServerManagedSettings serverSettings(const QString &path);
    void setServerSettings(const QString &path, const ServerManagedSettings &settings);
    void invalidate();

    static ServerManagedSettings parse(const QString &path);
    static void save(const QString &path, const ServerManagedSettings &settings);

private:
    ManagedConfig() = default;

    QReadWriteLock _lock;
    bool _valid = false;
    QString _path;
    ServerManagedSettings _settings;
};

} // namespace HKV
