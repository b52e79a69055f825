#pragma once

#include "serverexchange.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace HKV::TestServer {

// Every request the server saw, in arrival order, with how many were in flight at once.
// Without entries kept only the counts are: a server that runs for long without anyone reading
// its log stays the same size.
class RequestLog
{
public:
    struct Entry
    {
        QByteArray verb;
        QUrl url;
        QString path; // decoded
        HeaderList headers;
        qint64 bodySize = 0;
        qint64 startMs = 0; // since the log was created or cleared
        qint64 endMs = -1; // -1 while running
        int inFlight = 0; // requests running when this one arrived, itself included
        int status = 0;

        QByteArray header(const QByteArray &name) const { return headerValue(headers, name); }
    };

    RequestLog();

    // Returns the id to hand to finish().
    int start(const ServerRequest &request);
    void finish(int id, int status);
    void clear();
    // On by default; turned off, the entries so far go and no more are kept.
    void setKeepEntries(bool keep);

    QList<Entry> entries() const;
    // Entries whose verb matches (empty: any) and whose decoded path contains the text.
    QList<Entry> find(const QByteArray &verb, const QString &pathPart = {}) const;
    int count(const QByteArray &verb, const QString &pathPart = {}) const { return int(find(verb, pathPart).size()); }
    // Where any of the texts showed in a request's URL or header values, also percent-decoded:
    // "VERB path: URL text" or "VERB path: header-name text", one line each; empty texts are
    // skipped. Bodies are not kept, so they are not searched.
    QStringList findText(const QList<QByteArray> &texts) const;
    int maxInFlight() const;
    int inFlight() const;
    // Requests since the log was created; clear() keeps this count.
    qint64 total() const;

private:
    mutable QMutex _mutex;
    QElapsedTimer _clock;
    QList<Entry> _entries;
    int _firstId = 0;
    int _running = 0;
    int _maxInFlight = 0;
    qint64 _total = 0;
    bool _keepEntries = true;
};

} // namespace HKV::TestServer
