#pragma once

#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace ParvellTest {

// While it lives, every write of this process past the given file size fails (EFBIG), as on a
// full disk; the signal such a write raises is ignored meanwhile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        _handler = ::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &_saved) != 0)
            return;
        struct rlimit limited = _saved;
        limited.rlim_cur = bytes;
        _active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (_active)
            ::setrlimit(RLIMIT_FSIZE, &_saved);
        ::signal(SIGXFSZ, _handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return _active; }
    // What the system says of a write past the limit.
    static QString failureText() { return QString::fromLocal8Bit(std::strerror(EFBIG)); }

private:
    struct rlimit _saved = {};
    sighandler_t _handler = SIG_DFL;
    bool _active = false;
};

} // namespace ParvellTest
