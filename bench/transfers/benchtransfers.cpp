// One transfer of one file by the client's own jobs against a running server, for run.sh to
// put beside curl doing the same: a download through the propagator's transfer factory, or an
// upload, which the factory makes a chunked v2 upload for a large file. Prints the seconds the
// item job took, the CPU time of the job's thread in that span and of the whole process, the
// process's peak resident memory and, for an upload, the size of every chunk it sent, so that
// curl can send the same chunks, and when its first chunk and its assembling MOVE were sent. A
// third command sends such chunks by Qt's asynchronous access manager alone, each from an open
// file: what the client's chunk phase costs without the client.

#include "account.h"
#include "httpcredentials.h"
#include "propagateitemjob.h"
#include "propagatetransferunavailable.h"
#include "propagateuploadng.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "transferjobs.h"
#include "vfsoff.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextStream>
#include <QTimer>

#include <functional>

#include <sys/resource.h>
#include <time.h>

using namespace HKV;

namespace {

// What an upload sent: the body size of every chunk, and when, on the job's clock, the first
// chunk and the assembling MOVE went out.
struct UploadRecord
{
    QElapsedTimer clock;
    QList<qint64> chunkSizes;
    qint64 firstChunkNs = -1;
    qint64 moveNs = -1;
    // The process's voluntary context switches at the same two moments.
    long firstChunkSwitches = 0;
    long moveSwitches = 0;
};

long voluntaryContextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// Notes every chunk PUT and the MOVE on their way out; the requests themselves are untouched.
class RecordingAccessManager : public HttpCredentialsAccessManager
{
public:
    RecordingAccessManager(const HttpCredentials *credentials, UploadRecord *record)
        : HttpCredentialsAccessManager(credentials)
        , _record(record)
    { }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        const bool uploads = request.url().path().contains(QLatin1String("/dav/uploads/"));
        if (op == PutOperation && outgoingData && uploads) {
            if (_record->chunkSizes.isEmpty()) {
                _record->firstChunkNs = _record->clock.nsecsElapsed();
                _record->firstChunkSwitches = voluntaryContextSwitches();
            }
            _record->chunkSizes.append(outgoingData->size());
        } else if (op == CustomOperation && uploads
                   && request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "MOVE") {
            _record->moveNs = _record->clock.nsecsElapsed();
            _record->moveSwitches = voluntaryContextSwitches();
        }
        return HttpCredentialsAccessManager::createRequest(op, request, outgoingData);
    }

private:
    UploadRecord *_record;
};

class BenchCredentials : public HttpCredentials
{
public:
    BenchCredentials(const QString &user, const QString &password, UploadRecord *record)
        : HttpCredentials(user, password)
        , _record(record)
    { }
    void askFromUser() override { }
    QNetworkAccessManager *createQNAM() const override { return new RecordingAccessManager(this, _record); }

private:
    UploadRecord *_record;
};

// What the test server announces: chunking v2 and SHA1 checksums.
QVariantMap serverCapabilities()
{
    return QVariantMap{{QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), QStringLiteral("1.0")}}},
                       {QStringLiteral("checksums"),
                        QVariantMap{{QStringLiteral("supportedTypes"), QStringList{QStringLiteral("SHA1")}},
                                    {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}}};
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Bytes the process has read so far by read(2) and its kin, from files and sockets alike.
qint64 readChars()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

