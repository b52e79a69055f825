#include "serverxml.h"

#include <QByteArrayView>
#include <QRegularExpression>

namespace HKV::ServerXml {

QString refusalReason(const QByteArray &body, qint64 maxBytes)
{
    if (body.size() > maxBytes)
        return QStringLiteral("XML body of %1 bytes exceeds the limit of %2").arg(body.size()).arg(maxBytes);
    if (body.contains('\0'))
        return QStringLiteral("XML body is not UTF-8");
    // Markup is case-sensitive, so these exact spellings are the only ones a reader acts on.
    if (body.contains("<!DOCTYPE"))
        return QStringLiteral("XML body holds a document type declaration");
    if (body.contains("<!ENTITY"))
        return QStringLiteral("XML body holds an entity declaration");

    // A declared single-byte or other encoding could spell the refused markup differently.
    // The whole declaration counts, however much white space pads it: a reader honours an
    // encoding attribute at any distance.
    const QByteArrayView head(body);
    if (head.startsWith("\xEF\xBB\xBF<?xml") || head.startsWith("<?xml")) {
        const qsizetype end = head.indexOf("?>");
        const QByteArray declaration = head.first(end < 0 ? head.size() : end).toByteArray();
        static const QRegularExpression encoding(QStringLiteral(R"(encoding\s*=\s*["']([^"']*)["'])"));
        const auto match = encoding.match(QString::fromLatin1(declaration));
        if (match.hasMatch()) {
            const QString name = match.captured(1).toLower();
            if (name != QLatin1String("utf-8") && name != QLatin1String("utf8") && name != QLatin1String("us-ascii"))
                return QStringLiteral("XML body declares the encoding %1").arg(match.captured(1));
        }
    }
    return {};
}

PropertyName splitPropertyName(const QByteArray &name)
{
    const qsizetype colon = name.lastIndexOf(':');
    if (colon < 0)
        return {{}, name};
    return {name.left(colon), name.mid(colon + 1)};
}

QByteArray escape(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace HKV::ServerXml
