/*
 * Keeps an ordered list of faults and hands out the first one that applies to a request. The add
 * functions fill in a Fault and append it under the mutex; take() picks one, counts the hit and
 * returns a copy, so its result needs no lock. A fault with a status is then turned into a whole
 * answer by responseFor(), which ends in apply(); one without a status goes through apply() alone,
 * on an answer made elsewhere.
 */
#include "faulttable.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace HKV::TestServer {

int FaultTable::add(const Fault &fault)
{
    QMutexLocker lock(&_mutex);
    _faults.append({_nextId, fault});
    // Ids only grow and are not reused, so removing an id whose fault is gone does nothing.
    return _nextId++;
}

void FaultTable::remove(int id)
{
    QMutexLocker lock(&_mutex);
    _faults.removeIf([id](const auto &f) { return f.first == id; });
}

void FaultTable::clear()
{
    QMutexLocker lock(&_mutex);
    _faults.clear();
}

bool FaultTable::isEmpty() const
{
    QMutexLocker lock(&_mutex);
    return _faults.isEmpty();
}

namespace {
Fault statusFault(const QByteArray &verb, const QString &path, int status, int times)
{
    Fault f;
    f.verb = verb;
    f.path = path;
    f.status = status;
    f.times = times;
    return f;
}
} // namespace

int FaultTable::addStatus(const QByteArray &verb, const QString &path, int status, const QByteArray &body, int times)
{
    Fault f = statusFault(verb, path, status, times);
    f.body = body;
    // A body starting with an angle bracket is labelled as XML; for others the content type stays
    // empty.
    if (body.startsWith('<'))
        f.contentType = "application/xml; charset=utf-8";
    return add(f);
}

int FaultTable::addRedirect(const QByteArray &verb, const QString &path, const QByteArray &location, int status,
                            int times)
{
    Fault f = statusFault(verb, path, status, times);
    f.location = location;
    return add(f);
}

int FaultTable::addChallenge(const QByteArray &verb, const QString &path, const QByteArray &challenge, int times)
{
    Fault f = statusFault(verb, path, 401, times);
    f.challenge = challenge;
    return add(f);
}

int FaultTable::addActions(const QByteArray &verb, const QString &path, const FaultActions &actions, int times)
{
    // The status stays 0, which marks a fault that alters the model's answer rather than replacing
    // it.
    Fault f;
    f.verb = verb;
    f.path = path;
    f.actions = actions;
    f.times = times;
    return add(f);
}

namespace {

// '*' stands for any run of characters, '/' included; the pieces between them match in order.
bool matchesPattern(const QString &path, const QString &pattern)
{
    const QStringList pieces = pattern.split(QLatin1Char('*'));
    // Without a star the request may have one extra trailing slash: pattern "/a" matches "/a/",
    // but pattern "/a/" does not match "/a".
    if (pieces.size() == 1)
        return path == pattern || path == pattern + QLatin1Char('/');
    if (!path.startsWith(pieces.first()))
        return false;
    qsizetype at = pieces.first().size();
    for (qsizetype i = 1; i < pieces.size() - 1; ++i) {
        // Taking the earliest occurrence leaves the most text for the later pieces, so no
        // backtracking is needed.
        at = path.indexOf(pieces[i], at);
        if (at < 0)
            return false;
        at += pieces[i].size();
    }
    // The length test keeps the last piece from overlapping text already matched: for pattern
    // "ab*ba" and path "aba", at is 2 and one character is left, so it fails although the path
    // ends in "ba".
    return path.size() - at >= pieces.last().size() && path.endsWith(pieces.last());
}

bool carriesQueryItem(const ServerRequest &request, const QString &item)
{
    const QUrlQuery query(request.url);
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    if (equals < 0)
        return query.hasQueryItem(item);
    // Splits at the first equals sign, so the value may hold more of them; with a repeated query
    // item one equal value is enough.
    return query.allQueryItemValues(item.left(equals), QUrl::FullyDecoded).contains(item.mid(equals + 1));
}

} // namespace

bool FaultTable::matches(const Fault &fault, const ServerRequest &request)
{
    if (!fault.verb.isEmpty() && fault.verb != request.verb)
        return false;
    if (!fault.queryItem.isEmpty() && !carriesQueryItem(request, fault.queryItem))
        return false;
    return fault.path.isEmpty() || matchesPattern(request.path(), fault.path);
}

std::optional<Fault> FaultTable::take(const ServerRequest &request)
{
    std::optional<Fault> hit;
    {
        QMutexLocker lock(&_mutex);
        for (auto it = _faults.begin(); it != _faults.end(); ++it) {
            // A used-up fault (times 0) stays in the list, so isEmpty() remains false until it is
            // removed.
            if (it->second.times == 0 || !matches(it->second, request))
                continue;
            // A skipped request is still offered to the later faults. With skip 2, two matching
            // requests pass and the third is hit.
            if (it->second.skip > 0) {
                --it->second.skip;
                continue;
            }
            if (it->second.times > 0)
                --it->second.times;
            hit = it->second;
            break;
        }
    }
    // Runs on the copy after the lock is released, so the callback may add or remove faults
    // without deadlocking on the non-recursive mutex.
    if (hit && hit->onHit)
        hit->onHit(request);
    return hit;
}

ServerResponse FaultTable::responseFor(const Fault &fault)
{
    ServerResponse response;
    response.status = fault.status;
    response.setBody(fault.body, fault.contentType);
    if (!fault.location.isEmpty())
        setHeader(response.headers, "Location", fault.location);
    if (!fault.challenge.isEmpty())
        setHeader(response.headers, "WWW-Authenticate", fault.challenge);
    apply(fault, response);
    return response;
}

void FaultTable::apply(const Fault &fault, ServerResponse &response)
{
    for (const auto &h : fault.headers)
        setHeader(response.headers, h.first, h.second);
    // Comes after the fault's own headers, so an ETag set among those is dropped as well.
    if (fault.removeEtag) {
        removeHeader(response.headers, "ETag");
        removeHeader(response.headers, "QM-ETag");
    }
    if (fault.wrongContentRange) {
        static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
        const auto m = range.match(QString::fromLatin1(response.header("Content-Range")));
        const qint64 first = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        const qint64 total = m.hasMatch() ? m.captured(3).toLongLong() : response.contentLength();
        // Moves the start down by one, or up when it is 0, to avoid a negative offset. With 100
        // bytes of content, "bytes 100-199/500" becomes "bytes 99-198/500"; an answer without a
        // readable range becomes "bytes 1-100/100".
        const qint64 wrong = first > 0 ? first - 1 : first + 1;
        setHeader(response.headers, "Content-Range",
                  "bytes " + QByteArray::number(wrong) + '-' + QByteArray::number(wrong + response.contentLength() - 1)
                          + '/' + QByteArray::number(total));
        if (response.status == 200)
            response.status = 206;
    }
    response.actions = fault.actions;
}

} // namespace HKV::TestServer
