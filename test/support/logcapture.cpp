/*
 * Puts a handler of its own in front of Qt's message output and stores each message under a mutex,
 * for tests to search. Qt calls a plain function, so the static activeCapture leads from handler()
 * to the object: it is set before the handler is installed and cleared after the previous one is
 * back.
 */
#include "logcapture.h"

#include <QMutexLocker>

namespace ParvellTest {

namespace {
LogCapture *activeCapture = nullptr;
}

LogCapture::LogCapture(bool passThrough)
    : _passThrough(passThrough)
{
    Q_ASSERT(!activeCapture);
    activeCapture = this;
    _previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    activeCapture = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogCapture *self = activeCapture;
    if (!self)
        return;
    {
        // The inner scope frees the mutex before the previous handler runs, which may be slow or,
        // for a fatal message, not return.
        QMutexLocker lock(&self->_mutex);
        self->_entries.append({type, QString::fromUtf8(context.category ? context.category : ""), message});
    }
    // A fatal message must still end the process, so the previous handler always sees it.
    if ((self->_passThrough || type == QtFatalMsg) && self->_previous)
        self->_previous(type, context, message);
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&_mutex);
    return _entries;
}

int LogCapture::count(const QString &fragment) const
{
    QMutexLocker lock(&_mutex);
    return std::count_if(_entries.cbegin(), _entries.cend(),
                         [&](const Entry &e) { return e.message.contains(fragment); });
}

int LogCapture::count(QtMsgType type, const QString &fragment) const
{
    QMutexLocker lock(&_mutex);
    return std::count_if(_entries.cbegin(), _entries.cend(),
                         [&](const Entry &e) { return e.type == type && e.message.contains(fragment); });
}

void LogCapture::clear()
{
    QMutexLocker lock(&_mutex);
    _entries.clear();
}

} // namespace ParvellTest
