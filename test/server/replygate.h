#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>

namespace HKV::TestServer {

// Holds back the answers of the requests given to it until the test opens it: a test that needs
// the client busy with a request until something else has happened says so, instead of guessing
// a delay long enough on a loaded machine. Front ends may pass from their own threads.
class ReplyGate
{
public:
    // Runs send in context's thread: at once when open, else when opened.
    void pass(QObject *context, std::function<void()> send);
    void open();
    bool isOpen() const;

private:
    mutable QMutex _mutex;
    bool _open = false;
    QList<QPair<QPointer<QObject>, std::function<void()>>> _held;
};

} // namespace HKV::TestServer
