/*
 * Checks that ConfigFile keeps the proxy and client-certificate passwords in the keychain and
 * moves older copies out of the settings file when they are first read. A test writes through
 * ConfigFile or seeds the INI file directly, then compares three views: the ConfigFile getter, the
 * entry read by keychainEntry, and the keys left in the file as listed by userKeys. One
 * KeyringSession and one scratch folder serve the whole run, so init clears the file and both
 * entries before each test.
 */
#include "configfile.h"
#include "keychainchunk.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "scratchdir.h"
#include "systemconfig_p.h"

#include <QSettings>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

// The stored entry, read with the keychain jobs themselves; empty when there is none.
QString keychainEntry(const QString &key)
{
    // A failed read and a missing entry both give an empty string, so the comparisons with
    // QString() below mean no readable text under that key.
    auto *job = new KeychainChunk::ReadJob(key);
    return job->exec() ? job->textData() : QString();
}

QStringList userKeys(const ConfigFile &config)
{
    // Names come with their group, as in "Proxy/pass".
    QSettings settings(config.configFile(), QSettings::IniFormat);
    return settings.allKeys();
}

} // namespace

// The proxy and client-certificate passwords live in the keychain, never in the settings file.
class TestConfigKeychain : public QObject
{
    Q_OBJECT

    std::unique_ptr<KeyringSession> _keyring;
    ScratchDir _scratch;

private Q_SLOTS:
    void initTestCase()
    {
        // QtTest runs no test function when a check in here fails, so the tests can count on a
        // ready keyring.
        _keyring = std::make_unique<KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        QVERIFY(ConfigFile::setConfDir(_scratch.filePath(QStringLiteral("conf"))));
        SystemConfig::setRootForTesting(_scratch.mkpath(QStringLiteral("etc")));
    }

    void cleanupTestCase() { _keyring.reset(); }

    // QtTest calls this before each data row too, so a row that stopped early leaves nothing
    // behind for the next one.
    void init()
    {
        QFile::remove(ConfigFile().configFile());
        (new KeychainChunk::DeleteJob(QStringLiteral("proxy-password")))->exec();
        (new KeychainChunk::DeleteJob(QStringLiteral("client-certificate-password")))->exec();
    }

    void proxyPasswordGoesToTheKeychain()
    {
        ConfigFile config;
        QCOMPARE(config.keychainProxyPasswordKey(), QStringLiteral("proxy-password"));
        config.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("ann"),
                            QStringLiteral("päss"));
        QCOMPARE(keychainEntry(QStringLiteral("proxy-password")), QStringLiteral("päss"));
        QVERIFY(!userKeys(config).contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(config.proxyPassword(), QStringLiteral("päss"));
        QCOMPARE(config.proxyUser(), QStringLiteral("ann"));

        // An empty password deletes the entry.
        config.setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString());
        QCOMPARE(keychainEntry(QStringLiteral("proxy-password")), QString());
        QCOMPARE(config.proxyPassword(), QString());
    }

    void legacyProxyPasswordMoves()
    {
        ConfigFile config;
        {
            // The inner scope destroys this QSettings, which writes the value to disk before the
            // config is asked for it.
            QSettings settings(config.configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Proxy/pass"), QByteArray("old secret").toBase64());
        }
        LogCapture capture;
        QCOMPARE(config.proxyPassword(), QStringLiteral("old secret"));
        QVERIFY(capture.contains(QStringLiteral("Migrated proxy password to keychain")));
        QVERIFY(!userKeys(config).contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(keychainEntry(QStringLiteral("proxy-password")), QStringLiteral("old secret"));
        // The key has left the settings file, so this second read can no longer be answered from
        // there.
        QCOMPARE(config.proxyPassword(), QStringLiteral("old secret"));
    }

    void certificatePassword_data()
    {
        QTest::addColumn<QString>("legacyKey");
        QTest::newRow("connection group") << "Parvell/http_certificatePasswd";
        QTest::newRow("top level") << "http_certificatePasswd";
    }

    void certificatePassword()
    {
        QFETCH(QString, legacyKey);
        ConfigFile config;
        {
            QSettings settings(config.configFile(), QSettings::IniFormat);
            settings.setValue(legacyKey, QStringLiteral("cert pass"));
        }
        QCOMPARE(config.certificatePasswd(), QStringLiteral("cert pass"));
        // The legacy key was the only one seeded, so an empty list also shows that the move wrote
        // nothing else to the file.
        QVERIFY(userKeys(config).isEmpty());
        QCOMPARE(keychainEntry(QStringLiteral("client-certificate-password")), QStringLiteral("cert pass"));
        QCOMPARE(config.certificatePasswd(), QStringLiteral("cert pass"));

        config.setCertificatePasswd(QStringLiteral("new"));
        QCOMPARE(config.certificatePasswd(), QStringLiteral("new"));
        QVERIFY(userKeys(config).isEmpty());
        config.setCertificatePasswd(QString());
        QCOMPARE(keychainEntry(QStringLiteral("client-certificate-password")), QString());
    }
};

QTEST_GUILESS_MAIN(TestConfigKeychain)
#include "testconfigkeychain.moc"
