// Edit-locally links through the real program: a link that starts the program, and one that
// reaches the running program while its account is still connecting. The account is set up
// from the command line with its app password in the keychain of a private session; the program
// draws on an X server, so that it hands the file to the desktop's opener, here a script that
// records what it was given.

#include "abstractcredentials.h"
#include "keyringsession.h"
#include "notificationrecorder.h"
#include "parvellprocess.h"
#include "replygate.h"
#include "scratchdir.h"
#include "server.h"
#include "sessionbus.h"
#include "theme.h"
#include "xserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

constexpr char appPassword[] = "app-pass-72";
const QString token = QString(QLatin1Char('T')).repeated(64) + QString(QLatin1Char('7')).repeated(64);

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The keychain entry of the app password of the one account of the configuration; null when
// it is gone.
QByteArray storedAppPassword(const QString &confdir)
{
    QSettings settings(confdir + QStringLiteral("/Parvell.cfg"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    const QStringList ids = settings.childGroups();
    if (ids.size() != 1)
        return {};
    const QString id = ids.first();
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setKey(AbstractCredentials::keychainKey(settings.value(id + QStringLiteral("/url")).toString(),
                                                settings.value(id + QStringLiteral("/webflow_user")).toString(), id));
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    if (!finished.wait(30000) || job.error() != QKeychain::NoError)
        return {};
    return job.textData().toUtf8();
}

} // namespace

class TestEditLocallyLinks : public QObject
{
    Q_OBJECT

    std::unique_ptr<KeyringSession> _keyring;
    std::unique_ptr<XServer> _display;
    std::unique_ptr<TestServer::Server> _server;
    std::unique_ptr<ScratchDir> _dir;

    QString confdir() const { return _dir->filePath(QStringLiteral("conf")); }
    QString localFolder() const { return _dir->filePath(QStringLiteral("sync")); }
    QString record() const { return _dir->filePath(QStringLiteral("opened")); }
    QString link() const
    {
        return QStringLiteral("parvell://open/alice@127.0.0.1:%1/Docs/a.txt?token=%2")
                .arg(_server->loopbackUrl().port())
                .arg(token);
    }

    // The program of the test's desktop: its own home on the private bus, an X display
    // without desktop environment, whose opener of files is the recording script.
    void prepare(ParvellProcess &parvell)
    {
        parvell.setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _keyring->busAddress());
        parvell.setEnvironmentValue(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        parvell.setEnvironmentValue(QStringLiteral("DISPLAY"), _display->display());
        for (const auto *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER", "WAYLAND_DISPLAY"})
            parvell.removeEnvironmentValue(QString::fromLatin1(name));
        parvell.setEnvironmentValue(QStringLiteral("PATH"),
                                    _dir->filePath(QStringLiteral("bin")) + u':' + qEnvironmentVariable("PATH"));
        parvell.setEnvironmentValue(QStringLiteral("PARVELL_TEST_RECORD"), record());
    }

    // The account of alice with its folder, made by the program from the command line.
    bool setUpAccount()
    {
        ParvellProcess parvell;
        prepare(parvell);
        QProcess program;
        program.setProcessEnvironment(parvell.environment());
        program.start(QStringLiteral(PARVELL_PATH),
                      {QStringLiteral("--confdir"), confdir(), QStringLiteral("--serverurl"),
                       _server->loopbackUrl().toString(), QStringLiteral("--userid"), QStringLiteral("alice"),
                       QStringLiteral("--apppasswordfile"), QStringLiteral("-"), QStringLiteral("--localdirpath"),
                       localFolder(), QStringLiteral("--isvfsenabled"), QStringLiteral("0")});
        program.waitForStarted();
        program.write(QByteArray(appPassword) + '\n');
        program.closeWriteChannel();
        QSignalSpy finished(&program, &QProcess::finished);
        if (!finished.wait(60000) || program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
            qWarning() << program.readAllStandardError();
            return false;
        }
        return storedAppPassword(confdir()) == appPassword;
    }

    // A failed check leaves no instance behind.
    static auto stopping(ParvellProcess &parvell)
    {
        return qScopeGuard([&parvell] {
            if (parvell.instance().state() != QProcess::NotRunning)
                stopProcess(parvell.instance());
        });
    }

    // The instance's log holds the text; the server answers meanwhile.
    static bool logShows(ParvellProcess &parvell, const QByteArray &text)
    {
        return QTest::qWaitFor([&] { return ParvellProcess::readLog(parvell.logFile()).contains(text); }, 60000);
    }

    // What a link that was handled leaves: the file handed to the desktop, the lock taken on the
    // server and told, the app password kept and the account syncing.
    void checkOpened(NotificationRecorder &notifications)
    {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record()), 60000);
        QCOMPARE(readFile(record()).trimmed(),
                 QUrl::fromLocalFile(localFolder() + QStringLiteral("/Docs/a.txt")).toEncoded());
        QCOMPARE(readFile(localFolder() + QStringLiteral("/Docs/a.txt")), QByteArray("alpha"));
        QTRY_VERIFY_WITH_TIMEOUT(_server->files().find(QStringLiteral("Docs/a.txt"))->lock.locked, 30000);
        // Other notifications (of the sync) may come before it.
        const auto summaries = [&notifications] {
            QStringList texts;
            for (const auto &notification : notifications.notifications())
                texts.append(notification.summary);
            return texts;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(summaries().contains(QStringLiteral("File a.txt now locked.")),
                                  qPrintable(summaries().join(u'|')), 30000);

        QCOMPARE(storedAppPassword(confdir()), QByteArray(appPassword));
        QCOMPARE(_server->log.count("POST", QStringLiteral("/index.php/core/wipe/check")), 0);
        for (const auto &entry : _server->log.entries())
            QVERIFY2(entry.status != 401, qPrintable(entry.verb + ' ' + entry.path));
        // A file the link did not name syncs as well.
        _server->files().insertFile(QStringLiteral("Docs/later.txt"), "later");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(localFolder() + QStringLiteral("/Docs/later.txt")), QByteArray("later"),
                                  120000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _keyring = std::make_unique<KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        _display = std::make_unique<XServer>();
        QVERIFY2(_display->isReady(), qPrintable(_display->errorString()));
    }

    void init()
    {
        _dir = std::make_unique<ScratchDir>();
        const QString opener = _dir->writeFile(QStringLiteral("bin/xdg-open"),
                                               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$PARVELL_TEST_RECORD.part\"\n"
                                               "mv \"$PARVELL_TEST_RECORD.part\" \"$PARVELL_TEST_RECORD\"\n");
        QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        _server = std::make_unique<TestServer::Server>();
        auto &alice = _server->model.defaultUser();
        alice.appPasswords.append(QString::fromLatin1(appPassword));
        alice.editLocallyTokens.insert(token, QStringLiteral("/Docs/a.txt"));
        _server->files().insertFile(QStringLiteral("Docs/a.txt"), "alpha");
        QVERIFY(_server->startLoopback());
        QVERIFY(setUpAccount());
        _server->log.clear();
    }

    void cleanup()
    {
        _server.reset();
        _dir.reset();
    }

    // The browser starts the program with the link: the link waits for the account's keychain
    // entries and its connection instead of going out without them.
    void linkStartsTheProgram()
    {
        NotificationRecorder notifications(_keyring->busAddress());
        QVERIFY2(notifications.start(), qPrintable(notifications.errorString()));
        ParvellProcess parvell;
        prepare(parvell);
        const auto stop = stopping(parvell);
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir(), QStringLiteral("--logdebug"),
                                       QStringLiteral("--background"), link()}));
        checkOpened(notifications);
        // The loading dialog came and went.
        const QByteArray log = ParvellProcess::readLog(parvell.logFile());
        QVERIFY(log.contains("Opening a file local editing dialog..."));
        QVERIFY(log.contains("Closing a file local editing dialog..."));
        QVERIFY(parvell.quitInstance());
    }

    // A link for an account whose connection check has not ended waits for it.
    void linkWhileTheAccountConnects()
    {
        NotificationRecorder notifications(_keyring->busAddress());
        QVERIFY2(notifications.start(), qPrintable(notifications.errorString()));
        auto gate = std::make_shared<TestServer::ReplyGate>();
        TestServer::FaultActions held;
        held.gate = gate;
        _server->faults.addActions("GET", QStringLiteral("/status.php"), held, 1);
        ParvellProcess parvell;
        prepare(parvell);
        const auto stop = stopping(parvell);
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir(), QStringLiteral("--logdebug")}));
        QTRY_COMPARE_WITH_TIMEOUT(_server->log.count("GET", QStringLiteral("/status.php")), 1, 60000);

        const auto handOver = parvell.run({link()});
        QCOMPARE(handOver.exitCode, 0);
        QVERIFY(logShows(parvell, "waits for its account to connect"));
        QCOMPARE(_server->log.count("POST", QStringLiteral("openlocaleditor")), 0);
        gate->open();
        checkOpened(notifications);
        QVERIFY(parvell.quitInstance());
    }
};

QTEST_GUILESS_MAIN(TestEditLocallyLinks)
#include "testeditlocallylinks.moc"
