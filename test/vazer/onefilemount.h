#pragma once

#include <QByteArray>
#include <QString>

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

private:
    QByteArray _name;
    fuse *_session = nullptr;
    bool _mounted = false;
    std::thread _loop;
};

} // namespace ParvellTest
