#include "keyringsession.h"
#include "parvellprocess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include <csignal>
#include <unistd.h>

using namespace ParvellTest;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether any process of the group is left.
bool groupAlive(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

} // namespace

// tools/run.sh on a fresh home: it starts the trial server, sets up the account and its folder
// and starts the program, which then keeps the folder in sync in both directions.
class TestRunScript : public QObject
{
    Q_OBJECT

    std::unique_ptr<KeyringSession> _session;

    // One request to the trial server's WebDAV tree of the user "trial"; the status code, the
    // body in *body.
    int dav(const QByteArray &verb, const QString &davUrl, const QString &path, const QByteArray &password,
            const QByteArray &content = {}, QByteArray *body = nullptr)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(davUrl + QLatin1Char('/') + path));
        request.setRawHeader("Authorization", "Basic " + QByteArray("trial:" + password).toBase64());
        QNetworkReply *reply = manager.sendCustomRequest(request, verb, content);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (body)
            *body = reply->readAll();
        reply->deleteLater();
        return status;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _session = std::make_unique<KeyringSession>();
        QVERIFY2(_session->isReady(), qPrintable(_session->errorString()));
    }

    void syncsBothWays()
    {
        // The program's environment: a fresh home on the private bus with the keyring.
        ParvellProcess parvell;
        const QString config = parvell.configHome() + QStringLiteral("/Parvell/Parvell.cfg");
        QVERIFY(QDir().mkpath(QFileInfo(config).path()));
        {
            // The ETag check every 5 s instead of 30 s, so that a server change shows up soon.
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Parvell]\nremotePollInterval=5000\n");
        }

        QProcess script;
        QProcessEnvironment env = parvell.environment();
        env.insert(QStringLiteral("PARVELL_BUILD_DIR"), QStringLiteral(PARVELL_BUILD_DIR));
        env.insert(QStringLiteral("PARVELL_SKIP_BUILD"), QStringLiteral("1"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.setStandardOutputFile(parvell.home() + QStringLiteral("/run.out"));
        // The script, its server and the program in a group of their own, so that all of them
        // can be ended together whatever state the test leaves them in.
        script.setChildProcessModifier([] { ::setpgid(0, 0); });
        // Arguments of the script go to the program.
        const QString log = parvell.home() + QStringLiteral("/parvell.log");
        script.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral(PARVELL_SOURCE_DIR "/tools/run.sh"), QStringLiteral("--logfile"), log,
                      QStringLiteral("--logflush")});
        QVERIFY(script.waitForStarted());
        const pid_t group = pid_t(script.processId());
        const auto stopAll = qScopeGuard([&] {
            ::kill(-group, SIGTERM);
            if (!QTest::qWaitFor([group] { return !groupAlive(group); }, 10000))
                ::kill(-group, SIGKILL);
            script.waitForFinished();
        });
        const auto diagnostics = [&] {
            return QString::fromUtf8(readFile(parvell.home() + QStringLiteral("/run.out")).right(2000)
                                     + ParvellProcess::readLog(log).right(3000));
        };

        const QString local = parvell.home() + QStringLiteral("/Parvell/");
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(local + QStringLiteral("Documents/notes.txt")),
                                  qPrintable(diagnostics()), 60000);
        // The sample files arrive in parallel: one being there says nothing of the others.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(local + QStringLiteral("Welcome.txt")).left(20),
                                  QByteArray("Welcome to Parvell.\n"), 60000);

        const QString trial = parvell.dataHome() + QStringLiteral("/Parvell-trial/");
        const QByteArray password = readFile(trial + QStringLiteral("password")).trimmed();
        QString davUrl;
        for (const QByteArray &line : readFile(trial + QStringLiteral("server.out")).split('\n')) {
            if (line.startsWith("WebDAV "))
                davUrl = QString::fromUtf8(line.mid(7));
        }
        QVERIFY2(davUrl.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(davUrl));
        if (davUrl.endsWith(QLatin1Char('/')))
            davUrl.chop(1);

        // A file created on the server once the first run has ended reaches the folder: the
        // program noticed the change by itself.
        QTRY_VERIFY2_WITH_TIMEOUT(ParvellProcess::readLog(log).contains("Sync finished for folder"),
                                  qPrintable(diagnostics()), 60000);
        QCOMPARE(dav("PUT", davUrl, QStringLiteral("Documents/from-server.txt"), password, "made on the server\n"),
                 201);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(local + QStringLiteral("Documents/from-server.txt")),
                                  QByteArray("made on the server\n"), 60000);

        // A file created in the folder reaches the server.
        {
            QFile file(local + QStringLiteral("from-here.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("made here\n");
        }
        QByteArray uploaded;
        QTRY_VERIFY2_WITH_TIMEOUT(dav("GET", davUrl, QStringLiteral("from-here.txt"), password, {}, &uploaded) == 200
                                          && uploaded == "made here\n",
                                  qPrintable(diagnostics()), 60000);

        // The program quits when asked; the script then ends its server.
        QCOMPARE(parvell.run({QStringLiteral("--quit")}).exitCode, 0);
        QVERIFY2(script.waitForFinished(30000), qPrintable(diagnostics()));
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
        QCOMPARE(script.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!groupAlive(group), 10000);
    }

    // With PARVELL_NO_SAMPLE_ACCOUNT=1 no trial server or sample account is made: the program
    // starts without an account and opens the account wizard.
    void startsWithoutSampleAccount()
    {
        ParvellProcess parvell;
        QProcess script;
        QProcessEnvironment env = parvell.environment();
        env.insert(QStringLiteral("PARVELL_BUILD_DIR"), QStringLiteral(PARVELL_BUILD_DIR));
        env.insert(QStringLiteral("PARVELL_SKIP_BUILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("PARVELL_NO_SAMPLE_ACCOUNT"), QStringLiteral("1"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.setStandardOutputFile(parvell.home() + QStringLiteral("/run.out"));
        script.setChildProcessModifier([] { ::setpgid(0, 0); });
        const QString log = parvell.home() + QStringLiteral("/parvell.log");
        script.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral(PARVELL_SOURCE_DIR "/tools/run.sh"), QStringLiteral("--logfile"), log,
                      QStringLiteral("--logflush")});
        QVERIFY(script.waitForStarted());
        const pid_t group = pid_t(script.processId());
        const auto stopAll = qScopeGuard([&] {
            ::kill(-group, SIGTERM);
            if (!QTest::qWaitFor([group] { return !groupAlive(group); }, 10000))
                ::kill(-group, SIGKILL);
            script.waitForFinished();
        });
        const auto diagnostics = [&] {
            return QString::fromUtf8(readFile(parvell.home() + QStringLiteral("/run.out")).right(2000)
                                     + ParvellProcess::readLog(log).right(3000));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
                ParvellProcess::readLog(log).contains("No configured folders yet, starting setup wizard"),
                qPrintable(diagnostics()), 60000);
        // The wizard's window was made: a window that cannot be made is logged at once.
        QCOMPARE(parvell.run({QStringLiteral("--quit")}).exitCode, 0);
        QVERIFY2(script.waitForFinished(30000), qPrintable(diagnostics()));
        QCOMPARE(script.exitCode(), 0);
        const QByteArray written = ParvellProcess::readLog(log);
        QVERIFY2(!written.contains("account wizard"), qPrintable(diagnostics()));
        QVERIFY(!QFileInfo::exists(parvell.dataHome() + QStringLiteral("/Parvell-trial")));
        QVERIFY(!readFile(parvell.configHome() + QStringLiteral("/Parvell/Parvell.cfg")).contains("url="));
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "testrunscript.moc"
