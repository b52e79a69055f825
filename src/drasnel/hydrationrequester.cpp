/*
 * Turns the wish to fill a placeholder into one line of JSON on a Unix stream socket and waits for
 * the matching result line. hydrate() fixes a deadline, builds the line and hands it to
 * exchange(), which connects, checks who is listening, sends, and then reads until a result with
 * the same id arrives. Failures come back as an empty optional with an error text, which hydrate()
 * turns into a warning and false. Calls may overlap on several threads: the socket and the buffer
 * belong to the call, and the one member that changes, the id counter, is atomic.
 */
#include "hydrationrequester.h"

#include "helperlog.h"
#include "options.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace DrasnelHelper {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view requestCommand = "V2/HYDRATE_FILE:";
constexpr std::string_view resultCommand = "V2/HYDRATE_FILE_RESULT:";
// No line of the client comes near this; more without a line end is no client of ours.
constexpr std::size_t maxLineLength = 1 << 20;

// Closes its descriptor at the end of the scope, so that the many early returns in exchange() need
// no cleanup. Copies are deleted because two owners would close the same number twice, and by then
// another thread may have been given it.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : _fd(fd)
    { }
    ~Descriptor()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

// A member that is no string reads as empty: what the other end sends must not throw here.
std::string stringMember(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string systemError(const char *what)
{
    // Reads errno, so it has to run right after the failed call.
    return std::string(what) + ": " + std::strerror(errno);
}

// Waits until the socket is ready for events or the deadline passes; false with error set.
bool waitFor(int fd, short events, Clock::time_point deadline, std::string *error)
{
    for (;;) {
        // The cast drops fractions: with 0.4 ms left the count is 0, which already counts as too
        // late.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            *error = "the client did not answer in time";
            return false;
        }
        pollfd entry{fd, events, 0};
        // A single poll lasts at most 60 s, which also keeps the value within an int. With 300 s
        // left it returns 0 after a minute, and the loop works out the remaining time anew, as it
        // does after EINTR.
        const int rc = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        // This includes POLLERR and POLLHUP, which poll() reports unasked; the send() or recv()
        // that follows then brings out the actual result.
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR) {
            *error = systemError("poll");
            return false;
        }
    }
}

class SocketHydrationRequester : public HydrationRequester
{
public:
    SocketHydrationRequester(std::string socketPath, std::filesystem::path folder, std::chrono::seconds timeout)
        : _socketPath(std::move(socketPath))
        , _folder(std::move(folder))
        , _timeout(timeout)
    { }

    bool hydrate(const std::filesystem::path &relativePath, const Drasnel::PlaceHolderAttributes &record) override
    {
        // Taken once for the whole exchange: a client that keeps sending other lines does not
        // extend the wait.
        const Clock::time_point deadline = Clock::now() + _timeout;
        // Ids only have to tell this helper's requests apart on their connections.
        const std::string id = std::to_string(::getpid()) + "-" + std::to_string(++_lastId);
        // The counter is raised before use, so the third request of process 4711 has the id
        // "4711-3". dump() below writes no line breaks and escapes one inside a file name, so the
        // "\n" added at the end is the only one and marks the end of the request.
        const nlohmann::json request
                = {{"id", id}, {"arguments", {{"fileId", record.fileid}, {"file", (_folder / relativePath).string()}}}};
        // A name that is no UTF-8 cannot be sent as it is; the client then finds no such file.
        const std::string line = std::string(requestCommand)
                + request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

        std::string error;
        const std::optional<nlohmann::json> reply = exchange(line, id, deadline, &error);
        if (!reply) {
            Log::warning("cannot hydrate " + relativePath.string() + ": " + error);
            return false;
        }
        // Success needs an arguments object whose status is the string "OK"; a missing or
        // differently typed member ends up as a failure below.
        const auto arguments = reply->find("arguments");
        if (arguments != reply->end() && arguments->is_object() && stringMember(*arguments, "status") == "OK") {
            Log::debug("hydrated " + relativePath.string());
            return true;
        }
        std::string reason
                = arguments != reply->end() && arguments->is_object() ? stringMember(*arguments, "error") : "";
        if (reason.empty())
            reason = "no reason given";
        Log::warning("the client could not hydrate " + relativePath.string() + ": " + reason);
        return false;
    }

private:
    // Sends the request on a new connection and reads until the result with this id.
    std::optional<nlohmann::json> exchange(const std::string &line, const std::string &id, Clock::time_point deadline,
                                           std::string *error) const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The terminating NUL must fit too: with the 108 bytes Linux gives sun_path, a path of 107
        // characters passes and one of 108 is refused.
        if (_socketPath.empty() || _socketPath.size() >= sizeof(address.sun_path)) {
            *error = "the client's socket path is empty or too long";
            return std::nullopt;
        }
        std::memcpy(address.sun_path, _socketPath.c_str(), _socketPath.size() + 1);

