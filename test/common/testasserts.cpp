/*
 * Tests what a failed check does: the soft kind logs one critical message and lets the code go on,
 * the enforced kind ends the program. The first is observed here through captured log entries, the
 * second in a child process that runs the same test function again, since it would otherwise take
 * the whole test program with it.
 */
#include "asserts.h"
#include "logcapture.h"
#include "ownprocess.h"

#include <QTest>

using namespace ParvellTest;

class TestAsserts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void softAssertLogsAndGoesOn_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expectedTail");
        QTest::newRow("plain") << QString() << QString();
        QTest::newRow("with message") << QStringLiteral("detail") << QStringLiteral(" with message: detail");
    }

    void softAssertLogsAndGoesOn()
    {
        QFETCH(QString, message);
        QFETCH(QString, expectedTail);
        LogCapture capture;
        bool reached = false;
        const int value = 1;
        // The logged message names the place of the check, so the two failing checks must stay
        // exactly two and four lines below this one.
        const int line = __LINE__ + 2;
        if (message.isEmpty())
            HKV_ASSERT(value == 2);
        else
            HKV_ASSERT_X(value == 2, qPrintable(message));
        reached = true;
        HKV_ASSERT(value == 1);

        QVERIFY(reached);
        const auto entries = capture.entries();
        // One entry: the check that holds logs nothing.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().type, QtCriticalMsg);
        QCOMPARE(entries.first().message,
                 QStringLiteral("ASSERT: \"value == 2\" in file %1, line %2")
                                 .arg(QString::fromUtf8(__FILE__))
                                 .arg(message.isEmpty() ? line : line + 2)
                         + expectedTail);
    }

    void enforceEndsTheProgram()
    {
        // The child takes this branch, the parent goes on to judge its output. The message quotes
        // the condition as written, so renaming the variable changes the expected text.
        if (inOwnProcess()) {
            const bool never = false;
            HKV_ENFORCE_X(never, "stop here");
            QFAIL("the program went on after a failed enforced condition");
        }
        const ChildResult child = runInOwnProcess(QStringLiteral("enforceEndsTheProgram"));
        QVERIFY(!child.passed());
        QVERIFY2(child.output.contains("ENFORCE: \"never\" in file "), child.output.constData());
        QVERIFY(child.output.contains("with message: stop here"));
    }
};

QTEST_GUILESS_MAIN(TestAsserts)
#include "testasserts.moc"
