/*
 * Records requests between start(), which returns an id, and finish(), which takes that id to fill
 * in the end time and status. Counts of running requests and of all requests are kept beside the
 * entries, so they stay right when entries are cleared or not kept. One mutex guards it all, and
 * readers get copies.
 */
#include "requestlog.h"

namespace HKV::TestServer {

RequestLog::RequestLog()
{
    _clock.start();
}

int RequestLog::start(const ServerRequest &request)
{
    QMutexLocker lock(&_mutex);
    ++_total;
    _maxInFlight = qMax(_maxInFlight, ++_running);
    if (!_keepEntries)
        return -1; // finish() takes it for one cleared while running
    Entry entry;
    entry.verb = request.verb;
    entry.url = request.url;
    entry.path = request.path();
    entry.headers = request.headers;
    entry.bodySize = request.body.size();
    entry.startMs = _clock.elapsed();
    entry.inFlight = _running;
    _entries.append(entry);
    return _firstId + int(_entries.size() - 1);
}

void RequestLog::finish(int id, int status)
{
    QMutexLocker lock(&_mutex);
    // Ids stay unique across clear(): with _firstId 10 and three entries they are 10 to 12. After
    // a clear _firstId is 13, so finish(11) gets index -2 and only lowers the running count.
    const int index = id - _firstId;
    // A repeated finish() of a listed request is ignored, or it would be counted down twice.
    if (index >= _entries.size() || (index >= 0 && _entries[index].endMs >= 0))
        return;
    --_running;
    if (index < 0)
        return; // cleared while running
    _entries[index].endMs = _clock.elapsed();
    _entries[index].status = status;
}

void RequestLog::clear()
{
    QMutexLocker lock(&_mutex);
    // Running requests keep their count; their finish() finds no entry any more.
    _firstId += int(_entries.size());
    _entries.clear();
    // The new peak starts from what is still running, not from zero.
    _maxInFlight = _running;
    _clock.restart();
}

void RequestLog::setKeepEntries(bool keep)
{
    // clear() locks the mutex itself, so it has to run before the lock is taken here.
    if (!keep)
        clear();
    QMutexLocker lock(&_mutex);
    _keepEntries = keep;
}

QList<RequestLog::Entry> RequestLog::entries() const
{
    QMutexLocker lock(&_mutex);
    return _entries;
}

QList<RequestLog::Entry> RequestLog::find(const QByteArray &verb, const QString &pathPart) const
{
    QMutexLocker lock(&_mutex);
    QList<Entry> result;
    for (const Entry &e : _entries) {
        if ((verb.isEmpty() || e.verb == verb) && e.path.contains(pathPart))
            result.append(e);
    }
    return result;
}

QStringList RequestLog::findText(const QList<QByteArray> &texts) const
{
    QMutexLocker lock(&_mutex);
    QStringList found;
    for (const Entry &e : _entries) {
        auto look = [&](const QByteArray &where, const QByteArray &value) {
            // Both forms are searched: "p%40ss" in a URL is found when looking for "p@ss".
            const QByteArray decoded = QByteArray::fromPercentEncoding(value);
            for (const QByteArray &text : texts) {
                if (!text.isEmpty() && (value.contains(text) || decoded.contains(text)))
                    found.append(QString::fromUtf8(e.verb + ' ' + e.path.toUtf8() + ": " + where + ' ' + text));
            }
        };
        look("URL", e.url.toEncoded());
        for (const auto &[name, value] : e.headers)
            look(name, value);
    }
    return found;
}

int RequestLog::maxInFlight() const
{
    QMutexLocker lock(&_mutex);
    return _maxInFlight;
}

int RequestLog::inFlight() const
{
    QMutexLocker lock(&_mutex);
    return _running;
}

qint64 RequestLog::total() const
{
    QMutexLocker lock(&_mutex);
    return _total;
}

} // namespace HKV::TestServer
