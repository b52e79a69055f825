/*
 * Resolves a setting from several competing sources: INI and native settings files, forced
 * preferences and maps sent by a server. ManagedSettings::resolve() asks its sources for a key,
 * drops values that do not convert or validate, and takes the highest priority left, or the
 * schema's default. Server values are first sanitized against a list of keys a server may set,
 * then wrapped as sources by buildServerSources(). ManagedConfig stores them as JSON text in a
 * settings file and caches the last path read behind a read-write lock.
 */
#include "managedsettings.h"

#include "systemconfig_p.h"
#include "vfs.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUrl>

#include <limits>

namespace HKV {

SettingSource::~SettingSource() = default;

UserConfigSource::UserConfigSource(const QString &path, const QString &group, int priority)
    : _path(path)
    , _group(group)
    , _priority(priority)
{ }

// Opens the file anew for each read, so nothing is cached here. An absent key gives nullopt rather
// than an invalid QVariant, which lets resolve() tell "not set" from a stored value, even an empty
// one.
std::optional<QVariant> UserConfigSource::read(const QString &key, const QString &group) const
{
    QSettings settings(_path, QSettings::IniFormat);
    // Both operands are lvalues that outlive this call, so the reference binds without a copy.
    // With the fixed group "A", a read for group "B" still looks in "A".
    const QString &effectiveGroup = _group.isEmpty() ? group : _group;
    if (!effectiveGroup.isEmpty())
        settings.beginGroup(effectiveGroup);
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key);
}

NativeSettingsSource::NativeSettingsSource(const QString &path, SettingSourceType type, EnforcementState enforcement,
                                           int priority)
    : _path(path)
    , _type(type)
    , _enforcement(enforcement)
    , _priority(priority)
{ }

// Unlike UserConfigSource, this has no fixed group: the group asked for applies, and an empty one
// reads the top level of the file.
std::optional<QVariant> NativeSettingsSource::read(const QString &key, const QString &group) const
{
    QSettings settings(_path, QSettings::NativeFormat);
    if (!group.isEmpty())
        settings.beginGroup(group);
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key);
}

ForcedPreferenceSource::ForcedPreferenceSource(int priority)
    : _priority(priority)
{ }

// Two steps may decline: isForced() returns false, or forcedValue() itself gives nullopt.
// resolve() treats both as a source that has no such key.
std::optional<QVariant> ForcedPreferenceSource::read(const QString &key, const QString &group) const
{
    Q_UNUSED(group)
    if (!isForced(key))
        return std::nullopt;
    return forcedValue(key);
}

ServerSettingsSource::ServerSettingsSource(QVariantMap values, SettingSourceType type, EnforcementState enforcement,
                                           int priority)
    : _values(std::move(values))
    , _type(type)
    , _enforcement(enforcement)
    , _priority(priority)
{ }

// The values are not divided into groups, so a key gives the same answer whichever group is asked
// for.
std::optional<QVariant> ServerSettingsSource::read(const QString &key, const QString &group) const
{
    Q_UNUSED(group)
    const auto it = _values.constFind(key);
    if (it == _values.constEnd())
        return std::nullopt;
    return *it;
}

// Takes ownership. A null source is dropped here because resolve() dereferences its sources
// without a check.
void ManagedSettings::addSource(std::unique_ptr<SettingSource> source)
{
    if (source)
        _sources.push_back(std::move(source));
}

namespace {

// Qt narrows a number beyond the range of int silently ("4294975376" becomes 8080): such a value
// does not convert, so that it cannot pass for another one.
bool fitsInt(const QVariant &value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return ok && number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
}

// Converts in place, to the type of the definition's default. Text from an INI file becomes typed
// this way: "false" turns into the bool false. After a false return the content of value must not
// be used; resolve() then skips that source.
bool convertTo(QVariant &value, QMetaType type)
{
    if (type.id() == QMetaType::Int && !fitsInt(value))
        return false;
    return value.convert(type);
}

} // namespace

