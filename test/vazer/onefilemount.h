#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

struct fuse;

namespace ParvellTest {

// A read-only FUSE file system over mountPoint that holds one empty file: some file systems
// (NTFS, SMB shares) take names longer than a test can make on the local one.
class OneFileMount
{
public:
    OneFileMount(const QString &mountPoint, const QByteArray &name);
    ~OneFileMount();
    Q_DISABLE_COPY_MOVE(OneFileMount)

    bool isMounted() const { return _mounted; }

    struct Served
    {
        QByteArray name;
        // Directories opened and not yet released: the kernel sends a release only after the
        // reader closed them, on its own time.
        std::atomic<int> openDirectories = 0;
    };

private:
    Served _served;
    fuse *_session = nullptr;
    bool _mounted = false;
    std::thread _loop;
};

} // namespace ParvellTest
