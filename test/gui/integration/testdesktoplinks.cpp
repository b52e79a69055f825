// The desktop hands "parvell://" links to the program: the desktop entry it installs claims the
// scheme, and a link opened with xdg-open reaches the instance that runs already.

#include "parvellprocess.h"
#include "sessionbus.h"
#include "xserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace ParvellTest;

namespace {

const auto entryNameC = QStringLiteral("example.parvell.Parvell.desktop");

struct Run
{
    int exitCode = -1;
    QByteArray output;
};

Run runTool(const QProcessEnvironment &env, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput() + process.readAllStandardError();
    return run;
}

} // namespace

class TestDesktopLinks : public QObject
{
    Q_OBJECT

    std::unique_ptr<SessionBus> _bus;
    std::unique_ptr<XServer> _display;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("xdg-utils is not installed");
        _bus = std::make_unique<SessionBus>();
        QVERIFY2(_bus->isReady(), qPrintable(_bus->errorString()));
        // xdg-open hands links to their handlers only on a display.
        _display = std::make_unique<XServer>();
        QVERIFY2(_display->isReady(), qPrintable(_display->errorString()));
    }

    void entryClaimsTheScheme()
    {
        QSettings entry(QStringLiteral(DESKTOP_ENTRY), QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
        QVERIFY(entry.value(QStringLiteral("MimeType"))
                        .toString()
                        .split(u';')
                        .contains(QStringLiteral("x-scheme-handler/parvell")));
        // The link goes to the program as one argument.
        QCOMPARE(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("parvell %u"));
    }

    void xdgOpenReachesTheRunningInstance()
    {
        ParvellProcess parvell;
        // The desktop of the test: our entry installed for the user, a display without a desktop
        // environment (xdg-open's generic way), the program found by name as an installed one
        // is; the program itself stays on the offscreen platform.
        const QString applications = parvell.dataHome() + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(applications));
        QVERIFY(QFile::copy(QStringLiteral(DESKTOP_ENTRY), applications + u'/' + entryNameC));
        const QString binDir = QFileInfo(QStringLiteral(PARVELL_PATH)).absolutePath();
        parvell.setEnvironmentValue(QStringLiteral("PATH"), binDir + u':' + qEnvironmentVariable("PATH"));
        for (const auto *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER", "WAYLAND_DISPLAY"})
            parvell.removeEnvironmentValue(QString::fromLatin1(name));
        parvell.setEnvironmentValue(QStringLiteral("DISPLAY"), _display->display());
        const QProcessEnvironment env = parvell.environment();

        Run run = runTool(env, QStringLiteral("xdg-mime"),
                          {QStringLiteral("default"), entryNameC, QStringLiteral("x-scheme-handler/parvell")});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        run = runTool(env, QStringLiteral("xdg-mime"),
                      {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/parvell")});
        QCOMPARE(run.output.trimmed(), entryNameC.toUtf8());

        QVERIFY(parvell.startInstance());
        run = runTool(env, QStringLiteral("xdg-open"),
                      {QStringLiteral("parvell://unknown/action?token=T0kenInNoPath")});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY(parvell.waitForLog(parvell.logFile(), "Could not handle URI scheme request:"));
        const QByteArray log = ParvellProcess::readLog(parvell.logFile());
        QVERIFY(log.contains("The supplied URL action is not supported."));
        // A token that no path of the machine holds, so that the check cannot meet one by chance.
        QVERIFY(!log.contains("T0kenInNoPath"));
        QVERIFY(parvell.quitInstance());
    }
};

QTEST_GUILESS_MAIN(TestDesktopLinks)
#include "testdesktoplinks.moc"
