/*
 * Tests KDBusService by running the helper program as separate processes, since what matters is
 * how one start of an application finds and answers another. startFirst() starts an instance and
 * waits until it holds the name; a second start then passes its arguments over the session bus,
 * and the first prints what it received. endFirst() ends the first instance through the same
 * hand-over. The session in _session is set up before any test and lasts as long as the test
 * object. Only the name rules are tested without a process.
 */
#include "kdbusservice.h"
#include "keyringsession.h"
#include "ownprocess.h"
#include "scratchdir.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace ParvellTest;

class TestKDBusService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<KeyringSession> _session;

    // A first instance that has taken the name; its output is read line by line.
    std::unique_ptr<QProcess> startFirst(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(KDBUSSERVICE_HELPER_PATH), {});
        if (!process->waitForStarted())
            return {};
        // Waits until the name is taken. A second helper started before that could win the name
        // itself, and the roles would be swapped.
        const QByteArray line = readLine(*process);
        if (!line.startsWith("registered "))
            qWarning() << "first instance said" << line << process->readAllStandardError();
        // On failure the caller gets null, and destroying the QProcess kills the helper that is
        // still running.
        return line.startsWith("registered ") ? std::move(process) : nullptr;
    }

    static QByteArray readLine(QProcess &process)
    {
        QDeadlineTimer deadline(20000);
        // Ends at a full line, at the end of the process or after 20 seconds. In the last two
        // cases the result is whatever has arrived, possibly nothing, so callers have to check the
        // text.
        while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
            process.waitForReadyRead(100);
        return process.readLine().trimmed();
    }

    static void endFirst(QProcess &first)
    {
        QProcess quit;
        // The helper's handler quits on this last argument without setting an answer, so only the
        // exit code of the first instance is checked. A failed check returns from this function
        // alone; the calling test goes on.
        quit.start(QStringLiteral(KDBUSSERVICE_HELPER_PATH), {QStringLiteral("quit")});
        // A second start waits up to a minute for the running instance's answer.
        QVERIFY(quit.waitForFinished(ParvellTest::remainingTestTimeMs()));
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _session = std::make_unique<KeyringSession>();
        QVERIFY2(_session->isReady(), qPrintable(_session->errorString()));
    }

    void serviceName_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The parts of the domain are reversed and the application name comes last.
        QTest::newRow("reversed domain") << "parvell.example"
                                         << "Parvell"
                                         << "example.parvell.Parvell";
        QTest::newRow("three parts") << "desktop.parvell.example"
                                     << "Parvell"
                                     << "example.parvell.desktop.Parvell";
        // Parts of a D-Bus name may not begin with a digit or contain a space: 1and1 gets an
        // underscore in front, and the space in My App becomes one.
        QTest::newRow("digits and spaces") << "1and1.example"
                                           << "My App"
                                           << "example._1and1.My_App";
        QTest::newRow("no domain") << ""
                                   << "Parvell"
                                   << "local.Parvell";
    }
    void serviceName()
    {
        QFETCH(QString, domain);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(KDBusService::serviceNameFor(domain, name), expected);
    }

    // The second start hands over its arguments, program first, and its working directory,
    // and ends with what the running instance answered; the running instance goes on.
    void secondStartHandsOver_data()
    {
        QTest::addColumn<int>("exitValue");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("delayed");
        QTest::newRow("accepted") << 0 << QString() << false;
        QTest::newRow("refused with a message") << 1 << QStringLiteral("Unrecognized option '--bad'\n") << false;
        // A handler that finishes later: the second start waits for its answer; a message with
        // exit value 0 is a result for standard output.
        QTest::newRow("answered later") << 0 << QStringLiteral("Account set up.\n") << true;
        QTest::newRow("refused later") << 1 << QStringLiteral("Account set-up failed.\n") << true;
    }
    void secondStartHandsOver()
    {
        QFETCH(int, exitValue);
        QFETCH(QString, message);
        QFETCH(bool, delayed);

        auto env = QProcessEnvironment::systemEnvironment();
        // These variables go to the first instance only. The second start does not have them, so
        // an exit value of 1 or a message there must have come over the bus.
        env.insert(QStringLiteral("HELPER_EXIT_VALUE"), QString::number(exitValue));
        env.insert(QStringLiteral("HELPER_EXIT_MESSAGE"), message);
        if (delayed)
            env.insert(QStringLiteral("HELPER_DELAY_MS"), QStringLiteral("300"));
        auto first = startFirst(env);
        QVERIFY(first);

        ScratchDir elsewhere;
        QProcess second;
        // A directory of its own, so that the reported path cannot be that of the first instance.
        second.setWorkingDirectory(elsewhere.path());
        // The spaces show that arguments are not split again, and the empty last one that none is
        // dropped: it appears as the closing bar in the line expected below.
        second.start(QStringLiteral(KDBUSSERVICE_HELPER_PATH),
                     {QStringLiteral("--bad"), QStringLiteral("a value with spaces"), QString()});
        QVERIFY(second.waitForFinished(ParvellTest::remainingTestTimeMs()));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), exitValue);
        // It never registered: what it writes is the running instance's answer alone.
        const QString forStandardOutput = exitValue == 0 ? message : QString();
        // The message goes to one stream only: with exit value 1 to standard error, leaving
        // standard output empty, and with 0 the other way round.
        QCOMPARE(QString::fromUtf8(second.readAllStandardError()), exitValue == 0 ? QString() : message);
        QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()), forStandardOutput);

        const QString line = QString::fromUtf8(readLine(*first));
        // The path is made canonical because a process sees its working directory with links
        // resolved.
        QCOMPARE(line,
                 QStringLiteral("activate ") + QDir(elsewhere.path()).canonicalPath() + QLatin1Char('|')
                         + QStringLiteral(KDBUSSERVICE_HELPER_PATH) + QStringLiteral("|--bad|a value with spaces|"));
        QCOMPARE(first->state(), QProcess::Running);

        endFirst(*first);
    }

    // Once the first instance has ended, its name is free for the next start.
    void nameIsFreedAtExit()
    {
        auto first = startFirst();
        QVERIFY(first);
        endFirst(*first);
        // Succeeds only if the helper registers. Were the name still held, this start would hand
        // over instead and never print "registered".
        auto next = startFirst();
        QVERIFY(next);
        endFirst(*next);
    }

    void noSessionBus_data()
    {
        QTest::addColumn<bool>("noExitOnFailure");
        QTest::addColumn<int>("exitCode");
        // Code 1 comes from KDBusService ending the process itself; 3 is what the helper's main()
        // returns once it sees isRegistered() is false.
        QTest::newRow("ends the process") << false << 1;
        QTest::newRow("reports to the caller") << true << 3;
    }
    void noSessionBus()
    {
        QFETCH(bool, noExitOnFailure);
        QFETCH(int, exitCode);
        ScratchDir dir;
        auto env = QProcessEnvironment::systemEnvironment();
        // Nothing exists at this path in the new directory, so connecting fails and the real
        // session bus is not reached.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("nobus")));
        if (noExitOnFailure)
            env.insert(QStringLiteral("HELPER_NO_EXIT_ON_FAILURE"), QStringLiteral("1"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KDBUSSERVICE_HELPER_PATH), {});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), exitCode);
        // The same text arrives by two routes: the helper prints errorMessage() on standard output
        // after "failed ", while a service that ends the process writes to standard error.
        if (noExitOnFailure)
            QVERIFY(process.readAllStandardOutput().startsWith("failed Cannot connect to the D-Bus session bus"));
        else
            QVERIFY(process.readAllStandardError().contains("Cannot connect to the D-Bus session bus"));
    }
};

QTEST_GUILESS_MAIN(TestKDBusService)
#include "testkdbusservice.moc"
