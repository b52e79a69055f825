/*
 * Holds everything the client knows about one server login and sends its requests, next to the
 * interface that decides about TLS errors. Credentials come first: they bring the access manager
 * into being, and the send methods need that manager. The capabilities then decide about push
 * notifications and client status reporting. Most getters hand out stored members, and many
 * changes are announced through signals, while a number of inline setters only store. The account
 * keeps a weak pointer to itself, from which it can hand out shared ones.
 */
#pragma once

#include "abstractcredentials.h"
#include "capabilities.h"
#include "clientstatusreportingcommon.h"
#include "managedsettings.h"
#include "parvellsynclib.h"
#include "placeholdercreateinfo.h"
#include "syncfileitemenums.h"
#include "syncfwd.h"
#include "updatechannel.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPromise>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QWeakPointer>

#include <memory>

class QHttpMultiPart;
class QIODevice;
class QNetworkReply;

namespace HKV {

// Pointers to these types are all this header needs, so declarations are enough. Code that
// destroys a ClientSideEncryption or ClientStatusReporting through its unique_ptr must see the
// full definition, which is why the constructor and destructor of Account have no inline body.
class ClientSideEncryption;

class ClientStatusReporting;
class PushNotifications;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

// Decides about TLS errors of an account's requests; the program implements it with a dialog.
class PARVELLSYNC_EXPORT AbstractSslErrorHandler
{
public:
    // Virtual because the account holds its handler through a pointer to this base type and
    // deletes it that way; without it the derived part would not be destroyed.
    virtual ~AbstractSslErrorHandler();
    // True lets the connection go on; certificatesToTrust then holds the certificates to trust
    // from now on (possibly none).
    virtual bool handleErrors(const QList<QSslError> &errors, const QSslConfiguration &configuration,
                              QList<QSslCertificate> *certificatesToTrust, AccountPtr account)
            = 0;
};

// One server account: URL and WebDAV paths, identity, credentials and the access manager they
// create, TLS state, server version and capabilities. Lives only in an AccountPtr.
class PARVELLSYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QUuid uuid MEMBER _uuid)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _davDisplayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY
                       askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE setUploadLimitSetting
                       NOTIFY uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE
                       setDownloadLimitSetting NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(bool enforceUseHardwareTokenEncryption READ enforceUseHardwareTokenEncryption NOTIFY
                       enforceUseHardwareTokenEncryptionChanged)
    Q_PROPERTY(QString encryptionHardwareTokenDriverPath READ encryptionHardwareTokenDriverPath NOTIFY
                       encryptionHardwareTokenDriverPathChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE
                       setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)

