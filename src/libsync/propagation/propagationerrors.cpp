/*
 * Turns network replies into what a propagation job acts on: an item status, an etag, or the
 * server's exception name and message. The functions are free and share no state, so no order of
 * calls is needed between them. classifyError() works on values the caller has already taken from
 * a reply, while the other two read the reply itself. Differing etags and error bodies that cannot
 * be parsed are logged at debug level and do not count as failures.
 */
#include "propagationerrors.h"

#include "accessmanager.h"
#include "syncfileitem.h"

#include <QLoggingCategory>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded,
                                   const QByteArray &errorBody)
{
    Q_ASSERT(nerror != QNetworkReply::NoError);

    // RemoteHostClosedError (2) lies inside the range tested next, from ConnectionRefusedError (1)
    // to UnknownProxyError (199). It must be caught first, or one dropped connection would stop
    // the whole run.
    if (nerror == QNetworkReply::RemoteHostClosedError)
        return SyncFileItem::NormalError;
    // Connection-level failures (refused, no host, timeout, TLS, proxy, ...) stop the run.
    if (nerror >= QNetworkReply::ConnectionRefusedError && nerror <= QNetworkReply::UnknownProxyError)
        return SyncFileItem::FatalError;

    // The body decides here, so a caller that passes none gets NormalError for a 503, even during
    // maintenance.
    if (httpCode == 503) {
        // Maintenance mode stops the run; storage that is only temporarily away does not.
        if (errorBody.contains(R"(>Sabre\DAV\Exception\ServiceUnavailable<)")
            && !errorBody.contains("Storage is temporarily not available")) {
            return SyncFileItem::FatalError;
        }
        return SyncFileItem::NormalError;
    }
    if (httpCode == 412)
        return SyncFileItem::SoftError;
    if (httpCode == 423) {
        // No other branch writes the flag, so the caller must initialise it and can collect it
        // over several calls.
        if (anotherSyncNeeded)
            *anotherSyncNeeded = true;
        return SyncFileItem::FileLocked;
    }
    return SyncFileItem::NormalError;
}

QByteArray getEtagFromReply(QNetworkReply *reply)
{
    const QByteArray qmEtag = parseEtag(reply->rawHeader("QM-ETag").constData());
    const QByteArray etag = parseEtag(reply->rawHeader("ETag").constData());
    if (qmEtag.isEmpty())
        return etag;
    if (qmEtag != etag)
        qCDebug(lcPropagator) << "Quite peculiar, we have an etag != QM-Etag [no problem!]" << etag << qmEtag;
    return qmEtag;
}

QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qCDebug(lcPropagator) << "Could not parse null reply";
        return {};
    }
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status gives 0 here and so ends with an empty pair as well.
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415)
        return {};

    // Peeked, so that the job can still read the body.
    const QByteArray body = reply->peek(reply->bytesAvailable());
    static constexpr QByteArrayView exceptionTag("<s:exception>");
    static constexpr QByteArrayView messageTag("<s:message>");

    const qsizetype exceptionStart = body.indexOf(exceptionTag);
    if (exceptionStart == -1) {
        qCDebug(lcPropagator) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    // With "<s:exception>Foo</s:exception>" at position 0, the name starts at 13, the next '<' is
    // at 16, and mid(13, 3) gives "Foo".
    const qsizetype nameStart = exceptionStart + exceptionTag.size();
    const qsizetype nameEnd = body.indexOf('<', nameStart);
    if (nameEnd == -1)
        return {};
    const QByteArray name = body.mid(nameStart, nameEnd - nameStart);

    // The search goes on from the end of the name, so a message is found only after the exception.
    // The text is taken as it stands, with XML entities left undecoded.
    const qsizetype messageStart = body.indexOf(messageTag, nameEnd);
    if (messageStart == -1) {
        qCDebug(lcPropagator) << "Could not parse exception. No <s:message> tag.";
        return {name, QByteArray()};
    }
    const qsizetype textStart = messageStart + messageTag.size();
    const qsizetype textEnd = body.indexOf('<', textStart);
    if (textEnd == -1)
        return {name, QByteArray()};
    return {name, body.mid(textStart, textEnd - textStart)};
}

} // namespace HKV