// The chunk phase by Qt's asynchronous access manager alone, nothing of the client's, sending the chunk files one after another, each the body of one PUT from an open
// QFile, to the transfer folder chunkFolder (made beforehand). Prints the seconds and the
// voluntary context switches of the chunk PUTs.
int sendChunksWithQt(QCoreApplication &app, const QUrl &chunkFolder, const QString &user, const QString &password,
                     const QString &destination, const QStringList &chunkFiles, QTextStream &out)
{
    QNetworkAccessManager manager;
    const QByteArray authorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    qint64 total = 0;
    for (const QString &path : chunkFiles)
        total += QFileInfo(path).size();

    int next = 0;
    qint64 offset = 0;
    bool failed = false;
    std::function<void()> sendNext = [&] {
        if (next == chunkFiles.size()) {
            app.quit();
            return;
        }
        auto *body = new QFile(chunkFiles.at(next));
        if (!body->open(QIODevice::ReadOnly)) {
            out << "cannot open " << body->fileName() << '\n';
            failed = true;
            app.quit();
            return;
        }
        QUrl target = chunkFolder;
        target.setPath(chunkFolder.path() + QLatin1Char('/') + QFileInfo(body->fileName()).fileName());
        QNetworkRequest request(target);
        request.setRawHeader("Authorization", authorization);
        request.setRawHeader("QM-Chunk-Offset", QByteArray::number(offset));
        request.setRawHeader("QM-Total-Length", QByteArray::number(total));
        request.setRawHeader("Destination", destination.toUtf8());
        offset += body->size();
        ++next;
        QNetworkReply *reply = manager.put(request, body);
        body->setParent(reply);
        QObject::connect(reply, &QNetworkReply::finished, &app, [&, reply] {
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError
                || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201) {
                out << "chunk PUT failed: " << reply->errorString() << '\n';
                failed = true;
                app.quit();
                return;
            }
            sendNext();
        });
    };

    QElapsedTimer timer;
    const long switchesBefore = voluntaryContextSwitches();
    timer.start();
    QTimer::singleShot(0, &app, sendNext);
    app.exec();
    if (failed)
        return 1;
    out << "seconds " << QString::number(timer.nsecsElapsed() / 1e9, 'f', 3) << '\n';
    out << "chunk_context_switches " << voluntaryContextSwitches() - switchesBefore << '\n';
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The job's info lines would interleave with the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("brackwind.*.info=false"));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("direction"),
                                 QStringLiteral("download, upload, or qt-put (the chunk files given after it, "
                                                "to the transfer folder --url, by Qt's access manager alone)"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("Server URL."), QStringLiteral("url"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User."), QStringLiteral("name"),
                                  QStringLiteral("alice"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password."),
                                      QStringLiteral("password"), QStringLiteral("secret"));
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Local sync folder."),
                                    QStringLiteral("path"));
    const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("File below the folder and the server root."),
                                  QStringLiteral("name"));
    const QCommandLineOption journalPath(QStringLiteral("journal"), QStringLiteral("Journal file."),
                                         QStringLiteral("path"));
    // What discovery reads from the server's listing, for a download.
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Size of the file on the server (download)."),
                                  QStringLiteral("bytes"));
    const QCommandLineOption etag(QStringLiteral("etag"), QStringLiteral("Etag of the file on the server (download)."),
                                  QStringLiteral("etag"));
    const QCommandLineOption mtime(QStringLiteral("mtime"),
                                   QStringLiteral("Modification time on the server, seconds (download)."),
                                   QStringLiteral("seconds"));
    const QCommandLineOption checksum(QStringLiteral("checksum"),
                                      QStringLiteral("Checksum header of the file on the server (download)."),
                                      QStringLiteral("type:hex"));
    const QCommandLineOption destination(QStringLiteral("destination"),
                                         QStringLiteral("Destination header of the chunks (qt-put)."),
                                         QStringLiteral("url"));
    parser.addOptions({url, user, password, folder, file, journalPath, size, etag, mtime, checksum, destination});
    parser.process(app);
    QTextStream out(stdout);
    if (parser.positionalArguments().value(0) == QLatin1String("qt-put")) {
        return sendChunksWithQt(app, QUrl(parser.value(url)), parser.value(user), parser.value(password),
                                parser.value(destination), parser.positionalArguments().mid(1), out);
    }
    const bool upload = parser.positionalArguments().value(0) == QLatin1String("upload");
    if (!upload && parser.positionalArguments().value(0) != QLatin1String("download")) {
        out << "direction: download or upload\n";
        return 2;
    }

    UploadRecord record;
    AccountPtr account = Account::create();
    account->setUrl(QUrl(parser.value(url)));
    account->setDavUser(parser.value(user));
    account->setCredentials(new BenchCredentials(parser.value(user), parser.value(password), &record));
    account->setCapabilities(serverCapabilities());

    const QString name = parser.value(file);
    QString localPath = parser.value(folder);
    if (!localPath.endsWith(QLatin1Char('/')))
        localPath += QLatin1Char('/');
    SyncJournalDb journal(parser.value(journalPath));
    QSet<QString> bulkUploadBlackList;
    QuenmarkPropagator propagator(account, localPath, QStringLiteral("/"), &journal, bulkUploadBlackList);
    SyncOptions options;
    options._vfs = QSharedPointer<VfsOff>::create();
    propagator.setSyncOptions(options);
    TransferJobs transferJobs;
    propagator.setTransferJobFactory(&transferJobs);

    auto item = SyncFileItemPtr::create();
    item->_file = name;
    item->_type = VAzerEnums::ItemTypeFile;
    item->_instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
    item->_direction = upload ? SyncFileItem::Up : SyncFileItem::Down;
    if (upload) {
        const QFileInfo info(localPath + name);
        item->_size = info.size();
        item->_modtime = info.lastModified().toSecsSinceEpoch();
    } else {
        item->_size = parser.value(size).toLongLong();
        item->_etag = parser.value(etag).toUtf8();
        item->_modtime = parser.value(mtime).toLongLong();
        item->_checksumHeader = parser.value(checksum).toUtf8();
    }

    std::unique_ptr<PropagateItemJob> job(propagator.createTransferJob(item, false));
    if (!job || qobject_cast<PropagateTransferUnavailable *>(job.get())) {
        out << "not built\n";
        return 0;
    }
    if (upload && !qobject_cast<PropagateUploadFileNG *>(job.get())) {
        out << "not chunked v2: " << job->metaObject()->className() << '\n';
        return 1;
    }

    QElapsedTimer &timer = record.clock;
    double threadCpuStart = 0;
    double threadCpu = 0;
    qint64 readStart = 0;
    qint64 readDuring = 0;
    QObject::connect(job.get(), &PropagatorJob::finished, &app, [&](SyncFileItem::Status) {
        threadCpu = threadCpuSeconds() - threadCpuStart;
        readDuring = readChars() - readStart;
        app.quit();
    });
    QTimer::singleShot(0, job.get(), [&] {
        threadCpuStart = threadCpuSeconds();
        readStart = readChars();
        timer.start();
        job->scheduleSelfOrChild();
    });
    app.exec();
    const double elapsed = timer.nsecsElapsed() / 1e9;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (item->_status != SyncFileItem::Success) {
        out << "failed: " << item->_status << ' ' << item->_errorString << '\n';
        return 1;
    }
    out << "seconds " << QString::number(elapsed, 'f', 3) << '\n';
    out << "job_thread_cpu_seconds " << QString::number(threadCpu, 'f', 3) << '\n';
    out << "process_cpu_seconds " << QString::number(seconds(usage.ru_utime) + seconds(usage.ru_stime), 'f', 3) << '\n';
    out << "maxrss_kib " << usage.ru_maxrss << '\n';
    // A download reads its body from the socket; whatever else it read is mostly the file read
    // back for a checksum.
    if (!upload)
        out << "read_beyond_body_bytes " << readDuring - item->_size << '\n';
    if (upload) {
        out << "chunks";
        for (const qint64 size : std::as_const(record.chunkSizes))
            out << ' ' << size;
        out << '\n';
        // Up to the first chunk: the checksums and the folder's creation; then the chunks; then
        // the server's assembly.
        if (record.firstChunkNs >= 0 && record.moveNs >= record.firstChunkNs) {
            out << "first_chunk_seconds " << QString::number(record.firstChunkNs / 1e9, 'f', 3) << '\n';
            out << "move_seconds " << QString::number(record.moveNs / 1e9, 'f', 3) << '\n';
            out << "chunk_context_switches " << record.moveSwitches - record.firstChunkSwitches << '\n';
        }
    }
    return 0;
}
