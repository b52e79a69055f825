/*
 * Keeps the whole state of one set-up run in private fields and publishes it to QML as properties
 * that are re-read when their notify signal fires. User actions come in through the invokables and
 * the property setters, while network replies and login results come back through the private
 * slots, so control returns to the event loop between the stages. The stages share one account
 * object, one set of proxy settings and the current step. Platform dialogs and the network
 * permission question go through replaceable function hooks that answer by callback. At the end
 * the account is registered first, because creating the sync folder and storing the secrets both
 * take the registered state as input.
 */
#pragma once

#include "flow2auth.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <functional>
#include <memory>

// Used here only as a pointer, so the declaration is enough; a source file that reads a reply must
// include the full class.
class QNetworkReply;

namespace HKV {

class AccountState;
// Returned by value from folderDefinition(). An incomplete type is allowed in that declaration,
// but code that defines or calls the method needs the complete one.
class FolderDefinition;
class SelectiveSyncDialog;

// The model behind the account set-up wizard: one object per run. It finds the server, logs the
// user in, offers the sync options and at the end hands the account and its first sync folder to
// the account and folder managers. The QML pages bind its properties and call its invokables.
class AccountWizardController : public QObject
{
    Q_OBJECT

    Q_PROPERTY(Step currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(QString serverUrl READ serverUrl WRITE setServerUrl NOTIFY serverUrlChanged)
    Q_PROPERTY(bool serverUrlEditable READ serverUrlEditable NOTIFY serverUrlEditableChanged)
    Q_PROPERTY(bool overrideServerSelectionRequired READ overrideServerSelectionRequired NOTIFY
                       overrideServerSelectionChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically CONSTANT)
    Q_PROPERTY(QStringList overrideServerNames READ overrideServerNames NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(int overrideServerIndex READ overrideServerIndex WRITE setOverrideServerIndex NOTIFY
                       overrideServerSelectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool authPolling READ authPolling NOTIFY authPollingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QUrl loginUrl READ loginUrl NOTIFY loginUrlChanged)
    Q_PROPERTY(QString authStatusText READ authStatusText NOTIFY authStatusTextChanged)
    Q_PROPERTY(QString userDisplayName READ userDisplayName NOTIFY userDisplayNameChanged)
    Q_PROPERTY(QString serverDisplayName READ serverDisplayName NOTIFY serverDisplayNameChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
    Q_PROPERTY(QString syncEverythingDescription READ syncEverythingDescription NOTIFY syncEverythingDescriptionChanged)
    Q_PROPERTY(QString localSyncFolder READ localSyncFolder NOTIFY localSyncFolderChanged)
    Q_PROPERTY(QString localSyncFolderDisplay READ localSyncFolderDisplay NOTIFY localSyncFolderChanged)
    Q_PROPERTY(QString localSyncFolderError READ localSyncFolderError NOTIFY localSyncFolderErrorChanged)
    Q_PROPERTY(QString localSyncFolderFreeSpace READ localSyncFolderFreeSpace NOTIFY localSyncFolderFreeSpaceChanged)
    Q_PROPERTY(bool localSyncFolderRequired READ localSyncFolderRequired NOTIFY localSyncFolderRequiredChanged)
    Q_PROPERTY(SyncMode syncMode READ syncMode NOTIFY syncModeChanged)
    Q_PROPERTY(bool canFinish READ canFinish NOTIFY canFinishChanged)
    Q_PROPERTY(bool canUseVirtualFiles READ canUseVirtualFiles CONSTANT)
    Q_PROPERTY(bool isUsingFileProvider READ isUsingFileProvider CONSTANT)
    Q_PROPERTY(bool canUseClassicSync READ canUseClassicSync CONSTANT)
    Q_PROPERTY(bool needsSyncOptions READ needsSyncOptions NOTIFY needsSyncOptionsChanged)
    Q_PROPERTY(bool canSkipFolderConfiguration READ canSkipFolderConfiguration CONSTANT)
    Q_PROPERTY(bool hasAdvancedOptions READ hasAdvancedOptions CONSTANT)
    Q_PROPERTY(bool showLargeFolderConfirmation READ showLargeFolderConfirmation CONSTANT)
    Q_PROPERTY(bool askBeforeLargeFolders READ askBeforeLargeFolders NOTIFY askBeforeLargeFoldersChanged)
    Q_PROPERTY(int largeFolderThresholdMb READ largeFolderThresholdMb NOTIFY largeFolderThresholdMbChanged)
    Q_PROPERTY(bool showExternalStorageConfirmation READ showExternalStorageConfirmation CONSTANT)
    Q_PROPERTY(bool askBeforeExternalStorage READ askBeforeExternalStorage NOTIFY askBeforeExternalStorageChanged)
    Q_PROPERTY(bool proxySettingsAvailable READ proxySettingsAvailable CONSTANT)
    Q_PROPERTY(int proxyMode READ proxyMode WRITE setProxyMode NOTIFY proxySettingsChanged)
    Q_PROPERTY(int manualProxyType READ manualProxyType WRITE setManualProxyType NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyHost READ proxyHost WRITE setProxyHost NOTIFY proxySettingsChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool proxyAuthenticationRequired READ proxyAuthenticationRequired WRITE setProxyAuthenticationRequired
                       NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool proxySettingsValid READ proxySettingsValid NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool showProxyLocalhostWarning READ showProxyLocalhostWarning NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString basicAuthUser READ basicAuthUser WRITE setBasicAuthUser NOTIFY basicAuthChanged)
    Q_PROPERTY(QString basicAuthPassword READ basicAuthPassword WRITE setBasicAuthPassword NOTIFY basicAuthChanged)
    Q_PROPERTY(bool basicAuthValid READ basicAuthValid NOTIFY basicAuthChanged)
    Q_PROPERTY(bool publicShareSetup READ publicShareSetup NOTIFY publicShareSetupChanged)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString serverUrlPlaceholder READ serverUrlPlaceholder CONSTANT)
    Q_PROPERTY(QString clientCertificatePath READ clientCertificatePath NOTIFY clientCertificateChanged)
    Q_PROPERTY(QString clientCertificatePassword READ clientCertificatePassword WRITE setClientCertificatePassword
                       NOTIFY clientCertificateChanged)
    Q_PROPERTY(QString clientCertificateError READ clientCertificateError NOTIFY clientCertificateChanged)
    Q_PROPERTY(bool clientCertificateValid READ clientCertificateValid NOTIFY clientCertificateChanged)

public:
    // The numbers are written out because QML receives the step as a number. They identify pages
    // and are no count of progress: browser and basic authentication are alternatives, so adding 1
    // to BrowserAuthStep would lead to the other login page instead of the sync options.
    enum Step { ServerStep = 0, BrowserAuthStep = 1, BasicAuthStep = 2, SyncOptionsStep = 3, CompletedStep = 4 };
    Q_ENUM(Step)
    enum SyncMode { SyncEverything = 0, SelectiveSync = 1, VirtualFiles = 2 };
    // Registers the names with the meta-object system. The values also matter as plain numbers,
    // since setSyncMode() takes an int: 0 is everything, 1 selective and 2 virtual files.
    Q_ENUM(SyncMode)

    // The proxy the user set up in the wizard. The password stays in memory; the account keeps it.
    struct ProxySettings
    {
        QString user;
        QString password;
        QString host;
        // The property setter takes an int, but this field holds 0 to 65535. Unsigned conversion
        // wraps modulo 65536, so 70000 would be stored as 4464; a range check has to come before
        // the assignment.
        quint16 port = 8080;
        // The sense is inverted: proxyAuthenticationRequired() compares with 0, so the initial 1,
        // like any other non-zero value, reads as "no authentication".
        qint32 auth = 1; // 0: the proxy needs authentication
        // NoProxy means a direct connection. It differs from QNetworkProxy::DefaultProxy, which
        // would defer to the proxy set for the whole application.
        QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    };

    // The three hooks; a test or another platform may replace them before the wizard starts.
    using LocalNetworkPermissionRequester
            = std::function<void(const QUrl &url, QObject *context, std::function<void(bool denied)> callback)>;
    using DirectoryChooser
            = std::function<void(const QString &title, const QString &startDirectory,
                                 std::function<void(const QString &path, const QByteArray &bookmark)> callback)>;
    using CertificateFileChooser = std::function<void(std::function<void(const QString &path)> callback)>;

    explicit AccountWizardController(QObject *parent = nullptr);
    ~AccountWizardController() override;

    void setWizardWindow(QWindow *window);
    bool isCompleted() const;
    // Presets the server for a login link; false when it is none of a fixed server list.
    bool selectServerUrl(const QUrl &url);

    // The callback's flag says denied, not granted: a replacement that lets the connection through
    // must answer false.
    void setLocalNetworkPermissionRequester(LocalNetworkPermissionRequester requester);
    // A replacement answers with a path and a bookmark that belong together; setLocalSyncFolder()
    // takes the same pair.
    void setDirectoryChooser(DirectoryChooser chooser);
    void setCertificateFileChooser(CertificateFileChooser chooser);

    Step currentStep() const { return _currentStep; }
    QString serverUrl() const { return _serverUrl; }
    void setServerUrl(const QString &serverUrl);
    bool serverUrlEditable() const { return _serverUrlEditable; }
    // Derived from the list of addresses, with no flag of its own. Whoever fills or empties that
    // list must emit overrideServerSelectionChanged, or QML keeps showing the earlier choice.
    bool overrideServerSelectionRequired() const { return !_overrideServerUrls.isEmpty(); }
    bool startLoginFlowAutomatically() const;
    QStringList overrideServerNames() const { return _overrideServerNames; }
    int overrideServerIndex() const { return _overrideServerIndex; }
    void setOverrideServerIndex(int index);
    bool busy() const { return _busy; }
    bool authPolling() const { return _authPolling; }
    QString errorText() const { return _errorText; }
    QUrl loginUrl() const { return _loginUrl; }
    QString authStatusText() const { return _authStatusText; }
    QString userDisplayName() const { return _userDisplayName; }
    QString serverDisplayName() const { return _serverDisplayName; }
    QString avatarUrl() const { return _avatarUrl; }
    QString syncEverythingDescription() const;
    QString localSyncFolder() const { return _localSyncFolder; }
    QString localSyncFolderDisplay() const;
    QString localSyncFolderError() const { return _localSyncFolderError; }
    QString localSyncFolderFreeSpace() const { return _localSyncFolderFreeSpace; }
    // Fixed at true for this class, so a binding on the property gets the same answer throughout
    // the run.
    bool localSyncFolderRequired() const { return true; }
    SyncMode syncMode() const { return _syncMode; }
    bool canFinish() const;
    bool canUseVirtualFiles() const;
    // Fixed at false and declared CONSTANT. QML reads a constant property without watching for
    // changes, so a value that varied during the run would also need a notify signal.
    bool isUsingFileProvider() const { return false; }
    bool canUseClassicSync() const;
    bool needsSyncOptions() const { return _needsSyncOptions; }
    bool canSkipFolderConfiguration() const { return true; }
    bool hasAdvancedOptions() const;
    bool showLargeFolderConfirmation() const;
    bool askBeforeLargeFolders() const { return _askBeforeLargeFolders; }
    int largeFolderThresholdMb() const { return _largeFolderThresholdMb; }
    bool showExternalStorageConfirmation() const;
    bool askBeforeExternalStorage() const { return _askBeforeExternalStorage; }
    bool proxySettingsAvailable() const { return true; }
    // Not a plain getter for a field: ProxySettings has no mode, just the proxy type, host, port
    // and login data. The same holds for manualProxyType(), so these numbers need not match
    // QNetworkProxy::ProxyType.
    int proxyMode() const;
    void setProxyMode(int mode);
    int manualProxyType() const;
    void setManualProxyType(int type);
    QString proxyHost() const { return _proxySettings.host; }
    void setProxyHost(const QString &host);
    // Widened from quint16, so the result lies between 0 and 65535 whatever was passed to the
    // setter.
    int proxyPort() const { return _proxySettings.port; }
    void setProxyPort(int port);
    // Translates the stored number into a bool: 0 gives true, 1 gives false. A setter has to apply
    // the same inversion.
    bool proxyAuthenticationRequired() const { return _proxySettings.auth == 0; }
    void setProxyAuthenticationRequired(bool required);
    QString proxyUser() const { return _proxySettings.user; }
    void setProxyUser(const QString &user);
    QString proxyPassword() const { return _proxySettings.password; }
    void setProxyPassword(const QString &password);
    bool proxySettingsValid() const;
    bool showProxyLocalhostWarning() const;
    QString basicAuthUser() const { return _basicAuthUser; }
    void setBasicAuthUser(const QString &user);
    QString basicAuthPassword() const { return _basicAuthPassword; }
    void setBasicAuthPassword(const QString &password);
    // Only the user name is tested; an empty password still counts as valid input, and the login
    // itself decides whether it is accepted.
    bool basicAuthValid() const { return !_basicAuthUser.isEmpty(); }
    bool publicShareSetup() const { return _publicShareSetup; }
    QString appName() const;
    QString serverUrlPlaceholder() const;
    QString clientCertificatePath() const { return _clientCertificatePath; }
    QString clientCertificatePassword() const { return _clientCertificatePassword; }
    void setClientCertificatePassword(const QString &password);
    QString clientCertificateError() const { return _clientCertificateError; }
    // True as soon as a path is set. It does not look at the password, the key or the certificate,
    // so code that must leave the input invalid has to keep the path empty.
    bool clientCertificateValid() const { return !_clientCertificatePath.isEmpty(); }

    Q_INVOKABLE void submitServerUrl();
    Q_INVOKABLE void submitBasicAuth();
    Q_INVOKABLE void openBrowserLogin();
    Q_INVOKABLE void copyLoginLink();
    Q_INVOKABLE void openSignup();
    Q_INVOKABLE void openSelfHostedServerGuide();
    Q_INVOKABLE void openProxySettings();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void skipFolderConfiguration();
    // Takes an int, so any number can arrive from QML; just 0, 1 and 2 name a SyncMode. The
    // property has no WRITE accessor, which makes this call the way for a page to change the mode.
    Q_INVOKABLE void setSyncMode(int syncMode);
    Q_INVOKABLE void chooseLocalSyncFolder();
    Q_INVOKABLE void openSelectiveSync();
    Q_INVOKABLE void openAdvancedOptions();
    Q_INVOKABLE void setAskBeforeLargeFolders(bool ask);
    Q_INVOKABLE void setLargeFolderThresholdMb(int thresholdMb);
    Q_INVOKABLE void setAskBeforeExternalStorage(bool ask);
    Q_INVOKABLE void pollNow();
    Q_INVOKABLE void chooseClientCertificate();
    Q_INVOKABLE bool submitClientCertificate();
    Q_INVOKABLE void clearClientCertificateInput();
    // Takes no argument, and secureConnectionFailed() gives the page a host name but no full
    // address. The controller must therefore still hold the failed URL when the user answers.
    Q_INVOKABLE void retrySecureConnectionWithoutTls();
    Q_INVOKABLE void useClientCertificateForSecureConnection();

Q_SIGNALS:
    void currentStepChanged();
    void serverUrlChanged();
    void serverUrlEditableChanged();
    // Serves three properties: whether a selection is required, the names and the index. Emit it
    // after all of them are updated, otherwise a binding may combine new names with an old index.
    void overrideServerSelectionChanged();
    void busyChanged();
    void authPollingChanged();
    void errorTextChanged();
    void loginUrlChanged();
    void authStatusTextChanged();
    void userDisplayNameChanged();
    void serverDisplayNameChanged();
    void avatarUrlChanged();
    void syncEverythingDescriptionChanged();
    // Also notifies localSyncFolderDisplay, so the path and its display form refresh together.
    void localSyncFolderChanged();
    void localSyncFolderErrorChanged();
    void localSyncFolderFreeSpaceChanged();
    void localSyncFolderRequiredChanged();
    void syncModeChanged();
    // canFinish has no field behind it. Nothing announces a change by itself, so code that alters
    // one of its inputs has to emit this signal, or the button state goes stale.
    void canFinishChanged();
    void needsSyncOptionsChanged();
    void askBeforeLargeFoldersChanged();
    void largeFolderThresholdMbChanged();
    void askBeforeExternalStorageChanged();
    // One signal for all proxy properties, including the computed proxySettingsValid and
    // showProxyLocalhostWarning. Editing just the host thus makes QML evaluate both again.
    void proxySettingsChanged();
    // Covers the user, the password and basicAuthValid, so the validity follows each edit of the
    // user name.
    void basicAuthChanged();
    void publicShareSetupChanged();
    void finished(int result);
    void advancedOptionsRequested();
    void proxySettingsRequested();
    void clientCertificateDialogRequested();
    void secureConnectionFailed(const QString &host, bool retryHttpOnly);
    // Covers path, password, error and validity. Set all the affected fields before emitting, so
    // that QML does not see a new path beside an old error.
    void clientCertificateChanged();

private Q_SLOTS:
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    // Receives the address because a timed-out check has no reply to read it from.
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();
    // The types carry their full HKV scope because moc records slot signatures as text, and
    // string-based connections compare that text.
    void slotFlow2AuthResult(HKV::Flow2Auth::Result result, const QString &errorString, const QString &user,
                             const QString &appPassword);
    void slotFlow2StatusChanged(HKV::Flow2Auth::PollStatus status, int secondsLeft);
    void slotAuthError(QNetworkReply *reply);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);

private:
    // This and the setters below are the private side of properties that QML may only read. Change
    // the value through them: a direct write to the field emits no signal and leaves the bindings
    // on the old value.
    void setCurrentStep(Step step);
    void setBusy(bool busy);
    void setAuthPolling(bool polling);
    void setErrorText(const QString &text);
    void setLoginUrl(const QUrl &url);
    void setAuthStatusText(const QString &text);
    void setUserDisplayName(const QString &name);
    void setServerDisplayName(const QString &name);
    void setAvatarUrl(const QString &url);
    void setSyncEverythingDescription(const QString &text);
    void setNeedsSyncOptions(bool needs);
    void setPublicShareSetup(bool publicShare);
    void setServerUrlEditable(bool editable);

    // Server step: address, proxy and server discovery.
    void initServerUrl();
    void loadOverrideServers();
    void applyManagedProxyDefaults();
    void ensureAccount();
    // Static, so it cannot reach the account; the caller has to pass in the DAV path.
    static QString normaliseServerUrlInput(const QString &text, const QString &davPath);
    static QUrl normalisedServerUrl(const QUrl &url);
    void startServerCheck(const QUrl &url);
    // The status check; when no server answers, either the redirect probe follows or the failure.
    void startCheckServerJob(bool probeRedirectsWhenNotFound);
    void handleConnectionFailure(const QUrl &url, bool retryHttpOnly);
    // Whether a redirect of the authenticated DAV check to target may move the account: only on
    // the same scheme, host and port, ending in the DAV path, a bounded number of times. On true
    // the account's URL is the target without the DAV path.
    bool followDavRedirect(const QUrl &target);

    // Secure-connection failures and client certificates.
    void reportSecureConnectionFailure(QNetworkReply *reply, bool retryHttpOnly);
    // Static, so the decision can rest on the reply alone and not on the state of the wizard.
    static bool shouldOfferHttpRetry(QNetworkReply *reply);
    // Expects a URL, whereas CertificateFileChooser delivers a plain path. QUrl::fromLocalFile()
    // converts it; a URL built from the bare text "/tmp/a.p12" has no file scheme, and its
    // toLocalFile() is empty.
    void loadClientCertificateFile(const QUrl &fileUrl);
    // Has the signature of CertificateFileChooser, so it can stand in that hook.
    void defaultCertificateFileChooser(std::function<void(const QString &path)> callback);

    // Authentication and account validation.
    void startBrowserLogin();
    void stopBrowserLogin();
    void connectToAuthenticatedAccount(const QString &serverUrl, const QString &user, const QString &appPassword);
    // The user request; on success the user is named and the WebDAV check follows. A non-empty
    // serverUrl then becomes the serverUrl property.
    void requestUser(const QString &serverUrl);
    void fetchAvatar();
    void validateAccountAccess();
    void onAccountConnected();
    void finishCapabilitiesFetch();
    // A failed login check: back to the page of the login method, with the text.
    void failAuthentication(const QString &text);

    // Sync options, local folder and finish.
    void showSyncOptions();
    void initLocalSyncFolder();
    QString localDirOverride() const;
    void setLocalSyncFolder(const QString &path, bool chosen, const QByteArray &bookmark);
    void updateLocalSyncFolderState();
    // Free and required space are both 64-bit, because sizes above 2,147,483,647 bytes do not fit
    // an int.
    qint64 localFreeSpace() const;
    qint64 requiredLocalSpace() const;
    void fetchRemoteFolderSize();
    void openLocalSyncFolderChooser();
    // Has the signature of DirectoryChooser. The result comes through the callback and not as a
    // return value, so the caller must not expect a folder when this returns.
    void defaultDirectoryChooser(const QString &title, const QString &startDirectory,
                                 std::function<void(const QString &path, const QByteArray &bookmark)> callback);
    void openSelectiveSyncDialog(const QStringList &presetBlackList);
    bool ensureLocalSyncFolder();
    void checkRemoteFolder();
    QString remoteFolderPath() const;
    void createRemoteFolder();
    void completeAccountSetup();
    // The returned state is the input of createSyncFolder() and storeRegisteredAccount(). Storing
    // comes last of the three, since its failure path removes the account together with its
    // folder.
    AccountState *registerAccount();
    // Saves the registered account and its secrets, then ends the wizard; when the keychain
    // refuses them, removes the account with its folder again and stays.
    void storeRegisteredAccount(AccountState *state);
    bool createSyncFolder(AccountState *accountState);
    FolderDefinition folderDefinition() const;
    QUrl serverUrlWithUser() const;
    void clearOverrideSettings();
    // The managed virtual-files mode: whether it comes from a managed source, is enforced, and is
    // not "off".
    struct ManagedVfsMode
    {
        bool managed = false;
        bool enforced = false;
        // False in a default-constructed value too. Read it together with managed, because alone
        // it cannot tell a managed "off" from having no managed setting.
        bool notOff = false;
    };
    ManagedVfsMode managedVfsMode() const;

    AccountPtr _account;
    // A std::function starts empty, and calling an empty one throws std::bad_function_call. Each
    // of the three hooks therefore needs a target before its first use.
    LocalNetworkPermissionRequester _localNetworkPermissionRequester;
    DirectoryChooser _directoryChooser;
    CertificateFileChooser _certificateFileChooser;
    // Not owned. QPointer becomes null when the window is destroyed, so test it before each use.
    QPointer<QWindow> _wizardWindow;
    // The sole owner of the browser login: resetting it or assigning a new flow destroys the
    // previous one, as does the end of the controller.
    std::unique_ptr<Flow2Auth> _flow2Auth;
    // Becomes null once the dialog is deleted, which lets the controller tell an existing dialog
    // from one that is gone.
    QPointer<SelectiveSyncDialog> _selectiveSyncDialog;
    Step _currentStep = ServerStep;
    QString _serverUrl;
    bool _serverUrlEditable = true;
    QStringList _overrideServerNames;
    // QML sees the names and the index but not these addresses. A chosen row leads to the right
    // server only while both lists keep the same order and length.
    QStringList _overrideServerUrls;
    // -1 means no row is chosen, as 0 is already the first server. Check it before indexing the
    // lists.
    int _overrideServerIndex = -1;
    bool _busy = false;
    bool _authPolling = false;
    QString _errorText;
    QUrl _loginUrl;
    QString _authStatusText;
    QString _userDisplayName;
    QString _serverDisplayName;
    QString _avatarUrl;
    QString _syncEverythingDescription;
    QString _localSyncFolder;
    // Belongs to the path in _localSyncFolder. Replace both together, or the bookmark of an
    // earlier choice stays with a new folder.
    QByteArray _localSyncFolderBookmark;
    QString _localSyncFolderError;
    QString _localSyncFolderFreeSpace;
    bool _localSyncFolderValid = false;
    bool _localSyncFolderMustBeEmpty = false;
    bool _localSyncFolderFromOverride = false;
    // The chooser answers by callback, so the user can act again while it is open; this records
    // that state between the request and the answer.
    bool _localSyncFolderDialogOpen = false;
    SyncMode _syncMode = SyncEverything;
    bool _needsSyncOptions = false;
    bool _capabilitiesHandled = false;
    bool _askBeforeLargeFolders = true;
    // A new run starts with the question switched on and a threshold of 500. Any conversion to
    // bytes needs 64-bit arithmetic: 3000 times 1,000,000 is 3,000,000,000, more than a qint32 can
    // hold.
    qint32 _largeFolderThresholdMb = 500;
    bool _askBeforeExternalStorage = true;
    // -1 stands for a size not yet known, distinct from 0, the real size of an empty folder.
    // Exclude it before adding or comparing; the same goes for _selectedSize.
    qint64 _remoteFolderSize = -1;
    qint64 _selectedSize = -1;
    QString _remoteFolder;
    QStringList _selectiveSyncBlacklist;
    ProxySettings _proxySettings;
    QString _basicAuthUser;
    QString _basicAuthPassword;
    bool _publicShareSetup = false;
    QByteArray _clientCertificateBundle;
    // Separate from _clientCertificatePassword, the one QML reads and writes. A change of that
    // input does not by itself change this copy.
    QByteArray _clientCertificateBundlePassword;
    QString _clientCertificatePath;
    QByteArray _clientCertificateData;
    QString _clientCertificatePassword;
    QString _clientCertificateError;
    // Key, certificate and CA list correspond to what QSslCertificate::importPkcs12() extracts
    // from one bundle with one password. Replace or clear them as a set, because a key works only
    // with its own certificate.
    QSslKey _clientKey;
    QSslCertificate _clientCertificate;
    QList<QSslCertificate> _clientCaCertificates;
    QUrl _failedSecureUrl;
    // Redirects of the authenticated DAV check followed in this connection.
    int _davRedirectsFollowed = 0;
};

} // namespace HKV
