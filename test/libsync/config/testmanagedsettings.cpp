/*
 * Resolves settings against a policy file, server-supplied values, the user's config file and a
 * system defaults file, and checks which value wins, where it came from and whether it may still
 * be changed. The tests write INI files into a scratch folder, then either store a
 * ServerManagedSettings through the config object or pass one to the call, and compare the result.
 * The config folder, the system root, the device source factory and the ManagedConfig cache are
 * process-wide, so initTestCase() sets up the first three and init() clears the files and the
 * cache before each test row. A test that swaps the factory has to put it back.
 */
#include "configfile.h"
#include "managedsettings.h"
#include "scratchdir.h"
#include "systemconfig_p.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

#include <atomic>
#include <thread>

using namespace HKV;
using namespace ParvellTest;

Q_DECLARE_METATYPE(HKV::SettingSourceType)

namespace {

// Adds to the file rather than replacing it: keys from an earlier call stay. precedence() depends
// on this when it writes the user's grouped and top-level value to one file, and it is why init()
// has to delete the files between rows. A key such as "Parvell/proxyHost" lands in the group
// [Parvell].
void writeSettings(const QString &path, const QVariantMap &values)
{
    QSettings settings(path, QSettings::IniFormat);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

// JSON written with single quotes, which read better inside C++ literals.
QString json(const char *text)
{
    // Replaces every single quote, so the text can't contain an apostrophe as data.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// A source that always answers, to place at any priority.
class FixedSource : public SettingSource
{
public:
    FixedSource(QVariant value, int priority)
        : _value(std::move(value))
        , _priority(priority)
    { }
    // Ignores the key and the second argument, so one instance answers any setting with the same
    // value.
    std::optional<QVariant> read(const QString &, const QString &) const override { return _value; }
    SettingSourceType type() const override { return SettingSourceType::SystemPolicy; }
    EnforcementState enforcement() const override { return EnforcementState::NotEnforced; }
    int priority() const override { return _priority; }

private:
    QVariant _value;
    int _priority;
};

// Every source of a resolution, each with a value of its own priority so the winner shows.
enum Source { Policy = 1, ServerEnforced = 2, UserGroup = 4, UserTop = 8, ServerDefault = 16, SystemDefault = 32 };

} // namespace

class TestManagedSettings : public QObject
{
    Q_OBJECT

    ScratchDir _scratch;
    // Both paths are filled in by initTestCase() and must be set before usePolicyFiles() copies
    // them.
    QString _policyFile;
    QString _systemFile;

    ConfigFile config() const { return ConfigFile(); }

    // The policy files of the system, moved into the scratch folder.
    void usePolicyFiles()
    {
        // The paths are captured by value, so the stored factory does not depend on this object
        // staying alive. A later change to the members has no effect until usePolicyFiles() runs
        // again. Each call builds new sources, because the returned list owns them through
        // unique_ptr.
        ConfigFile::setDeviceSourcesFactory([policy = _policyFile, system = _systemFile] {
            SettingSources sources;
            // The priorities 200 and 20 put these sources at the two ends. Between them come the
            // enforced server value (100), the user's grouped value (50), the user's top-level
            // value (49) and the server default (30), as precedence() spells out.
            sources.push_back(std::make_unique<NativeSettingsSource>(policy, SettingSourceType::SystemPolicy,
                                                                     EnforcementState::Enforced, 200));
            sources.push_back(std::make_unique<NativeSettingsSource>(system, SettingSourceType::SystemDefault,
                                                                     EnforcementState::NotEnforced, 20));
            return sources;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The config folder has to be redirected before any ConfigFile is used, or the tests would
        // work on the configuration of whoever runs them.
        QVERIFY(ConfigFile::setConfDir(_scratch.filePath(QStringLiteral("conf"))));
        // This root is what deviceSourcesOfTheSystem() writes under. The other tests get their
        // policy files from the factory, in policy/ instead of etc/.
        SystemConfig::setRootForTesting(_scratch.mkpath(QStringLiteral("etc")));
        _policyFile = _scratch.filePath(QStringLiteral("policy/policies.conf"));
        _systemFile = _scratch.filePath(QStringLiteral("policy/Parvell.conf"));
        usePolicyFiles();
    }

    void init()
    {
        // QTest runs init() before each data row as well as before each plain test. A missing file
        // makes remove() return false, which is fine here.
        QFile::remove(_policyFile);
        QFile::remove(_systemFile);
        QFile::remove(ConfigFile().configFile());
        // Deleting the config file is not enough: server settings stored by an earlier test would
        // still be served from the cache.
        ManagedConfig::instance().invalidate();
    }

    void deviceSourcesOfTheSystem()
    {
        // Builds the real list directly instead of going through the factory set in
        // initTestCase(), so the paths under the test root are used.
        const auto sources = buildDeviceSources();
        QCOMPARE(sources.size(), size_t(2));
        QCOMPARE(sources[0]->type(), SettingSourceType::SystemPolicy);
        QCOMPARE(sources[0]->enforcement(), EnforcementState::Enforced);
        QCOMPARE(sources[0]->priority(), 200);
        QCOMPARE(sources[1]->type(), SettingSourceType::SystemDefault);
        QCOMPARE(sources[1]->priority(), 20);
        // The files are written after the sources were built, so the reads below also show that a
        // source looks at its file when asked and not when constructed. init() does not delete
        // these two files.
        _scratch.writeFile(QStringLiteral("etc/Parvell/policies.conf"), "[General]\nproxyHost=from-policy\n");
        _scratch.writeFile(QStringLiteral("etc/Parvell/Parvell.conf"), "[General]\nproxyHost=from-defaults\n");
        QCOMPARE(sources[0]->read(QStringLiteral("proxyHost"), QString())->toString(), QStringLiteral("from-policy"));
        QCOMPARE(sources[1]->read(QStringLiteral("proxyHost"), QString())->toString(), QStringLiteral("from-defaults"));
    }

    void nothingGivesTheDefault()
    {
        // The invalid QVariant means the caller offers no default of its own, so the true expected
        // below comes from the schema.
        const auto resolved = config().getConfig(QStringLiteral("autoUpdateCheck"), QVariant());
        QCOMPARE(resolved.value, QVariant(true));
        QCOMPARE(resolved.source, SettingSourceType::Default);
        QVERIFY(!resolved.isEnforced());
    }

    // All 64 combinations of the six sources.
    void precedence_data()
    {
        // A bit mask of the Source values. The row name is the mask in binary, with Policy as the
        // rightmost digit and SystemDefault as the leftmost: row 000110 is 6, that is
        // ServerEnforced (2) plus UserGroup (4).
        QTest::addColumn<int>("present");
        for (int present = 0; present < 64; ++present)
            QTest::newRow(qPrintable(QString::number(present, 2).rightJustified(6, QLatin1Char('0')))) << present;
    }

    void precedence()
    {
        QFETCH(int, present);
        // This key suits all six roles: it is a number, and a server may both suggest and enforce
        // it, as the sanitiser rows show.
        const QString key = QStringLiteral("newBigFolderSizeLimit");
        auto cfg = config();
        if (present & Policy)
            writeSettings(_policyFile, {{key, 200}});
        if (present & SystemDefault)
            writeSettings(_systemFile, {{key, 20}});
        // The grouped and the top-level value can both be present in the same file. The group then
        // wins, 50 over 49, and both report UserConfig as their source.
        if (present & UserGroup)
            writeSettings(cfg.configFile(), {{QStringLiteral("Parvell/") + key, 50}});
        if (present & UserTop)
            writeSettings(cfg.configFile(), {{key, 49}});
        // Handed to resolveSetting() as an argument instead of being stored, so the config file
        // holds nothing but the user's values and the cache plays no part.
        ServerManagedSettings server;
        if (present & ServerEnforced)
            server.enforced.insert(key, 100);
        if (present & ServerDefault)
            server.defaults.insert(key, 30);

        struct Expected
        {
            int bit, value;
            SettingSourceType source;
            bool enforced;
        };
        // Sorted from strongest to weakest, so the first entry whose bit is set is the expected
        // winner. For row 110100 (52 = 32 + 16 + 4) the loop passes Policy and ServerEnforced,
        // stops at UserGroup and expects 50, UserConfig, not enforced.
        const Expected order[] = {{Policy, 200, SettingSourceType::SystemPolicy, true},
                                  {ServerEnforced, 100, SettingSourceType::ServerEnforced, true},
                                  {UserGroup, 50, SettingSourceType::UserConfig, false},
                                  {UserTop, 49, SettingSourceType::UserConfig, false},
                                  {ServerDefault, 30, SettingSourceType::ServerDefault, false},
                                  {SystemDefault, 20, SettingSourceType::SystemDefault, false}};
        // Row 000000 matches no candidate and keeps this: value 0 from the Default source.
        Expected expected{0, 0, SettingSourceType::Default, false};
        for (const auto &candidate : order) {
            if (present & candidate.bit) {
                expected = candidate;
                break;
            }
        }
        const auto resolved = cfg.resolveSetting(key, QVariant(), QString(), server);
        QCOMPARE(resolved.value.toInt(), expected.value);
        QCOMPARE(resolved.source, expected.source);
        QCOMPARE(resolved.isEnforced(), expected.enforced);
        QCOMPARE(resolved.key, key);
    }

    void keyOutsideTheSchemaIsNeverEnforced()
    {
        auto cfg = config();
        const QString key = QStringLiteral("someOtherKey");
        writeSettings(_policyFile, {{key, "policy"}});
        ServerManagedSettings server;
        server.enforced.insert(key, QStringLiteral("server"));
        writeSettings(_systemFile, {{key, "defaults"}});
        // The policy file and the enforced server value are skipped altogether for a key the
        // schema does not know. Were they merely stripped of their enforcement, the policy value
        // would still win with priority 200. What remains is the system default at 20, which still
        // beats the caller's fallback.
        auto resolved = cfg.resolveSetting(key, QStringLiteral("fallback"), QString(), server);
        QCOMPARE(resolved.value.toString(), QStringLiteral("defaults"));
        QCOMPARE(resolved.source, SettingSourceType::SystemDefault);
        // A user value at top level (49) now beats the system default (20), so ordinary sources
        // keep their usual order for unknown keys.
        writeSettings(cfg.configFile(), {{key, "user"}});
        resolved = cfg.resolveSetting(key, QStringLiteral("fallback"), QString(), server);
        QCOMPARE(resolved.value.toString(), QStringLiteral("user"));
        QVERIFY(!resolved.isEnforced());
    }

    void policyEnforcesAndRefusesChanges()
    {
        auto cfg = config();
        writeSettings(_policyFile, {{"autoUpdateCheck", false}});
        writeSettings(cfg.configFile(), {{"autoUpdateCheck", true}});
        const auto resolved = cfg.getConfig(QStringLiteral("autoUpdateCheck"), QVariant());
        QCOMPARE(resolved.value, QVariant(false));
        QCOMPARE(resolved.source, SettingSourceType::SystemPolicy);
        QVERIFY(cfg.isEnforced(QStringLiteral("autoUpdateCheck")));
        QVERIFY(!cfg.autoUpdateCheck());

        // The whole file is compared byte for byte, so a refused write may not leave so much as an
        // extra key behind. The file is closed in between because an open QFile can't be opened
        // again, and reopening starts reading from the beginning.
        QFile file(cfg.configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(!cfg.setConfig(QStringLiteral("autoUpdateCheck"), true));
        cfg.setAutoUpdateCheck(true);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(cfg.sourceLabel(QStringLiteral("autoUpdateCheck")),
                 QStringLiteral("Managed by your system administrator"));

        // Added next to the autoUpdateCheck policy already in the file. A dedicated setter must
        // refuse just as setConfig() does, and the getter must return the policy's address.
        writeSettings(_policyFile, {{"overrideServerUrl", "https://fixed.example"}});
        QVERIFY(!cfg.setOverrideServerUrl(QStringLiteral("https://mine.example")));
        QVERIFY(cfg.isOverrideServerUrlLocked());
        QCOMPARE(cfg.overrideServerUrl(), QStringLiteral("https://fixed.example"));
    }

    void serverEnforcedLabel()
    {
        auto cfg = config();
        ServerManagedSettings server;
        server.enforced.insert(QStringLiteral("confirmExternalStorage"), false);
        // Stored this time, because sourceOf() and sourceLabel() are given a key alone and have to
        // find the server settings themselves.
        cfg.setServerManagedSettings(server);
        QCOMPARE(cfg.sourceOf(QStringLiteral("confirmExternalStorage")), SettingSourceType::ServerEnforced);
        QCOMPARE(cfg.sourceLabel(QStringLiteral("confirmExternalStorage")),
                 QStringLiteral("Managed by your organization"));
        QVERIFY(!cfg.confirmExternalStorage());
        QVERIFY(!cfg.setConfirmExternalStorage(true));
    }

    void setAndClearWriteBothPlaces()
    {
        auto cfg = config();
        // With an account group given, the value goes both under that group and to the top level.
        // The comparison below covers the full key list, so it also fails if anything else is
        // written.
        QVERIFY(cfg.setConfig(QStringLiteral("skipUpdateCheck"), true, QStringLiteral("Acc")));
        QSettings settings(cfg.configFile(), QSettings::IniFormat);
        QCOMPARE(settings.allKeys(), (QStringList{"Acc/skipUpdateCheck", "skipUpdateCheck"}));
        cfg.clearConfig(QStringLiteral("skipUpdateCheck"), QStringLiteral("Acc"));
        // This object was opened before clearConfig() ran; sync() makes it take in changes made to
        // the file since then.
        settings.sync();
        QVERIFY(settings.allKeys().isEmpty());
    }

    void validators_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("port 0") << "proxyPort" << QVariant(0) << false;
        QTest::newRow("port 1") << "proxyPort" << QVariant(1) << true;
        QTest::newRow("port 65535") << "proxyPort" << QVariant(65535) << true;
        QTest::newRow("port 70000") << "proxyPort" << QVariant(70000) << false;
        QTest::newRow("port text") << "proxyPort" << QVariant("abc") << false;
        // 2^32 + 8080 and 2^32 + 1 must not pass for 8080 and 1.
        QTest::newRow("port beyond 32 bits") << "proxyPort" << QVariant(Q_INT64_C(4294975376)) << false;
        QTest::newRow("type beyond 32 bits") << "proxyType" << QVariant(Q_INT64_C(4294967297)) << false;
        // The rows 0, 3, 4 and -1 pin both ends of the accepted range, 0 to 3.
        QTest::newRow("type 0") << "proxyType" << QVariant(0) << true;
        QTest::newRow("type 3") << "proxyType" << QVariant(3) << true;
        QTest::newRow("type 4") << "proxyType" << QVariant(4) << false;
        QTest::newRow("type -1") << "proxyType" << QVariant(-1) << false;
        QTest::newRow("https address") << "overrideServerUrl" << QVariant("https://a.example") << true;
        QTest::newRow("http address") << "overrideServerUrl" << QVariant("http://a.example:8080/x") << true;
        // The scheme check is case-sensitive, although URL schemes in general are not.
        QTest::newRow("upper-case scheme") << "overrideServerUrl" << QVariant("HTTPS://a.example") << false;
        QTest::newRow("bare host") << "overrideServerUrl" << QVariant("a.example") << false;
        // The setting takes either a single address or a JSON array of objects with name and url.
        // Plain http is accepted in both forms.
        QTest::newRow("server list")
                << "overrideServerUrl"
                << QVariant(json("[{'name':'A','url':'https://a.example'},{'name':'B','url':'http://b'}]")) << true;
        QTest::newRow("empty list") << "overrideServerUrl" << QVariant("[]") << false;
        QTest::newRow("element without name")
                << "overrideServerUrl" << QVariant(json("[{'url':'https://a.example'}]")) << false;
        QTest::newRow("empty name") << "overrideServerUrl" << QVariant(json("[{'name':'','url':'https://a.example'}]"))
                                    << false;
        // One bad element refuses the whole list, even though the first element is valid.
        QTest::newRow("other scheme in list")
                << "overrideServerUrl"
                << QVariant(json("[{'name':'A','url':'https://a.example'},{'name':'B','url':'ftp://b'}]")) << false;
        // The members are right, but the outermost value has to be an array.
        QTest::newRow("object") << "overrideServerUrl" << QVariant(json("{'name':'A','url':'https://a.example'}"))
                                << false;
        QTest::newRow("absolute dir") << "overrideLocalDir" << QVariant("/home/a/sync") << true;
        QTest::newRow("relative dir") << "overrideLocalDir" << QVariant("sync") << false;
        QTest::newRow("empty dir") << "overrideLocalDir" << QVariant("") << false;
    }

    void validators()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, valid);
        const auto definition = ManagedSettingsSchema::find(key);
        QVERIFY(definition && definition->validator);
        // Called directly first. The second half then goes through getConfig(), which shows that
        // resolution really consults the validator.
        QCOMPARE(definition->validator(value), valid);

        // A refused policy value falls through to the next source.
        auto cfg = config();
        writeSettings(_policyFile, {{key, value}});
        // The fallback must itself pass the check for its key, or a refused policy would end at
        // Default instead of SystemDefault. 2 is valid both as a port and as a proxy type. For
        // port 70000, the policy is refused and the result is 2 from SystemDefault.
        writeSettings(_systemFile,
                      {{key,
                        key == QLatin1String("overrideLocalDir")            ? QVariant("/fallback")
                                : key == QLatin1String("overrideServerUrl") ? QVariant("https://fallback")
                                                                            : QVariant(2)}});
        const auto resolved = cfg.getConfig(key, QVariant());
        QCOMPARE(resolved.source, valid ? SettingSourceType::SystemPolicy : SettingSourceType::SystemDefault);
    }

    void schemaTable()
    {
        const auto &schema = ManagedSettingsSchema::all();
        // Pins the size of the table: adding or removing a setting means changing this number too.
        QCOMPARE(schema.size(), 14);
        for (const auto &definition : schema)
            QVERIFY(definition.enforceable);
        QCOMPARE(ManagedSettingsSchema::find(QStringLiteral("virtualFilesMode"))->defaultValue, QVariant("off"));
        // Lookup is case-sensitive: autoUpdateCheck exists, AutoUpdateCheck does not.
        QVERIFY(!ManagedSettingsSchema::find(QStringLiteral("AutoUpdateCheck")));
        // The port's default does not pass its own check; it is used unchecked.
        QCOMPARE(config().getConfig(QStringLiteral("proxyPort"), QVariant()).value, QVariant(0));
    }

    void sanitiser_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // The same pair is sent both as a default and as an enforced value, and the two flags say
        // in which role it must survive.
        QTest::addColumn<bool>("keptAsDefault");
        QTest::addColumn<bool>("keptAsEnforced");
        // The proxy keys and autoUpdateCheck may be suggested by a server but not enforced by it.
        QTest::newRow("proxyHost") << "proxyHost" << QVariant("p") << true << false;
        QTest::newRow("proxyPort") << "proxyPort" << QVariant(8080) << true << false;
        QTest::newRow("proxyPort out of range") << "proxyPort" << QVariant(70000) << false << false;
        QTest::newRow("proxyType 4") << "proxyType" << QVariant(4) << false << false;
        // The same number as in the validator rows, now as a double. Cut down to 32 bits it would
        // turn into the valid port 8080.
        QTest::newRow("proxyPort beyond 32 bits") << "proxyPort" << QVariant(4294975376.0) << false << false;
        QTest::newRow("autoUpdateCheck") << "autoUpdateCheck" << QVariant(false) << true << false;
        QTest::newRow("skipUpdateCheck") << "skipUpdateCheck" << QVariant(true) << false << false;
        // Refused because of the key and not the value: the address is well formed and the key is
        // in the schema, but a server may not set it in either role.
        QTest::newRow("overrideServerUrl") << "overrideServerUrl" << QVariant("https://a") << false << false;
        QTest::newRow("unknown") << "something" << QVariant(1) << false << false;
        QTest::newRow("virtualFilesMode") << "virtualFilesMode" << QVariant("xattr") << true << true;
        QTest::newRow("virtualFilesMode unknown") << "virtualFilesMode" << QVariant("cloud") << false << false;
        // 0 is the lowest accepted limit; -1 in the next row is refused in both roles.
        QTest::newRow("newBigFolderSizeLimit") << "newBigFolderSizeLimit" << QVariant(0) << true << true;
        QTest::newRow("newBigFolderSizeLimit -1") << "newBigFolderSizeLimit" << QVariant(-1) << false << false;
        QTest::newRow("newBigFolderSizeLimit text") << "newBigFolderSizeLimit" << QVariant("x") << false << false;
        QTest::newRow("confirmExternalStorage") << "confirmExternalStorage" << QVariant(true) << true << true;
        QTest::newRow("useNewBigFolderSizeLimit") << "useNewBigFolderSizeLimit" << QVariant(true) << true << true;
        QTest::newRow("notifyExistingFoldersOverLimit")
                << "notifyExistingFoldersOverLimit" << QVariant(true) << true << true;
        QTest::newRow("stopSyncingExistingFoldersOverLimit")
                << "stopSyncingExistingFoldersOverLimit" << QVariant(true) << true << true;
    }

    void sanitiser()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, keptAsDefault);
        QFETCH(bool, keptAsEnforced);
        const auto parsed = parseServerManagedSettings({{"schemaVersion", 3},
                                                        {"defaults", QVariantMap{{key, value}}},
                                                        {"enforced", QVariantMap{{key, value}}}});
        QCOMPARE(parsed.defaults.size(), 1); // parsing filters nothing
        const auto clean = sanitizeServerManagedSettings(parsed);
        QCOMPARE(clean.schemaVersion, 3);
        QCOMPARE(clean.defaults.contains(key), keptAsDefault);
        QCOMPARE(clean.enforced.contains(key), keptAsEnforced);
    }

    void storedServerSettings()
    {
        auto cfg = config();
        // Version 0 is what an empty configuration reports.
        QCOMPARE(cfg.serverManagedSettings().schemaVersion, 0);
        ServerManagedSettings server;
        server.schemaVersion = 2;
        // Each map holds one entry a server may set and one it may not: skipUpdateCheck is barred
        // as a default and proxyHost as an enforced value. Both must be gone from the stored text.
        server.defaults = {{"proxyHost", "h"}, {"skipUpdateCheck", true}};
        server.enforced = {{"virtualFilesMode", "xattr"}, {"proxyHost", "x"}};
        cfg.setServerManagedSettings(server);

        QSettings file(cfg.configFile(), QSettings::IniFormat);
        const QString text = file.value(QStringLiteral("serverManagedSettings")).toString();
        // An exact text comparison works because the JSON is compact and QJsonObject keeps its
        // keys sorted: defaults, enforced, schemaVersion.
        QCOMPARE(text,
                 json("{'defaults':{'proxyHost':'h'},'enforced':{'virtualFilesMode':'xattr'},'schemaVersion':2}"));
        // parse() reads the given file directly, so it shows what is stored whatever the cache
        // holds.
        QCOMPARE(ManagedConfig::parse(cfg.configFile()).enforced, (QVariantMap{{"virtualFilesMode", "xattr"}}));

        // Served from the cache: a change behind its back is not seen.
        file.setValue(QStringLiteral("serverManagedSettings"), json("{'schemaVersion':9}"));
        file.sync();
        QCOMPARE(cfg.serverManagedSettings().schemaVersion, 2);
        ManagedConfig::instance().invalidate();
        QCOMPARE(cfg.serverManagedSettings().schemaVersion, 9);

        // Unreadable JSON counts as no server settings at all, giving version 0 again.
        file.setValue(QStringLiteral("serverManagedSettings"), QStringLiteral("{not json"));
        file.sync();
        QCOMPARE(ManagedConfig::parse(cfg.configFile()).schemaVersion, 0);

        // Stored values that a server may not set are dropped on reading too.
        file.setValue(QStringLiteral("serverManagedSettings"),
                      json("{'defaults':{'skipUpdateCheck':true,'autoUpdateCheck':false},'enforced':{'proxyType':3}}"));
        file.sync();
        // autoUpdateCheck is kept as a default. The enforced proxyType goes although 3 is a valid
        // type, because a server may not enforce that key.
        const auto parsed = ManagedConfig::parse(cfg.configFile());
        QCOMPARE(parsed.defaults, (QVariantMap{{"autoUpdateCheck", false}}));
        QVERIFY(parsed.enforced.isEmpty());
    }

    void managedProxy()
    {
        auto cfg = config();
        QCOMPARE(cfg.managedProxySettings().managed, false);

        // The three proxy fields get their values from three different sources, so each must carry
        // its own flags.
        writeSettings(_systemFile, {{"proxyType", 3}});
        writeSettings(_policyFile, {{"proxyHost", "corp-proxy"}});
        writeSettings(cfg.configFile(), {{"proxyPort", 3128}});
        auto proxy = cfg.managedProxySettings();
        // The overall flags are set as soon as one field sets them. Here host comes from the
        // policy and is enforced, type comes from the system defaults and is managed but free to
        // change, and port is the user's own and neither. The result is managed and enforced as a
        // whole.
        QVERIFY(proxy.managed);
        QVERIFY(proxy.enforced);
        QVERIFY(proxy.typeManaged && !proxy.typeEnforced);
        QVERIFY(proxy.hostManaged && proxy.hostEnforced);
        QVERIFY(!proxy.portManaged && !proxy.portEnforced);
        QCOMPARE(proxy.type, 3);
        QCOMPARE(proxy.host, QStringLiteral("corp-proxy"));
        QCOMPARE(proxy.port, 3128);

        // Stored server settings do not count here unless given.
        ServerManagedSettings server;
        server.defaults = {{"proxyPort", 8080}};
        server.enforced = {{"proxyType", 1}};
        cfg.setServerManagedSettings(server);
        QCOMPARE(cfg.managedProxySettings().type, 3);
        // A set passed in is used as given. Reading stored settings drops an enforced proxyType,
        // as storedServerSettings() shows, yet here it counts and beats the system default, 100
        // over 20, so the type goes from 3 to 1.
        proxy = cfg.managedProxySettings(server);
        QCOMPARE(proxy.type, 1);
        QVERIFY(proxy.typeEnforced);
        QCOMPARE(proxy.port, 3128); // the user beats a server default
    }

    void managedVirtualFiles_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("serverEnforced");
        QTest::addColumn<bool>("managed");
        QTest::addColumn<bool>("enforced");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "" << false << false << false;
        // A mode chosen by the user is enabled without being managed.
        QTest::newRow("user suffix") << ""
                                     << "suffix"
                                     << "" << false << false << true;
        QTest::newRow("server xattr") << ""
                                      << "off"
                                      << "xattr" << true << true << true;
        // Managed and enabled are separate answers: the policy (200) beats the server's xattr
        // (100), so the mode is managed and enforced, but the mode it fixes is off.
        QTest::newRow("policy off") << "off"
                                    << ""
                                    << "xattr" << true << true << false;
        // An unknown mode in the policy does not give way to the server's valid xattr; the outcome
        // is unmanaged and off. This differs from validators(), where a refused policy value falls
        // through to the next source.
        QTest::newRow("policy unknown mode") << "cloud"
                                             << ""
                                             << "xattr" << false << false << false;
    }

    void managedVirtualFiles()
    {
        QFETCH(QString, policy);
        QFETCH(QString, user);
        QFETCH(QString, serverEnforced);
        QFETCH(bool, managed);
        QFETCH(bool, enforced);
        QFETCH(bool, enabled);
        auto cfg = config();
        // An empty column means the source is absent; no empty string is written for it.
        if (!policy.isEmpty())
            writeSettings(_policyFile, {{"virtualFilesMode", policy}});
        if (!user.isEmpty())
            writeSettings(cfg.configFile(), {{"virtualFilesMode", user}});
        ServerManagedSettings server;
        if (!serverEnforced.isEmpty())
            server.enforced.insert(QStringLiteral("virtualFilesMode"), serverEnforced);
        cfg.setServerManagedSettings(server);
        // Takes the server settings from the store by itself, unlike managedProxySettings(), which
        // has to be given them.
        const auto mode = cfg.managedVirtualFilesMode();
        QCOMPARE(mode.managed, managed);
        QCOMPARE(mode.enforced, enforced);
        QCOMPARE(mode.enabled, enabled);
    }

    void customSourceBeforeTheUser()
    {
        auto cfg = config();
        // Written in the group, where a user value has priority 50, the same as the custom source
        // below. The test therefore settles a tie: the device source goes first. FixedSource is
        // not enforced, so it wins by order alone.
        writeSettings(cfg.configFile(), {{"Parvell/proxyHost", "user"}});
        ConfigFile::setDeviceSourcesFactory([] {
            SettingSources sources;
            sources.push_back(std::make_unique<FixedSource>(QStringLiteral("custom"), 50));
            return sources;
        });
        const auto resolved = cfg.getConfig(QStringLiteral("proxyHost"), QVariant());
        // Restored before the comparison, because a failing QCOMPARE returns from the function at
        // once and would leave the custom source in place for the tests that follow.
        usePolicyFiles();
        QCOMPARE(resolved.value.toString(), QStringLiteral("custom"));
    }

    void resolutionsFromSeveralThreads()
    {
        auto cfg = config();
        // One value comes from a policy file and the other from the stored server settings, so
        // each round exercises both the file sources and the cache.
        writeSettings(_policyFile, {{"proxyPort", 1234}});
        ServerManagedSettings server;
        server.defaults = {{"proxyHost", "h"}};
        cfg.setServerManagedSettings(server);
        ManagedConfig::instance().invalidate(); // the threads race to fill the cache

        // The threads count mismatches instead of using QCOMPARE, which on failure would merely
        // return from the lambda. The verdict is given on the test's own thread after joining.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        // Eight threads do 25 rounds each, 200 in all, and a round counts once even if both values
        // are wrong. t is copied because the loop goes on changing it, while the counter and the
        // config are shared by reference, the latter as const.
        for (int t = 0; t < 8; ++t) {
            // The object holds no state; constructing it is left to the GUI thread.
            threads.emplace_back([&wrong, &local = std::as_const(cfg), t] {
                for (int i = 0; i < 25; ++i) {
                    // Thread 0 empties the cache at rounds 0, 5, 10, 15 and 20 while the others
                    // read. A reader that took the emptied cache for missing server settings would
                    // not get "h" as proxyHost and would be counted.
                    if (t == 0 && i % 5 == 0)
                        ManagedConfig::instance().invalidate();
                    if (local.getConfig(QStringLiteral("proxyPort"), QVariant()).value.toInt() != 1234
                        || local.getConfig(QStringLiteral("proxyHost"), QVariant()).value.toString()
                                != QLatin1String("h"))
                        ++wrong;
                }
            });
        }
        // Joining has to come before QCOMPARE can return: the threads refer to locals of this
        // function, and destroying a std::thread that is still joinable ends the program.
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestManagedSettings)
#include "testmanagedsettings.moc"