// A bad value does not block the sources below it. If a policy of priority 200 gives proxyPort
// 99999 and the user's file of priority 50 gives 3128, the validator refuses 99999 and the result
// is 3128, reported as UserConfig and not enforced.
ResolvedSetting ManagedSettings::resolve(const SettingDefinition &definition, const QString &group) const
{
    // Priorities must be 0 or higher: a source with a negative one could not exceed this start
    // value and would not be chosen.
    int bestPriority = -1;
    const SettingSource *chosen = nullptr;
    QVariant chosenValue;
    for (const auto &source : _sources) {
        // An enforcing source is passed over entirely for such a key; its value does not serve as
        // a mere default either.
        if (source->enforcement() == EnforcementState::Enforced && !definition.enforceable)
            continue;
        auto value = source->read(definition.key, group);
        if (!value)
            continue;
        // Conversion comes before validation, so the validator sees the final type. A definition
        // whose default is an invalid QVariant takes the value as it was read.
        if (definition.defaultValue.isValid() && !convertTo(*value, definition.defaultValue.metaType()))
            continue;
        if (definition.validator && !definition.validator(*value))
            continue;
        // Equal priority keeps the earlier source.
        if (source->priority() > bestPriority) {
            bestPriority = source->priority();
            chosen = source.get();
            chosenValue = std::move(*value);
        }
    }
    // The default is returned without running the validator. proxyPort depends on this: its
    // default 0 means no source gave a usable port, although isValidProxyPort() refuses 0.
    if (!chosen)
        return {definition.key, definition.defaultValue, SettingSourceType::Default, EnforcementState::NotEnforced};
    return {definition.key, chosenValue, chosen->type(), chosen->enforcement()};
}

namespace {

// Checked on 64 bits: toInt() would wrap a larger number into the range.
bool isValidProxyType(const QVariant &value)
{
    bool ok = false;
    const qlonglong type = value.toLongLong(&ok);
    return ok && type >= 0 && type <= 3;
}

// Accepts 1 to 65535. The 64-bit check matters because isValidServerValue() passes values that
// have not gone through convertTo().
bool isValidProxyPort(const QVariant &value)
{
    bool ok = false;
    const qlonglong port = value.toLongLong(&ok);
    return ok && port > 0 && port <= std::numeric_limits<quint16>::max();
}

// The scheme must be written out, in lower case. QUrl::fromUserInput() would otherwise complete a
// bare "example.com" to an http address and call it valid.
bool isServerAddress(const QString &text)
{
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        return false;
    return QUrl::fromUserInput(text).isValid();
}

// A single address, or a non-empty JSON array of {"name", "url"} objects.
bool isValidOverrideServerUrl(const QVariant &value)
{
    const QString text = value.toString();
    if (isServerAddress(text))
        return true;
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    const QJsonArray servers = document.array();
    if (servers.isEmpty())
        return false;
    // One bad entry refuses the whole array, so a list is not accepted in part.
    for (const auto &entry : servers) {
        if (!entry.isObject())
            return false;
        const QJsonObject server = entry.toObject();
        const QJsonValue name = server.value(QLatin1String("name"));
        const QJsonValue url = server.value(QLatin1String("url"));
        if (!name.isString() || name.toString().isEmpty() || !url.isString() || !isServerAddress(url.toString()))
            return false;
    }
    return true;
}

// Pairs a key the server may set with whether it may also enforce it. With mayEnforce false, the
// key is kept in the defaults map but dropped from the enforced one.
struct ServerManageableKey
{
    QString key;
    bool mayEnforce;
};

// A key missing from this list is dropped from server settings even when the schema knows it:
// overrideServerUrl, for example, can come from a policy file but not from the server.
const QList<ServerManageableKey> &serverManageableKeys()
{
    static const QList<ServerManageableKey> keys = {
            {QStringLiteral("autoUpdateCheck"), false},
            {QStringLiteral("virtualFilesMode"), true},
            {QStringLiteral("proxyHost"), false},
            {QStringLiteral("proxyPort"), false},
            {QStringLiteral("proxyType"), false},
            {QStringLiteral("newBigFolderSizeLimit"), true},
            {QStringLiteral("confirmExternalStorage"), true},
            {QStringLiteral("useNewBigFolderSizeLimit"), true},
            {QStringLiteral("notifyExistingFoldersOverLimit"), true},
            {QStringLiteral("stopSyncingExistingFoldersOverLimit"), true},
    };
    return keys;
}

// The pointer refers into the static list above and stays valid while the program runs; null means
// a server may not set the key.
const ServerManageableKey *findServerManageableKey(const QString &key)
{
    for (const auto &entry : serverManageableKeys()) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

// Two keys are checked here because their schema entries have no validator: a size limit of -1 is
// refused and 0 is kept, and a mode name must be one that Vfs recognizes. Other keys use the
// schema's validator, and pass if there is none.
bool isValidServerValue(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("newBigFolderSizeLimit")) {
        bool ok = false;
        const qint64 limit = value.toLongLong(&ok);
        return ok && limit >= 0;
    }
    if (key == QLatin1String("virtualFilesMode"))
        return Vfs::modeFromString(value.toString()).isValid();
    const auto definition = ManagedSettingsSchema::find(key);
    return !definition || !definition->validator || definition->validator(value);
}

// Drops unsuitable entries one by one and keeps the rest. With proxyPort 8080 and
// confirmExternalStorage true, the defaults map keeps both, while the enforced map keeps just
// confirmExternalStorage.
QVariantMap sanitizedMap(const QVariantMap &map, bool enforced)
{
    QVariantMap result;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const auto *manageable = findServerManageableKey(it.key());
        if (!manageable || (enforced && !manageable->mayEnforce) || !isValidServerValue(it.key(), it.value()))
            continue;
        result.insert(it.key(), it.value());
    }
    return result;
}

} // namespace

