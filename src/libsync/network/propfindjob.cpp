#include "propfindjob.h"

#include "serverxml.h"

#include <QBuffer>
#include <QDomDocument>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropfindJob, "brackwind.sync.networkjob.propfind", QtInfoMsg)

PropfindJob::PropfindJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setMaxReplySize(ServerXml::maxSize);
}

QByteArray PropfindJob::requestBody(const QList<QByteArray> &properties)
{
    QByteArray propStr;
    for (const QByteArray &prop : properties) {
        if (prop.contains(':')) {
            const auto [ns, localName] = ServerXml::splitPropertyName(prop);
            propStr += "    <" + localName + " xmlns=\"" + ServerXml::escape(ns) + "\" />\n";
        } else {
            propStr += "    <d:" + prop + " />\n";
        }
    }
    return "<?xml version=\"1.0\" ?>\n"
           "<d:propfind xmlns:d=\"DAV:\">\n"
           "  <d:prop>\n"
            + propStr
            + "  </d:prop>\n"
              "</d:propfind>\n";
}

void PropfindJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcPropfindJob) << "Propfind with no properties!";

    QNetworkRequest req;
    req.setRawHeader("Depth", "0");
    req.setPriority(QNetworkRequest::HighPriority);

    auto *buf = new QBuffer(this);
    buf->setData(requestBody(_properties));
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpResultCode != 207) {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpResultCode
                                 << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString()
                                                           : QString());
        Q_EMIT finishedWithError(reply());
        return true;
    }

    const QByteArray body = reply()->readAll();
    if (const QString refusal = ServerXml::refusalReason(body); !refusal.isEmpty()) {
        qCWarning(lcPropfindJob) << "Refusing the reply of" << reply()->request().url() << refusal;
        Q_EMIT finishedWithError(reply());
        return true;
    }

    QDomDocument domDocument;
    QString errorMsg;
    int errorLine = -1;
    int errorColumn = -1;
    if (!domDocument.setContent(body, true, &errorMsg, &errorLine, &errorColumn)) {
        qCWarning(lcPropfindJob) << "XML parser error: " << errorMsg << errorLine << errorColumn;
        Q_EMIT finishedWithError(reply());
        return true;
    }

    QVariantMap items;
    if (domDocument.hasChildNodes()) {
        const QDomNodeList props = domDocument.elementsByTagNameNS(QStringLiteral("*"), QStringLiteral("prop"));
        for (int i = 0; i < props.size(); ++i) {
            for (QDomElement child = props.at(i).firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                const QString key = child.localName();
                if (key == QLatin1String("tags")) {
                    QStringList tags;
                    const QDomNodeList tagNodes
                            = domDocument.elementsByTagNameNS(QStringLiteral("*"), QStringLiteral("tag"));
                    for (int t = 0; t < tagNodes.size(); ++t)
                        tags.append(tagNodes.at(t).toElement().text());
                    items.insert(key, tags);
                } else if (key == QLatin1String("system-tags")) {
                    QVariantList systemTags;
                    const QDomNodeList tagNodes
                            = domDocument.elementsByTagNameNS(QStringLiteral("*"), QStringLiteral("system-tag"));
                    for (int t = 0; t < tagNodes.size(); ++t) {
                        const QDomElement tag = tagNodes.at(t).toElement();
                        QVariantMap map;
                        map.insert(QStringLiteral("tag"), tag.text());
                        const QDomNamedNodeMap attributes = tag.attributes();
                        for (int a = 0; a < attributes.size(); ++a) {
                            const QDomAttr attr = attributes.item(a).toAttr();
                            map.insert(attr.localName().isEmpty() ? attr.name() : attr.localName(), attr.value());
                        }
                        systemTags.append(map);
                    }
                    items.insert(key, systemTags);
                } else {
                    items.insert(key, child.text());
                }
            }
        }
    }
    Q_EMIT result(items);
    return true;
}

} // namespace HKV
