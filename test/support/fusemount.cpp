#include "fusemount.h"

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse.h>

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace ParvellTest {

namespace {

// The signal that breaks the loop's wait for the kernel's next request.
constexpr int wakeSignal = SIGUSR2;

void ignoreWake(int) { }

void handleWake()
{
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = &ignoreWake;
        sigemptyset(&action.sa_mask);
        // Without SA_RESTART: the loop's read returns, and the loop sees it is to end.
        return ::sigaction(wakeSignal, &action, nullptr) == 0;
    }();
    Q_UNUSED(installed)
}

} // namespace

QString fuseUnusableReason()
{
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0)
        return QStringLiteral("cannot open /dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
    ::close(device);
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
        return QStringLiteral("fusermount3 is not installed");
    return {};
}

FuseMount::FuseMount(const QString &mountPoint, const fuse_operations &operations, State *state, const char *fsName)
    : _state(state)
{
    const QByteArray fsNameOption = QByteArrayLiteral("fsname=") + fsName;
    std::vector<char *> argv{const_cast<char *>(fsName), const_cast<char *>("-o"),
                             const_cast<char *>(fsNameOption.constData())};
    fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    _session = fuse_new(&args, &operations, sizeof(operations), state);
    fuse_opt_free_args(&args);
    if (!_session)
        return;
    if (fuse_mount(_session, QFile::encodeName(mountPoint).constData()) != 0)
        return;
    _mounted = true;
    handleWake();
    _loop = std::thread([this] {
        fuse_loop(_session);
        _ended = true;
    });
}

FuseMount::~FuseMount()
{
    if (!_session)
        return;
    if (_mounted) {
        // A handle the kernel has not released by the unmount stays allocated in libfuse.
        for (int waited = 0; _state->openHandles > 0 && waited < 10000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fuse_exit(_session);
        fuse_unmount(_session);
        // A detached mount that a file or watch of the program still holds keeps its connection,
        // and the loop waits on it: woken until it saw it is to end.
        while (!_ended) {
            ::pthread_kill(_loop.native_handle(), wakeSignal);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        _loop.join();
    }
    fuse_destroy(_session);
}

FuseMount::State &FuseMount::currentState()
{
    return *static_cast<State *>(fuse_get_context()->private_data);
}

} // namespace ParvellTest
