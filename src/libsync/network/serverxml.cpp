#include "serverxml.h"

#include <QByteArrayView>
#include <QList>

#include <cstring>

namespace HKV::ServerXml {

namespace {
constexpr QByteArrayView utf8Bom("\xEF\xBB\xBF");

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The byte-order mark and XML declaration at the head of a body, read as the XML readers read
// them: the declaration is "<?xml" and white space up to the first "?>", however far that is.
struct Prolog
{
    qsizetype end = 0; // past the declaration, or past the byte-order mark without one
    QList<QByteArrayView> encodings; // every encoding the declaration names
    bool readable = true;
};

Prolog readProlog(QByteArrayView body)
{
    Prolog prolog;
    if (body.startsWith(utf8Bom))
        prolog.end = utf8Bom.size();
    const QByteArrayView head = body.sliced(prolog.end);
    // "<?xml-stylesheet" is an ordinary processing instruction; "<?XML " is no declaration to
    // either reader, but counts as one here rather than risk a reader that thinks otherwise.
    constexpr qsizetype openLength = 5;
    if (head.size() <= openLength || head.first(openLength).compare("<?xml", Qt::CaseInsensitive) != 0
        || !(isXmlSpace(head.at(openLength)) || head.at(openLength) == '?'))
        return prolog;
    const qsizetype close = head.indexOf("?>", openLength);
    if (close < 0) {
        prolog.readable = false;
        return prolog;
    }
    prolog.end += close + 2;

    // Pseudo-attributes: white space, a name, "=" between optional white space, a quoted value.
    const QByteArrayView text = head.sliced(openLength, close - openLength);
    qsizetype pos = 0;
    const auto skipSpace = [&] {
        const qsizetype from = pos;
        while (pos < text.size() && isXmlSpace(text.at(pos)))
            ++pos;
        return pos > from;
    };
    while (true) {
        const bool spaced = skipSpace();
        if (pos == text.size())
            return prolog;
        const qsizetype nameStart = pos;
        while (pos < text.size() && !isXmlSpace(text.at(pos)) && text.at(pos) != '=')
            ++pos;
        const QByteArrayView name = text.sliced(nameStart, pos - nameStart);
        skipSpace();
        if (!spaced || name.isEmpty() || pos == text.size() || text.at(pos) != '=') {
            prolog.readable = false;
            return prolog;
        }
        ++pos;
        skipSpace();
        const char quote = pos < text.size() ? text.at(pos) : '\0';
        const qsizetype valueEnd = quote == '"' || quote == '\'' ? text.indexOf(quote, pos + 1) : -1;
        if (valueEnd < 0) {
            prolog.readable = false;
            return prolog;
        }
        if (name.compare("encoding", Qt::CaseInsensitive) == 0)
            prolog.encodings.append(text.sliced(pos + 1, valueEnd - pos - 1));
        pos = valueEnd + 1;
    }
}
} // namespace

QString refusalReason(const QByteArray &body, qint64 maxBytes)
{
    if (body.size() > maxBytes)
        return QStringLiteral("XML body of %1 bytes exceeds the limit of %2").arg(body.size()).arg(maxBytes);
    if (body.contains('\0'))
        return QStringLiteral("XML body is not UTF-8");
    // UTF-16 and UTF-32 marks; their texts hold NUL bytes as well, unless cut short.
    if (body.startsWith("\xFE\xFF") || body.startsWith("\xFF\xFE"))
        return QStringLiteral("XML body starts with a byte-order mark other than UTF-8's");

    // A declared single-byte or other encoding could spell the refused markup differently.
    const Prolog prolog = readProlog(body);
    if (!prolog.readable)
        return QStringLiteral("XML body has an unreadable XML declaration");
    for (const QByteArrayView encoding : prolog.encodings) {
        if (encoding.compare("UTF-8", Qt::CaseInsensitive) != 0)
            return QStringLiteral("XML body declares the encoding %1").arg(QString::fromLatin1(encoding));
    }

    // Markup is case-sensitive, so these exact spellings are the only ones a reader acts on.
    // Listings run to many megabytes and hold few "!", so that is the byte searched for.
    const char *const end = body.constData() + body.size();
    for (const char *bang = body.constData();
         (bang = static_cast<const char *>(std::memchr(bang, '!', size_t(end - bang)))); ++bang) {
        if (bang == body.constData() || bang[-1] != '<')
            continue;
        const QByteArrayView markup(bang + 1, end - bang - 1);
        if (markup.startsWith("DOCTYPE"))
            return QStringLiteral("XML body holds a document type declaration");
        if (markup.startsWith("ENTITY"))
            return QStringLiteral("XML body holds an entity declaration");
    }
    return {};
}

qsizetype declarationEnd(const QByteArray &body)
{
    return readProlog(body).end;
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
