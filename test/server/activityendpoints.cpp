/*
 * Answers requests for a user's activity stream from the entries held in the server model, and
 * builds such entries for tests. A request passes the path and verb checks, then its numbers are
 * validated, the entries filtered and sorted, and one page is cut off the front. The id of the
 * page's last entry becomes the cursor with which the client asks for the following page.
 */
#include "activityendpoints.h"

#include "ocsresponse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

namespace HKV::TestServer {

namespace {
const QString prefix = QStringLiteral("apps/activity/api/v2/activity");

// Takes the id as a string or a number; a missing or unreadable one counts as 0.
qint64 idOf(const QJsonValue &entry)
{
    const QJsonValue id = entry[QLatin1String("activity_id")];
    return id.isString() ? id.toString().toLongLong() : id.toInteger();
}
} // namespace

std::optional<ServerResponse> activityEndpoint(ServerModel::User &user, const ServerRequest &request,
                                               const QString &ocsPath, bool v1)
{
    // One further segment is accepted whatever its name: "activity/all" matches, "activity/a/b" is
    // left to other endpoints.
    if (ocsPath != prefix
        && !(ocsPath.startsWith(prefix + QLatin1Char('/'))
             && !ocsPath.mid(prefix.size() + 1).contains(QLatin1Char('/'))))
        return std::nullopt;
    const bool json = wantsOcsJson(request);
    if (request.verb != "GET")
        return ocsStatusAnswer(v1, 405, QJsonArray(), QStringLiteral("Only GET"), json);

    const QUrlQuery query(request.url);
    bool numbers = true;
    // A missing parameter yields the fallback; a present one must be a number of 0 or more. One
    // bad value clears the shared flag, so "since=abc" fails the request even if the limit is
    // fine.
    const auto number = [&](const QString &name, qint64 fallback) {
        if (!query.hasQueryItem(name))
            return fallback;
        bool ok = false;
        const qint64 value = query.queryItemValue(name).toLongLong(&ok);
        numbers = numbers && ok && value >= 0;
        return value;
    };
    const qint64 since = number(QStringLiteral("since"), 0);
    const qint64 limit = number(QStringLiteral("limit"), 50);
    if (!numbers || limit == 0)
        return ocsStatusAnswer(v1, 400, QJsonArray(), QStringLiteral("Invalid since or limit"), json);
    const QString objectType = query.queryItemValue(QStringLiteral("object_type"), QUrl::FullyDecoded);
    const QString objectId = query.queryItemValue(QStringLiteral("object_id"), QUrl::FullyDecoded);

    QList<QJsonObject> stream;
    for (const QJsonValue &entry : std::as_const(user.activities)) {
        const QJsonObject object = entry.toObject();
        // The bound is exclusive: since 7 keeps ids up to 6, so the cursor entry is not sent
        // twice.
        if (since > 0 && idOf(object) >= since)
            continue;
        // Without an object type the object id is ignored. Going through a variant lets a stored
        // number 12 match the query text "12".
        if (!objectType.isEmpty()
            && (object[QLatin1String("object_type")].toString() != objectType
                || object[QLatin1String("object_id")].toVariant().toString() != objectId))
            continue;
        stream.append(object);
    }
    const bool oldestFirst = query.queryItemValue(QStringLiteral("sort")) == QLatin1String("asc");
    std::stable_sort(stream.begin(), stream.end(), [oldestFirst](const QJsonObject &a, const QJsonObject &b) {
        return oldestFirst ? idOf(a) < idOf(b) : idOf(a) > idOf(b);
    });
    // Has to come before the page is built, since page.last() below needs at least one entry.
    if (stream.isEmpty()) {
        ServerResponse response;
        response.status = 304;
        return response;
    }

    QJsonArray page;
    for (qsizetype i = 0; i < stream.size() && i < limit; ++i)
        page.append(stream[i]);
    ServerResponse response = ocsStatusAnswer(v1, 200, page, {}, json);
    // With ids 9, 8, 7, 6 and limit 2, newest first, the page holds 9 and 8; the cursor is 8 and
    // the next page starts at 7.
    const qint64 last = idOf(page.last());
    response.headers.append({"X-Activity-Last-Given", QByteArray::number(last)});
    if (stream.size() > limit) {
        QUrl next = request.url;
        QUrlQuery nextQuery(query);
        // Only the cursor is replaced; limit, sort and object filter carry over into the link.
        nextQuery.removeAllQueryItems(QStringLiteral("since"));
        nextQuery.addQueryItem(QStringLiteral("since"), QString::number(last));
        next.setQuery(nextQuery);
        response.headers.append({"Link", '<' + next.toEncoded() + ">; rel=\"next\""});
    }
    return response;
}

QJsonObject activityEntry(qint64 id, const QString &type, const QString &subject, const QDateTime &when,
                          const QString &objectName)
{
    // The id doubles as the object id, so a query for object type "files" and object id 12 finds
    // the entry with id 12.
    return QJsonObject{{QStringLiteral("activity_id"), id},
                       {QStringLiteral("app"), QStringLiteral("files")},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("user"), QStringLiteral("alice")},
                       {QStringLiteral("affecteduser"), QStringLiteral("alice")},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("subject_rich"), QJsonArray{subject, QJsonObject()}},
                       {QStringLiteral("message"), QString()},
                       {QStringLiteral("object_type"), QStringLiteral("files")},
                       {QStringLiteral("object_id"), id},
                       {QStringLiteral("object_name"), objectName},
                       {QStringLiteral("link"), QString()},
                       {QStringLiteral("icon"), QString()},
                       {QStringLiteral("datetime"), when.toUTC().toString(Qt::ISODate)},
                       {QStringLiteral("previews"), QJsonArray()}};
}

} // namespace HKV::TestServer
