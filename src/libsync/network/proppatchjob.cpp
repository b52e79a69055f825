/*
 * Writes a set of properties to one item with a single PROPPATCH request. start() takes the map as
 * it stands at that moment, so setProperties() must be called before it. finished() emits exactly
 * one of two signals, success() for status 207 and finishedWithError() for any other.
 */
#include "proppatchjob.h"

#include "httplogger.h"
#include "serverxml.h"

#include <QBuffer>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcProppatchJob, "brackwind.sync.networkjob.proppatch", QtInfoMsg)

ProppatchJob::ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{ }

QByteArray ProppatchJob::requestBody(const QMap<QByteArray, QByteArray> &properties)
{
    QByteArray propStr;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        // The namespace and the value are escaped, but the local name is written as it is into
        // both the opening and the closing tag, so it must be a valid XML name.
        const auto [ns, localName] = ServerXml::splitPropertyName(it.key());
        propStr += "    <" + localName;
        // With an empty namespace the element gets no xmlns and belongs to no namespace, since the
        // document declares only the d prefix.
        if (!ns.isEmpty())
            propStr += " xmlns=\"" + ServerXml::escape(ns) + "\" ";
        // A value with markup characters would otherwise change the document or break it.
        propStr += ">" + ServerXml::escape(it.value()) + "</" + localName + ">\n";
    }
    return "<?xml version=\"1.0\" ?>\n"
           "<d:propertyupdate xmlns:d=\"DAV:\">\n"
           "  <d:set><d:prop>\n"
            + propStr
            + "  </d:prop></d:set>\n"
              "</d:propertyupdate>\n";
}

void ProppatchJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";

    // Owned by the job because Qt still reads from it after start() has returned.
    auto *buf = new QBuffer(this);
    buf->setData(requestBody(_properties));
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), buf);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS"
                           << replyStatusString();

    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpResultCode == 207) {
        Q_EMIT success();
    } else {
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpResultCode
                                  << (httpResultCode == 302
                                              ? reply()->header(QNetworkRequest::LocationHeader).toString()
                                              : QString());
        Q_EMIT finishedWithError();
    }
    return true;
}

} // namespace HKV
