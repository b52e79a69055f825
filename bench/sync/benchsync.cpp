// One sync run of one folder by the client's engine against a running server, for run.sh to put
// beside rclone and curl doing the same work: prints the seconds the run took, the items it
// completed and the process's peak resident memory before and after the run. A second command
// writes the trees the runs work on. The engine's info and warning lines are off, unless a log
// folder is given: then it logs as the client does by default, to a log file in that folder. A
// server under a test authority (https) is trusted when the authority is given.

#include "account.h"
#include "httpcredentials.h"
#include "logger.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "vfsoff.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>
#include <utime.h>

using namespace HKV;

namespace {

class BenchCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

long maxRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// folders folders of files files each of size bytes of random content, all dated a day back
// so that no file is too young to upload.
bool makeTree(const QString &root, int folders, int files, int size)
{
    const qint64 mtime = QDateTime::currentSecsSinceEpoch() - 86400;
    const utimbuf times{mtime, mtime};
    QByteArray content(size, Qt::Uninitialized);
    for (int d = 0; d < folders; ++d) {
        const QString folder = root + QStringLiteral("/d%1").arg(d, 5, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int f = 0; f < files; ++f) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(content.data()), size / 4);
            QFile file(folder + QStringLiteral("/f%1.bin").arg(f, 3, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
                return false;
            file.close();
            if (::utime(QFile::encodeName(file.fileName()).constData(), &times) != 0)
                return false;
        }
        if (::utime(QFile::encodeName(folder).constData(), &times) != 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("sync or make-tree"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("Server URL."), QStringLiteral("url"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User."), QStringLiteral("name"),
                                  QStringLiteral("alice"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password."),
                                      QStringLiteral("password"), QStringLiteral("secret"));
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Local sync folder, or the tree to make."),
                                    QStringLiteral("path"));
    const QCommandLineOption journalPath(QStringLiteral("journal"), QStringLiteral("Journal file."),
                                         QStringLiteral("path"));
    const QCommandLineOption capabilities(
            QStringLiteral("capabilities"),
            QStringLiteral("The server's capabilities answer (OCS JSON), read beforehand."), QStringLiteral("path"));
    const QCommandLineOption folders(QStringLiteral("folders"), QStringLiteral("Folders of the tree."),
                                     QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("Files in each folder of the tree."),
                                   QStringLiteral("count"), QStringLiteral("10"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Size of each file of the tree."),
                                  QStringLiteral("bytes"), QStringLiteral("4096"));
    const QCommandLineOption logDir(QStringLiteral("log-dir"),
                                    QStringLiteral("Log as the client does by default, to a file in this folder."),
                                    QStringLiteral("path"));
    const QCommandLineOption ca(QStringLiteral("ca"),
                                QStringLiteral("Trust this authority (PEM) besides the system's, as a server's own."),
                                QStringLiteral("file"));
    parser.addOptions({url, user, password, folder, journalPath, capabilities, folders, files, size, logDir, ca});
    parser.process(app);
    if (parser.isSet(logDir)) {
        // The client's default: its handler, debug off, the main log file in the log folder.
        auto *logger = Logger::instance();
        logger->setLogDir(parser.value(logDir));
        logger->setLogDebug(false);
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        if (!logger->isLoggingToFile()) {
            QTextStream(stdout) << "cannot open the log file in " << parser.value(logDir) << '\n';
            return 1;
        }
    } else {
        // The engine's info lines would interleave with the figures.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.*.info=false\nbrackwind.*.warning=false"));
    }
    QTextStream out(stdout);
    const QString command = parser.positionalArguments().value(0);
    if (command == QLatin1String("make-tree")) {
        if (!makeTree(parser.value(folder), parser.value(folders).toInt(), parser.value(files).toInt(),
                      parser.value(size).toInt() & ~3)) {
            out << "cannot write the tree\n";
            return 1;
        }
        return 0;
    }
    if (command != QLatin1String("sync")) {
        out << "command: sync or make-tree\n";
        return 2;
    }

    QFile capabilitiesFile(parser.value(capabilities));
    if (!capabilitiesFile.open(QIODevice::ReadOnly)) {
        out << "cannot read the capabilities\n";
        return 1;
    }
    const QJsonObject ocs = QJsonDocument::fromJson(capabilitiesFile.readAll()).object();
    QVariantMap serverCapabilities = ocs.value(QLatin1String("ocs"))
                                             .toObject()
                                             .value(QLatin1String("data"))
                                             .toObject()
                                             .value(QLatin1String("capabilities"))
                                             .toObject()
                                             .toVariantMap();
    if (serverCapabilities.isEmpty()) {
        out << "the capabilities answer holds none\n";
        return 1;
    }
    // The account would fetch the user's status once it learns the server has one: a request of
    // the account, once a session, not of the sync run measured here.
    serverCapabilities.remove(QStringLiteral("user_status"));

    if (parser.isSet(ca)) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(parser.value(ca));
        if (authorities.isEmpty()) {
            out << "no certificate in " << parser.value(ca) << '\n';
            return 1;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    AccountPtr account = Account::create();
    account->setUrl(QUrl(parser.value(url)));
    account->setDavUser(parser.value(user));
    account->setCredentials(new BenchCredentials(parser.value(user), parser.value(password)));
    account->setCapabilities(serverCapabilities);

    QString localPath = parser.value(folder);
    if (!localPath.endsWith(QLatin1Char('/')))
        localPath += QLatin1Char('/');
    SyncJournalDb journal(parser.value(journalPath));
    SyncOptions options;
    options._vfs = QSharedPointer<VfsOff>::create();
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    SyncEngine engine(account, localPath, options, QStringLiteral("/"), &journal);

    int completed = 0;
    int failed = 0;
    QStringList errors;
    bool success = false;
    QObject::connect(&engine, &SyncEngine::itemCompleted, &app, [&](const SyncFileItemPtr &item) {
        if (item->_status == SyncFileItem::Success)
            ++completed;
        else if (item->_status != SyncFileItem::NoStatus)
            ++failed;
    });
    QObject::connect(&engine, &SyncEngine::syncError, &app, [&](const QString &message) { errors.append(message); });
    QObject::connect(&engine, &SyncEngine::finished, &app, [&](bool ok) {
        success = ok;
        app.quit();
    });

    const long baselineKib = maxRssKib();
    QElapsedTimer timer;
    QTimer::singleShot(0, &engine, [&] {
        timer.start();
        engine.startSync();
    });
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const long peakKib = maxRssKib();

    if (!success || failed > 0) {
        out << "failed: " << failed << " items; " << errors.join(QStringLiteral("; ")) << '\n';
        return 1;
    }
    out << "seconds " << QString::number(seconds, 'f', 3) << '\n';
    out << "completed " << completed << '\n';
    out << "baseline_kib " << baselineKib << '\n';
    out << "maxrss_kib " << peakKib << '\n';
    return 0;
}