public:
    // Says how one transfer direction is limited; upload and download each hold their own value.
    // The numbers are spelled out, so a mode saved as an integer, such as -1 for AutoLimit, keeps
    // its meaning when entries are added or moved. NoLimit is 0 and is the start value for both
    // directions.
    enum class AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1
    };
    // Makes the names known to the meta-object system, which lets the two limit properties be used
    // with named values instead of bare numbers.
    Q_ENUM(AccountNetworkTransferLimitSetting)

    static AccountPtr create();
    // Defined where ClientSideEncryption and ClientStatusReporting are complete types, since the
    // unique_ptr members delete them here.
    ~Account() override;

    // Turns the weak pointer in _sharedThis back into a strong one. Use this instead of wrapping a
    // raw Account pointer in a new shared pointer: a second reference count would delete the
    // account twice.
    AccountPtr sharedFromThis();
    AccountPtr sharedFromThis() const;

    // Identity
    QString id() const { return _id; }
    // Stores the id without a signal, and the id property has no NOTIFY either, so a binding that
    // read the old id is not refreshed.
    void setId(const QString &id) { _id = id; }
    QUuid uuid() const { return _uuid; }
    // Replaces the random value every new object starts with, so an account that must keep its
    // identity needs its old uuid put back here.
    void setUuid(const QUuid &uuid) { _uuid = uuid; }
    QString davUser() const;
    // The davUser property is bound straight to the member. A write through the property system
    // therefore changes _davUser without running this method; C++ code that wants the method's
    // effects has to call it.
    void setDavUser(const QString &newDavUser);
    QString userFromCredentials() const;
    QString davDisplayName() const { return _davDisplayName; }
    void setDavDisplayName(const QString &newDisplayName);
    QImage avatar() const { return _avatarImg; }
    void setAvatar(const QImage &img);
    QString displayName() const;
    QString userIdAtHostWithPort() const;
    QString prettyName() const;
    QString shortcutName() const;

    // URL and WebDAV paths
    QUrl url() const { return _url; }
    // As with davUser, writing the url property stores into _url directly and bypasses this
    // method.
    void setUrl(const QUrl &url);
    QUrl publicShareLinkUrl() const { return _publicShareLinkUrl; }
    bool isPublicShareLink() const { return _isPublicLink; }
    QUrl userVisibleUrl() const { return _userVisibleUrl; }
    void setUserVisibleHost(const QString &host);
    static QString davPathBase();
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
    QUrl internalLinkUrl(const QByteArray &numericFileId) const;

    // Server version
    QString serverVersion() const { return _serverVersion; }
    // Unlike restoreServerVersion(), this is the way in for a version that others should hear
    // about through serverVersionChanged().
    void setServerVersion(const QString &version);
    // Restores a stored version without announcing it.
    void restoreServerVersion(const QString &version) { _serverVersion = version; }
    // Packs a version into one integer so that versions compare with plain < and >=. Version
    // 24.0.1 gives 24 * 65536 + 0 * 256 + 1 = 1572865, which is above 24.0.0 and below 24.1.0.
    // Minor and patch must stay within 0 to 255: a minor of 256 would add 65536 and read as the
    // next major version.
    static constexpr int makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
    {
        return (majorVersion << 16) + (minorVersion << 8) + patchVersion;
    }
    int serverVersionInt() const;
    bool serverHasMountRootProperty() const;
    bool serverVersionUnsupported() const;
    bool secureFileDropSupported() const;
    bool isUsernamePrefillSupported() const;
    bool isChecksumRecalculateRequestSupported() const;
    bool bulkUploadNeedsLegacyChecksumHeader() const;
    // As a packed number this limit is makeServerVersion(24, 0, 0), or 1572864. It is constexpr,
    // so it can be used in constant expressions without an account.
    static constexpr int checksumRecalculateServerVersionMinSupportedMajor() { return 24; }

    // Capabilities and colours
    const Capabilities &capabilities() const { return _capabilities; }
    void setCapabilities(const QVariantMap &caps);
    QColor serverColor() const { return _serverColor; }
    // Headers are painted in the server colour itself, so both getters return _serverColor and
    // change together. An account that has received no colour yet returns an invalid QColor here.
    QColor headerColor() const { return _serverColor; }
    QColor headerTextColor() const { return _serverTextColor; }
    QColor accentColor() const;
    // Restores stored colours without announcing them.
    void restoreServerColors(const QColor &color, const QColor &textColor);
    void updateServerColors();
    bool serverHasIntegration() const { return _serverHasIntegration; }
    void updateServerHasIntegration();

    // Push notifications and client status reporting, set up from the capabilities
    void trySetupPushNotifications();
    // The timer behind this is a QTimer, which counts in milliseconds.
    void setPushNotificationsReconnectInterval(int interval);
    // Null until push notifications have been set up, so test the result before use. The account
    // stays the owner; do not delete the object.
    PushNotifications *pushNotifications() const { return _pushNotifications; }
    void trySetupClientStatusReporting();
    // Can be called on a const account because the reporting object sits behind a pointer. That
    // pointer starts out empty and is filled by trySetupClientStatusReporting().
    void reportClientStatus(ClientStatusReportingStatus status) const;

    // Credential settings, stored under the credentials' type, "_" and the key
    QVariant credentialSetting(const QString &key) const;
    // The type prefix keeps the settings of different credential types apart in one map. With the
    // type "http", for example, the key "user" is stored as "http_user", so another type can have
    // its own "user".
    void setCredentialSetting(const QString &key, const QVariant &value);
    // The whole map, for the account manager that saves and restores it.
    QMap<QString, QVariant> credentialSettings() const { return _settingsMap; }
    // Replaces the map as a whole: entries missing from the new map are gone afterwards, and keys
    // must already carry their type prefix because none is added here.
    void setCredentialSettings(const QMap<QString, QVariant> &settings) { _settingsMap = settings; }

    // Credentials and access manager
    AbstractCredentials *credentials() const;
    // The credentials end up in a unique_ptr, so pass an object that nothing else deletes.
    // Requests can only be sent after this call.
    void setCredentials(AbstractCredentials *cred);
    // A borrowed pointer, null before there are credentials. Do not keep it across a reset; take
    // the shared pointer below for longer use.
    QNetworkAccessManager *networkAccessManager() const { return _networkAccessManager.data(); }
    // Whoever holds this pointer keeps the manager alive even after the account has let go of it,
    // which matters to work that outlasts resetNetworkAccessManager().
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const { return _networkAccessManager; }
    void resetNetworkAccessManager();
    void handleInvalidCredentials();

    // Sending; the access manager must exist (credentials set).
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
                                  QIODevice *data = nullptr);
    // The request is taken by value, so headers added on the way to the network never show up in
    // the caller's object. With the body given as bytes there is no device for the caller to keep
    // open.
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    // Qt reads the parts while it uploads, so the multipart object has to live until the reply has
    // finished.
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);
    // Wraps the request in a job instead of returning the bare reply. A device given as the body
    // must stay open and readable until the upload is done.
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
                                  QIODevice *data = nullptr);

    // TLS
    void setSslConfiguration(const QSslConfiguration &config) { _sslConfiguration = config; }
    // Const and returning by value, so a configuration created here is handed to the caller but
    // not remembered. Call setSslConfiguration() with it if later requests should share it.
    QSslConfiguration getOrCreateSslConfig() const;
    QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    // Drops the certificates approved so far, unlike addApprovedCerts(), which keeps them and
    // appends.
    void setApprovedCerts(const QList<QSslCertificate> &certs) { _approvedCerts = certs; }
    // Appends without looking for duplicates, so a certificate added twice is listed twice.
    // Nothing is saved or announced here.
    void addApprovedCerts(const QList<QSslCertificate> &certs) { _approvedCerts += certs; }
    // Empties the list of rejected certificates only; approved ones stay as they are.
    void resetRejectedCertificates() { _rejectedCertificates.clear(); }
    // The account owns the handler through a unique_ptr, so allocate it with new and do not delete
    // it elsewhere.
    void setSslErrorHandler(AbstractSslErrorHandler *handler);
    QSslCipher sessionCipher() const { return _sessionCipher; }
    void setSessionCipher(const QSslCipher &cipher) { _sessionCipher = cipher; }
    QByteArray sessionTicket() const { return _sessionTicket; }
    void setSessionTicket(const QByteArray &ticket) { _sessionTicket = ticket; }
    QList<QSslCertificate> peerCertificateChain() const { return _peerCertificateChain; }
    void setPeerCertificateChain(const QList<QSslCertificate> &chain) { _peerCertificateChain = chain; }
    bool trustCertificates() const { return _trustCertificates; }
    void setTrustCertificates(bool trust) { _trustCertificates = trust; }

    // Cookies
    QString cookieJarPath() const;
    void clearCookieJar();
    // QNetworkAccessManager makes itself the parent of a jar it is given. A jar that serves two
    // managers must therefore have its parent set back, or it would die with the guest.
    void lendCookieJarTo(QNetworkAccessManager *guest);

    // Proxy in use and the account's own proxy settings
    QNetworkProxy::ProxyType proxyType() const { return _proxyType; }
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    QString proxyHostName() const { return _proxyHostName; }
    void setProxyHostName(const QString &host);
    int proxyPort() const { return _proxyPort; }
    void setProxyPort(int port);
    // The three accountProxy getters return the account's own settings, which can differ from the
    // proxy in use reported by proxyType(), proxyHostName() and proxyPort(). Only the latter are
    // exposed as properties. User, password and the authentication flag exist once and have no
    // such second copy.
    QNetworkProxy::ProxyType accountProxyType() const { return _accountProxyType; }
    QString accountProxyHostName() const { return _accountProxyHostName; }
    int accountProxyPort() const { return _accountProxyPort; }
    bool proxyNeedsAuth() const { return _proxyNeedsAuth; }
    void setProxyNeedsAuth(bool needsAuth);
    QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user);
    QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType type, const QString &host, int port, bool needsAuth,
                          const QString &user, const QString &password);
    bool proxySettingsAreManaged() const;
    void applyManagedProxySettings(const ManagedProxySettings &settings);
    // A reference to the member, so it follows later changes; copy it to compare old settings with
    // new ones.
    const ManagedProxySettings &managedProxySettings() const { return _managedProxySettings; }
    void updateProxyInUse();
    void applyProxyToNetworkAccessManager();

    // Transfer limits
    AccountNetworkTransferLimitSetting uploadLimitSetting() const { return _uploadLimitSetting; }
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    AccountNetworkTransferLimitSetting downloadLimitSetting() const { return _downloadLimitSetting; }
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    unsigned int uploadLimit() const { return _uploadLimit; }
    // The number and the mode are separate members: this value sits beside uploadLimitSetting(),
    // which says what kind of limit applies. Being unsigned, it cannot carry the negative numbers
    // used by the modes.
    void setUploadLimit(unsigned int limit);
    unsigned int downloadLimit() const { return _downloadLimit; }
    void setDownloadLimit(unsigned int limit);

    // App password kept in the keychain
    void writeAppPasswordOnce(const QString &appPassword);
    // The answer does not come back from this call but through appPasswordRetrieved(), so connect
    // before calling.
    void retrieveAppPassword();
    void deleteAppPassword();
    // Revokes the app token on the server.
    void deleteAppToken();

    // Direct-editing apps, added to the capabilities when the listing arrives.
    void fetchDirectEditors(const QUrl &directEditingUrl, const QString &directEditingETag);

    // Locks or unlocks a file on the server; at most one request per path and state runs.
    // Ends in lockFileSuccess() or lockFileError().
    void setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
                          const QString &localSyncPath, const QString &etag, SyncJournalDb *journal,
                          SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType);

    // Lock state of a file as the journal knows it.
    SyncFileItemEnums::LockStatus fileLockStatus(SyncJournalDb *journal, const QString &folderRelativePath) const;
    bool fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const;

    // Update channel and settings named by the server
    UpdateChannel enterpriseUpdateChannel() const { return _enterpriseChannel; }
    // Only stores the channel. The default is UpdateChannel::Invalid, which a reader sees as long
    // as nothing has been set.
    void setEnterpriseUpdateChannel(const UpdateChannel &channel) { _enterpriseChannel = channel; }
    void updateDesktopEnterpriseChannel();
    ServerManagedSettings serverManagedSettings() const { return _serverManagedSettings; }
    void updateServerManagedSettings();

    // End-to-end encryption flags
    bool e2eEncryptionKeysGenerationAllowed() const { return _e2eEncryptionKeysGenerationAllowed; }
    // Stores silently; the matching property has no NOTIFY, so code has to ask again to see a
    // change.
    void setE2eEncryptionKeysGenerationAllowed(bool allowed) { _e2eEncryptionKeysGenerationAllowed = allowed; }
    bool askUserForMnemonic() const { return _e2eAskUserForMnemonic; }
    bool enforceUseHardwareTokenEncryption() const { return false; }
    QString encryptionHardwareTokenDriverPath() const { return _encryptionHardwareTokenDriverPath; }
    // The token vendor's PKCS#11 module; no setting provides one, so it is empty unless set here.
    void setEncryptionHardwareTokenDriverPath(const QString &path);
    QByteArray encryptionCertificateFingerprint() const { return _encryptionCertificateFingerprint; }
    // The account's end-to-end encryption keys; lives as long as the account.
    ClientSideEncryption *e2e() const { return _e2e.get(); }
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);
    bool shouldSkipE2eeMetadataChecksumValidation() const { return _skipE2eeMetadataChecksumValidation; }
    void setSkipE2eeMetadataChecksumValidation(bool skip) { _skipE2eeMetadataChecksumValidation = skip; }
    void resetShouldSkipE2eeMetadataChecksumValidation();

    // User status, refreshed with every capabilities document
    void setupUserStatusConnector();
    // Empty until setupUserStatusConnector() has run. A caller that keeps the shared pointer keeps
    // that connector alive, even if the account later holds a different one.
    QSharedPointer<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }

    // Other flags
    bool isHttp2Supported() const { return _http2Supported; }
    void setHttp2Supported(bool value) { _http2Supported = value; }
    bool remoteWipeRequested() const { return _remoteWipeRequested; }
    // Takes no argument, so the request can be raised but not withdrawn through this class.
    void setRemoteWipeRequested() { _remoteWipeRequested = true; }