        // Non-blocking, so that the waiting happens in waitFor(), where the deadline applies, and
        // not inside send() or recv().
        const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.get() < 0) {
            *error = systemError("socket");
            return std::nullopt;
        }
        // On a Unix socket this connects at once or fails, with EAGAIN when the listener's queue
        // is full, so there is no pending connection to wait for.
        if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            *error = systemError(("cannot reach the client at " + _socketPath).c_str());
            return std::nullopt;
        }
        // Whoever listens there learns which file is opened and decides the open: only our own
        // user's client may.
        ucred peer{};
        socklen_t length = sizeof(peer);
        // This must stay ahead of the first send(), since the request already contains the file's
        // path.
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)
            || peer.uid != ::geteuid()) {
            *error = "the socket at " + _socketPath + " does not belong to this user's client";
            return std::nullopt;
        }

        // send() may accept part of the line: if it takes 200 of 300 bytes, sent becomes 200 and
        // the next round offers the last 100. EINTR and EAGAIN leave sent as it is and lead back
        // to the wait.
        for (std::size_t sent = 0; sent < line.size();) {
            if (!waitFor(socket.get(), POLLOUT, deadline, error))
                return std::nullopt;
            const ssize_t n = ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                *error = systemError("send");
                return std::nullopt;
            }
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }

        std::string buffer;
        char chunk[4096];
        for (;;) {
            // The erase stands in the loop header so that it also runs after a continue and
            // skipped lines go away. received points into buffer and is valid only until then.
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
                const std::string_view received(buffer.data(), end);
                // The client also announces its folders on every new connection: not for us.
                if (received.substr(0, resultCommand.size()) != resultCommand)
                    continue;
                // With exceptions turned off, broken JSON gives a discarded value, which is no
                // object, so such a line is passed over like a result with another id.
                auto reply = nlohmann::json::parse(received.substr(resultCommand.size()), nullptr, false);
                if (reply.is_object() && stringMember(reply, "id") == id)
                    return reply;
            }
            // Complete lines are gone by now, so the limit applies to the unfinished rest and not
            // to the sum of all lines received.
            if (buffer.size() > maxLineLength) {
                *error = "the client sent a line too long";
                return std::nullopt;
            }
            if (!waitFor(socket.get(), POLLIN, deadline, error))
                return std::nullopt;
            const ssize_t n = ::recv(socket.get(), chunk, sizeof(chunk), 0);
            // End of the stream; an unfinished line still in buffer is dropped.
            if (n == 0) {
                *error = "the client closed the connection";
                return std::nullopt;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                *error = systemError("recv");
                return std::nullopt;
            }
            if (n > 0)
                buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    const std::string _socketPath;
    const std::filesystem::path _folder;
    const std::chrono::seconds _timeout;
    std::atomic<unsigned long long> _lastId{0};
};

} // namespace

std::unique_ptr<HydrationRequester> createHydrationRequester(const std::string &socketPath,
                                                             const std::filesystem::path &folder, const Config &config)
{
    Log::debug("hydration requests go to " + socketPath + ", waiting up to "
               + std::to_string(config.hydrationTimeoutSeconds) + " s");
    return std::make_unique<SocketHydrationRequester>(socketPath, folder,
                                                      std::chrono::seconds(config.hydrationTimeoutSeconds));
}

} // namespace DrasnelHelper
