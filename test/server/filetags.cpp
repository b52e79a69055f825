/*
 * Builds the XML of both tag groups as text and stores it on the item under namespace-qualified
 * property names. Empty lists still store both properties, with empty content.
 */
#include "filetags.h"

#include "davnamespaces.h"

namespace HKV::TestServer {

namespace {
QByteArray escaped(const QString &text)
{
    // Escapes double quotes too, which the attribute values below rely on.
    return text.toHtmlEscaped().toUtf8();
}
} // namespace

void setFileTags(RemoteItem &item, const QStringList &tags, const QList<SystemTag> &systemTags)
{
    const QByteArray prefix = DavNamespaces::makerPrefix;
    const QByteArray ns = QByteArray(DavNamespaces::maker) + ':';

    QByteArray own;
    for (const QString &tag : tags)
        own += '<' + prefix + ":tag>" + escaped(tag) + "</" + prefix + ":tag>";
    QByteArray system;
    for (const SystemTag &tag : systemTags) {
        QByteArray attributes;
        // Attributes come out sorted by key, the map's order; keys are written unescaped and must
        // be valid XML names.
        for (auto it = tag.attributes.cbegin(); it != tag.attributes.cend(); ++it)
            attributes += ' ' + prefix + ':' + it.key().toUtf8() + "=\"" + escaped(it.value()) + '"';
        system += '<' + prefix + ":system-tag" + attributes + '>' + escaped(tag.name) + "</" + prefix + ":system-tag>";
    }
    item.extraProperties.insert(ns + "tags", own);
    item.extraProperties.insert(ns + "system-tags", system);
}

} // namespace HKV::TestServer
