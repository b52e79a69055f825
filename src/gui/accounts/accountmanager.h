#pragma once

#include "accountstate.h"
#include "encryptionprompterdialogs.h"
#include "syncfwd.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class QSettings;

namespace HKV {

class AbstractCredentials;

// The process-wide owner of the accounts: restores them from the settings file, adds and
// removes them, answers look-ups and saves them again.
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)
public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure,
        AccountsNotFound,
        AccountsRestoreSuccess,
        AccountsRestoreSuccessFromLegacyVersion,
        AccountsRestoreSuccessWithSkipped
    };
    Q_ENUM(AccountsRestoreResult)

    static constexpr int accountsSettingsVersion = 13;

    // Turns a stored "authType" into credentials; the program sets the credentials factory.
    using CredentialsCreator = std::function<AbstractCredentials *(const QString &authType)>;
    static void setCredentialsCreator(CredentialsCreator creator);
    // Attaches the GUI's handlers (certificate questions, proxy authentication, tray) to every
    // account made by createAccount().
    using AccountCreatedHook = std::function<void(const AccountPtr &)>;
    static void setAccountCreatedHook(AccountCreatedHook hook);

    static AccountManager *instance();
    // The program uses instance(); tests make managers of their own.
    explicit AccountManager(QObject *parent = nullptr);
    ~AccountManager() override;

    AccountsRestoreResult restore(bool alsoRestoreLegacySettings);
    QList<AccountStatePtr> accounts() const { return _accounts; }
    AccountStatePtr account(const QString &name) const;
    AccountStatePtr accountFromUserId(const QString &id) const;
    // By account id: unlike the display name, unique among the listed accounts.
    AccountStatePtr accountFromId(const QString &id) const;
    AccountState *addAccount(const AccountPtr &newAccount);
    static AccountPtr createAccount();
    bool forceLegacyImport() const { return _forceLegacyImport; }

    bool restoreFromLegacySettings();
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public Q_SLOTS:
    void saveAccount(const HKV::AccountPtr &newAccountData);
    void saveAccountState(HKV::AccountState *a);
    void save(bool saveCredentials = true);
    void deleteAccount(HKV::AccountState *account);
    void removeAccountState(HKV::AccountState *account);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

Q_SIGNALS:
    void accountAdded(HKV::AccountState *account);
    void accountRemoved(HKV::AccountState *account);
    void accountSyncConnectionRemoved(HKV::AccountState *account);
    void removeAccountFolders(HKV::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();

private:
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    AccountPtr loadAccountHelper(QSettings &settings);
    void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings);
    bool isAccountIdAvailable(const QString &id) const;
    QString generateFreeAccountId() const;
    void addAccountState(AccountState *accountState);
    void updateDesktopEnterpriseChannel();
    void updateServerManagedSettings();
    // Finds the state, takes it off the list and removes its settings group; null when unlisted.
    AccountStatePtr takeAccountState(AccountState *account);
    void copyLegacySettings(const QSettings &source);
    // The legacy ids to import; false when the user declined.
    bool askForLegacyAccounts(QSettings &legacy, QStringList *selectedIds, bool *asked);

    // Declared first, so that it outlives the accounts that ask through it.
    EncryptionPrompterDialogs _encryptionPrompter;
    QList<AccountStatePtr> _accounts;
    QSet<QString> _additionalBlockedAccountIds;
    // Keychain keys of proxy passwords still being read: until then an empty one is not known
    // to be empty, and saving must not delete the entry.
    QSet<QString> _proxyPasswordsBeingRead;
    bool _forceLegacyImport = false;
    bool _capabilitiesSeen = false;
};

} // namespace HKV
