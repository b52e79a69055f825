#include "accountmanager.h"

#include "account.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "cookiejar.h"
#include "credentialsfactory.h"
#include "keychainchunk.h"
#include "legacyaccountselectiondialog.h"
#include "migration.h"
#include "theme.h"
#include "webflowcredentials.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <qt6keychain/keychain.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccountManager, "brackwind.gui.account.manager", QtInfoMsg)

namespace {
const QString accountsC = QStringLiteral("Accounts");
const QString versionC = QStringLiteral("version");
const QString urlC = QStringLiteral("url");
const QString authTypeC = QStringLiteral("authType");
const QString userC = QStringLiteral("user");
const QString httpUserC = QStringLiteral("http_user");
const QString webflowUserC = QStringLiteral("webflow_user");
const QString shibbolethUserC = QStringLiteral("shibboleth_shib_user");
const QString davUserC = QStringLiteral("dav_user");
const QString displayNameC = QStringLiteral("displayName");
const QString serverVersionC = QStringLiteral("serverVersion");
const QString serverColorC = QStringLiteral("serverColor");
const QString serverTextColorC = QStringLiteral("serverTextColor");
const QString enterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
const QString skipE2eeChecksumC = QStringLiteral("skipE2eeMetadataChecksumValidation");
const QString uuidC = QStringLiteral("account_uuid");
const QString fingerprintC = QStringLiteral("encryptionCertificateSha256Fingerprint");
const QString caCertsKeyC = QStringLiteral("CaCertificates");
const QString generalC = QStringLiteral("General");
const QString proxyTypeC = QStringLiteral("networkProxyType");
const QString proxyHostC = QStringLiteral("networkProxyHostName");
const QString proxyPortC = QStringLiteral("networkProxyPort");
const QString proxyNeedsAuthC = QStringLiteral("networkProxyNeedsAuth");
const QString proxyUserC = QStringLiteral("networkProxyUser");
const QString uploadLimitSettingC = QStringLiteral("networkUploadLimitSetting");
const QString downloadLimitSettingC = QStringLiteral("networkDownloadLimitSetting");
const QString uploadLimitC = QStringLiteral("networkUploadLimit");
const QString downloadLimitC = QStringLiteral("networkDownloadLimit");
const QString proxyPasswordSuffixC = QStringLiteral("_proxy_password");
// The keychain entries of the credentials beside the password: the client certificate, its key
// and password, and the intermediate certificates of the web-flow credentials.
const QStringList credentialEntrySuffixesC = [] {
    // The end-to-end encryption entries too: the key manager deletes only what it has loaded.
    QStringList suffixes{QString(),
                         QStringLiteral("_clientCertificatePEM"),
                         QStringLiteral("_clientKeyPEM"),
                         QStringLiteral("_clientCertPassword"),
                         QStringLiteral("_e2e-private"),
                         QStringLiteral("_e2e-certificate"),
                         QStringLiteral("_e2e-mnemonic"),
                         QStringLiteral("_e2e-public")};
    for (int i = 0; i < WebFlowCredentials::maxClientCaCertificates; ++i)
        suffixes.append(QStringLiteral("_clientCaCertificatePEM") + QString::number(i));
    return suffixes;
}();

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

AccountManager::CredentialsCreator &credentialsCreator()
{
    static AccountManager::CredentialsCreator creator;
    return creator;
}

AccountManager::AccountCreatedHook &accountCreatedHook()
{
    static AccountManager::AccountCreatedHook hook;
    return hook;
}

AbstractCredentials *createCredentials(const QString &authType)
{
    if (const auto &creator = credentialsCreator())
        return creator(authType);
    return CredentialsFactory::create(authType);
}

// Copies every child key starting with fromPrefix into the map under toPrefix.
void renameCredentialKeys(QVariantMap &map, const QSettings &settings, const QString &fromPrefix,
                          const QString &toPrefix)
{
    for (const auto &key : settings.childKeys()) {
        if (key.startsWith(fromPrefix))
            map.insert(toPrefix + key.mid(fromPrefix.size()), settings.value(key));
    }
}
} // namespace

