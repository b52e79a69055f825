// The line protocol of the file-manager socket: any bytes, split into lines as the socket reads
// them, go through the dispatcher and the queued handlers. Every reply is one line, and a
// status reply names only a path that the input asked about.

#include "fuzzsupport.h"
#include "socketapi.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QTemporaryDir>

using namespace HKV;

namespace {

SocketApi *socketApi()
{
    // Never destroyed, like the application: the server listens in a runtime folder of its own.
    static QTemporaryDir *runtime = new QTemporaryDir;
    static SocketApi *api = [] {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        return new SocketApi;
    }();
    return api;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SocketApi *api = socketApi();
    QBuffer output;
    output.open(QIODevice::ReadWrite);
    const auto listener = QSharedPointer<SocketListener>::create(&output);

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QSet<QString> askedPaths;
    qsizetype start = 0;
    qsizetype end;
    while ((end = input.indexOf('\n', start)) >= 0) {
        const QByteArray line = input.mid(start, end + 1 - start);
        start = end + 1;
        const QString text = QString::fromUtf8(line.trimmed()).normalized(QString::NormalizationForm_C);
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        // A command without ":" asks about the empty path.
        askedPaths.insert(colon >= 0 ? QDir::toNativeSeparators(text.mid(colon + 1)) : QString());
        api->handleLine(line, listener);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QByteArray replies = output.data();
    FUZZ_CHECK(replies.isEmpty() || replies.endsWith('\n'));
    replies.chop(1);
    for (const QByteArray &reply : replies.split('\n')) {
        FUZZ_CHECK(!reply.contains('\r'));
        if (reply.startsWith("STATUS:")) {
            const QByteArray afterWord = reply.mid(reply.indexOf(':', 7) + 1);
            FUZZ_CHECK(askedPaths.contains(QString::fromUtf8(afterWord)));
        }
        FUZZ_CHECK(!reply.startsWith("REGISTER_PATH:") && !reply.startsWith("UNREGISTER_PATH:"));
    }
    return 0;
}
