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
// extra environment; a value of a null QByteArray unsets the variable in the child. The child
// is ended after timeoutMs, and at the latest while the test's own time-out still leaves the
// time to report it: a child may wait as long as its test may run.
ChildResult runInOwnProcess(const QString &testFunction, const QMap<QByteArray, QByteArray> &env = {},
                            int timeoutMs = -1);

// What is left of the test's own time-out (or, without one, of Qt Test's bound for a function),
// less the time to report a child that was ended at it.
int remainingTestTimeMs();

// In a child: names the step the test case starts, on the error output as it goes, so that
// the log of a child that was ended says where it stopped.
void announceStep(const char *step);

// Starts the test case in a child process and returns at once, for a parent that must go on
// serving its event loop (a loopback server the child talks to); owned by parent.
QProcess *startInOwnProcess(const QString &testFunction, const QMap<QByteArray, QByteArray> &env = {},
                            QObject *parent = nullptr);

// Waits for a child of startInOwnProcess() while the event loop runs, as long as the test's
// own time-out leaves the time to report it; false, with the child ended and its log printed,
// when it did not finish.
bool waitForOwnProcess(QProcess &child);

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
