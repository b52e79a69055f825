#include "lscolxmlparser.h"
#include "lscolxmlparser_p.h"

#include "serverxml.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)

namespace {

// Expat names an element by its namespace URI, this separator and its local name. It is no
// XML character, so no URI can hold it and the local name is what follows the last one.
constexpr char separator = '\x01';
constexpr char davPrefix[] = "DAV:\x01";
constexpr size_t davPrefixLength = sizeof(davPrefix) - 1;

// Expat has no extra namespace declarations, so a reply that uses "d" without declaring it is
// read again inside this element, which binds it. Its end tag can close it only after every
// element of the body is closed, and nothing may follow it.
constexpr std::string_view wrapperStart = "<listing xmlns:d=\"DAV:\">";
constexpr std::string_view wrapperEnd = "</listing>";

const char *localName(const char *name)
{
    const char *last = std::strrchr(name, separator);
    return last ? last + 1 : name;
}

// Whether the name is the literal, compared inline: expat calls for every element.
template<size_t N>
bool is(const char *name, const char (&expected)[N])
{
    // Stops at the first difference, so it never reads past the end of a shorter name.
    for (size_t i = 0; i < N; ++i) {
        if (name[i] != expected[i])
            return false;
    }
    return true;
}

// The local name of an element of the "DAV:" namespace, null for any other.
const char *davLocalName(const char *name)
{
    for (size_t i = 0; i < davPrefixLength; ++i) {
        if (name[i] != davPrefix[i])
            return nullptr;
    }
    return name + davPrefixLength;
}

bool equals(const std::string &text, const char *name)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (name[i] != text[i])
            return false;
    }
    return name[text.size()] == '\0';
}

