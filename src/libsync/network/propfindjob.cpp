/*
 * Asks the server for chosen properties of a single item and turns the XML answer into a map of
 * values. start() builds the body from the property list, so setProperties() has to come first.
 * finished() lets the reply through three gates, the 207 status, the ServerXml check and the XML
 * parse; failing one ends in finishedWithError(), passing them all in result().
 */
#include "propfindjob.h"

#include "httplogger.h"
#include "serverxml.h"

#include <QBuffer>
#include <QDomDocument>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropfindJob, "brackwind.sync.networkjob.propfind", QtInfoMsg)

namespace {
// Elements of any namespace by local name, in document order (Qt's wildcard namespace
// lookup matches nothing here).
void collectByLocalName(const QDomNode &parent, const QString &localName, QList<QDomElement> &found)
{
    // The walk is depth first and also descends into elements that matched, so a match nested in
    // another match is listed after it.
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.localName() == localName)
            found.append(child);
        collectByLocalName(child, localName, found);
    }
}

QList<QDomElement> elementsByLocalName(const QDomNode &root, const QString &localName)
{
    QList<QDomElement> found;
    collectByLocalName(root, localName, found);
    return found;
}
} // namespace

PropfindJob::PropfindJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    // finished() reads the whole reply into memory and builds a document tree from it, so its size
    // is bounded here.
    setMaxReplySize(ServerXml::maxSize);
}

// A bare name such as getetag becomes an empty d:getetag element, using the prefix declared on the
// root. A name containing a colon carries its namespace as the element's own default xmlns, so no
// further prefix has to be declared. Only the namespace is escaped; local and bare names go in as
// they are and must be valid XML names.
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

    // Qt reads the body from this device while the request is being sent, after start() has
    // returned, so the buffer is owned by the job and not by this scope.
    auto *buf = new QBuffer(this);
    buf->setData(requestBody(_properties));
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS"
                          << replyStatusString();

    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpResultCode != 207) {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpResultCode
                                 << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString()
                                                           : QString());
        Q_EMIT finishedWithError(reply());
        return true;
    }

    const QByteArray body = reply()->readAll();
    // Checked on the raw bytes, so that a refused body never reaches the DOM parser.
    if (const QString refusal = ServerXml::refusalReason(body); !refusal.isEmpty()) {
        qCWarning(lcPropfindJob) << "Refusing the reply of" << HttpLogger::loggedUrl(*reply()) << refusal;
        Q_EMIT finishedWithError(reply());
        return true;
    }

    QDomDocument domDocument;
    QString errorMsg;
    int errorLine = -1;
    int errorColumn = -1;
    // The second argument turns on namespace processing. Without it localName() is empty on each
    // element and the lookups below would find nothing.
    if (!domDocument.setContent(body, true, &errorMsg, &errorLine, &errorColumn)) {
        qCWarning(lcPropfindJob) << "XML parser error: " << errorMsg << errorLine << errorColumn;
        Q_EMIT finishedWithError(reply());
        return true;
    }

    QVariantMap items;
    if (domDocument.hasChildNodes()) {
        const QList<QDomElement> props = elementsByLocalName(domDocument, QStringLiteral("prop"));
        for (const QDomElement &prop : props) {
            for (QDomElement child = prop.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
                // Properties of different namespaces that share a local name share one key; the
                // one read last stays.
                const QString key = child.localName();
                // The value's type depends on the key: a string list for tags, a list of maps for
                // system-tags, plain text for the rest. Receivers have to convert accordingly.
                if (key == QLatin1String("tags")) {
                    QStringList tags;
                    const QList<QDomElement> tagNodes = elementsByLocalName(domDocument, QStringLiteral("tag"));
                    for (const QDomElement &tag : tagNodes)
                        tags.append(tag.text());
                    items.insert(key, tags);
                } else if (key == QLatin1String("system-tags")) {
                    QVariantList systemTags;
                    const QList<QDomElement> tagNodes = elementsByLocalName(domDocument, QStringLiteral("system-tag"));
                    for (const QDomElement &tag : tagNodes) {
                        QVariantMap map;
                        // The element's text is stored under "tag" and its attributes beside it:
                        // text "red" with an attribute id of 7 gives tag = red, id = 7.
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
                    // text() joins the text of all descendants, so a property that holds only
                    // empty child elements is stored as an empty string.
                    items.insert(key, child.text());
                }
            }
        }
    }
    // A well-formed reply without any properties still ends here, with an empty map.
    Q_EMIT result(items);
    return true;
}

} // namespace HKV
