/*
 * Gives the test server's WebDAV answers other spellings that mean the same to a client, as the
 * DavForms flags ask, and tells which request targets a strict server would refuse. apply() works
 * on a finished response: entity tags in headers first, then the XML body through reworded(), and
 * compression last, as it needs the final text. reworded() scans for tags instead of parsing,
 * which relies on how the server writes its XML. The refusal checks change nothing and only report
 * to their caller.
 */
#include "davforms.h"

#include <QByteArrayView>

#include <algorithm>

#include <zlib.h>

namespace HKV::TestServer {

namespace {

// The server's own words: every element of "DAV:" is written with the prefix "d", which is
// declared on the document element alone, and no text holds "<", so tags are found by text.
constexpr QByteArrayView davDeclaration = "xmlns:d=\"DAV:\"";

bool isStructure(QByteArrayView name)
{
    for (const char *structure : {"multistatus", "response", "href", "propstat", "prop", "status", "error",
                                  "collection", "responsedescription"}) {
        if (name == structure)
            return true;
    }
    return false;
}

// Decodes the href to raw bytes and escapes it afresh, so existing escapes take the chosen form as
// well. With lower-case escapes and no folder slash, "/M%C3%BC/" becomes "/M%c3%bc".
QByteArray rewordedHref(QByteArrayView href, const DavForms &forms)
{
    QByteArray bytes = QByteArray::fromPercentEncoding(href.toByteArray());
    // The size check keeps the root "/" from becoming empty.
    if (forms.folderHrefsWithoutSlash && bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    const char *digits = forms.lowerCaseEscapes ? "0123456789abcdef" : "0123456789ABCDEF";
    QByteArray out;
    for (const char c : std::as_const(bytes)) {
        // Letters, digits and "/" stay plain even with escapeEverything. "&" is not in the list
        // and becomes %26, so it cannot start an entity in the XML.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'
                || (!forms.escapeEverything && QByteArrayView("-._~!$'()*+,;=:@").contains(c));
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += digits[(uchar(c) >> 4) & 0xf];
            out += digits[uchar(c) & 0xf];
        }
    }
    return out;
}

// With LiveProperties the envelope and the properties get different prefixes: "propstat" becomes
// "D:propstat", "getetag" becomes "lp1:getetag".
QByteArray tagPrefix(QByteArrayView name, DavForms::Prefix prefix)
{
    switch (prefix) {
    case DavForms::Prefix::Short:
        return "d:";
    case DavForms::Prefix::Upper:
        return "D:";
    case DavForms::Prefix::Default:
        return {};
    case DavForms::Prefix::LiveProperties:
        return isStructure(name) ? "D:" : "lp1:";
    }
    return {};
}

// Copies the body piece by piece; pos is the first byte not yet copied, and each branch must leave
// it so. Only tag names, hrefs and etags change. Attributes pass through untouched, which is why
// the namespace declaration can still be found at the end.
QByteArray reworded(const QByteArray &body, const DavForms &forms)
{
    QByteArray out;
    out.reserve(body.size() + body.size() / 8);
    qsizetype pos = 0;
    while (pos < body.size()) {
        const qsizetype open = body.indexOf('<', pos);
        if (open < 0) {
            out += QByteArrayView(body).sliced(pos);
            break;
        }
        out += QByteArrayView(body).sliced(pos, open - pos);
        const bool closing = open + 1 < body.size() && body.at(open + 1) == '/';
        const qsizetype nameStart = open + (closing ? 2 : 1);
        // Not a "d:" element, such as the XML declaration or a property of another namespace: only
        // the "<" is copied here, the rest follows as text on the next turn.
        if (!QByteArrayView(body).sliced(nameStart).startsWith("d:")) {
            out += '<';
            pos = open + 1;
            continue;
        }
        qsizetype nameEnd = nameStart + 2;
        while (nameEnd < body.size() && !QByteArrayView(" />\n").contains(body.at(nameEnd)))
            ++nameEnd;
        const QByteArrayView name = QByteArrayView(body).sliced(nameStart + 2, nameEnd - nameStart - 2);
        out += closing ? "</" : "<";
        out += tagPrefix(name, forms.prefix);
        out += name;
        pos = nameEnd;
        if (closing)
            continue;
        const qsizetype tagEnd = body.indexOf('>', pos);
        // An element closed in its own tag, like "<d:getetag/>", has no value to reword.
        if (tagEnd < 0 || body.at(tagEnd - 1) == '/')
            continue;
        const bool hrefsReworded = forms.lowerCaseEscapes || forms.escapeEverything || forms.folderHrefsWithoutSlash;
        if (name == "href" && hrefsReworded) {
            // The value ends at the next "<", its closing tag, which the next turn rewrites.
            const qsizetype hrefEnd = body.indexOf('<', tagEnd);
            out += QByteArrayView(body).sliced(pos, tagEnd + 1 - pos);
            out += rewordedHref(QByteArrayView(body).sliced(tagEnd + 1, hrefEnd - tagEnd - 1), forms);
            pos = hrefEnd;
        } else if (name == "getetag" && (forms.weakEtags || forms.quotesAsEntities)) {
            const qsizetype valueEnd = body.indexOf('<', tagEnd);
            QByteArray value = body.sliced(tagEnd + 1, valueEnd - tagEnd - 1);
            // Must precede the entity step, as it looks for a literal quote. With both flags "abc"
            // in quotes becomes W/&quot;abc&quot;, while a value that is already weak gets no
            // second W/.
            if (forms.weakEtags && value.startsWith('"'))
                value.prepend("W/");
            if (forms.quotesAsEntities)
                value.replace('"', "&quot;");
            out += QByteArrayView(body).sliced(pos, tagEnd + 1 - pos);
            out += value;
            pos = valueEnd;
        }
    }

    QByteArray declaration;
    switch (forms.prefix) {
    case DavForms::Prefix::Short:
        declaration = davDeclaration.toByteArray();
        break;
    case DavForms::Prefix::Upper:
        declaration = "xmlns:D=\"DAV:\"";
        break;
    case DavForms::Prefix::Default:
        declaration = "xmlns=\"DAV:\"";
        break;
    case DavForms::Prefix::LiveProperties:
        // Both prefixes stand for the same namespace, so a client that compares prefixes instead
        // of namespaces is the one to stumble.
        declaration = "xmlns:D=\"DAV:\" xmlns:lp1=\"DAV:\"";
        break;
    }
    // Declared once, on the document element.
    const qsizetype at = out.indexOf(davDeclaration);
    return at < 0 ? out : out.replace(at, davDeclaration.size(), declaration);
}

// Compresses in a single call: the buffer has the size deflateBound() gives as the upper limit, so
// Z_FINISH can reach the end of the stream at once. Empty bytes mean failure.
QByteArray gzipped(QByteArrayView data)
{
    z_stream stream{};
    // 15 window bits, plus 16 for a gzip header and trailer.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// Leaves the response as it was when there is no body to send, when the client does not name gzip,
// when an encoding is already set, or for a 206, whose byte range refers to the uncompressed
// content.
void compress(const ServerRequest &request, ServerResponse &response)
{
    if (response.headOnly || request.verb == "HEAD" || response.contentLength() <= 0 || response.status == 206
        || !request.header("Accept-Encoding").contains("gzip") || hasHeader(response.headers, "Content-Encoding"))
        return;
    const QByteArray body = gzipped(QByteArrayView(response.bodyBegin(), response.contentLength()));
    if (body.isEmpty())
        return;
    // Released only after gzipped() has read the body, which may lie in the mapping.
    response.bodyMapping.reset();
    response.setBody(body);
    setHeader(response.headers, "Content-Encoding", "gzip");
    for (auto &[name, value] : response.headers) {
        // The compressed form is a different representation and needs its own tag. The suffix goes
        // inside the closing quote: "abc" becomes "abc-gzip", and W/"abc" becomes W/"abc-gzip".
        if (name.compare("ETag", Qt::CaseInsensitive) == 0 && value.endsWith('"'))
            value.insert(value.size() - 1, "-gzip");
    }
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isUnreservedOrSubDelim(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || QByteArrayView("-._~!$&'()*+,;=").contains(c);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every character unreserved, a sub-delimiter, one of extra, or part of a whole escape.
bool onlyUriCharacters(QByteArrayView part, QByteArrayView extra)
{
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '%') {
            // "%2F" passes; "%2" at the end and "%zz" do not.
            if (i + 2 >= part.size() || !isHexDigit(part[i + 1]) || !isHexDigit(part[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreservedOrSubDelim(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

// An empty port passes, as URI syntax allows "host:".
bool isPort(QByteArrayView port)
{
    return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isAuthority(QByteArrayView authority)
{
    // Split at the last "@"; an earlier one stays in the user part, where it is not an allowed
    // character.
    if (const qsizetype at = authority.lastIndexOf('@'); at >= 0) {
        if (!onlyUriCharacters(authority.first(at), ":"))
            return false;
        authority = authority.sliced(at + 1);
    }
    // Brackets only around an IP literal.
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0 || !onlyUriCharacters(authority.sliced(1, close - 1), ":"))
            return false;
        authority = authority.sliced(close + 1);
        return authority.isEmpty() || (authority.startsWith(':') && isPort(authority.sliced(1)));
    }
    // Split at the first colon, so an IPv6 address without brackets fails: "::1" leaves ":1" as
    // the port.
    const qsizetype colon = authority.indexOf(':');
    if (colon < 0)
        return onlyUriCharacters(authority, {});
    return onlyUriCharacters(authority.first(colon), {}) && isPort(authority.sliced(colon + 1));
}

// RFC 4918's Simple-ref: an absolute URI or an absolute path, with an optional query.
bool isSimpleRef(QByteArrayView value)
{
    // The query is cut off first because it may hold "?" itself. "#" is allowed in no part, so a
    // value with a fragment is refused.
    const qsizetype question = value.indexOf('?');
    if (question >= 0 && !onlyUriCharacters(value.sliced(question + 1), ":@/?"))
        return false;
    QByteArrayView rest = question >= 0 ? value.first(question) : value;
    // "//host/x" would name a host without a scheme, which is neither of the two forms. "/a[1]"
    // fails for its brackets, "/a%5B1%5D" passes.
    if (rest.startsWith('/'))
        return !rest.startsWith("//") && onlyUriCharacters(rest, ":@/");
    const qsizetype colon = rest.indexOf(':');
    // Refuses relative references and the empty value; the colon test comes first so that rest[0]
    // exists.
    if (colon <= 0 || !isAsciiLetter(rest[0]))
        return false;
    for (const char c : rest.first(colon)) {
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    rest = rest.sliced(colon + 1);
    if (rest.startsWith("//")) {
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf('/');
        if (!isAuthority(slash >= 0 ? rest.first(slash) : rest))
            return false;
        rest = slash >= 0 ? rest.sliced(slash) : QByteArrayView();
    }
    return onlyUriCharacters(rest, ":@/");
}

} // namespace

// A request without the header is not refused here, even when targets are strict.
bool DavForms::refusesDestination(const ServerRequest &request) const
{
    if (!strictRequestTargets || !hasHeader(request.headers, "Destination"))
        return false;
    return !isSimpleRef(request.header("Destination"));
}

bool DavForms::refusesTarget(const QUrl &url) const
{
    if (!strictRequestTargets)
        return false;
    // Taken fully encoded so that a bracket sent as %5B stays an escape and passes; only literal
    // ones are refused.
    const QString path = url.path(QUrl::FullyEncoded);
    return path.contains(QLatin1Char('[')) || path.contains(QLatin1Char(']'));
}

void DavForms::apply(const ServerRequest &request, ServerResponse &response) const
{
    if (!rewordsAnswers())
        return;
    if (weakEtags) {
        for (auto &[name, value] : response.headers) {
            // The quote test leaves tags that are already weak alone.
            const QByteArray lower = name.toLower();
            if ((lower == "etag" || lower == "qm-etag") && value.startsWith('"'))
                value.prepend("W/");
        }
    }
    // Rewording changes the length, so a body that comes from a mapping, or has an offset or
    // length set, is left as it is.
    const bool wholeBody = !response.bodyMapping && response.bodyOffset == 0 && response.bodyLength < 0;
    const bool bodyReworded = prefix != Prefix::Short || weakEtags || quotesAsEntities || lowerCaseEscapes
            || escapeEverything || folderHrefsWithoutSlash;
    if (bodyReworded && wholeBody && response.header("Content-Type").contains("xml")
        && response.bodyData.contains(davDeclaration.toByteArray()))
        response.bodyData = reworded(response.bodyData, *this);
    if (gzip)
        compress(request, response);
}

} // namespace HKV::TestServer