public Q_SLOTS:
    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void setAskUserForMnemonic(bool ask);
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void slotDirectEditingRecieved(const QJsonDocument &json);
    // Counterpart of setLockFileState(): while path and state are still recorded as running, the
    // same request is not sent again. The entry therefore has to go after failure as well as
    // success, or the file could not be locked or unlocked again.
    void removeLockStatusChangeInprogress(const QString &serverRelativePath,
                                          HKV::SyncFileItemEnums::LockStatus lockStatus);
    // Lists subPath and adds one entry per child that the journal does not know yet and the
    // user may read. The caller keeps promise and journal alive until the promise is finished;
    // after that the account no longer touches either.
    void listRemoteFolder(QPromise<HKV::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
                          const QString &subPath, HKV::SyncJournalDb *journalForFolder);

Q_SIGNALS:
    void propagatorNetworkActivity();
    void invalidCredentials();
    // Types in signals and slots are written with their namespace because the meta-object system
    // records the spelling. A string-based connection only matches when both sides use the same
    // name.
    void credentialsFetched(HKV::AbstractCredentials *credentials);
    void credentialsAsked(HKV::AbstractCredentials *credentials);
    // Receivers must fill in the authenticator while the signal is being emitted. A queued
    // connection would run too late, when the pointer may no longer be valid.
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void wantsAccountSaved(HKV::AccountPtr acc);
    void wantsFoldersSynced();
    // The new version comes first, the old one second. Both are strings, so a receiver that swaps
    // them compiles without complaint.
    void serverVersionChanged(HKV::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void enforceUseHardwareTokenEncryptionChanged();
    void encryptionHardwareTokenDriverPathChanged();
    void appPasswordRetrieved(const QString &appPassword);
    void pushNotificationsReady(HKV::AccountPtr account);
    void pushNotificationsDisabled(HKV::AccountPtr account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &message);
    // The same results with the request they answer, for callers with several requests.
    void lockFileSuccessForPath(const QString &serverRelativePath, HKV::SyncFileItemEnums::LockStatus lockStatus);
    void lockFileErrorForPath(const QString &serverRelativePath, HKV::SyncFileItemEnums::LockStatus lockStatus,
                              const QString &message);
    void networkProxySettingChanged();
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();
    // 64-bit values, because byte counts above 2147483647 do not fit into an int.
    void rootFolderQuotaChanged(qint64 usedBytes, qint64 availableBytes);

private:
    // Private so that create() is the only way to get an account. An object built on the stack or
    // with plain new would have no shared pointer behind it, and sharedFromThis() could not work.
    Account();
    void setSharedThis(AccountPtr sharedThis);
    void connectNetworkAccessManager();
    // False when there is no access manager yet.
    bool prepareRawRequest(const QUrl &url, QNetworkRequest &req) const;
    QString keychainAppPasswordKey(const QString &user) const;
    // The one user name under which the app password is written, read and deleted.
    QString appPasswordUser() const;
    // Reads the app password; fallbackKey, when given, is read when key has no entry.
    void readAppPassword(const QString &key, const QString &fallbackKey);

    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;
    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _e2eAskUserForMnemonic = false;
    // Weak on purpose: a strong pointer here would keep the reference count above zero, and the
    // account would never be destroyed.
    QWeakPointer<Account> _sharedThis;
    std::unique_ptr<ClientSideEncryption> _e2e;
    QString _id;
    QString _davUser;
    QString _davDisplayName;
    // A member held by value, so it stops with the account and cannot fire afterwards.
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatarImg;
    QMap<QString, QVariant> _settingsMap;
    QUrl _url;
    QUrl _publicShareLinkUrl;
    bool _isPublicLink = false;
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    QSslConfiguration _sslConfiguration;
    // Starts from an empty map, for which Capabilities::isValid() is false. That is how an account
    // still waiting for its server's answer can be told from one that has it.
    Capabilities _capabilities{QVariantMap()};
    QString _serverVersion;
    QColor _serverColor;
    // White until a server names a text colour, whereas _serverColor starts out invalid.
    QColor _serverTextColor = Qt::white;
    bool _skipE2eeMetadataChecksumValidation = false;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    // Declared before _credentials. Members are destroyed in reverse order, so the credentials go
    // first and this reference to the manager is still held while they do.
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    std::unique_ptr<AbstractCredentials> _credentials;
    bool _http2Supported = false;
    QList<QSslCertificate> _rejectedCertificates;
    // Lock requests running, by server path.
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockStatusChangeInprogress;
    bool _wroteAppPasswordOnce = false;
    // Never stored: capabilities arrive with an empty editor list, so every fetch must refill it.
    QString _lastDirectEditingETag;
    PushNotifications *_pushNotifications = nullptr; // a child of the account
    // Empty while reporting is not set up, so it needs a test before use.
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    // The account's own choice, kept apart from the values in use above so that both can be known
    // at once, for instance while managed settings apply.
    QNetworkProxy::ProxyType _accountProxyType = QNetworkProxy::NoProxy;
    QString _accountProxyHostName;
    int _accountProxyPort = 0;
    ManagedProxySettings _managedProxySettings;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    UpdateChannel _enterpriseChannel = UpdateChannel::Invalid;
    ServerManagedSettings _serverManagedSettings;
    QByteArray _encryptionCertificateFingerprint;
    QString _encryptionHardwareTokenDriverPath;
    bool _serverHasIntegration = false;
    // Random for each new object, so two accounts differ even before either has an id.
    QUuid _uuid = QUuid::createUuid();
    bool _remoteWipeRequested = false;
    QSharedPointer<UserStatusConnector> _userStatusConnector;
};

} // namespace HKV

// Lets account pointers travel in a QVariant. The macro specialises a Qt template and must
// therefore stand outside the namespace.
Q_DECLARE_METATYPE(HKV::AccountPtr)
Q_DECLARE_METATYPE(HKV::Account *)
