/*
 * Gathers the account options one by one through parseCommandLineOption() and then hands them to
 * an AccountSetupFromCommandLineJob. The values live in the single instance between these two
 * steps, and setupAccountFromCommandLine() clears them whether or not a job was started, so
 * nothing carries over to a later command line.
 */
#include "accountsetupcommandlinemanager.h"

#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "brackwind.gui.accountsetupcommandlinemanager", QtInfoMsg)

namespace {

const auto appPasswordOptionC = QStringLiteral("--apppassword");
const auto appPasswordFileOptionC = QStringLiteral("--apppasswordfile");

// The first line of the file, so that "echo secret > file" and a trailing CRLF both work.
bool readSecret(QFile &file, QString &secret)
{
    // readAll() reports a failure only as missing data, so the error state has to be asked for
    // separately. An empty file is no failure and gives an empty secret.
    const QByteArray content = file.readAll();
    if (file.error() != QFile::NoError)
        return false;
    // "secret\r\nmore" gives "secret". Without a newline the whole content is taken, and blanks
    // stay part of the secret.
    const qsizetype end = content.indexOf('\n');
    secret = QString::fromUtf8(end < 0 ? content : content.left(end));
    if (secret.endsWith(QLatin1Char('\r')))
        secret.chop(1);
    return true;
}

} // namespace

// A QPointer, so an instance deleted elsewhere reads as null and instance() makes a new one.
QPointer<AccountSetupCommandLineManager> AccountSetupCommandLineManager::_instance;

AccountSetupCommandLineManager::AccountSetupCommandLineManager(QObject *parent)
    : QObject(parent)
{ }

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance)
        _instance = new AccountSetupCommandLineManager;
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance) {
        // The old object lives until the event loop deletes it. Clearing the pointer at once makes
        // the next instance() call create a fresh object instead of returning the dying one.
        _instance->deleteLater();
        _instance = nullptr;
    }
}

// Looks the option up in a table, takes the following argument as its value and stores it in the
// matching member. The caller must pass an iterator that is not at the end, as the one after it is
// inspected.
bool AccountSetupCommandLineManager::parseCommandLineOption(const QString &option, QStringList::const_iterator &it,
                                                            const QStringList::const_iterator &end, QString &errorText,
                                                            const QString &workingDirectory)
{
    struct Entry
    {
        QString option;
        const char *missing;
    };
    // Options listed here need a branch below as well: the last else takes whatever is left, which
    // is now --isvfsenabled alone.
    static const Entry entries[] = {
            {appPasswordOptionC, "apppassword not specified"},
            {appPasswordFileOptionC, "apppasswordfile not specified"},
            {QStringLiteral("--localdirpath"), "basedir not specified"},
            {QStringLiteral("--remotedirpath"), "remotedir not specified"},
            {QStringLiteral("--serverurl"), "serverurl not specified"},
            {QStringLiteral("--userid"), "userid not specified"},
            {QStringLiteral("--isvfsenabled"), "isvfsenabled not specified"},
    };
    const auto entry = std::find_if(std::begin(entries), std::end(entries),
                                    [&option](const Entry &e) { return e.option == option; });
    // errorText is left untouched, which is how the caller tells a foreign option from a faulty
    // one.
    if (entry == std::end(entries))
        return false;

    const auto next = std::next(it);
    if (next == end || !Utility::isOptionValue(*next)) {
        errorText = QString::fromLatin1(entry->missing);
        return false;
    }
    // Moved only once a value is known to be there, so after a missing value the iterator still
    // points at the option.
    it = next;
    const QString &value = *it;

    if (option == appPasswordOptionC) {
        _appPassword = value;
    } else if (option == appPasswordFileOptionC) {
        QFile file;
        if (value == QLatin1String("-")) {
            if (!workingDirectory.isEmpty()) {
                errorText = QStringLiteral(
                        "The app password can be read from standard input only when no instance is running");
                return false;
            }
            // Opened on an existing stream, the QFile does not own it, so stdin stays open when
            // file goes out of scope. The read that follows lasts until the input ends.
            if (!file.open(stdin, QIODevice::ReadOnly)) {
                errorText = QStringLiteral("Could not read the app password from standard input");
                return false;
            }
        } else {
            // absoluteFilePath() returns an absolute name unchanged, so only relative names depend
            // on the directory.
            file.setFileName(workingDirectory.isEmpty() ? value : QDir(workingDirectory).absoluteFilePath(value));
            if (!file.open(QIODevice::ReadOnly)) {
                errorText = QStringLiteral("Could not read the app password from %1").arg(value);
                return false;
            }
        }
        if (!readSecret(file, _appPassword)) {
            errorText = QStringLiteral("Could not read the app password from %1").arg(value);
            return false;
        }
    } else if (option == QLatin1String("--localdirpath")) {
        _localDirPath = value;
    } else if (option == QLatin1String("--remotedirpath")) {
        _remoteDirPath = value;
    } else if (option == QLatin1String("--serverurl")) {
        _serverUrl = QUrl(value);
    } else if (option == QLatin1String("--userid")) {
        _userId = value;
    } else {
        // toInt() gives 0 for text that is no integer, so "1" turns the option on and "0" turns it
        // off, as does a word.
        _isVfsEnabled = value.toInt() != 0;
    }
    return true;
}

// Only the user ID and the server URL are required. The password and both paths may stay empty,
// and the job finds its own way for each.
bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    return !_userId.isEmpty() && _serverUrl.isValid();
}

bool AccountSetupCommandLineManager::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void AccountSetupCommandLineManager::reset()
{
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
    _isVfsEnabled = true;
}

bool AccountSetupCommandLineManager::setupAccountFromCommandLine(
        AccountSetupFromCommandLineJob::StatusReceiver receiver)
{
    if (!isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager)
                << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
        reset();
        return false;
    }
    qCInfo(lcAccountSetupCommandLineManager).noquote()
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. "
                              "Attempting setup a new account %1...")
                       .arg(_userId);
    // The job gets the manager's parent, not the manager, so destroy() cannot delete it in the
    // middle of the set-up.
    auto *job = new AccountSetupFromCommandLineJob(_appPassword, _userId, _serverUrl, _localDirPath, _isVfsEnabled,
                                                   _remoteDirPath, parent());
    job->setStatusReceiver(std::move(receiver));
    // True means that the set-up got under way. Its outcome comes later, as the job's status.
    const bool result = job->handleAccountSetupFromCommandLine();
    reset();
    return result;
}

} // namespace HKV
