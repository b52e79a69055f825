/*
 * Runs an account manager through saving, restoring, converting, removing and importing accounts,
 * using actual settings files and a keychain session rather than mocks. Test methods build their
 * own managers on the stack. What links one manager to the next is the settings file and the
 * keychain, so a test can save with one manager and check what a second one restores. The
 * credentials creator is replaced once for the whole process, and the settings are cleared before
 * each test and each data row. Keychain traffic is asynchronous, so results that depend on it are
 * polled while the event loop runs, whereas settings are compared at once.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountrelease.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "cookiejar.h"
#include "dummycredentials.h"
#include "encryptionprompterdialogs.h"
#include "httpcredentials.h"
#include "keychainchunk.h"
#include "keyringsession.h"
#include "legacyaccountselectiondialog.h"
#include "migration.h"
#include "ownprocess.h"

#include <QCheckBox>
#include <QFile>
#include <QNetworkCookie>
#include <QSettings>
#include <QSignalSpy>
#include <QSslKey>
#include <QTest>

#include <qt6keychain/keychain.h>

using namespace HKV;

namespace {

// Credentials that never finish reading the keychain, so that a listed account sends nothing.
class IdleCredentials : public DummyCredentials
{
    Q_OBJECT
public:
    // The given type comes back unchanged from authType(). Accounts set up with "webflow" here are
    // later expected to have "webflow" stored as their authType.
    explicit IdleCredentials(const QString &type)
        : _type(type)
    { }
    QString authType() const override { return _type; }
    // Stays false for the object's whole life, since nothing here ever completes a login.
    bool ready() const override { return false; }
    // Deliberately empty: no read is started and no completion is signalled, so whoever asked
    // keeps waiting.
    void fetchFromKeychain(const QString &) override { }

private:
    QString _type;
};

// Basic-authentication credentials as the program's password dialog would make them.
class StoredHttpCredentials : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;
    // Reports the question as answered immediately, without opening a dialog that would block an
    // unattended test.
    void askFromUser() override { Q_EMIT asked(); }
};

// Each call opens a new settings object that the caller owns, already positioned inside
// "Accounts". Keys are therefore relative: "0/url" here means "Accounts/0/url" in the file. Used
// as a temporary, the object lives until the end of the full expression, which is long enough to
// read one value.
std::unique_ptr<QSettings> accountsSettings()
{
    return ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
}

// Writes one account group below "Accounts".
void writeAccount(const QString &id, const QVariantMap &keys)
{
    auto settings = accountsSettings();
    settings->beginGroup(id);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        settings->setValue(it.key(), it.value());
    settings->endGroup();
    // Writes pending changes to the file now, so a manager created right afterwards finds the
    // account.
    settings->sync();
}

// Joins both parts to a path, so "0" and "url" read "0/url" below "Accounts". A missing key gives
// an invalid variant, which toString() turns into an empty string and toInt() into 0.
QVariant storedValue(const QString &id, const QString &key)
{
    auto settings = accountsSettings();
    return settings->value(id + QLatin1Char('/') + key);
}

// Reads a keychain entry of the application's service synchronously; null when missing.
QByteArray readKeychain(const QString &key)
{
    QKeychain::ReadPasswordJob job(QStringLiteral("Parvell"));
    job.setKey(key);
    // Keychain jobs delete themselves after finishing by default. This one lives on the stack and
    // is still read after the wait, so that must be switched off.
    job.setAutoDelete(false);
    // The spy has to exist before start(), otherwise a quick finish could go unnoticed and the
    // wait would run into its timeout.
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    // A timeout after ten seconds, a missing entry and any other keychain error all end in the
    // same null array. Callers that poll for null therefore see absence and failure alike.
    if (!done.wait(10000) || job.error() != QKeychain::NoError)
        return {};
    return job.binaryData();
}

// Stores an entry and waits for the job to finish, so a following read or delete finds it. A
// failed check marks the test as failed but returns only from this helper; the calling test
// carries on.
void writeKeychain(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(QStringLiteral("Parvell"));
    job.setKey(key);
    job.setBinaryData(data);
    // As in readKeychain(), the job is a stack object and its error is read after it has finished,
    // so it must not delete itself.
    job.setAutoDelete(false);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    QVERIFY(done.wait(10000));
    QCOMPARE(job.error(), QKeychain::NoError);
}

// The first legacy location the import looks at that lies in the test's own home.
QString legacyConfigPath()
{
    // Replaces only the file name: settings in /tmp/h/app/a.cfg give /tmp/h/app/quenmark.cfg.
    // init() deletes this file and testLegacyImport() creates it.
    return QFileInfo(ConfigFile().configFile()).dir().filePath(QStringLiteral("quenmark.cfg"));
}

// Borrows the first certificate of the system store, because the tests need one that really
// parses. The result is a null certificate on a machine where the pattern matches nothing.
QSslCertificate testCertificate()
{
    // The wildcard syntax must be named, since fromPath() otherwise takes the path literally and
    // would look for a file called "*.pem".
    const auto certs = QSslCertificate::fromPath(QStringLiteral("/etc/ssl/certs/*.pem"), QSsl::Pem,
                                                 QSslCertificate::PatternSyntax::Wildcard);
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}

} // namespace

// Qt Test calls initTestCase() once, then init() before every test function and every data row. A
// slot ending in _data supplies the rows for the test of the same name, which picks them up with
// QFETCH by column name.
class TestAccountManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    // The types the credentials creator was asked for since the last init(), in call order.
    // testAuthTypeConversion() uses it to see which credentials a restore really built.
    QStringList _createdTypes;

private Q_SLOTS:
    void initTestCase()
    {
        // Has to be ready before any test touches the keychain. Being a member, the session lasts
        // until the fixture is destroyed, so all tests share it.
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        // The creator is static and thus applies to every manager in the process. It captures
        // this, which works because the managers are locals of the test methods and end before the
        // fixture does.
        AccountManager::setCredentialsCreator([this](const QString &type) -> AbstractCredentials * {
            _createdTypes.append(type);
            return new IdleCredentials(type);
        });
    }

    // Gives every test and data row an empty settings file. Keychain entries are not cleared here,
    // so they can outlast the test that wrote them.
    void init()
    {
        auto settings = ConfigFile::settingsWithGroup(QString());
        settings->clear();
        settings->sync();
        // A leftover legacy file could be picked up by a restore that allows legacy files, and the
        // "empty file, legacy allowed" row expects to find nothing.
        QFile::remove(legacyConfigPath());
        _createdTypes.clear();
    }

    // Saves a fully configured account with one manager and restores it with another. The first
    // manager and its account are gone before the second one starts, so every value compared has
    // travelled through the settings file or the keychain.
    void testSaveLoadRoundTrip()
    {
        const auto cert = testCertificate();
        // With a null certificate the later comparison of approved certificates would say nothing
        // about storing one.
        QVERIFY(!cert.isNull());
        QString id;
        {
            AccountManager manager;
            auto account = AccountManager::createAccount();
            account->setUrl(QUrl(QStringLiteral("https://cloud.example.org:8443/sub")));
            account->setProperty("davUser", QStringLiteral("alice"));
            account->setDavDisplayName(QStringLiteral("Alice A."));
            account->restoreServerVersion(QStringLiteral("29.0.1"));
            account->restoreServerColors(QColor(Qt::red), QColor(Qt::blue));
            account->setEnterpriseUpdateChannel(UpdateChannel::fromString(QStringLiteral("beta")));
            account->setEncryptionCertificateFingerprint(QByteArrayLiteral("abcdef"));
            account->setSkipE2eeMetadataChecksumValidation(true);
            account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.org"), 3128, true,
                                      QStringLiteral("pu"), QStringLiteral("proxy-secret"));
            account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
            account->setUploadLimit(42);
            account->setApprovedCerts({cert});
            account->setCredentials(new IdleCredentials(QStringLiteral("webflow")));
            // The stored key joins the credentials type and the setting name: "webflow" and "user"
            // become "webflow_user", as checked in the file below.
            account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
            manager.addAccount(account);
            // Read only after addAccount(), which is what gives an account without an id its
            // number. It is kept outside the block because the account itself does not survive it.
            id = account->id();
            manager.save();
            // The proxy password goes to the keychain asynchronously.
            QTRY_COMPARE(readKeychain(account->userIdAtHostWithPort() + QStringLiteral("_proxy_password")),
                         QByteArrayLiteral("proxy-secret"));
        }
        // Looks at the raw keys first, so a change of the file layout is noticed even if saving
        // and restoring still agree with each other.
        QCOMPARE(storedValue(id, QStringLiteral("authType")).toString(), QStringLiteral("webflow"));
        QCOMPARE(storedValue(id, QStringLiteral("webflow_user")).toString(), QStringLiteral("alice"));
        // This is the version of the whole "Accounts" group, not that of one account.
        // testRestoreResults() shows that 14 already counts as too new.
        QCOMPARE(accountsSettings()->value(QStringLiteral("version")).toInt(), 13);

        AccountManager manager;
        // The argument decides whether legacy files may be considered. With false, only the
        // program's own settings count.
        QCOMPARE(manager.restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager.accounts().size(), 1);
        const auto account = manager.accounts().first()->account();
        QCOMPARE(account->id(), id);
        QCOMPARE(account->url(), QUrl(QStringLiteral("https://cloud.example.org:8443/sub")));
        QCOMPARE(account->property("davUser").toString(), QStringLiteral("alice"));
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice A."));
        QCOMPARE(account->serverVersion(), QStringLiteral("29.0.1"));
        QCOMPARE(account->serverColor(), QColor(Qt::red));
        QCOMPARE(account->headerTextColor(), QColor(Qt::blue));
        QCOMPARE(account->enterpriseUpdateChannel().toString(), QStringLiteral("beta"));
        QCOMPARE(account->encryptionCertificateFingerprint(), QByteArrayLiteral("abcdef"));
        QVERIFY(account->shouldSkipE2eeMetadataChecksumValidation());
        QCOMPARE(account->accountProxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(account->accountProxyHostName(), QStringLiteral("proxy.example.org"));
        QCOMPARE(account->accountProxyPort(), 3128);
        QVERIFY(account->proxyNeedsAuth());
        QCOMPARE(account->proxyUser(), QStringLiteral("pu"));
        QCOMPARE(account->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QCOMPARE(account->uploadLimit(), 42u);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>{cert});
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        // Polled, unlike the values above, because restore() returns before the password has been
        // read from the keychain.
        QTRY_COMPARE(account->proxyPassword(), QStringLiteral("proxy-secret"));

        // An empty proxy password deletes the entry; clearing the checksum flag removes its key.
        account->setProxyPassword(QString());
        account->setSkipE2eeMetadataChecksumValidation(false);
        manager.saveAccount(account);
        // Deleting the entry is asynchronous too, hence the polling. The settings key checked next
        // is already gone when saveAccount() returns.
        QTRY_VERIFY(readKeychain(account->userIdAtHostWithPort() + QStringLiteral("_proxy_password")).isNull());
        QVERIFY(!accountsSettings()->contains(id + QStringLiteral("/skipE2eeMetadataChecksumValidation")));
    }

    // Saved before its proxy password was read back, as a set-up from the command line saves
    // every account right after restoring them, an account keeps that password.
    void testSaveBeforeProxyPasswordIsRead()
    {
        // Declared outside the block because the key is built from the first account but needed
        // after that account is gone.
        QString key;
        {
            AccountManager manager;
            auto account = AccountManager::createAccount();
            account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
            account->setProperty("davUser", QStringLiteral("alice"));
            account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.org"), 3128, true,
                                      QStringLiteral("pu"), QStringLiteral("proxy-secret"));
            account->setCredentials(new IdleCredentials(QStringLiteral("webflow")));
            account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
            manager.addAccount(account);
            manager.save();
            key = account->userIdAtHostWithPort() + QStringLiteral("_proxy_password");
            // Waits until the password has really arrived in the keychain. Leaving the block
            // earlier could leave the second manager with nothing to read.
            QTRY_COMPARE(readKeychain(key), QByteArrayLiteral("proxy-secret"));
        }
        AccountManager manager;
        QCOMPARE(manager.restore(false), AccountManager::AccountsRestoreSuccess);
        // Before the event loop runs, so before the read has come back.
        manager.save();
        // Polling runs the event loop, which lets the outstanding read deliver the password.
        QTRY_COMPARE(manager.accounts().first()->account()->proxyPassword(), QStringLiteral("proxy-secret"));
        // An empty proxy password normally deletes the entry, as the round trip test shows. A
        // password that has merely not been read yet must not be mistaken for an empty one, so the
        // entry has to be intact after the early save.
        QCOMPARE(readKeychain(key), QByteArrayLiteral("proxy-secret"));
    }

    // A withdrawn certificate approval must not come back from the settings file.
    void testWithdrawnCertificatesLeaveTheFile()
    {
        const auto cert = testCertificate();
        AccountManager manager;
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        account->setApprovedCerts({cert});
        manager.addAccount(account);
        manager.saveAccount(account);
        // For an account with the id "0" this is "0/General/CaCertificates" below "Accounts".
        const QString key = account->id() + QStringLiteral("/General/CaCertificates");
        // Proves that the first save stored something. Without this the final check would also
        // pass if certificates were never written.
        QVERIFY(!accountsSettings()->value(key).toByteArray().isEmpty());

        account->setApprovedCerts({});
        manager.saveAccount(account);
        // The key itself must go. Skipping the write for an empty list would leave the earlier
        // certificates in place for the next restore.
        QVERIFY(!accountsSettings()->contains(key));
    }

    // Each row gives the account's URL, its stored keys, the type of credentials that must be
    // created and the credential settings expected in memory. The URL matters: a server address
    // turns "http" into "webflow", while a share link turns "webflow" into "http".
    void testAuthTypeConversion_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QVariantMap>("keys");
        QTest::addColumn<QString>("expectedType");
        QTest::addColumn<QVariantMap>("expectedMap");

        const QString server = QStringLiteral("https://cloud.example.org");
        const QString shareLink = QStringLiteral("https://cloud.example.org/s/SHARETOKEN");
        QTest::newRow("http becomes webflow")
                << server << QVariantMap{{"authType", "http"}, {"http_user", "bob"}} << "webflow"
                << QVariantMap{{"authType", "webflow"}, {"webflow_user", "bob"}};
        // Both the type and the key prefix change while the value stays: "webflow_user" = "tok" is
        // read as "http_user" = "tok".
        QTest::newRow("share link webflow becomes http")
                << shareLink << QVariantMap{{"authType", "webflow"}, {"webflow_user", "tok"}} << "http"
                << QVariantMap{{"authType", "http"}, {"http_user", "tok"}};
        // Without a stored type, the prefix of the "webflow_user" key decides.
        QTest::newRow("missing type, webflow key") << server << QVariantMap{{"webflow_user", "carol"}} << "webflow"
                                                   << QVariantMap{{"webflow_user", "carol"}};
        // "dummy" is treated like a missing type, and with both kinds of keys present "webflow"
        // wins. The user is then "w" and not "h".
        QTest::newRow("dummy type, http and webflow keys")
                << server << QVariantMap{{"authType", "dummy"}, {"http_user", "h"}, {"webflow_user", "w"}} << "webflow"
                << QVariantMap{{"authType", "webflow"}, {"webflow_user", "w"}};
        // The type comes from the part before the first underscore, and it is kept although it is
        // neither "http" nor "webflow".
        QTest::newRow("shibboleth stays and loads") << server << QVariantMap{{"shibboleth_shib_user", "s"}}
                                                    << "shibboleth" << QVariantMap{{"shibboleth_shib_user", "s"}};
    }

    void testAuthTypeConversion()
    {
        QFETCH(QString, url);
        QFETCH(QVariantMap, keys);
        QFETCH(QString, expectedType);
        QFETCH(QVariantMap, expectedMap);

        // Added to the map rather than written separately, so the check for surviving keys at the
        // end covers the URL as well.
        keys.insert(QStringLiteral("url"), url);
        writeAccount(QStringLiteral("0"), keys);
        AccountManager manager;
        QCOMPARE(manager.restore(false), AccountManager::AccountsRestoreSuccess);
        // Comparing the whole list shows that credentials were created exactly once, and with the
        // converted type rather than the stored one.
        QCOMPARE(_createdTypes, QStringList{expectedType});
        const auto map = manager.accounts().first()->account()->credentialSettings();
        // Only the expected keys are compared, so further entries in the map do not fail the test.
        for (auto it = expectedMap.cbegin(); it != expectedMap.cend(); ++it)
            QCOMPARE(map.value(it.key()).toString(), it.value().toString());

        // The next save writes the converted keys besides the old ones.
        manager.save();
        // For the "http becomes webflow" row this requires "webflow_user" = "bob" in the file. The
        // type is left out here and in the next loop, so the test says nothing about its stored
        // value.
        for (auto it = expectedMap.cbegin(); it != expectedMap.cend(); ++it) {
            if (it.key() != QLatin1String("authType"))
                QCOMPARE(storedValue(QStringLiteral("0"), it.key()).toString(), it.value().toString());
        }
        // Only the presence of the old keys is checked: in the same row "http_user" must still be
        // there beside "webflow_user".
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            if (it.key() != QLatin1String("authType"))
                QVERIFY(accountsSettings()->contains(QStringLiteral("0/") + it.key()));
        }
    }

    // Each row pairs an account's stored limit with the older global one and names the outcome
    // after a restore. The last column is the setting expected in the file, which can differ from
    // the one in memory.
    void testLimitMigration_data()
    {
        QTest::addColumn<int>("storedSetting");
        QTest::addColumn<int>("storedLimit");
        QTest::addColumn<int>("globalMode");
        QTest::addColumn<int>("globalLimit");
        QTest::addColumn<int>("expectedSetting");
        QTest::addColumn<int>("expectedLimit");
        QTest::addColumn<QVariant>("rewritten");

        // Stored -1 becomes 0 in memory and in the file, while the account's own limit of 50 is
        // kept.
        QTest::newRow("auto is unlimited and rewritten") << -1 << 50 << 0 << 0 << 0 << 50 << QVariant(0);
        // With the global mode at 1, the account takes over mode 1 and the limit 77 in memory, yet
        // -2 stays in the file.
        QTest::newRow("legacy global takes the global limit") << -2 << 50 << 1 << 77 << 1 << 77 << QVariant(-2);
        // With the global mode at 0 the global 77 is ignored: the account ends with setting 0 and
        // keeps its own 50.
        QTest::newRow("legacy global without global limit") << -2 << 50 << 0 << 77 << 0 << 50 << QVariant(-2);
        // An account with its own manual limit of 33 is unaffected by the global 77.
        QTest::newRow("manual stays") << 1 << 33 << 1 << 77 << 1 << 33 << QVariant(1);
    }

    void testLimitMigration()
    {
        QFETCH(int, storedSetting);
        QFETCH(int, storedLimit);
        QFETCH(int, globalMode);
        QFETCH(int, globalLimit);
        QFETCH(int, expectedSetting);
        QFETCH(int, expectedLimit);
        QFETCH(QVariant, rewritten);

        // The global values must be in place before restore(), which combines them with the
        // account's. Upload and download get the same numbers, so each row covers both directions.
        ConfigFile cfg;
        cfg.setUseUploadLimit(globalMode);
        cfg.setUploadLimit(globalLimit);
        cfg.setUseDownloadLimit(globalMode);
        cfg.setDownloadLimit(globalLimit);
        writeAccount(QStringLiteral("0"),
                     {{"url", "https://cloud.example.org"},
                      {"networkUploadLimitSetting", storedSetting},
                      {"networkUploadLimit", storedLimit},
                      {"networkDownloadLimitSetting", storedSetting},
                      {"networkDownloadLimit", storedLimit}});
        AccountManager manager;
        manager.restore(false);
        const auto account = manager.accounts().first()->account();
        QCOMPARE(static_cast<int>(account->uploadLimitSetting()), expectedSetting);
        QCOMPARE(static_cast<int>(account->uploadLimit()), expectedLimit);
        QCOMPARE(static_cast<int>(account->downloadLimitSetting()), expectedSetting);
        QCOMPARE(static_cast<int>(account->downloadLimit()), expectedLimit);
        // No save has been requested, so a changed value in the file can only come from restore()
        // itself.
        QCOMPARE(storedValue(QStringLiteral("0"), QStringLiteral("networkUploadLimitSetting")).toInt(),
                 rewritten.toInt());
        // The global bandwidth keys are gone after a restore.
        QVERIFY(!ConfigFile::settingsWithGroup(QString())->contains(QStringLiteral("BWLimit/uploadLimit")));
    }

    // Covers what restore() returns, which ids it lists and whether it announces the list as
    // initialized, for different contents of the "Accounts" group.
    void testRestoreResults_data()
    {
        QTest::addColumn<QVariantMap>("accountsGroup"); // "id/key" -> value, below "Accounts"
        QTest::addColumn<bool>("allowLegacy");
        QTest::addColumn<int>("expectedResult");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<bool>("initialized");

        // This is the one row where the list must not be announced as initialized. The next row
        // differs only in not allowing legacy files, and there the signal is expected.
        QTest::newRow("empty file, legacy allowed")
                << QVariantMap{} << true << int(AccountManager::AccountsNotFound) << QStringList{} << false;
        QTest::newRow("empty file") << QVariantMap{} << false << int(AccountManager::AccountsNotFound) << QStringList{}
                                    << true;
        // A version key alone is enough to make the difference to the first row: nothing is found,
        // but the list is announced although legacy files are allowed.
        QTest::newRow("only version, legacy allowed") << QVariantMap{{"version", 13}} << true
                                                      << int(AccountManager::AccountsNotFound) << QStringList{} << true;
        // A group version of 14 rejects everything below it, including account 0, which has no
        // version of its own.
        QTest::newRow("accounts structure too new")
                << QVariantMap{{"version", 14}, {"0/url", "https://a.example"}} << false
                << int(AccountManager::AccountsRestoreSuccessWithSkipped) << QStringList{} << true;
        // Here the group is acceptable and only account 1 is too new. Account 0 is loaded, but the
        // result still reports that something was skipped.
        QTest::newRow("one account too new")
                << QVariantMap{{"version", 13},
                               {"0/url", "https://a.example"},
                               {"1/url", "https://b.example"},
                               {"1/version", 14}}
                << false << int(AccountManager::AccountsRestoreSuccessWithSkipped) << QStringList{"0"} << true;
        // An account without a URL is dropped without changing the result to "skipped", and its
        // neighbours keep the ids 0 and 2 instead of being renumbered.
        QTest::newRow("middle account without url")
                << QVariantMap{{"0/url", "https://a.example"}, {"1/dav_user", "x"}, {"2/url", "https://c.example"}}
                << false << int(AccountManager::AccountsRestoreSuccess) << QStringList{"0", "2"} << true;
    }

    void testRestoreResults()
    {
        QFETCH(QVariantMap, accountsGroup);
        QFETCH(bool, allowLegacy);
        QFETCH(int, expectedResult);
        QFETCH(QStringList, expectedIds);
        QFETCH(bool, initialized);

        {
            // The surrounding block destroys this object before restore() runs, and the destructor
            // writes out pending values.
            auto settings = accountsSettings();
            for (auto it = accountsGroup.cbegin(); it != accountsGroup.cend(); ++it)
                settings->setValue(it.key(), it.value());
        }
        AccountManager manager;
        // Connected before restore(), because the signal is expected to have been emitted by the
        // time that call returns.
        QSignalSpy initializedSpy(&manager, &AccountManager::accountListInitialized);
        QCOMPARE(int(manager.restore(allowLegacy)), expectedResult);
        QStringList ids;
        for (const auto &state : manager.accounts())
            ids.append(state->account()->id());
        QCOMPARE(ids, expectedIds);
        QCOMPARE(initializedSpy.count(), initialized ? 1 : 0);
    }

    // Checks how ids are handed out when account 0 is loaded and account 1 was skipped but still
    // occupies its id.
    void testIds()
    {
        writeAccount(QStringLiteral("0"), {{"url", "https://a.example"}});
        writeAccount(QStringLiteral("1"), {{"url", "https://b.example"}, {"version", 14}});
        AccountManager manager;
        QCOMPARE(manager.restore(false), AccountManager::AccountsRestoreSuccessWithSkipped);

        // The skipped account keeps its id; a clashing and an empty id get the first free one.
        auto clashing = AccountManager::createAccount();
        clashing->setUrl(QUrl(QStringLiteral("https://c.example")));
        clashing->setId(QStringLiteral("0"));
        // Created after the restore, so the count of 3 covers only the accounts added below.
        QSignalSpy added(&manager, &AccountManager::accountAdded);
        manager.addAccount(clashing);
        // 0 is in use and 1 is reserved by the skipped account, so 2 is the first free id. The
        // unnamed account then gets 3.
        QCOMPARE(clashing->id(), QStringLiteral("2"));
        auto unnamed = AccountManager::createAccount();
        unnamed->setUrl(QUrl(QStringLiteral("https://d.example")));
        manager.addAccount(unnamed);
        QCOMPARE(unnamed->id(), QStringLiteral("3"));
        auto freeId = AccountManager::createAccount();
        freeId->setUrl(QUrl(QStringLiteral("https://e.example")));
        freeId->setId(QStringLiteral("7"));
        manager.addAccount(freeId);
        // A free id is kept as it is, even though 4 would have been the next number.
        QCOMPARE(freeId->id(), QStringLiteral("7"));
        QCOMPARE(added.count(), 3);
        QCOMPARE(manager.accountFromId(QStringLiteral("7"))->account(), freeId);
        QVERIFY(!manager.accountFromId(QStringLiteral("1")));

        // Saving never touches the skipped account's group.
        manager.save();
        // Reusing or rewriting id 1 would destroy data that belongs to a newer program version, so
        // both its keys must be unchanged.
        QCOMPARE(storedValue(QStringLiteral("1"), QStringLiteral("version")).toInt(), 14);
        QCOMPARE(storedValue(QStringLiteral("1"), QStringLiteral("url")).toString(),
                 QStringLiteral("https://b.example"));

        // Restored and added accounts alike ask their encryption questions through the dialogs.
        QCOMPARE(manager.accounts().size(), 4);
        // The cast gives null for a missing prompter as well as for one of another type, so either
        // case fails the check.
        for (const auto &state : manager.accounts())
            QVERIFY(dynamic_cast<EncryptionPrompterDialogs *>(state->account()->e2e()->prompter()));
    }

    void testAccountFromUserId_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<int>("expectedIndex"); // -1: none

        // Accounts: alice@bücher.example, bob@cloud.example:8443, carol@cloud.example (443)
        QTest::newRow("ace host") << "alice@xn--bcher-kva.example" << 0;
        // Both spellings of the host must find the same account, whichever form the URL was set
        // with.
        QTest::newRow("unicode host") << "alice@bücher.example" << 0;
        // A missing port does not mean 443 here: the account on port 8443 is found as well.
        QTest::newRow("no port finds non-standard port") << "bob@cloud.example" << 1;
        QTest::newRow("with matching port") << "bob@cloud.example:8443" << 1;
        QTest::newRow("with wrong port") << "bob@cloud.example:9000" << -1;
        // A user id with the standard port matches nothing, although the account's URL was given
        // with ":443". The following row finds the same account once the port is left out.
        QTest::newRow("standard port is never written") << "carol@cloud.example:443" << -1;
        QTest::newRow("standard port omitted") << "carol@cloud.example" << 2;
        QTest::newRow("other user") << "dave@cloud.example" << -1;
        QTest::newRow("no at sign") << "cloud.example" << -1;
    }

    void testAccountFromUserId()
    {
        QFETCH(QString, userId);
        QFETCH(int, expectedIndex);

        AccountManager manager;
        // The order is significant, since expectedIndex in the data rows refers to positions in
        // this list.
        const QList<QPair<QString, QString>> accounts = {{"alice", "https://bücher.example"},
                                                         {"bob", "https://cloud.example:8443"},
                                                         {"carol", "https://cloud.example:443"}};
        QList<AccountState *> states;
        for (const auto &[user, url] : accounts) {
            auto account = AccountManager::createAccount();
            account->setUrl(QUrl(url));
            account->setProperty("davUser", user);
            account->setCredentials(new IdleCredentials(QStringLiteral("webflow")));
            states.append(manager.addAccount(account));
        }
        const auto found = manager.accountFromUserId(userId);
        // Compares identity, not just equal user names: the very state returned by addAccount()
        // must be found, or null for -1.
        QCOMPARE(found.data(), expectedIndex < 0 ? nullptr : states.at(expectedIndex));
    }

    void testDeleteAgainstRemove_data()
    {
        QTest::addColumn<bool>("deleteData");
        QTest::newRow("remove") << false;
        QTest::newRow("delete") << true;
    }

    // Takes both ways of dropping an account through the same steps. Each removes it from the list
    // and from the settings, but only deletion also erases its keychain entries and its cookie
    // file. Afterwards the account and its state must be freed in both cases.
    void testDeleteAgainstRemove()
    {
        QFETCH(bool, deleteData);

        AccountManager manager;
        // Must exist before addAccount(), because it learns of accounts through the accountAdded
        // signal alone. Created later, it would track nothing and report everything as freed.
        ParvellTest::AccountRelease release(&manager);
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        // The user name matters below: each keychain key is built from the URL, "erin" plus a
        // suffix, and the account id.
        account->setCredentials(new StoredHttpCredentials(QStringLiteral("erin"), QStringLiteral("pw")));
        auto *state = manager.addAccount(account);
        manager.saveAccount(account);
        // Makes the later check for the missing group meaningful by showing that it was there.
        QVERIFY(accountsSettings()->childGroups().contains(account->id()));
        // End-to-end encryption keys of an earlier session, not loaded by this one.
        QStringList e2eEntries;
        for (const char *suffix : {"_e2e-private", "_e2e-certificate", "_e2e-mnemonic", "_e2e-public"}) {
            e2eEntries.append(AbstractCredentials::keychainKey(
                    account->url().toString(), QStringLiteral("erin") + QLatin1String(suffix), account->id()));
            writeKeychain(e2eEntries.constLast(), "E2E");
        }
        // Its key manager has started reading the keychain and asking the server; neither
        // keeps the account alive beyond them.
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
                                   QVariantMap{{QStringLiteral("enabled"), true},
                                               {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        // Set up before initialize() so that no finish is missed. Its count is read at the very
        // end, when the account is gone.
        QSignalSpy e2eFinished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);

        auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        QNetworkCookie cookie("session", "value");
        cookie.setDomain(QStringLiteral("cloud.example.org"));
        // Without an expiry date this would be a session cookie, which is not meant to outlive the
        // session.
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        jar->insertCookie(cookie);
        QVERIFY(jar->save(account->cookieJarPath()));
        // Masks the permission bits of everyone but the owner. Mode 0600 leaves nothing after the
        // "and", while 0644 would leave the read bits for group and others and fail.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(account->cookieJarPath()) & others, QFileDevice::Permissions());

        const QString keyEntry = AbstractCredentials::keychainKey(account->url().toString(),
                                                                  QStringLiteral("erin_clientKeyPEM"), account->id());
        const QString certEntry = AbstractCredentials::keychainKey(
                account->url().toString(), QStringLiteral("erin_clientCertificatePEM"), account->id());
        // The last intermediate certificate slot of web-flow credentials.
        const QString caEntry = AbstractCredentials::keychainKey(
                account->url().toString(), QStringLiteral("erin_clientCaCertificatePEM9"), account->id());
        writeKeychain(keyEntry, "KEY");
        writeKeychain(certEntry, "CERT");
        writeKeychain(caEntry, "CA");

        QSignalSpy removed(&manager, &AccountManager::accountRemoved);
        QSignalSpy connectionRemoved(&manager, &AccountManager::accountSyncConnectionRemoved);
        if (deleteData)
            manager.deleteAccount(state);
        else
            manager.removeAccountState(state);
        // Both signals must have been emitted by the time the call returns, so nothing is polled
        // here.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(connectionRemoved.count(), 1);
        QVERIFY(manager.accounts().isEmpty());
        QVERIFY(!accountsSettings()->childGroups().contains(account->id()));
        // The file must be gone after a deletion and still there after a plain removal.
        QCOMPARE(QFile::exists(account->cookieJarPath()), !deleteData);
        if (deleteData) {
            // The keychain deletions finish after deleteAccount() has returned, so each entry is
            // polled until it disappears.
            QTRY_VERIFY(readKeychain(keyEntry).isNull());
            QTRY_VERIFY(readKeychain(certEntry).isNull());
            QTRY_VERIFY(readKeychain(caEntry).isNull());
            for (const QString &entry : std::as_const(e2eEntries))
                QTRY_VERIFY(readKeychain(entry).isNull());
        } else {
            // After a plain removal every entry must still hold exactly what was written, so the
            // account's secrets are available if it is set up again.
            QCOMPARE(readKeychain(keyEntry), QByteArrayLiteral("KEY"));
            QCOMPARE(readKeychain(certEntry), QByteArrayLiteral("CERT"));
            QCOMPARE(readKeychain(caEntry), QByteArrayLiteral("CA"));
            for (const QString &entry : std::as_const(e2eEntries))
                QCOMPARE(readKeychain(entry), QByteArrayLiteral("E2E"));
        }
        // init() does not clean up this file. In the "delete" row it is already gone, and the
        // failed removal is ignored.
        QFile::remove(account->cookieJarPath());

        // A state that is no longer listed is ignored.
        manager.removeAccountState(state);
        QCOMPARE(removed.count(), 1);

        // Nothing keeps the removed account alive once its last requests have ended.
        account.reset();
        // Allows 20 seconds instead of the default five, because the key manager's outstanding
        // keychain and server requests have to end first. The test's own reference was dropped
        // just before, as it alone would keep the account alive.
        QTRY_VERIFY_WITH_TIMEOUT(release.allFreed(), 20000);
        // The initialization started before the removal must still have ended, and exactly once.
        QCOMPARE(e2eFinished.size(), 1);
    }

    // One server's managed proxy must not reach another server's account.
    void testServerManagedSettingsPerAccount()
    {
        AccountManager manager;
        // Builds the same nested capabilities for every host, so two servers using it agree on
        // proxy type and port and differ only in the host.
        const auto managedCaps = [](const QString &host) {
            return QVariantMap{{"support",
                                QVariantMap{{"desktopClient",
                                             QVariantMap{{"schemaVersion", 1},
                                                         {"defaults",
                                                          QVariantMap{{"proxyType", 3},
                                                                      {"proxyHost", host},
                                                                      {"proxyPort", 8080}}}}}}}};
        };
        auto first = AccountManager::createAccount();
        first->setUrl(QUrl(QStringLiteral("https://one.example")));
        auto second = AccountManager::createAccount();
        second->setUrl(QUrl(QStringLiteral("https://two.example")));
        manager.addAccount(first);
        manager.addAccount(second);
        first->setCapabilities(managedCaps(QStringLiteral("proxy.one.example")));
        // Capabilities without a "support" section: this server manages nothing, so the second
        // account must stay unmanaged.
        second->setCapabilities(QVariantMap{{"core", QVariantMap{{"pollinterval", 60}}}});

        QCOMPARE(first->managedProxySettings().host, QStringLiteral("proxy.one.example"));
        QVERIFY(!second->managedProxySettings().managed);
        // Nothing the servers disagree on becomes a process-wide setting.
        QVERIFY(ConfigFile().serverManagedSettings().defaults.isEmpty());

        // Now both servers manage the proxy. Each account must keep its own host, and the first
        // one must not be changed by the second one's update.
        second->setCapabilities(managedCaps(QStringLiteral("proxy.two.example")));
        QCOMPARE(first->managedProxySettings().host, QStringLiteral("proxy.one.example"));
        QCOMPARE(second->managedProxySettings().host, QStringLiteral("proxy.two.example"));
        // Both servers name port 8080, so it becomes a process-wide default. Their hosts differ,
        // so the host does not. While only one server managed settings, even the port was left
        // out.
        QCOMPARE(ConfigFile().serverManagedSettings().defaults.value(QStringLiteral("proxyPort")).toInt(), 8080);
        QVERIFY(!ConfigFile().serverManagedSettings().defaults.contains(QStringLiteral("proxyHost")));
    }

    // Shutting down must empty the list and announce each account's removal, in the order in which
    // the accounts were added.
    void testShutdown()
    {
        AccountManager manager;
        QList<AccountState *> states;
        for (const auto *url : {"https://a.example", "https://b.example"}) {
            auto account = AccountManager::createAccount();
            account->setUrl(QUrl(QString::fromLatin1(url)));
            states.append(manager.addAccount(account));
        }
        QSignalSpy removed(&manager, &AccountManager::accountRemoved);
        QSignalSpy folders(&manager, &AccountManager::removeAccountFolders);
        manager.shutdown();
        QVERIFY(manager.accounts().isEmpty());
        QCOMPARE(removed.count(), 2);
        // The states are compared only as pointers and never dereferenced, so it does not matter
        // whether they still exist after shutdown().
        QCOMPARE(removed.at(0).at(0).value<AccountState *>(), states.at(0));
        QCOMPARE(removed.at(1).at(0).value<AccountState *>(), states.at(1));
        QCOMPARE(folders.count(), 2);
    }

    void testBackwardMigrationKeys_data()
    {
        QTest::addColumn<QVariantMap>("accountsGroup");
        QTest::addColumn<QStringList>("expectedDelete");
        QTest::addColumn<QStringList>("expectedIgnore");

        // When the whole group is too new it is listed for deletion as one key. Account 0 is too
        // new as well but is not listed separately.
        QTest::newRow("group too new") << QVariantMap{{"version", 14}, {"0/version", 20}} << QStringList{"Accounts"}
                                       << QStringList{};
        // Only the single account is set aside, by its full path "Accounts/1"; the group and
        // account 0 are untouched.
        QTest::newRow("one account too new") << QVariantMap{{"version", 13}, {"0/version", 13}, {"1/version", 14}}
                                             << QStringList{} << QStringList{"Accounts/1"};
        QTest::newRow("no version counts as 1")
                << QVariantMap{{"0/url", "https://a.example"}} << QStringList{} << QStringList{};
    }

    void testBackwardMigrationKeys()
    {
        QFETCH(QVariantMap, accountsGroup);
        QFETCH(QStringList, expectedDelete);
        QFETCH(QStringList, expectedIgnore);
        {
            auto settings = accountsSettings();
            for (auto it = accountsGroup.cbegin(); it != accountsGroup.cend(); ++it)
                settings->setValue(it.key(), it.value());
        }
        // The preset entry shows that the call appends to the list it is given instead of
        // replacing it.
        QStringList deleteKeys{QStringLiteral("kept")};
        QStringList ignoreKeys;
        AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
        QCOMPARE(deleteKeys, QStringList{QStringLiteral("kept")} + expectedDelete);
        QCOMPARE(ignoreKeys, expectedIgnore);
    }

    void testLegacySelectionDialog()
    {
        // The ids are deliberately out of order, so that the display order and the order of the
        // result can be told apart.
        LegacyAccountSelectionDialog dialog({{"2", "two - https://b.example"},
                                             {"10", "ten - https://c.example"},
                                             {"1", "one - https://a.example"}});
        // The children come back in the order in which they were added to their parent, so the
        // indexes below follow the order of the input.
        const auto boxes = dialog.findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes.at(0)->text(), QStringLiteral("two - https://b.example"));
        QVERIFY(boxes.at(0)->isChecked());
        // Ids come back in ascending text order, whatever the order shown.
        QCOMPARE(dialog.selectedAccountIds(), (QStringList{"1", "10", "2"}));
        // Index 2 is the box for id "1". Since ids are compared as text, "10" still comes before
        // "2" in what remains.
        boxes.at(2)->setChecked(false);
        QCOMPARE(dialog.selectedAccountIds(), (QStringList{"10", "2"}));
    }

    void testLegacyImport()
    {
        // The import leaves the process in a migration.
        PARVELL_IN_OWN_PROCESS({});
        // A legacy file beside the program's own settings file, two accounts, general keys.
        const QString legacyPath = legacyConfigPath();
        {
            // The block closes this object before the import runs, so the file is complete on disk
            // when the manager reads it.
            QSettings legacy(legacyPath, QSettings::IniFormat);
            legacy.clear();
            legacy.setValue(QStringLiteral("clientVersion"), QStringLiteral("3.9.0"));
            legacy.setValue(QStringLiteral("monoIcons"), true);
            legacy.setValue(QStringLiteral("moveToTrash"), true);
            legacy.setValue(QStringLiteral("BWLimit/uploadLimit"), 55);
            legacy.setValue(QStringLiteral("Brackwind/autoUpdateCheck"), false);
            legacy.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://a.example"));
            legacy.setValue(QStringLiteral("Accounts/0/webflow_user"), QStringLiteral("ann"));
            legacy.setValue(QStringLiteral("Accounts/5/url"), QStringLiteral("https://b.example"));
            legacy.setValue(QStringLiteral("Accounts/6/dav_user"), QStringLiteral("no url"));
        }
        AccountManager manager;
        // Has to be set before restore(), which performs the import.
        manager.setForceLegacyImport(true);
        QSignalSpy initialized(&manager, &AccountManager::accountListInitialized);
        QCOMPARE(manager.restore(true), AccountManager::AccountsRestoreSuccessFromLegacyVersion);
        QStringList ids;
        for (const auto &state : manager.accounts())
            ids.append(state->account()->id());
        // Accounts 0 and 5 keep their ids despite the gap, and account 6 is left out because it
        // has no URL.
        QCOMPARE(ids, (QStringList{"0", "5"}));
        QCOMPARE(manager.accounts().first()->account()->credentialSetting(QStringLiteral("user")).toString(),
                 QStringLiteral("ann"));
        // One announcement is enough here, whereas testRestoreResults() insists on exactly one for
        // an ordinary restore.
        QVERIFY(initialized.count() >= 1);

        // Reads the program's own settings, which init() had emptied, so these values can only
        // match the legacy file if the import carried them over.
        ConfigFile cfg;
        QCOMPARE(cfg.monoIcons(), true);
        QCOMPARE(cfg.moveToTrash(), true);
        QCOMPARE(cfg.autoUpdateCheck(), false);
        // canonicalPath() gives the directory with symbolic links resolved, and an empty string if
        // the file is missing. The legacy file may therefore be removed only after this line.
        QCOMPARE(Migration::discoveredLegacyConfigPath(), QFileInfo(legacyPath).canonicalPath());
        QFile::remove(legacyPath);
    }
};

// The dialog test creates widgets, so the application object behind this macro has to support
// them. The moc output is included below because classes with Q_OBJECT are defined in this source
// file and not in a header.
QTEST_MAIN(TestAccountManager)
#include "testaccountmanager.moc"