bool isSpaceOnly(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Whether QDir::cleanPath could change the path other than by dropping a trailing "/": it is
// relative, or has an empty, "." or ".." segment.
bool needsCleaning(QByteArrayView path)
{
    if (!path.startsWith('/'))
        return true;
    const char *const end = path.data() + path.size();
    for (const char *segment = path.data() + 1;;) {
        const char *const slash = std::find(segment, end, '/');
        const qsizetype length = slash - segment;
        if ((length == 0 && slash != end) || (length == 1 && segment[0] == '.')
            || (length == 2 && segment[0] == '.' && segment[1] == '.'))
            return true;
        if (slash == end)
            return false;
        segment = slash + 1;
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// As QByteArray::fromPercentEncoding, into a buffer that is used again; false, leaving the
// odd cases to it, when a "%" is not followed by two hex digits.
bool percentDecode(std::string_view text, std::string &out)
{
    out.clear();
    for (size_t pos = 0;;) {
        const size_t percent = text.find('%', pos);
        out.append(text.substr(pos, percent == std::string_view::npos ? std::string_view::npos : percent - pos));
        if (percent == std::string_view::npos)
            return true;
        const int high = percent + 2 < text.size() ? hexValue(text[percent + 1]) : -1;
        const int low = high < 0 ? -1 : hexValue(text[percent + 2]);
        if (low < 0)
            return false;
        out += char((high << 4) | low);
        pos = percent + 3;
    }
}

QString normalizedHref(std::string_view text, std::string &buffer)
{
    QByteArrayView bytes(text.data(), qsizetype(text.size()));
    QByteArray oddlyEscaped;
    if (percentDecode(text, buffer)) {
        bytes = QByteArrayView(buffer.data(), qsizetype(buffer.size()));
    } else {
        oddlyEscaped = QByteArray::fromPercentEncoding(bytes.toByteArray());
        bytes = oddlyEscaped;
    }
    QString decoded = QString::fromUtf8(bytes);
    if (!needsCleaning(bytes))
        return decoded;
    const bool folder = decoded.endsWith(QLatin1Char('/'));
    decoded = QDir::cleanPath(decoded);
    if (folder && !decoded.endsWith(QLatin1Char('/')))
        decoded += QLatin1Char('/');
    return decoded;
}

// At or below the folder: "/A" holds "/A", "/A/" and "/A/x", but not "/AB/x". A server need
// not end a collection's href with "/", so "/A/" holds "/A" too.
bool isAtOrBelow(const QString &href, const QString &folder)
{
    if (!href.startsWith(folder))
        return folder.endsWith(QLatin1Char('/')) && href.size() == folder.size() - 1 && folder.startsWith(href);
    if (href.size() == folder.size() || folder.endsWith(QLatin1Char('/')))
        return true;
    return href.at(folder.size()) == QLatin1Char('/');
}

QByteArray logExcerpt(const QByteArray &xml)
{
    constexpr qsizetype excerpt = 4096;
    return xml.size() > excerpt ? xml.left(excerpt) + "..." : xml;
}

// One pass of expat over a listing, with the state machine of the listing format. It runs for
// every folder of every sync, so it keeps per-element work small: names are compared as expat's
// bytes, a property name becomes a QString once per reply through the key cache, and a value
// once its propstat turns out successful, into the map node that held the last response's.
class ListingReader
{
public:
    enum class Outcome { Listed, Failed, UnboundPrefix };

    // wrapped: inside the element that binds "d"; the entries a first pass reported already
    // are not reported again.
    ListingReader(LsColXMLParser *parser, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath,
                  bool wrapped = false, qsizetype reportedAlready = 0)
        : _parser(parser)
        , _folderInfos(folderInfos)
        , _expectedPath(expectedPath)
        , _looseExpectedPath(parser->looseHrefs() ? LsColXMLParser::looseForm(expectedPath) : QString())
        , _expat(XML_ParserCreateNS("UTF-8", separator))
        , _rootLevel(wrapped ? 1 : 0)
        , _toSkip(reportedAlready)
    {
        _keys.reserve(maxKeys);
        XML_SetUserData(_expat, this);
        XML_SetElementHandler(_expat, &ListingReader::onStart, &ListingReader::onEnd);
        // The check before the parser refuses these already; expat refuses them on its own too.
        XML_SetStartDoctypeDeclHandler(_expat, &ListingReader::onDoctype);
        XML_SetEntityDeclHandler(_expat, &ListingReader::onEntity);
        XML_SetExternalEntityRefHandler(_expat, &ListingReader::onExternalEntity);
        XML_SetParamEntityParsing(_expat, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    ~ListingReader() { XML_ParserFree(_expat); }

    ListingReader(const ListingReader &) = delete;
    ListingReader &operator=(const ListingReader &) = delete;

    // owned: the body itself when it was handed over, let go before the end is reported.
    Outcome read(const QByteArray &xml, QByteArray *owned = nullptr);
    qsizetype reported() const { return _reported; }

private:
    enum class Collect { Nothing, Href, Status, Property };
    enum class Kind { Other, ResourceType, Size, FileId };

    struct Key
    {
        std::string localName;
        QString name;
        Kind kind;
        // The node of the successful map that holds this key, the bytes of its value when they
        // are short, and the propstats that named it last and set it last.
        bool inMap;
        QMap<QString, QString>::iterator node;
        std::string nodeBytes;
        bool nodeBytesKnown;
        quint64 namedIn;
        quint64 setIn;
    };

    // Longer values are not compared with the next response's.
    static constexpr size_t maxRememberedValue = 1024;

    // A value stays bytes until its propstat turns out successful.
    struct Property
    {
        Key *key; // null when not cached
        // Many values repeat from one response to the next ("RGDNVW", "0", ""): such a value is
        // left in its node rather than converted again.
        bool inNode;
        size_t bytesOffset; // in _propstatBytes
        size_t bytesLength;
        QString uncachedName;
    };

    static void XMLCALL onStart(void *self, const XML_Char *name, const XML_Char **)
    {
        auto *reader = static_cast<ListingReader *>(self);
        if (reader->_stopped)
            return;
        reader->startElement(name);
        reader->updateTextHandler();
    }

    static void XMLCALL onEnd(void *self, const XML_Char *name)
    {
        auto *reader = static_cast<ListingReader *>(self);
        if (reader->_stopped)
            return;
        reader->endElement(name);
        reader->updateTextHandler();
    }

    // Expat reports every run of text, the indentation between elements too, at a cost near
    // that of an element; only text that is collected, or that may lie outside the document
    // element, is asked for.
    void updateTextHandler()
    {
        const bool wanted = _collect != Collect::Nothing || _level == _rootLevel;
        if (wanted != _textHandlerSet) {
            XML_SetCharacterDataHandler(_expat, wanted ? &ListingReader::onText : nullptr);
            _textHandlerSet = wanted;
        }
    }

    static void XMLCALL onText(void *self, const XML_Char *text, int length)
    {
        auto *reader = static_cast<ListingReader *>(self);
        if (reader->_stopped)
            return;
        if (reader->_collect != Collect::Nothing)
            reader->_text.append(text, size_t(length));
        else if (reader->_level == reader->_rootLevel && !isSpaceOnly(std::string_view(text, size_t(length))))
            reader->fail(QStringLiteral("text outside the document element"));
    }

    static void XMLCALL onDoctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int)
    {
        static_cast<ListingReader *>(self)->fail(QStringLiteral("document type declaration refused"));
    }

    static void XMLCALL onEntity(void *self, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                 const XML_Char *, const XML_Char *, const XML_Char *)
    {
        static_cast<ListingReader *>(self)->fail(QStringLiteral("entity declaration refused"));
    }

    static int XMLCALL onExternalEntity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                                        const XML_Char *)
    {
        return XML_STATUS_ERROR;
    }

    void startElement(const char *name);
    void endElement(const char *name);
    void endProperty();
    bool endHref();
    Key *keyFor(const char *localName);
    void takeSuccessfulProperties();
    void resetSuccessfulProperties();
    void decode(QString &target, std::string_view bytes);
    std::string_view bytesOf(const Property &property) const
    {
        return std::string_view(_propstatBytes).substr(property.bytesOffset, property.bytesLength);
    }

    // Stops expat; a reason is logged as a reader error, none means it was logged already.
    void fail(const QString &reason)
    {
        _stopped = true;
        _failure = reason;
        XML_StopParser(_expat, XML_FALSE);
    }

    bool feed(std::string_view bytes, bool final);
    bool feedLast(std::string_view bytes, std::string_view tail);
    bool parsed(enum XML_Status status);
    void logFailure(const QByteArray &xml) const;

    LsColXMLParser *_parser;
    QHash<QString, ExtraFolderInfo> *_folderInfos;
    const QString &_expectedPath;
    const QString _looseExpectedPath; // empty unless hrefs may name the folder loosely
    XML_Parser _expat;

    bool _stopped = false;
    bool _textHandlerSet = false;
    QString _failure;
    const int _rootLevel; // open elements around the document element: the wrapper or none
    int _level = 0;
    int _rootElements = 0;
    qsizetype _toSkip;
    qsizetype _reported = 0;

    Collect _collect = Collect::Nothing;
    int _propertyDepth = 0;
    std::string _text;
    std::string _decoded;
    Key *_property = nullptr;

    QString _currentHref;
    QStringList _folders;
    std::vector<Property> _propstatProperties;
    std::string _propstatBytes;
    // As QXmlStreamReader did, a byte-order mark at the start of a value stays in it.
    QStringDecoder _utf8{QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    quint64 _propstat = 1; // counts propstats
    QMap<QString, QString> _successfulProperties; // kept between responses, for its nodes
    std::vector<Key *> _mapKeys; // the keys of its nodes
    bool _mapHasUncachedKeys = false; // nodes no key knows of
    bool _hasSuccessfulProperties = false;
    bool _insidePropstat = false;
    bool _insideProp = false;
    bool _propstatSuccessful = false;
    bool _multistatusSeen = false;

    // Responses repeat the same few properties in the same order; the key after the last one
    // found is tried first. Bounded, so that a reply of made-up names cannot grow it, and
    // reserved, so that properties can point at their keys while it fills.
    static constexpr size_t maxKeys = 64;
    std::vector<Key> _keys;
    size_t _nextKey = 0;
    Key _uncachedKey;
};

ListingReader::Key *ListingReader::keyFor(const char *localName)
{
    if (_nextKey < _keys.size() && equals(_keys[_nextKey].localName, localName))
        return &_keys[_nextKey++];
    for (size_t i = 0; i < _keys.size(); ++i) {
        if (equals(_keys[i].localName, localName)) {
            _nextKey = i + 1;
            return &_keys[i];
        }
    }
    Kind kind = Kind::Other;
    if (is(localName, "resourcetype"))
        kind = Kind::ResourceType;
    else if (is(localName, "size"))
        kind = Kind::Size;
    else if (is(localName, "fileid"))
        kind = Kind::FileId;
    Key key{std::string(localName), QString::fromUtf8(localName), kind, false, {}, {}, false, 0, 0};
    if (_keys.size() == maxKeys) {
        _uncachedKey = std::move(key);
        return &_uncachedKey;
    }
    _keys.push_back(std::move(key));
    _nextKey = _keys.size();
    return &_keys.back();
}

void ListingReader::resetSuccessfulProperties()
{
    // A response may end inside a propstat: values of it that were left in their nodes move
    // back to the propstat's bytes.
    for (Property &property : _propstatProperties) {
        if (property.inNode) {
            property.bytesOffset = _propstatBytes.size();
            _propstatBytes.append(property.key->nodeBytes);
            property.inNode = false;
        }
    }
    for (Key *key : _mapKeys)
        key->inMap = false;
    _mapKeys.clear();
    _successfulProperties.clear();
    _mapHasUncachedKeys = false;
}

// Successive responses mostly carry the same properties, so the map's nodes stay from one to
// the next (unless a consumer kept the map): each key this propstat names again takes its new
// value in place, or keeps it when it repeats; the others are dropped, new keys inserted.
// Into the string's own buffer when nobody else holds it and it is long enough: successive
// values of a property (etags, ids, dates) mostly have the same length. Most values are ASCII,
// which widens directly.
void ListingReader::decode(QString &target, std::string_view bytes)
{
    const qsizetype size = qsizetype(bytes.size());
    if (size == 0) {
        target = QString();
        return;
    }
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    const qsizetype needed = ascii ? size : _utf8.requiredSpace(size);
    if (!target.isDetached() || target.capacity() < needed)
        target = QString(needed, Qt::Uninitialized);
    else if (target.size() != needed)
        target.resize(needed);
    QChar *out = target.data();
    if (ascii) {
        std::transform(bytes.begin(), bytes.end(), out, [](char c) { return QChar(uchar(c)); });
        return;
    }
    const QChar *end = _utf8.appendToBuffer(out, QByteArrayView(bytes.data(), size));
    target.resize(end - out);
}

void ListingReader::takeSuccessfulProperties()
{
    auto &properties = _propstatProperties;
    auto &map = _successfulProperties;
    const bool cached = std::all_of(properties.cbegin(), properties.cend(), [](const Property &p) { return p.key; });
    if (!cached || _mapHasUncachedKeys)
        resetSuccessfulProperties();
    if (!cached) {
        for (const Property &property : properties) {
            QString value;
            decode(value, bytesOf(property));
            map.insert(property.key ? property.key->name : property.uncachedName, value);
        }
        _mapHasUncachedKeys = true;
        return;
    }

    for (const Property &property : properties) {
        Key *key = property.key;
        key->setIn = _propstat;
        if (property.inNode)
            continue;
        if (!key->inMap) {
            key->node = map.insert(key->name, QString());
            key->inMap = true;
            _mapKeys.push_back(key);
        }
        const std::string_view bytes = bytesOf(property);
        decode(key->node.value(), bytes);
        key->nodeBytesKnown = bytes.size() <= maxRememberedValue;
        if (key->nodeBytesKnown)
            key->nodeBytes.assign(bytes);
    }
    std::erase_if(_mapKeys, [this, &map](Key *key) {
        if (key->setIn == _propstat)
            return false;
        map.erase(key->node);
        key->inMap = false;
        return true;
    });
}

void ListingReader::startElement(const char *name)
{
    if (_level++ < _rootLevel)
        return; // the wrapper
    // Expat itself refuses these outside a wrapper.
    if (_level == _rootLevel + 1 && ++_rootElements > 1) {
        fail(QStringLiteral("junk after document element"));
        return;
    }

    switch (_collect) {
    case Collect::Property:
        ++_propertyDepth;
        _text += '<';
        _text += localName(name);
        _text += '>';
        return;
    case Collect::Href:
    case Collect::Status:
        fail(QStringLiteral("expected character data"));
        return;
    case Collect::Nothing:
        break;
    }

    if (const char *local = davLocalName(name)) {
        if (is(local, "href")) {
            _collect = Collect::Href;
            _text.clear();
            return;
        }
        if (is(local, "response"))
            return;
        if (is(local, "propstat")) {
            _insidePropstat = true;
            return;
        }
        if (is(local, "status") && _insidePropstat) {
            _collect = Collect::Status;
            _text.clear();
            return;
        }
        if (is(local, "prop")) {
            _insideProp = true;
            return;
        }
        if (is(local, "multistatus")) {
            _multistatusSeen = true;
            return;
        }
    }
    if (_insidePropstat && _insideProp) {
        _collect = Collect::Property;
        _propertyDepth = 0;
        _text.clear();
        _property = keyFor(localName(name));
    }
}

void ListingReader::endElement(const char *name)
{
    --_level;
    switch (_collect) {
    case Collect::Property:
        if (_propertyDepth-- > 0) {
            _text += "</";
            _text += localName(name);
            _text += '>';
        } else {
            _collect = Collect::Nothing;
            endProperty();
        }
        return;
    case Collect::Href:
        _collect = Collect::Nothing;
        if (!endHref())
            fail({});
        return;
    case Collect::Status:
        _collect = Collect::Nothing;
        _propstatSuccessful = std::string_view(_text).starts_with("HTTP/1.1 200");
        return;
    case Collect::Nothing:
        break;
    }

    const char *local = davLocalName(name);
    if (!local)
        return;
    if (is(local, "response")) {
        if (_currentHref.endsWith(QLatin1Char('/')))
            _currentHref.chop(1);
        if (_toSkip > 0) {
            --_toSkip;
        } else {
            Q_EMIT _parser->directoryListingIterated(
                    _currentHref, _hasSuccessfulProperties ? _successfulProperties : QMap<QString, QString>());
            ++_reported;
            // A consumer that kept the map keeps it as it is.
            if (!_successfulProperties.isDetached())
                resetSuccessfulProperties();
        }
        _currentHref.clear();
        _hasSuccessfulProperties = false;
    } else if (is(local, "propstat")) {
        _insidePropstat = false;
        // A later successful propstat of the same response replaces an earlier one.
        if (_propstatSuccessful) {
            takeSuccessfulProperties();
            _hasSuccessfulProperties = true;
        }
        _propstatProperties.clear();
        _propstatBytes.clear();
        ++_propstat;
        _propstatSuccessful = false;
    } else if (is(local, "prop")) {
        _insideProp = false;
    }
}

void ListingReader::endProperty()
{
    const std::string_view content(_text);
    Key &key = *_property;
    // A name repeated within the propstat takes its value anew, so that the last one wins.
    const bool inNode = &key != &_uncachedKey && key.inMap && key.namedIn != _propstat && key.nodeBytesKnown
            && key.nodeBytes == content;
    key.namedIn = _propstat;
    // Folders and folder infos are collected whatever the status of the propstat turns out to be.
    switch (_property->kind) {
    case Kind::ResourceType:
        if (content.find("collection") != std::string_view::npos)
            _folders.append(_currentHref);
        break;
    case Kind::Size: {
        QString text;
        decode(text, content);
        bool ok = false;
        const qint64 size = text.toLongLong(&ok);
        if (ok && _folderInfos)
            (*_folderInfos)[_currentHref].size = size;
        break;
    }
    case Kind::FileId:
        if (_folderInfos)
            (*_folderInfos)[_currentHref].fileId = QByteArray(content.data(), qsizetype(content.size()));
        break;
    case Kind::Other:
        break;
    }
    const size_t offset = _propstatBytes.size();
    if (!inNode)
        _propstatBytes.append(content);
    if (&key == &_uncachedKey)
        _propstatProperties.push_back({nullptr, false, offset, content.size(), key.name});
    else
        _propstatProperties.push_back({&key, inNode, offset, content.size(), {}});
}

bool ListingReader::endHref()
{
    QString href = normalizedHref(_text, _decoded);
    if (!isAtOrBelow(href, _expectedPath)
        && (_looseExpectedPath.isEmpty() || !isAtOrBelow(LsColXMLParser::looseForm(href), _looseExpectedPath))) {
        qCWarning(lcLsColJob) << "Invalid href" << href << "expected starting with" << _expectedPath;
        return false;
    }
    _currentHref = std::move(href);
    return true;
}

bool ListingReader::feed(std::string_view bytes, bool final)
{
    return parsed(XML_Parse(_expat, bytes.data(), int(bytes.size()), final));
}

// The last piece and what follows it in one final call: expat counts lines and columns after
// every call but a final one, a pass over the bytes that costs about a tenth of the parse. A
// body of one piece is so read in a single pass, and no larger buffer is needed than before.
bool ListingReader::feedLast(std::string_view bytes, std::string_view tail)
{
    const size_t size = bytes.size() + tail.size();
    if (size == 0)
        return feed({}, true);
    auto *buffer = static_cast<char *>(XML_GetBuffer(_expat, int(size)));
    if (!buffer)
        return parsed(XML_STATUS_ERROR);
    std::copy(bytes.begin(), bytes.end(), buffer);
    std::copy(tail.begin(), tail.end(), buffer + bytes.size());
    return parsed(XML_ParseBuffer(_expat, int(size), XML_TRUE));
}

bool ListingReader::parsed(enum XML_Status status)
{
    if (status == XML_STATUS_OK)
        return true;
    if (!_stopped) {
        _failure = QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(_expat)));
        _stopped = true;
    }
    return false;
}

void ListingReader::logFailure(const QByteArray &xml) const
{
    if (!_failure.isEmpty()) {
        qCWarning(lcLsColJob) << "ERROR" << _failure << "at line" << XML_GetCurrentLineNumber(_expat)
                              << logExcerpt(xml);
    }
}

ListingReader::Outcome ListingReader::read(const QByteArray &xml, QByteArray *owned)
{
    const std::string_view body(xml.constData(), size_t(xml.size()));
    const bool wrapped = _rootLevel > 0;
    const size_t head = wrapped ? size_t(ServerXml::declarationEnd(xml)) : 0;
    bool ok = !wrapped || (feed(body.substr(0, head), false) && feed(wrapperStart, false));
    size_t pos = head;
    for (; ok && body.size() - pos > size_t(listingPieceSize); pos += listingPieceSize)
        ok = feed(body.substr(pos, listingPieceSize), false);
    ok = ok && feedLast(body.substr(pos), wrapped ? wrapperEnd : std::string_view());
    if (!ok) {
        if (!wrapped && XML_GetErrorCode(_expat) == XML_ERROR_UNBOUND_PREFIX)
            return Outcome::UnboundPrefix;
        logFailure(xml);
        return Outcome::Failed;
    }

    if (_rootElements == 0) {
        qCWarning(lcLsColJob) << "ERROR" << XML_ErrorString(XML_ERROR_NO_ELEMENTS) << logExcerpt(xml);
        return Outcome::Failed;
    }
    if (!_multistatusSeen) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << logExcerpt(xml);
        return Outcome::Failed;
    }
    if (owned)
        *owned = QByteArray(); // xml with it
    Q_EMIT _parser->directoryListingSubfolders(_folders);
    Q_EMIT _parser->finishedWithoutError();
    return Outcome::Listed;
}

// A reply that uses a prefix it never declared is read again inside the wrapper. Up to where
// the first pass stopped every prefix was bound, so the second pass reads the same entries
// there and reports only those after them.
bool readListing(LsColXMLParser *parser, const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
                 const QString &expectedPath, QByteArray *owned = nullptr)
{
    ListingReader reader(parser, folderInfos, expectedPath);
    ListingReader::Outcome outcome = reader.read(xml, owned);
    if (outcome == ListingReader::Outcome::UnboundPrefix)
        outcome = ListingReader(parser, folderInfos, expectedPath, true, reader.reported()).read(xml, owned);
    return outcome == ListingReader::Outcome::Listed;
}

} // namespace

bool parseListingUncheckedForTesting(LsColXMLParser *parser, const QByteArray &xml,
                                     QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    return readListing(parser, xml, folderInfos, expectedPath);
}

namespace {
bool isRefused(const QByteArray &xml)
{
    const QString refusal = ServerXml::refusalReason(xml, ServerXml::maxListingSize);
    if (!refusal.isEmpty())
        qCWarning(lcLsColJob) << "ERROR" << refusal;
    return !refusal.isEmpty();
}
} // namespace

QString LsColXMLParser::looseForm(const QString &path)
{
    return path.toCaseFolded().normalized(QString::NormalizationForm_C);
}

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
                           const QString &expectedPath)
{
    return !isRefused(xml) && readListing(this, xml, folderInfos, expectedPath);
}

bool LsColXMLParser::parse(QByteArray &&xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    QByteArray body = std::move(xml);
    return !isRefused(body) && readListing(this, body, folderInfos, expectedPath, &body);
}

} // namespace HKV
