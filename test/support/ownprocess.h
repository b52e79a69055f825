#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>

namespace ParvellTest {

// Runs one test function (and data row) of the current test executable in a child process,
// for code that reads environment variables or process state once per process.
//
//     void TestX::readsEnvOnce()
//     {
//         PARVELL_IN_OWN_PROCESS({{"QUENMARK_TIMEOUT", "7"}});
//         ... // runs only in the child, with the variable set before anything read it
//     }

struct ChildResult
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray output; // stdout and stderr merged
    bool passed() const { return exitStatus == QProcess::NormalExit && exitCode == 0; }
};

// True inside a child started by runInOwnProcess().
bool inOwnProcess();

// Runs the given test function (optionally "function:dataTag") in a child process with the
// extra environment; a value of a null QByteArray unsets the variable in the child.
ChildResult runInOwnProcess(const QString &testFunction, const QMap<QByteArray, QByteArray> &env = {},
                            int timeoutMs = 60000);

// Starts the test case in a child process and returns at once, for a parent that must go on
// serving its event loop (a loopback server the child talks to); owned by parent.
QProcess *startInOwnProcess(const QString &testFunction, const QMap<QByteArray, QByteArray> &env = {},
                            QObject *parent = nullptr);

// The current function and data row, in the form runInOwnProcess() takes.
QString currentTestCase();

} // namespace ParvellTest

// In the parent: run the current test case in a child, fail on its failure, and return.
#define PARVELL_IN_OWN_PROCESS(...)                                                                                    \
    do {                                                                                                               \
        if (!ParvellTest::inOwnProcess()) {                                                                            \
            const auto parvellChild = ParvellTest::runInOwnProcess(ParvellTest::currentTestCase(), __VA_ARGS__);       \
            if (!parvellChild.passed())                                                                                \
                qWarning().noquote() << parvellChild.output;                                                           \
            QVERIFY2(parvellChild.passed(), "test case failed in its own process");                                    \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
