// The headers and body of a GET reply, as the download job takes them, answered by the test
// server in process. The input's first line is "<status> <resume start> <expected etag>", then
// header lines up to an empty line, then the body. The job ends exactly once; what it writes
// after the part it resumes from is never more than the reply's body.

#include "account.h"
#include "fuzzsupport.h"
#include "getfilejob.h"
#include "networktestutil.h"
#include "server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>

#include <memory>

using namespace HKV;

namespace {
struct Fixture
{
    TestServer::ServerResponse response;
    std::unique_ptr<TestServer::Server> server;
    AccountPtr account;

    Fixture()
        : server(std::make_unique<TestServer::Server>())
        , account(NetworkTest::inProcessAccount(*server))
    {
        server->model.addRoute("GET", QStringLiteral("/remote.php/dav/files/alice/f.bin"),
                               [this](auto &, auto &) { return response; });
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Never destroyed: libFuzzer ends the process from inside a run.
    static Fixture *fixture = new Fixture;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    const qsizetype headEnd = input.indexOf("\n\n");
    const QByteArray head = headEnd < 0 ? input : input.left(headEnd);
    const QByteArray body = headEnd < 0 ? QByteArray() : input.mid(headEnd + 2);
    QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.takeFirst().split(' ');
    const int status = first.value(0).toInt();
    // A prefix the device already holds; bounded, so that a run stays small.
    const qint64 resumeStart = qBound(qint64(0), first.value(1).toLongLong(), qint64(4096));
    const QByteArray expectedEtag = first.value(2);

    TestServer::ServerResponse response;
    response.status = status >= 100 && status <= 599 ? status : 200;
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    response.bodyData = body;
    fixture->response = response;

    const QByteArray prefix(resumeStart, 'p');
    QBuffer buffer;
    buffer.setData(prefix);
    buffer.open(QIODevice::WriteOnly | QIODevice::Append);

    auto *job = new GETFileJob(fixture->account, QStringLiteral("f.bin"), &buffer, {}, expectedEtag, resumeStart);
    int finishes = 0;
    QEventLoop loop;
    QObject::connect(job, &GETFileJob::finishedSignal, &loop, [&] {
        ++finishes;
        FUZZ_CHECK(job->receivedBodyBytes() >= 0 && job->receivedBodyBytes() <= body.size());
        FUZZ_CHECK(job->resumeStart() == 0 || job->resumeStart() == resumeStart);
        loop.quit();
    });
    job->start();
    loop.exec();
    QCoreApplication::processEvents();
    NetworkTest::flushDeferredDeletes();
    // Each input's requests would stay in the server's log: a long run would end out of memory.
    fixture->server->log.clear();
    FUZZ_CHECK(finishes == 1);
    FUZZ_CHECK(buffer.data().size() <= prefix.size() + body.size());
    return 0;
}