void AccountManager::setCredentialsCreator(CredentialsCreator creator)
{
    credentialsCreator() = std::move(creator);
}

void AccountManager::setAccountCreatedHook(AccountCreatedHook hook)
{
    accountCreatedHook() = std::move(hook);
}

AccountManager *AccountManager::instance()
{
    static AccountManager instance;
    return &instance;
}

AccountManager::AccountManager(QObject *parent)
    : QObject(parent)
{ }

AccountManager::~AccountManager() = default;

AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    QStringList skipSettingsKeys;
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }
    if (skipSettingsKeys.contains(accountsC)) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        Q_EMIT accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    const auto accountIds = settings->childGroups();
    if (accountIds.isEmpty() && !settings->contains(versionC) && alsoRestoreLegacySettings) {
        settings.reset();
        if (restoreFromLegacySettings()) {
            Q_EMIT accountListInitialized();
            return AccountsRestoreSuccessFromLegacyVersion;
        }
        return AccountsNotFound;
    }
    if (accountIds.isEmpty()) {
        Q_EMIT accountListInitialized();
        return AccountsNotFound;
    }

    auto result = AccountsRestoreSuccess;
    for (const auto &accountId : accountIds) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            _additionalBlockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const auto account = loadAccountHelper(*settings)) {
            account->setId(accountId);
            auto *accountState = new AccountState(account);
            if (auto *nam = account->networkAccessManager()) {
                if (auto *jar = qobject_cast<CookieJar *>(nam->cookieJar()))
                    jar->restore(account->cookieJarPath());
            }
            addAccountState(accountState);
            migrateNetworkSettings(account, *settings);
        }
        settings->endGroup();
    }

    Q_EMIT accountListInitialized();
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return result;
}

void AccountManager::save(bool saveCredentials)
{
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->setValue(versionC, accountsSettingsVersion);
    for (const auto &state : std::as_const(_accounts)) {
        settings->beginGroup(state->account()->id());
        saveAccountHelper(state->account(), *settings, saveCredentials);
        settings->endGroup();
    }
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

void AccountManager::saveAccount(const AccountPtr &newAccountData)
{
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString();
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(newAccountData->id());
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *a)
{
    qCDebug(lcAccountManager) << "Saving account state" << a->account()->url().toString();
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(a->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    settings.setValue(versionC, accountsSettingsVersion);
    settings.setValue(
            urlC, account->isPublicShareLink() ? account->publicShareLinkUrl().toString() : account->url().toString());
    settings.setValue(uuidC, account->uuid());
    settings.setValue(davUserC, account->property("davUser").toString());
    settings.setValue(displayNameC, account->davDisplayName());
    settings.setValue(serverVersionC, account->serverVersion());
    settings.setValue(serverColorC, account->serverColor());
    settings.setValue(serverTextColorC, account->headerTextColor());
    settings.setValue(enterpriseChannelC, account->enterpriseUpdateChannel().toString());
    settings.setValue(fingerprintC, account->encryptionCertificateFingerprint());
    if (account->shouldSkipE2eeMetadataChecksumValidation())
        settings.setValue(skipE2eeChecksumC, true);
    else
        settings.remove(skipE2eeChecksumC);

    settings.setValue(proxyTypeC, static_cast<int>(account->accountProxyType()));
    settings.setValue(proxyHostC, account->accountProxyHostName());
    settings.setValue(proxyPortC, account->accountProxyPort());
    settings.setValue(proxyNeedsAuthC, account->proxyNeedsAuth());
    settings.setValue(proxyUserC, account->proxyUser());
    settings.setValue(uploadLimitSettingC, static_cast<int>(account->uploadLimitSetting()));
    settings.setValue(downloadLimitSettingC, static_cast<int>(account->downloadLimitSetting()));
    settings.setValue(uploadLimitC, account->uploadLimit());
    settings.setValue(downloadLimitC, account->downloadLimit());

    const QString proxyPasswordKey = account->userIdAtHostWithPort() + proxyPasswordSuffixC;
    if (account->proxyPassword().isEmpty() && _proxyPasswordsBeingRead.contains(proxyPasswordKey)) {
        qCDebug(lcAccountManager) << "Keeping the proxy password in the keychain: it is still being read";
    } else if (account->proxyPassword().isEmpty()) {
        auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
        job->setKey(proxyPasswordKey);
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *job) {
            if (job->error() == QKeychain::NoError)
                qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
            else if (job->error() == QKeychain::EntryNotFound)
                qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
            else
                qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << job->errorString();
        });
        job->start();
    } else {
        auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
        job->setKey(proxyPasswordKey);
        job->setBinaryData(account->proxyPassword().toUtf8());
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *job) {
            if (job->error() == QKeychain::NoError)
                qCInfo(lcAccountManager) << "Saved proxy password to keychain";
            else
                qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << job->errorString();
        });
        job->start();
    }

    if (auto *creds = account->credentials()) {
        if (saveCredentials)
            creds->persist();
        const auto credentialSettings = account->credentialSettings();
        for (auto it = credentialSettings.cbegin(); it != credentialSettings.cend(); ++it) {
            if (it.value().isValid())
                settings.setValue(it.key(), it.value());
        }
        settings.setValue(authTypeC, creds->authType());
        const auto httpUser = credentialSettings.value(httpUserC);
        if (httpUser.isValid())
            settings.setValue(userC, httpUser);
    }

    settings.beginGroup(generalC);
    const auto certs = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certs.count() << " unknown certs.";
    QByteArray pem;
    for (const auto &cert : certs)
        pem += cert.toPem() + '\n';
    // A withdrawn approval must not come back with the next start.
    if (pem.isEmpty())
        settings.remove(caCertsKeyC);
    else
        settings.setValue(caCertsKeyC, pem);
    settings.endGroup();

    if (auto *nam = account->networkAccessManager()) {
        if (auto *jar = qobject_cast<CookieJar *>(nam->cookieJar())) {
            qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
            if (!jar->save(account->cookieJarPath()))
                qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
        }
    }
}

AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const auto urlValue = settings.value(urlC);
    if (!urlValue.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return {};
    }
    auto account = createAccount();

    QString authType = settings.value(authTypeC).toString();
    if (authType.isEmpty() || authType == QLatin1String("dummy")) {
        if (settings.contains(httpUserC))
            authType = QStringLiteral("http");
        else if (settings.contains(shibbolethUserC))
            authType = QStringLiteral("shibboleth");
        else if (settings.contains(webflowUserC))
            authType = QStringLiteral("webflow");
    }

    const auto *theme = Theme::instance();
    const QString overrideUrl = theme->overrideServerUrl();
    const QString forceAuth = theme->forceConfigAuthType();
    if (!forceAuth.isEmpty() && !overrideUrl.isEmpty() && !theme->multipleOverrideServers()) {
        account->setUrl(QUrl(overrideUrl));
        authType = forceAuth;
    } else {
        account->setUrl(QUrl(urlValue.toString()));
    }

    auto credentialSettings = account->credentialSettings();
    if (account->isPublicShareLink() && authType == QLatin1String("webflow")) {
        authType = QStringLiteral("http");
        credentialSettings.insert(authTypeC, authType);
        renameCredentialKeys(credentialSettings, settings, QStringLiteral("webflow_"), QStringLiteral("http_"));
    } else if (!account->isPublicShareLink() && authType == QLatin1String("http")) {
        authType = QStringLiteral("webflow");
        credentialSettings.insert(authTypeC, authType);
        renameCredentialKeys(credentialSettings, settings, QStringLiteral("http_"), QStringLiteral("webflow_"));
    }
    qCInfo(lcAccountManager) << "Account for" << account->url() << "using auth type" << authType;

    account->restoreServerVersion(settings.value(serverVersionC).toString());
    account->restoreServerColors(settings.value(serverColorC).value<QColor>(),
                                 settings.value(serverTextColorC).value<QColor>());
    account->setEnterpriseUpdateChannel(
            UpdateChannel::fromString(settings.value(enterpriseChannelC, QStringLiteral("invalid")).toString()));
    account->setSkipE2eeMetadataChecksumValidation(settings.value(skipE2eeChecksumC, false).toBool());
    account->setProperty("davUser", settings.value(davUserC).toString());
    account->setUuid(QUuid::fromString(settings.value(uuidC).toString()));

    credentialSettings.insert(userC, settings.value(userC));
    account->setDavDisplayName(settings.value(displayNameC, QString()).toString());
    const QString typePrefix = authType + QLatin1Char('_');
    for (const auto &key : settings.childKeys()) {
        if (key.startsWith(typePrefix))
            credentialSettings.insert(key, settings.value(key));
    }
    account->setCredentialSettings(credentialSettings);
    account->setCredentials(createCredentials(authType));

    const auto readLimitSetting = [&settings](const QString &key, const char *message) {
        auto setting = static_cast<LimitSetting>(settings.value(key, static_cast<int>(LimitSetting::NoLimit)).toInt());
        if (setting == LimitSetting::AutoLimit) {
            qCInfo(lcAccountManager) << message;
            setting = LimitSetting::NoLimit;
            settings.setValue(key, static_cast<int>(LimitSetting::NoLimit));
        }
        return setting;
    };
    account->setUploadLimitSetting(readLimitSetting(
            uploadLimitSettingC, "Upload limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setDownloadLimitSetting(
            readLimitSetting(downloadLimitSettingC,
                             "Download limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setUploadLimit(settings.value(uploadLimitC).toInt());
    account->setDownloadLimit(settings.value(downloadLimitC).toInt());

    const QString service = Migration::isUnbrandedToBrandedMigration()
            ? QString::fromLatin1(ConfigFile::unbrandedAppName)
            : Theme::instance()->appName();
    auto *job = new QKeychain::ReadPasswordJob(service, this);
    const QString proxyPasswordKey = account->userIdAtHostWithPort() + proxyPasswordSuffixC;
    job->setKey(proxyPasswordKey);
    _proxyPasswordsBeingRead.insert(proxyPasswordKey);
    connect(job, &QKeychain::Job::finished, this, [this, account, proxyPasswordKey](QKeychain::Job *job) {
        _proxyPasswordsBeingRead.remove(proxyPasswordKey);
        if (job->error() != QKeychain::NoError) {
            qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << job->errorString();
            return;
        }
        qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
        account->setProxyPassword(QString::fromUtf8(static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData()));
    });
    job->start();

    account->setEncryptionCertificateFingerprint(settings.value(fingerprintC).toByteArray());

    settings.beginGroup(generalC);
    const auto certs = QSslCertificate::fromData(settings.value(caCertsKeyC).toByteArray());
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    settings.endGroup();
    return account;
}

void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings)
{
    auto proxyType = static_cast<QNetworkProxy::ProxyType>(settings.value(proxyTypeC, 0).toInt());
    QString proxyHost = settings.value(proxyHostC).toString();
    int proxyPort = settings.value(proxyPortC).toInt();
    bool proxyNeedsAuth = settings.value(proxyNeedsAuthC).toBool();
    QString proxyUser = settings.value(proxyUserC).toString();

    ConfigFile cfg;
    if (proxyType == QNetworkProxy::DefaultProxy && Migration::isInProgress()) {
        proxyType = static_cast<QNetworkProxy::ProxyType>(cfg.proxyType());
        proxyHost = cfg.proxyHostName();
        proxyPort = cfg.proxyPort();
        proxyNeedsAuth = cfg.proxyNeedsAuth();
        proxyUser = cfg.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(proxyHost);
    account->setProxyPort(proxyPort);
    account->setProxyNeedsAuth(proxyNeedsAuth);
    account->setProxyUser(proxyUser);
    account->applyManagedProxySettings(cfg.managedProxySettings(account->serverManagedSettings()));

    auto uploadSetting = settings.value(uploadLimitSettingC, static_cast<int>(account->uploadLimitSetting())).toInt();
    auto uploadLimit = settings.value(uploadLimitC, account->uploadLimit()).toInt();
    auto downloadSetting
            = settings.value(downloadLimitSettingC, static_cast<int>(account->downloadLimitSetting())).toInt();
    auto downloadLimit = settings.value(downloadLimitC, account->downloadLimit()).toInt();
    if (uploadSetting == static_cast<int>(LimitSetting::LegacyGlobalLimit)) {
        uploadSetting = cfg.useUploadLimit();
        uploadLimit = cfg.uploadLimit();
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting
                                  << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == static_cast<int>(LimitSetting::LegacyGlobalLimit)) {
        downloadSetting = cfg.useDownloadLimit();
        downloadLimit = cfg.downloadLimit();
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting
                                  << "- download limit:" << downloadLimit;
    }
    if (uploadSetting != static_cast<int>(LimitSetting::NoLimit)) {
        account->setUploadLimitSetting(static_cast<LimitSetting>(uploadSetting));
        account->setUploadLimit(uploadLimit);
    }
    if (downloadSetting != static_cast<int>(LimitSetting::NoLimit)) {
        account->setDownloadLimitSetting(static_cast<LimitSetting>(downloadSetting));
        account->setDownloadLimit(downloadLimit);
    }
}

AccountStatePtr AccountManager::account(const QString &name) const
{
    for (const auto &state : _accounts) {
        if (state->account()->displayName() == name)
            return state;
    }
    return {};
}

AccountStatePtr AccountManager::accountFromId(const QString &id) const
{
    const auto it = std::find_if(_accounts.cbegin(), _accounts.cend(),
                                 [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
    return it == _accounts.cend() ? AccountStatePtr() : *it;
}

AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    QString normalized = id;
    const int at = id.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString user = id.left(at);
        const QString rest = id.mid(at + 1);
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        const QString host = colon >= 0 ? rest.left(colon) : rest;
        const QString portPart = colon >= 0 ? rest.mid(colon) : QString();
        const QString unicodeHost = QUrl::fromAce(host.toLatin1());
        if (!unicodeHost.isEmpty())
            normalized = user + QLatin1Char('@') + unicodeHost + portPart;
    }
    const bool withPort = id.contains(QLatin1Char(':'));
    for (const auto &state : _accounts) {
        const auto account = state->account();
        const int port = withPort ? account->url().port() : -1;
        const QString portSuffix
                = (port < 1 || port == 80 || port == 443) ? QString() : QStringLiteral(":%1").arg(port);
        const QString userId
                = QStringLiteral("%1@%2").arg(account->davUser(), account->url().host(QUrl::FullyDecoded)) + portSuffix;
        if (userId == normalized)
            return state;
    }
    return {};
}

bool AccountManager::isAccountIdAvailable(const QString &id) const
{
    if (_additionalBlockedAccountIds.contains(id))
        return false;
    return std::none_of(_accounts.cbegin(), _accounts.cend(),
                        [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

QString AccountManager::generateFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const QString id = QString::number(i);
        if (isAccountIdAvailable(id))
            return id;
    }
}

AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    const QString id = newAccount->id();
    if (id.isEmpty() || !isAccountIdAvailable(id))
        newAccount->setId(generateFreeAccountId());
    newAccount->applyManagedProxySettings(ConfigFile().managedProxySettings(newAccount->serverManagedSettings()));

    auto *state = new AccountState(newAccount);
    addAccountState(state);
    if (_accounts.size() == 1)
        Q_EMIT accountListInitialized();
    return state;
}

void AccountManager::addAccountState(AccountState *accountState)
{
    const auto account = accountState->account();
    account->e2e()->setPrompter(&_encryptionPrompter);
    connect(account.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::updateServerManagedSettings);

    AccountStatePtr ptr(accountState);
    _accounts.append(ptr);
    ptr->trySignIn();
    updateDesktopEnterpriseChannel();
    updateServerManagedSettings();
    Q_EMIT accountAdded(accountState);
}

AccountStatePtr AccountManager::takeAccountState(AccountState *account)
{
    const auto it = std::find_if(_accounts.begin(), _accounts.end(),
                                 [account](const AccountStatePtr &state) { return state.data() == account; });
    if (it == _accounts.end())
        return {};
    AccountStatePtr kept = *it;
    _accounts.erase(it);
    return kept;
}

void AccountManager::deleteAccount(AccountState *account)
{
    const auto kept = takeAccountState(account);
    if (!kept)
        return;
    const auto acc = kept->account();
    acc->deleteAppToken();
    auto *creds = acc->credentials();
    if (creds)
        creds->forgetSensitiveData();
    QFile::remove(acc->cookieJarPath());

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->remove(acc->id());
    settings->sync();
    acc->e2e()->forgetSensitiveData();

    // Every secret the account left in the keychain goes with it, whatever the credentials
    // themselves remove: the password, the client certificate and key, the proxy and app
    // passwords.
    if (creds && !creds->user().isEmpty()) {
        for (const auto &suffix : credentialEntrySuffixesC) {
            auto *job = new KeychainChunk::DeleteJob(acc.data(), creds->user() + suffix, false, this);
            // The job names its entry through the account until it ends: keep the account.
            connect(job, &KeychainChunk::DeleteJob::finished, this, [acc] {});
            job->start();
        }
    }
    auto *proxyJob = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
    proxyJob->setKey(acc->userIdAtHostWithPort() + proxyPasswordSuffixC);
    proxyJob->start();
    acc->deleteAppPassword();

    updateDesktopEnterpriseChannel();
    updateServerManagedSettings();
    Q_EMIT accountSyncConnectionRemoved(account);
    Q_EMIT accountRemoved(account);
}

void AccountManager::removeAccountState(AccountState *account)
{
    const auto kept = takeAccountState(account);
    if (!kept)
        return;
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->remove(kept->account()->id());
    settings->sync();

    updateDesktopEnterpriseChannel();
    updateServerManagedSettings();
    Q_EMIT accountSyncConnectionRemoved(account);
    Q_EMIT accountRemoved(account);
}

void AccountManager::updateDesktopEnterpriseChannel()
{
    UpdateChannel channel = UpdateChannel::Invalid;
    for (const auto &state : std::as_const(_accounts)) {
        const auto accountChannel = state->account()->enterpriseUpdateChannel();
        if (channel < accountChannel)
            channel = accountChannel;
    }
    ConfigFile().setDesktopEnterpriseChannel(channel.toString());
}

void AccountManager::updateServerManagedSettings()
{
    // A server decides for its own account only: each account applies its own server's
    // settings, and the process-wide store keeps only what every account's server agrees on,
    // so that one server cannot impose a proxy or policy on another server's account.
    ConfigFile cfg;
    ServerManagedSettings common;
    bool first = true;
    for (const auto &state : std::as_const(_accounts)) {
        const auto account = state->account();
        if (account->capabilities().isValid())
            _capabilitiesSeen = true;
        const auto own = account->serverManagedSettings();
        account->applyManagedProxySettings(cfg.managedProxySettings(own));
        if (first) {
            common = own;
            first = false;
            continue;
        }
        common.schemaVersion = std::max(common.schemaVersion, own.schemaVersion);
        const auto intersect = [](QVariantMap &into, const QVariantMap &other) {
            for (auto it = into.begin(); it != into.end();) {
                if (other.value(it.key()) == it.value() && other.contains(it.key()))
                    ++it;
                else
                    it = into.erase(it);
            }
        };
        intersect(common.enforced, own.enforced);
        intersect(common.defaults, own.defaults);
    }
    if (common.enforced.isEmpty() && common.defaults.isEmpty() && !_capabilitiesSeen)
        return;
    cfg.setServerManagedSettings(common);
}

AccountPtr AccountManager::createAccount()
{
    auto account = Account::create();
    account->applyManagedProxySettings(ConfigFile().managedProxySettings());
    if (const auto &hook = accountCreatedHook())
        hook(account);
    return account;
}

void AccountManager::shutdown()
{
    const auto accounts = _accounts;
    _accounts.clear();
    for (const auto &state : accounts) {
        Q_EMIT accountRemoved(state.data());
        Q_EMIT removeAccountFolders(state.data());
    }
}

void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    const int accountsVersion = settings->value(versionC, 0).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << accountsSettingsVersion;
    if (accountsVersion > accountsSettingsVersion) {
        deleteKeys->append(settings->group());
        return;
    }
    for (const auto &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        const int accountVersion = settings->value(versionC, 1).toInt();
        if (accountVersion > accountsSettingsVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version" << accountVersion;
        }
        settings->endGroup();
    }
}

bool AccountManager::askForLegacyAccounts(QSettings &legacy, QStringList *selectedIds, bool *asked)
{
    legacy.beginGroup(accountsC);
    const auto legacyIds = legacy.childGroups();
    QList<QPair<QString, QString>> offered;
    for (const auto &id : legacyIds) {
        legacy.beginGroup(id);
        offered.append(
                {id,
                 QStringLiteral("%1 - %2").arg(legacy.value(displayNameC).toString(), legacy.value(urlC).toString())});
        legacy.endGroup();
    }
    legacy.endGroup();

    if (_forceLegacyImport || !Theme::instance()->displayLegacyImportDialog() || legacyIds.isEmpty()) {
        *selectedIds = legacyIds;
        return true;
    }
    *asked = true;
    if (legacyIds.size() == 1) {
        QMessageBox box(QMessageBox::Question, tr("Legacy import"),
                        tr("An account was detected from a legacy desktop client.\n"
                           "Should the account be imported?"));
        auto *importButton = box.addButton(tr("Import"), QMessageBox::AcceptRole);
        box.addButton(tr("Skip"), QMessageBox::DestructiveRole);
        box.exec();
        if (box.clickedButton() != importButton)
            return false;
        *selectedIds = legacyIds;
        return true;
    }
    LegacyAccountSelectionDialog dialog(offered);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedAccountIds().isEmpty())
        return false;
    *selectedIds = dialog.selectedAccountIds();
    return true;
}

