#include "ownprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>

namespace ParvellTest {

namespace {
constexpr char childMarker[] = "PARVELL_TEST_IN_OWN_PROCESS";

// Started as the program loads: CTest's time-out counts from the program's start.
const QElapsedTimer sinceStart = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
}();

// Ends a child that did not finish within the limit; returns its log, which says so.
QByteArray endChild(QProcess &child, int limitMs)
{
    child.kill();
    child.waitForFinished();
    return child.readAll() + "\n(child did not finish within " + QByteArray::number(limitMs / 1000)
            + " s and was ended)";
}
} // namespace

int remainingTestTimeMs()
{
    // CTest hands the test's time-out to Qt Test; Qt Test's own bound applies without it.
    bool set = false;
    qint64 total = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT", &set);
    if (!set || total <= 0)
        total = 300000;
    const qint64 reporting = std::max<qint64>(10000, total / 10);
    return int(std::max<qint64>(1000, total - reporting - sinceStart.elapsed()));
}

void announceStep(const char *step)
{
    std::fprintf(stderr, "step: %s\n", step);
    std::fflush(stderr);
}

bool inOwnProcess()
{
    return qEnvironmentVariableIsSet(childMarker);
}

QString currentTestCase()
{
    QString name = QString::fromUtf8(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag(); tag && *tag)
        name += QLatin1Char(':') + QString::fromUtf8(tag);
    return name;
}

QProcess *startInOwnProcess(const QString &testFunction, const QMap<QByteArray, QByteArray> &env, QObject *parent)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
    for (auto it = env.cbegin(); it != env.cend(); ++it) {
        if (it.value().isNull())
            environment.remove(QString::fromUtf8(it.key()));
        else
            environment.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
    }

    auto *child = new QProcess(parent);
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::MergedChannels);
    // A parent ended by a fault or its time limit would leave the child running, holding its X
    // server and its home into the tests after it: the kernel ends it with the parent.
    child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    child->start(QCoreApplication::applicationFilePath(), {testFunction});
    return child;
}

ChildResult runInOwnProcess(const QString &testFunction, const QMap<QByteArray, QByteArray> &env, int timeoutMs)
{
    const std::unique_ptr<QProcess> owner(startInOwnProcess(testFunction, env));
    QProcess &child = *owner;

    ChildResult result;
    if (!child.waitForStarted()) {
        result.output = "(child did not start: " + child.errorString().toUtf8() + ")";
        return result;
    }
    const int limitMs = timeoutMs < 0 ? remainingTestTimeMs() : std::min(timeoutMs, remainingTestTimeMs());
    if (!child.waitForFinished(limitMs)) {
        result.output = endChild(child, limitMs);
        return result;
    }
    result.exitCode = child.exitCode();
    result.exitStatus = child.exitStatus();
    result.output = child.readAll();
    return result;
}

bool waitForOwnProcess(QProcess &child)
{
    const int limitMs = remainingTestTimeMs();
    if (QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, limitMs))
        return true;
    qWarning().noquote() << endChild(child, limitMs);
    return false;
}

} // namespace ParvellTest