namespace ManagedSettingsSchema {

// The type of each default matters, since resolve() converts source values to it: the 0 of
// proxyPort makes it an int, the empty QString of proxyHost makes it text.
const QList<SettingDefinition> &all()
{
    static const QList<SettingDefinition> schema = {
            {QStringLiteral("skipUpdateCheck"), false, true, nullptr},
            {QStringLiteral("autoUpdateCheck"), true, true, nullptr},
            {QStringLiteral("confirmExternalStorage"), true, true, nullptr},
            {QStringLiteral("useNewBigFolderSizeLimit"), true, true, nullptr},
            {QStringLiteral("notifyExistingFoldersOverLimit"), false, true, nullptr},
            {QStringLiteral("wizardSelectiveSyncDefaultNothing"), false, true, nullptr},
            {QStringLiteral("virtualFilesMode"), QStringLiteral("off"), true, nullptr},
            {QStringLiteral("newBigFolderSizeLimit"), 0, true, nullptr},
            {QStringLiteral("stopSyncingExistingFoldersOverLimit"), false, true, nullptr},
            {QStringLiteral("proxyType"), 0, true, &isValidProxyType},
            {QStringLiteral("proxyHost"), QString(), true, nullptr},
            {QStringLiteral("proxyPort"), 0, true, &isValidProxyPort},
            {QStringLiteral("overrideServerUrl"), QString(), true, &isValidOverrideServerUrl},
            {QStringLiteral("overrideLocalDir"), QString(), true, &isValidOverrideLocalDir},
    };
    return schema;
}

std::optional<SettingDefinition> find(const QString &key)
{
    for (const auto &definition : all()) {
        if (definition.key == key)
            return definition;
    }
    return std::nullopt;
}

// Checks the form of the path alone; whether the directory exists is not looked at.
bool isValidOverrideLocalDir(const QVariant &value)
{
    const QString dir = value.toString();
    return !dir.isEmpty() && QDir::isAbsolutePath(dir);
}

} // namespace ManagedSettingsSchema

// The priorities interlock with those of the other sources: system defaults 20, server defaults
// 30, user file 50 unless set otherwise, server enforced 100, system policy 200. A user's choice
// thus beats both kinds of default and yields to both enforcing sources. Keep this order when
// changing a number.
SettingSources buildDeviceSources()
{
    SettingSources sources;
    sources.push_back(std::make_unique<NativeSettingsSource>(SystemConfig::filePath(QStringLiteral("policies.conf")),
                                                             SettingSourceType::SystemPolicy,
                                                             EnforcementState::Enforced, 200));
    sources.push_back(std::make_unique<NativeSettingsSource>(
            SystemConfig::filePath(SystemConfig::directoryName() + QLatin1String(".conf")),
            SettingSourceType::SystemDefault, EnforcementState::NotEnforced, 20));
    return sources;
}

