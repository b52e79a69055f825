/*
 * Fetches the ETag of one item with a depth 0 PROPFIND and reports it along with the time of the
 * server's answer. A status other than 207, a refused body, malformed XML and a missing or empty
 * ETag all end in finishedWithResult() with an HttpError. Only a usable ETag also triggers
 * etagRetrieved(), which goes out first.
 */
#include "requestetagjob.h"

#include "accessmanager.h"
#include "httplogger.h"
#include "serverxml.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace HKV {

Q_LOGGING_CATEGORY(lcEtagJob, "brackwind.sync.networkjob.etag", QtInfoMsg)

RequestEtagJob::RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    // The reply is read as a whole in finished(), so its size is limited before the request
    // starts.
    setMaxReplySize(ServerXml::maxSize);
}

void RequestEtagJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("Depth", "0");

    const QByteArray xml("<?xml version=\"1.0\" ?>\n"
                         "<d:propfind xmlns:d=\"DAV:\">\n"
                         "  <d:prop>\n"
                         "    <d:getetag/>\n"
                         "  </d:prop>\n"
                         "</d:propfind>\n");
    // Parented to the job, since Qt reads the body after this function has returned.
    auto *buf = new QBuffer(this);
    buf->setData(xml);
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);

    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcEtagJob) << "request network error: " << HttpLogger::loggedErrorString(*reply());
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS"
                      << replyStatusString();

    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode != 207) {
        Q_EMIT finishedWithResult(HttpError{httpCode, errorString()});
        return true;
    }

    const QByteArray body = reply()->readAll();
    QByteArray etag;
    bool wellFormed = false;
    // A refused body leaves wellFormed false and joins the error path below.
    if (const QString refusal = ServerXml::refusalReason(body); !refusal.isEmpty()) {
        qCWarning(lcEtagJob) << "Refusing the reply of" << HttpLogger::loggedUrl(*reply()) << refusal;
    } else {
        QXmlStreamReader reader(body);
        // Lets a reply that uses the d prefix without declaring it still resolve to "DAV:";
        // otherwise the reader would report an error.
        reader.addExtraNamespaceDeclaration(
                QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
        bool sawEtag = false;
        bool sawResponse = false;
        while (!reader.atEnd()) {
            const auto type = reader.readNext();
            if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == QLatin1String("DAV:")
                && reader.name() == QLatin1String("response"))
                sawResponse = true;
            if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == QLatin1String("DAV:")
                && reader.name() == QLatin1String("getetag")) {
                // Moves the reader on to the closing tag. A child element inside getetag raises a
                // reader error, which ends the loop and rejects the reply.
                const QString text = reader.readElementText();
                // An empty ETag must not pass for a value: it would equal any empty stored one.
                etag += parseEtag(text.toUtf8().constData());
                sawEtag = true;
            }
        }
        if (reader.hasError())
            qCWarning(lcEtagJob) << "Malformed ETag reply of" << HttpLogger::loggedUrl(*reply())
                                 << reader.errorString();
        // A broken or etag-less answer must not pass for an unchanged folder.
        wellFormed = !reader.hasError() && sawEtag && !etag.isEmpty();
        // Tells a readable answer that has no ETag from a broken one: a response with an empty
        // getetag sets this, while a body cut off halfway does not, though both fail wellFormed.
        _withoutEtag = !reader.hasError() && sawResponse && etag.isEmpty();
    }

    if (!wellFormed) {
        // The code passed on is 207 here, so receivers cannot recognise this failure by an HTTP
        // error status.
        Q_EMIT finishedWithResult(HttpError{httpCode, tr("The server sent an invalid ETag reply.")});
        return true;
    }

    // Qt reads the zone of an RFC 2822 date only as a number.
    QString date = QString::fromLatin1(responseTimestamp());
    // For example, "10:00:00 GMT" becomes "10:00:00 +0000".
    date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    const QDateTime time = QDateTime::fromString(date, Qt::RFC2822Date);
    // A timestamp that is missing or cannot be parsed gives an invalid QDateTime, which is passed
    // on as it is; the ETag still counts.
    Q_EMIT etagRetrieved(etag, time);
    Q_EMIT finishedWithResult(etag);
    return true;
}

} // namespace HKV
