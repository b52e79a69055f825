#pragma once

#include "scratchdir.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ParvellTest {

// The real program in a home of its own (configuration, data and cache folders inside a
// scratch folder), on the session bus of the test's environment, on the offscreen platform.
// A "QObject::connect" warning in what the program wrote (the log of the instance, the error
// output of each run) fails the running test when the object goes: a connection that failed
// at start-up leaves a feature silently dead.
class ParvellProcess
{
public:
    ParvellProcess();
    ~ParvellProcess();
    Q_DISABLE_COPY_MOVE(ParvellProcess)

    QString home() const { return _home.path(); }
    QString configHome() const { return _home.filePath(QStringLiteral("config")); }
    QString dataHome() const { return _home.filePath(QStringLiteral("data")); }
    QProcessEnvironment environment() const { return _env; }
    void setEnvironmentValue(const QString &name, const QString &value) { _env.insert(name, value); }
    void removeEnvironmentValue(const QString &name) { _env.remove(name); }

    struct Result
    {
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;
    };
    // Runs the program to its end; exitCode -1 when it did not end in time or crashed.
    Result run(const QStringList &arguments, const QByteArray &standardInput = {},
               const QString &workingDirectory = {}) const;

    // Starts an instance that keeps running, with its log in logFile(); true once it has
    // written its start-up header.
    bool startInstance(const QStringList &arguments = {});
    // The same without the log options: waits for "Arguments:" in the given log file.
    bool startInstanceLoggingTo(const QString &logFile, const QStringList &arguments);
    QProcess &instance() { return _instance; }
    QString logFile() const { return _home.filePath(QStringLiteral("instance.log")); }
    // A log file, or the rotating log files in a log directory, concatenated.
    static QByteArray readLog(const QString &path);
    // Waits until the instance's log (a file or a log directory) holds the text.
    bool waitForLog(const QString &logFile, const QByteArray &text) const;
    // Ends the running instance through a second start with --quit; true when both ended with 0.
    bool quitInstance();

private:
    void noteConnectWarnings(const QByteArray &output) const;

    ScratchDir _home;
    QString _instanceLog;
    mutable QByteArrayList _connectWarnings;
    QProcessEnvironment _env;
    QProcess _instance;
};

} // namespace ParvellTest