SettingSources buildServerSources(const ServerManagedSettings &settings)
{
    SettingSources sources;
    if (!settings.enforced.isEmpty())
        sources.push_back(std::make_unique<ServerSettingsSource>(settings.enforced, SettingSourceType::ServerEnforced,
                                                                 EnforcementState::Enforced, 100));
    if (!settings.defaults.isEmpty())
        sources.push_back(std::make_unique<ServerSettingsSource>(settings.defaults, SettingSourceType::ServerDefault,
                                                                 EnforcementState::NotEnforced, 30));
    return sources;
}

// Missing entries become version 0 and empty maps. Keys and values are not checked here; that is
// the work of sanitizeServerManagedSettings().
ServerManagedSettings parseServerManagedSettings(const QVariantMap &map)
{
    ServerManagedSettings settings;
    settings.schemaVersion = map.value(QStringLiteral("schemaVersion")).toInt();
    settings.defaults = map.value(QStringLiteral("defaults")).toMap();
    settings.enforced = map.value(QStringLiteral("enforced")).toMap();
    return settings;
}

ServerManagedSettings sanitizeServerManagedSettings(const ServerManagedSettings &settings)
{
    return {settings.schemaVersion, sanitizedMap(settings.defaults, false), sanitizedMap(settings.enforced, true)};
}

ManagedConfig &ManagedConfig::instance()
{
    static ManagedConfig config;
    return config;
}

// The file is read and parsed with no lock held, so a slow read does not hold up other threads.
// The cache has room for one path: callers that alternate between two files cause a parse on each
// switch. The returned copy is made while the lock is still held.
ServerManagedSettings ManagedConfig::serverSettings(const QString &path)
{
    {
        QReadLocker locker(&_lock);
        if (_valid && _path == path)
            return _settings;
    }
    auto parsed = parse(path);
    QWriteLocker locker(&_lock);
    // Another thread may have filled the cache for this path meanwhile: keep its result.
    if (!_valid || _path != path) {
        _settings = std::move(parsed);
        _path = path;
        _valid = true;
    }
    return _settings;
}

// Saves and updates the cache under one write lock, so a reader cannot find the new file content
// paired with the old cache. The settings are cached as given, whereas parse() sanitizes what it
// loads; pass sanitized settings to get the same answer from both.
void ManagedConfig::setServerSettings(const QString &path, const ServerManagedSettings &settings)
{
    QWriteLocker locker(&_lock);
    save(path, settings);
    _settings = settings;
    _path = path;
    _valid = true;
}

// Forces the next serverSettings() call to parse the file again, which is needed after the file
// was changed by other means than setServerSettings().
void ManagedConfig::invalidate()
{
    QWriteLocker locker(&_lock);
    _valid = false;
    _path.clear();
    _settings = {};
}

static const auto serverManagedSettingsKey = QLatin1String("serverManagedSettings");

// Absent or malformed JSON gives an empty object, hence version 0 and empty maps, not an error.
// Sanitizing on load also covers text that was edited in the file by hand.
ServerManagedSettings ManagedConfig::parse(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    const QString text = settings.value(serverManagedSettingsKey).toString();
    const QJsonObject root = QJsonDocument::fromJson(text.toUtf8()).object();
    ServerManagedSettings parsed;
    const QJsonValue version = root.value(QLatin1String("schemaVersion"));
    // A version that is not a JSON number, such as the string "2", counts as 0.
    parsed.schemaVersion = version.isDouble() ? version.toInt() : 0;
    parsed.defaults = root.value(QLatin1String("defaults")).toObject().toVariantMap();
    parsed.enforced = root.value(QLatin1String("enforced")).toObject().toVariantMap();
    return sanitizeServerManagedSettings(parsed);
}

// Stores the settings as one compact JSON string under a single key, the form parse() expects.
// sync() writes it out before returning; a write failure is not reported to the caller.
void ManagedConfig::save(const QString &path, const ServerManagedSettings &settings)
{
    const QJsonObject root{
            {QLatin1String("schemaVersion"), settings.schemaVersion},
            {QLatin1String("defaults"), QJsonObject::fromVariantMap(settings.defaults)},
            {QLatin1String("enforced"), QJsonObject::fromVariantMap(settings.enforced)},
    };
    QSettings file(path, QSettings::IniFormat);
    file.setValue(serverManagedSettingsKey, QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
    file.sync();
}

} // namespace HKV