void AccountManager::copyLegacySettings(const QSettings &source)
{
    ConfigFile cfg;
    const auto copyBool = [&source](const QString &key, const std::function<void(bool)> &setter) {
        if (source.contains(key))
            setter(source.value(key).toBool());
    };
    copyBool(QStringLiteral("isVfsEnabled"), [&](bool v) { cfg.setVfsEnabled(v); });
    copyBool(QStringLiteral("launchOnSystemStartup"), [&](bool v) { cfg.setLaunchOnSystemStartup(v); });
    copyBool(QStringLiteral("monoIcons"), [&](bool v) {
        Theme::instance()->setSystrayUseMonoIcons(v);
        cfg.setMonoIcons(v);
    });
    copyBool(QStringLiteral("optionalServerNotifications"), [&](bool v) { cfg.setOptionalServerNotifications(v); });
    copyBool(QStringLiteral("promptDeleteAllFiles"), [&](bool v) { cfg.setPromptDeleteFiles(v); });
    copyBool(QStringLiteral("showCallNotifications"), [&](bool v) { cfg.setShowCallNotifications(v); });
    copyBool(QStringLiteral("showChatNotifications"), [&](bool v) { cfg.setShowChatNotifications(v); });
    copyBool(QStringLiteral("showInExplorerNavigationPane"), [&](bool v) { cfg.setShowInExplorerNavigationPane(v); });

    const QString limitKey = QString::fromLatin1(ConfigFile::newBigFolderSizeLimitC);
    const QString useLimitKey = QString::fromLatin1(ConfigFile::useNewBigFolderSizeLimitC);
    if (source.contains(limitKey) || source.contains(useLimitKey)) {
        const auto current = cfg.newBigFolderSizeLimit();
        cfg.setNewBigFolderSizeLimit(source.value(useLimitKey, current.first).toBool(),
                                     source.value(limitKey, current.second).toLongLong());
    }
    copyBool(QStringLiteral("notifyExistingFoldersOverLimit"),
             [&](bool v) { cfg.setNotifyExistingFoldersOverLimit(v); });
    copyBool(QStringLiteral("stopSyncingExistingFoldersOverLimit"),
             [&](bool v) { cfg.setStopSyncingExistingFoldersOverLimit(v); });
    copyBool(QStringLiteral("confirmExternalStorage"), [&](bool v) { cfg.setConfirmExternalStorage(v); });
    copyBool(QStringLiteral("moveToTrash"), [&](bool v) { cfg.setMoveToTrash(v); });

    cfg.setUpdateChannel(source.value(QStringLiteral("updateChannel"), cfg.currentUpdateChannel()).toString());
    const QString updateGroup
            = source.contains(QStringLiteral("Quenmark")) ? QStringLiteral("Quenmark") : QStringLiteral("Brackwind");
    const QString autoUpdateKey = QStringLiteral("%1/%2").arg(updateGroup, QStringLiteral("autoUpdateCheck"));
    if (source.contains(autoUpdateKey))
        cfg.setAutoUpdateCheck(source.value(autoUpdateKey).toBool(), QString());

    ClientProxy().saveProxyConfigurationFromSettings(source);
    cfg.setUseUploadLimit(source.value(QString::fromLatin1(ConfigFile::useUploadLimitC), cfg.useUploadLimit()).toInt());
    cfg.setUploadLimit(source.value(QString::fromLatin1(ConfigFile::uploadLimitC), cfg.uploadLimit()).toInt());
    cfg.setUseDownloadLimit(
            source.value(QString::fromLatin1(ConfigFile::useDownloadLimitC), cfg.useDownloadLimit()).toInt());
    cfg.setDownloadLimit(source.value(QString::fromLatin1(ConfigFile::downloadLimitC), cfg.downloadLimit()).toInt());
}

