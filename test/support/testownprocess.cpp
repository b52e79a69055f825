// A test case run in a child process of its own, as the suite's helpers run it.

#include "ownprocess.h"

#include <QTest>

#include <limits>

using namespace ParvellTest;

namespace {
// What this one test function is in each of its processes: the test, the parent it starts, the
// child that parent starts.
constexpr char roleVariable[] = "PARVELL_TEST_OWN_PROCESS_ROLE";
} // namespace

class TestOwnProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A child may wait as long as its test may run; one that does not end is ended while its
    // parent still has the time to say so, with the child's log, which names where it stopped.
    void hungChildEndedWithinTheTestsTime()
    {
        const QByteArray role = qgetenv(roleVariable);
        if (role == "child") {
            announceStep("waiting for what never comes");
            QTest::qWait(std::numeric_limits<int>::max());
            return;
        }
        if (role == "parent") {
            // Its own time-out, 30 s, ends this process unless the child is ended before.
            const auto child = runInOwnProcess(currentTestCase(),
                                               {{roleVariable, "child"}, {"QTEST_FUNCTION_TIMEOUT", "600000"}});
            QVERIFY(!child.passed());
            qInfo().noquote() << child.output;
            return;
        }
        const auto parent
                = runInOwnProcess(currentTestCase(), {{roleVariable, "parent"}, {"QTEST_FUNCTION_TIMEOUT", "30000"}});
        QVERIFY2(parent.passed(), parent.output.constData());
        QVERIFY2(parent.output.contains("step: waiting for what never comes"), parent.output.constData());
        QVERIFY2(parent.output.contains("s and was ended)"), parent.output.constData());
    }
};

QTEST_GUILESS_MAIN(TestOwnProcess)
#include "testownprocess.moc"
