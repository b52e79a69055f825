// A test program started with configuration, data or cache folders outside any scratch folder
// refuses to run before its first test.

#include "scratchdir.h"

#include <QProcess>
#include <QTest>

class TestRealHomeGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What refusedOutsideScratch() starts in a child: it passes once the program runs at all.
    void started()
    {
        if (!qEnvironmentVariableIsSet("PARVELL_GUARD_CHILD"))
            QSKIP("Runs only as the child of refusedOutsideScratch()");
    }

    void refusedOutsideScratch_data()
    {
        QTest::addColumn<QStringList>("unset");
        QTest::addColumn<bool>("runs");
        QTest::newRow("all three in the temporary folder") << QStringList() << true;
        QTest::newRow("configuration in the home") << QStringList{QStringLiteral("XDG_CONFIG_HOME")} << false;
        QTest::newRow("data in the home") << QStringList{QStringLiteral("XDG_DATA_HOME")} << false;
        QTest::newRow("cache in the home") << QStringList{QStringLiteral("XDG_CACHE_HOME")} << false;
    }
    void refusedOutsideScratch()
    {
        QFETCH(QStringList, unset);
        QFETCH(bool, runs);
        // The home lies outside the child's temporary folder, as a user's real one does.
        ParvellTest::ScratchDir temp;
        ParvellTest::ScratchDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PARVELL_GUARD_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(variable), temp.mkpath(QString::fromLatin1(variable).toLower()));
        for (const QString &variable : std::as_const(unset))
            env.remove(variable);

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("started")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        const QByteArray standardError = child.readAllStandardError();
        QVERIFY2((child.exitCode() == 0) == runs, standardError.constData());
        if (!runs) {
            const QByteArray refusal = "Refusing to run: the test would use " + home.path().toUtf8();
            QVERIFY2(standardError.contains(refusal), standardError.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestRealHomeGuard)
#include "testrealhomeguard.moc"
