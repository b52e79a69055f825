#pragma once

#include "serverexchange.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

namespace HKV::TestServer {

// A misbehaviour of the server for matching requests.
struct Fault
{
    QByteArray verb; // empty: any verb
    QString path; // decoded request path; each '*' matches any run of characters; empty: any path
    // A query item the request must carry: "name" or "name=value" (value decoded); empty: any.
    // Tells apart requests of one path, such as a key lookup for other users from the own one.
    QString queryItem;

    // With a status the model is not consulted and this answer goes out instead.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    HeaderList headers; // added to (or replacing those of) the answer, with or without status
    QByteArray location; // Location of a redirect
    QByteArray challenge; // WWW-Authenticate of a 401

    FaultActions actions;
    bool wrongContentRange = false; // a 206 whose Content-Range starts one byte off
    bool removeEtag = false; // no ETag and no QM-ETag

    int times = -1; // requests it still hits; -1: all
    // Matching requests let through unharmed before the fault hits: skip = k - 1 hits the k-th.
    int skip = 0;
    // Called when the fault hits, before the answer is made (for example to kill the client
    // at that very request); without the table's lock held.
    std::function<void(const ServerRequest &request)> onHit;
};

// Faults by path and verb; the first matching fault that still has hits applies.
class FaultTable
{
public:
    int add(const Fault &fault);
    void remove(int id);
    void clear();
    bool isEmpty() const;

    // Shorthands for the common cases; each returns the fault's id.
    int addStatus(const QByteArray &verb, const QString &path, int status, const QByteArray &body = {}, int times = -1);
    int addRedirect(const QByteArray &verb, const QString &path, const QByteArray &location, int status = 302,
                    int times = -1);
    int addChallenge(const QByteArray &verb, const QString &path, const QByteArray &challenge = "Basic realm=\"test\"",
                     int times = -1);
    int addActions(const QByteArray &verb, const QString &path, const FaultActions &actions, int times = -1);

    // The fault for a request, counting one hit.
    std::optional<Fault> take(const ServerRequest &request);

    // Answer of a fault that has a status.
    static ServerResponse responseFor(const Fault &fault);
    // Changes of a fault without status to the model's answer.
    static void apply(const Fault &fault, ServerResponse &response);

private:
    static bool matches(const Fault &fault, const ServerRequest &request);

    mutable QMutex _mutex;
    QList<QPair<int, Fault>> _faults;
    int _nextId = 1;
};

} // namespace HKV::TestServer
