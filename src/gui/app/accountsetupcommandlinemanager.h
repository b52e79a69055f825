#pragma once

#include "accountsetupfromcommandlinejob.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace HKV {

// Collects the account set-up options while the command line is parsed. One instance per
// process, created on first use; destroy() forgets it after each use.
class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    static void destroy();

    // True when option is one of ours and its value was taken (the iterator then points at
    // the value). False with errorText set when the value is missing or unreadable; false with
    // errorText empty for an option that is not ours. workingDirectory is where relative file
    // names are resolved; when it is not empty the options came from a second start, whose
    // standard input this process cannot read.
    bool parseCommandLineOption(const QString &option, QStringList::const_iterator &it,
                                const QStringList::const_iterator &end, QString &errorText,
                                const QString &workingDirectory = {});
    bool isCommandLineParsed() const;
    bool isVfsEnabled() const;
    QString appPassword() const { return _appPassword; }
    QString userId() const { return _userId; }
    QUrl serverUrl() const { return _serverUrl; }
    QString localDirPath() const { return _localDirPath; }
    QString remoteDirPath() const { return _remoteDirPath; }
    void reset();

public Q_SLOTS:
    // With a receiver, the status line goes to it (for a second start's process) instead of
    // being printed by this process, which then runs on.
    bool setupAccountFromCommandLine(HKV::AccountSetupFromCommandLineJob::StatusReceiver receiver = {});

private:
    explicit AccountSetupCommandLineManager(QObject *parent = nullptr);

    static QPointer<AccountSetupCommandLineManager> _instance;

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    bool _isVfsEnabled = false;
};

} // namespace HKV
