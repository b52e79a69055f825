#pragma once

#include "accountmanager.h"
#include "clientproxy.h"
#include "kdbusservice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QNetworkInformation>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

namespace HKV {

class EditLocallySystray;
class FolderMan;
class Theme;
class quenmarkGui;

// Writes the text, encoded as UTF-8, to standard output, with nothing appended.
void writeToStandardOutput(const QString &text);

// The desktop program: single instance on the session bus, command line, configuration
// directory, logging and translations, then the accounts and the GUI.
class Application : public QApplication
{
    Q_OBJECT
public:
    explicit Application(int &argc, char **argv);
    ~Application() override;

    // Whether the arguments (program first) may ask for help or version only, which is all a
    // process without a display can do.
    static bool mayOnlyPrint(const QStringList &arguments);

    bool helpOnly() const { return _helpOnly; }
    bool versionOnly() const { return _versionOnly; }
    bool backgroundMode() const { return _backgroundMode; }
    bool debugMode() const { return _debugMode; }
    void setHelp() { _helpOnly = true; }

    void showHelp();
    void showVersion();
    void showMainDialog();

    // A second instance is handled by the session-bus service alone.
    bool isRunning() const { return false; }
    bool sendMessage(const QString &message) { return true; }

    // The directory of the program's translation files.
    static QString applicationTrPath();
    QString configuredLanguage() const;

    // Process-wide effects (like --confdir) that a second start's options must not have on
    // the running instance.
    enum class OptionSource { ThisProcess, SecondStart };

    // Records the options of the argument list (program first). On an error: nothing from
    // SecondStart, the text for the caller; from ThisProcess the process ends.
    QString parseOptions(const QStringList &options, OptionSource source = OptionSource::ThisProcess,
                         const QString &workingDirectory = {});
    void handleUriFromOptions();

    void setupConfigFile();
    bool configVersionMigration();
    void setupLogging();
    void setupTranslations();

    // The path of a virtual file inside the sync folder at folderPath (a clean canonical
    // path), relative to it; nothing when the file, once canonicalised, is not inside.
    static std::optional<QString> virtualFileRelativePath(const QString &fileName, const QString &folderPath);

    // The option error and the usage hint, as written to standard error.
    static QString optionErrorText(const QString &message);
    [[noreturn]] static void exitWithOptionError(const QString &message);

Q_SIGNALS:
    void folderRemoved();
    void isShowingSettingsDialog();
    void systemPaletteChanged();

public Q_SLOTS:
    // The end of an account wizard: scheduling goes on; with 1 (an account was set up) the
    // accounts check their connections, the program starts with the desktop login and the tray
    // pop-up opens.
    void slotquenmarkWizardDone(int result);
    // With the last account gone the wizard opens.
    void slotAccountStateRemoved();
    void openVirtualFile(const QString &filename);
    void slotParseMessage(const QByteArray &message);
    void slotActivateRequestedMessage(const QStringList &arguments, const QString &workingDirectory);
    void slotCleanup();
    void slotSystemOnlineConfigurationChanged();
    // Site or Online: every account checks its connection again (queued); other values nothing.
    void checkConnectionsOn(QNetworkInformation::Reachability reachability);
    // The settings window was shown: windows that must stay in front of it hear of it here.
    void slotGuiIsShowingSettings();

protected:
    bool event(QEvent *event) override;

private:
    void firstRunConfigMove();
    void setupAccountsAndFolders();
    AccountManager::AccountsRestoreResult restoreLegacyAccount();
    void showMainDialogRemoteCommand();
    // Returns the error text for the second start; empty when the options were applied.
    QString parseOptionsRemoteCommand(const QStringList &options, const QString &workingDirectory = {});
    bool handleSchemeUri(const QUrl &url);

    // Made once help and version are ruled out; with another instance running it ends this process.
    std::unique_ptr<KDBusService> _dbusService;
    // Held while this instance runs: one instance per user session, whatever the bus.
    std::unique_ptr<QLockFile> _instanceLock;
    Theme *_theme = nullptr;
    bool _helpOnly = false;
    bool _versionOnly = false;
    QElapsedTimer _startedAt;
    bool _showLogWindow = false;
    bool _quitInstance = false;
    QString _logFile;
    QString _logDir;
    int _logExpire = 0;
    bool _logFlush = false;
    bool _logDebug = false;
    bool _debugMode = false;
    bool _backgroundMode = false;
    QUrl _uriFromOptions;
    QString _overrideServerUrl;
    QString _overrideLocalDir;
    QString _userEnforcedLanguage;
    ClientProxy _proxy;
    QPointer<FolderMan> _folderManager;
    QPointer<quenmarkGui> _gui;
    std::unique_ptr<EditLocallySystray> _editLocallyTray;
};

} // namespace HKV
