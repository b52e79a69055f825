#include "ownprocess.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace ParvellTest {

namespace {
constexpr char childMarker[] = "PARVELL_TEST_IN_OWN_PROCESS";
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
    if (!child.waitForStarted() || !child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        result.output = child.readAll() + "\n(child did not finish: " + child.errorString().toUtf8() + ")";
        return result;
    }
    result.exitCode = child.exitCode();
    result.exitStatus = child.exitStatus();
    result.output = child.readAll();
    return result;
}

} // namespace ParvellTest