bool AccountManager::restoreFromLegacySettings()
{
    const QString appName = Theme::instance()->appName();
    qCInfo(lcAccountManager) << "Migrate: restoreFromLegacySettings, checking settings group" << appName;

    std::unique_ptr<QSettings> source = ConfigFile::settingsWithGroup(appName);
    QStringList selectedIds;
    bool asked = false;
    if (auto legacy = Migration::legacyData()) {
        qCInfo(lcAccountManager) << "Migrate: checking old config";
        if (!askForLegacyAccounts(*legacy.settings, &selectedIds, &asked))
            return false;
        Migration::setDiscoveredLegacyConfigPath(QFileInfo(legacy.settings->fileName()).canonicalPath());
        const QString previousVersion = legacy.settings->value(QStringLiteral("clientVersion")).toString();
        ConfigFile().setClientPreviousVersionString(previousVersion);
        qCInfo(lcAccountManager) << "Migrating from" << previousVersion;
        qCInfo(lcAccountManager) << "Copy settings" << legacy.settings->allKeys().join(QStringLiteral(", "));
        source = std::move(legacy.settings);
    }

    copyLegacySettings(*source);
    Migration::setPhase(Migration::Phase::SetupUsers);

    if (source->allKeys().isEmpty()) {
        if (asked) {
            QMessageBox::information(nullptr, tr("Legacy import"),
                                     tr("Could not import accounts from legacy client configuration."));
        }
        return false;
    }

    bool result = false;
    source->beginGroup(accountsC);
    const auto ids = selectedIds.isEmpty() ? source->childGroups() : selectedIds;
    for (const auto &id : ids) {
        source->beginGroup(id);
        if (const auto account = loadAccountHelper(*source)) {
            account->setId(id);
            addAccount(account);
            result = true;
            migrateNetworkSettings(account, *source);
        }
        source->endGroup();
    }
    source->endGroup();
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return result;
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport)
        return;
    _forceLegacyImport = forceLegacyImport;
    Q_EMIT forceLegacyImportChanged();
}

} // namespace HKV
