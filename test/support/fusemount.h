#pragma once

#include <QString>

#include <atomic>
#include <thread>

struct fuse;
struct fuse_file_info;
struct fuse_operations;

namespace ParvellTest {

// Why a mount of our FUSE helper cannot be made here (no /dev/fuse, no fusermount3); empty when
// it can.
QString fuseUnusableReason();

// A FUSE file system of the test's own, served on a thread of the test process over
// mountPoint while this lives.
class FuseMount
{
public:
    // What the operations of a mount share; theirs as state<T>().
    struct State
    {
        virtual ~State() = default;
        // Files and directories opened and not yet released: the kernel sends a release only
        // after the reader closed them, on its own time.
        std::atomic<int> openHandles = 0;
    };

    FuseMount(const QString &mountPoint, const fuse_operations &operations, State *state, const char *fsName);
    ~FuseMount();
    Q_DISABLE_COPY_MOVE(FuseMount)

    bool isMounted() const { return _mounted; }

    // A handle an operation opened and one released (an operation for directories as it is),
    // counted for the unmount.
    static void opened() { ++currentState().openHandles; }
    static int released(const char *, fuse_file_info *)
    {
        --currentState().openHandles;
        return 0;
    }

    // The state of the mount whose operation runs on this thread.
    template<class T>
    static T &state()
    {
        return static_cast<T &>(currentState());
    }

private:
    static State &currentState();

    State *_state;
    fuse *_session = nullptr;
    bool _mounted = false;
    std::atomic<bool> _ended = false;
    std::thread _loop;
};

} // namespace ParvellTest
