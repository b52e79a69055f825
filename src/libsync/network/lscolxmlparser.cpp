#include "lscolxmlparser.h"

#include "serverxml.h"

#include <QDir>
#include <QLoggingCategory>
#include <QUrl>
#include <QXmlStreamReader>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)

namespace {
const QString davNamespace = QStringLiteral("DAV:");

// The content of the current element as text: nested elements as bare tags, character data
// as it is. Leaves the reader on the element's end.
QString readContentsAsString(QXmlStreamReader &reader)
{
    QString result;
    int level = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++level;
            result += QLatin1Char('<') + reader.name() + QLatin1Char('>');
            break;
        case QXmlStreamReader::Characters:
            result += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (--level < 0)
                return result;
            result += QStringLiteral("</") + reader.name() + QLatin1Char('>');
            break;
        default:
            break;
        }
    }
    return result;
}

QString normalizedHref(const QString &text)
{
    QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
    const bool folder = decoded.endsWith(QLatin1Char('/'));
    decoded = QDir::cleanPath(decoded);
    if (folder && !decoded.endsWith(QLatin1Char('/')))
        decoded += QLatin1Char('/');
    return decoded;
}

// At or below the folder: "/A" holds "/A", "/A/" and "/A/x", but not "/AB/x".
bool isAtOrBelow(const QString &href, const QString &folder)
{
    if (!href.startsWith(folder))
        return false;
    if (href.size() == folder.size() || folder.endsWith(QLatin1Char('/')))
        return true;
    return href.at(folder.size()) == QLatin1Char('/');
}

QByteArray logExcerpt(const QByteArray &xml)
{
    constexpr qsizetype excerpt = 4096;
    return xml.size() > excerpt ? xml.left(excerpt) + "..." : xml;
}
} // namespace

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
                           const QString &expectedPath)
{
    if (const QString refusal = ServerXml::refusalReason(xml, ServerXml::maxListingSize); !refusal.isEmpty()) {
        qCWarning(lcLsColJob) << "ERROR" << refusal;
        return false;
    }

    QXmlStreamReader reader(xml);
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));

    QString currentHref;
    QStringList folders;
    QMap<QString, QString> currentTmpProperties;
    QMap<QString, QString> currentHttp200Properties;
    bool insidePropstat = false;
    bool insideProp = false;
    bool currentPropsHaveHttp200 = false;
    bool insideMultiStatus = false;

    while (true) {
        if (reader.atEnd()) {
            if (reader.hasError()) {
                qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << logExcerpt(xml);
                return false;
            }
            if (insideMultiStatus) {
                Q_EMIT directoryListingSubfolders(folders);
                Q_EMIT finishedWithoutError();
                return true;
            }
            qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << logExcerpt(xml);
            return false;
        }

        const auto type = reader.readNext();
        if (type == QXmlStreamReader::StartElement) {
            const QStringView name = reader.name();
            if (reader.namespaceUri() == davNamespace) {
                if (name == QLatin1String("href")) {
                    const QString href = normalizedHref(reader.readElementText());
                    if (!isAtOrBelow(href, expectedPath)) {
                        qCWarning(lcLsColJob) << "Invalid href" << href << "expected starting with" << expectedPath;
                        return false;
                    }
                    currentHref = href;
                    continue;
                }
                if (name == QLatin1String("response"))
                    continue;
                if (name == QLatin1String("propstat")) {
                    insidePropstat = true;
                    continue;
                }
                if (name == QLatin1String("status") && insidePropstat) {
                    currentPropsHaveHttp200 = reader.readElementText().startsWith(QLatin1String("HTTP/1.1 200"));
                    continue;
                }
                if (name == QLatin1String("prop")) {
                    insideProp = true;
                    continue;
                }
                if (name == QLatin1String("multistatus")) {
                    insideMultiStatus = true;
                    continue;
                }
            }
            if (insidePropstat && insideProp) {
                const QString propertyName = name.toString();
                const QString propertyContent = readContentsAsString(reader);
                if (propertyName == QLatin1String("resourcetype")
                    && propertyContent.contains(QLatin1String("collection"))) {
                    folders.append(currentHref);
                } else if (propertyName == QLatin1String("size")) {
                    bool ok = false;
                    const qint64 size = propertyContent.toLongLong(&ok);
                    if (ok && folderInfos)
                        (*folderInfos)[currentHref].size = size;
                } else if (propertyName == QLatin1String("fileid")) {
                    if (folderInfos)
                        (*folderInfos)[currentHref].fileId = propertyContent.toUtf8();
                }
                currentTmpProperties.insert(propertyName, propertyContent);
            }
        } else if (type == QXmlStreamReader::EndElement && reader.namespaceUri() == davNamespace) {
            const QStringView name = reader.name();
            if (name == QLatin1String("response")) {
                if (currentHref.endsWith(QLatin1Char('/')))
                    currentHref.chop(1);
                Q_EMIT directoryListingIterated(currentHref, currentHttp200Properties);
                currentHref.clear();
                currentHttp200Properties.clear();
            } else if (name == QLatin1String("propstat")) {
                insidePropstat = false;
                if (currentPropsHaveHttp200)
                    currentHttp200Properties = std::move(currentTmpProperties);
                currentTmpProperties.clear();
                currentPropsHaveHttp200 = false;
            } else if (name == QLatin1String("prop")) {
                insideProp = false;
            }
        }
    }
}

} // namespace HKV
