/*
 * Runs the program under test as a child process, either to its end with captured output or as an
 * instance that stays up and is watched through its log. Both ways use one environment, which the
 * constructor points at folders inside a scratch home and which callers may change before a start.
 * Warnings about failed connections are gathered from each finished run and, in the destructor,
 * from the instance's log. They are reported there as a failure of the running test.
 */
#include "parvellprocess.h"

#include "ownprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

namespace ParvellTest {

namespace {
// Limits the wait for a process to start and for a text to appear in a log; a whole run is limited
// by the test's remaining time instead.
constexpr int runTimeoutMs = 30000;
}

// Starts from a copy of the test's own environment, so whatever is not replaced below, such as the
// session bus address, reaches the program.
ParvellProcess::ParvellProcess()
    : _env(QProcessEnvironment::systemEnvironment())
{
    for (const auto *dir : {"config", "data", "cache", "runtime"})
        _home.mkpath(QString::fromLatin1(dir));
    _env.insert(QStringLiteral("HOME"), _home.path());
    _env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    _env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    _env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
    // The XDG rules want the runtime folder to be open to its owner alone, which a freshly made
    // folder need not be.
    QFile::setPermissions(_home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    _env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.filePath(QStringLiteral("runtime")));
    _env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    _instance.setProcessEnvironment(_env);
}

// The log is read here because the scratch home still exists while the body runs. Members then go
// in reverse order of declaration, so the instance's QProcess is gone before its home.
ParvellProcess::~ParvellProcess()
{
    if (!_instanceLog.isEmpty())
        noteConnectWarnings(readLog(_instanceLog));
    if (!_connectWarnings.isEmpty())
        QTest::qFail(_connectWarnings.join('\n').constData(), __FILE__, __LINE__);
}

// Const because run() is const too; the list it fills is mutable for that reason.
void ParvellProcess::noteConnectWarnings(const QByteArray &output) const
{
    for (const QByteArray &line : output.split('\n')) {
        // Qt's own tray fallback asks every platform for a signal that only X11's has.
        if (line.contains("QObject::connect")
            && !line.contains("No such signal QPlatformNativeInterface::systemTrayWindowChanged"))
            _connectWarnings.append(line);
    }
}

ParvellProcess::Result ParvellProcess::run(const QStringList &arguments, const QByteArray &standardInput,
                                           const QString &workingDirectory) const
{
    QProcess process;
    process.setProcessEnvironment(_env);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(PARVELL_PATH), arguments);
    Result result;
    // A program that could not be started gives the default result, with exitCode -1 and empty
    // output.
    if (!process.waitForStarted(runTimeoutMs))
        return result;
    process.write(standardInput);
    // Closing the channel gives the program an end of input; without it a program reading standard
    // input to its end would go on waiting.
    process.closeWriteChannel();
    // A second start hands its arguments over to the running instance and waits up to a minute
    // for the answer: the run may take as long as the test's own time allows.
    const int limitMs = remainingTestTimeMs();
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        // Waits for the killed process to end, so that its last error output can be read below.
        process.waitForFinished();
        result.standardError = process.readAllStandardError() + "\n(did not finish within "
                + QByteArray::number(limitMs / 1000) + " s and was ended)";
        return result;
    }
    // After a crash exitCode() has no meaning, so the -1 stays, while the output is still handed
    // back.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    noteConnectWarnings(result.standardError);
    return result;
}

bool ParvellProcess::startInstance(const QStringList &arguments)
{
    return startInstanceLoggingTo(logFile(), QStringList{QStringLiteral("--logfile"), logFile()} + arguments);
}

bool ParvellProcess::startInstanceLoggingTo(const QString &logFile, const QStringList &arguments)
{
    _instanceLog = logFile;
    // Taken over again at each start, since values may have been set or removed after the
    // constructor ran.
    _instance.setProcessEnvironment(_env);
    _instance.start(QStringLiteral(PARVELL_PATH), QStringList{QStringLiteral("--logflush")} + arguments);
    return _instance.waitForStarted(runTimeoutMs) && waitForLog(logFile, "Arguments:");
}

bool ParvellProcess::waitForLog(const QString &logFile, const QByteArray &text) const
{
    QDeadlineTimer deadline(runTimeoutMs);
    while (!deadline.hasExpired()) {
        // The log is searched before the state is looked at, so a text already written counts even
        // if the instance has ended.
        if (readLog(logFile).contains(text))
            return true;
        if (_instance.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(20);
    }
    return false;
}

// A file that cannot be opened adds nothing, so waitForLog() may begin before the log exists. In a
// folder the files are joined in the order of their names.
QByteArray ParvellProcess::readLog(const QString &path)
{
    QStringList files{path};
    if (QFileInfo(path).isDir()) {
        files.clear();
        const QDir dir(path);
        for (const auto &name : dir.entryList({QStringLiteral("*_brackwind.log*")}, QDir::Files, QDir::Name))
            files.append(dir.filePath(name));
    }
    QByteArray content;
    for (const auto &name : std::as_const(files)) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly))
            content += file.readAll();
    }
    return content;
}

bool ParvellProcess::quitInstance()
{
    const auto quit = run({QStringLiteral("--quit")});
    // The remaining time is asked for after the second start has ended, so both waits share the
    // one time limit of the test.
    return quit.exitCode == 0 && _instance.waitForFinished(remainingTestTimeMs())
            && _instance.exitStatus() == QProcess::NormalExit && _instance.exitCode() == 0;
}

} // namespace ParvellTest
