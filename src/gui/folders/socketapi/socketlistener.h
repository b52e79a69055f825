#pragma once

#include <QPointer>
#include <QString>

#include <array>

class QIODevice;

namespace HKV {

// The directories a client asked about, kept in 1024 bits keyed by a 32-bit hash: nothing is
// removed, so a directory is never forgotten while the connection lasts.
class BloomFilter
{
public:
    void storeHash(uint hash);
    bool isHashMaybeStored(uint hash) const;

private:
    static constexpr int NumBits = 1024;
    std::array<bool, NumBits> _bits{};
};

// One client connection of the socket API.
class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket);
    virtual ~SocketListener() = default;

    // One line to the client; a message that holds a line break of its own is never sent, since
    // the client would read the part after it as a line of ours.
    virtual void sendMessage(const QString &message, bool doWait = false) const;
    void sendError(const QString &message, bool doWait = false) const;

    void sendMessageIfDirectoryMonitored(const QString &message, uint systemDirectoryHash) const;
    void registerMonitoredDirectory(uint systemDirectoryHash);

    // True when the text holds a character a client could take as the end of a line.
    static bool containsLineBreak(QStringView text);

    QPointer<QIODevice> socket;

private:
    qint64 writeLine(const QByteArray &bytes) const;

    BloomFilter _monitoredDirectoriesBloomFilter;
};

} // namespace HKV
