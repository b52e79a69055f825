// A server listing of one folder through the discovery's listing job, answered by the test
// server in process: the job ends exactly once, and no entry name or refused item's path
// leaves the listed folder.

#include "account.h"
#include "discoverysingledirectoryjob.h"
#include "fuzzsupport.h"
#include "networktestutil.h"
#include "server.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>

using namespace HKV;
using Listing = HttpResult<QList<RemoteInfo>>;

namespace {
const QString listedFolder = QStringLiteral("A");

// A name joined to a local folder stays a direct child of it.
bool isChildName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

struct Fixture
{
    QByteArray body;
    std::unique_ptr<TestServer::Server> server;
    AccountPtr account;

    Fixture()
        : server(std::make_unique<TestServer::Server>())
        , account(NetworkTest::inProcessAccount(*server))
    {
        server->model.addRoute("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), [this](auto &, auto &) {
            TestServer::ServerResponse response;
            response.status = 207;
            response.setBody(body, "application/xml; charset=utf-8");
            return response;
        });
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Never destroyed: libFuzzer ends the process from inside a run.
    static Fixture *fixture = new Fixture;
    fixture->body = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));

    auto *job = new DiscoverySingleDirectoryJob(fixture->account, listedFolder, QStringLiteral("/"), {},
                                                EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
    int finishes = 0;
    QEventLoop loop;
    QObject::connect(job, &DiscoverySingleDirectoryJob::finished, &loop, [&](const Listing &result) {
        ++finishes;
        if (result) {
            for (const RemoteInfo &entry : *result)
                FUZZ_CHECK(isChildName(entry.name));
        }
        loop.quit();
    });
    QObject::connect(job, &DiscoverySingleDirectoryJob::itemDiscovered, &loop, [&](const SyncFileItemPtr &item) {
        FUZZ_CHECK(item->_file.startsWith(listedFolder + QLatin1Char('/')));
        FUZZ_CHECK(isChildName(item->_file.mid(listedFolder.size() + 1)));
        FUZZ_CHECK(item->_discoveredPath == item->_file);
    });
    job->start();
    loop.exec();
    // Late signals and the job's own deletion, before the next input.
    QCoreApplication::processEvents();
    NetworkTest::flushDeferredDeletes();
    // Each input's requests would stay in the server's log: a long run would end out of memory.
    fixture->server->log.clear();
    FUZZ_CHECK(finishes == 1);
    return 0;
}
