#include "metadatajsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <utility>

namespace HKV {

namespace {

bool writtenAsIs(char16_t c)
{
    return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\';
}

// A single value as QJsonDocument writes it, at the nesting of an element of a top-level array.
QByteArray qtText(const QJsonValue &value, bool indented)
{
    const QByteArray text
            = QJsonDocument(QJsonArray{value}).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact);
    // "[v]", or "[\n    v\n]\n".
    return indented ? text.mid(6, text.size() - 9) : text.mid(1, text.size() - 2);
}

} // namespace

MetadataJsonWriter::MetadataJsonWriter(bool indented, qsizetype expectedSize)
    : _indented(indented)
{
    _text.reserve(expectedSize);
}

bool MetadataJsonWriter::keyLess(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseSensitive) < 0;
}

void MetadataJsonWriter::appendIndent(qsizetype depth)
{
    if (_indented)
        _text.append(4 * depth, ' ');
}

void MetadataJsonWriter::startMember()
{
    if (_filled.isEmpty())
        return;
    if (_filled.last())
        _text.append(_indented ? ",\n" : ",");
    _filled.last() = true;
    appendIndent(_filled.size());
}

void MetadataJsonWriter::startValue()
{
    // An object's value follows its name; an array's element comes as a member of its own.
    if (std::exchange(_afterKey, false))
        return;
    startMember();
}

void MetadataJsonWriter::open(char bracket)
{
    startValue();
    _text.append(bracket);
    if (_indented)
        _text.append('\n');
    _filled.append(false);
}

void MetadataJsonWriter::close(char bracket)
{
    const bool filled = _filled.takeLast();
    if (_indented && filled)
        _text.append('\n');
    appendIndent(_filled.size());
    _text.append(bracket);
    if (_indented && _filled.isEmpty())
        _text.append('\n');
}

void MetadataJsonWriter::beginObject()
{
    open('{');
}

void MetadataJsonWriter::endObject()
{
    close('}');
}

void MetadataJsonWriter::beginArray()
{
    open('[');
}

void MetadataJsonWriter::endArray()
{
    close(']');
}

void MetadataJsonWriter::key(QStringView name)
{
    startMember();
    // Written as a string value is, without the separator of one.
    _afterKey = true;
    string(name);
    _text.append(_indented ? ": " : ":");
    _afterKey = true;
}

void MetadataJsonWriter::string(QStringView text)
{
    startValue();
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return writtenAsIs(c.unicode()); })) {
        _text.append('"');
        for (const QChar c : text)
            _text.append(char(c.unicode()));
        _text.append('"');
        return;
    }
    // Escapes, and what Qt makes of text that is not valid UTF-16, are Qt's own.
    _text.append(qtText(QJsonValue(text.toString()), false));
}

void MetadataJsonWriter::asciiString(QByteArrayView text)
{
    if (!std::all_of(text.begin(), text.end(), [](char c) { return writtenAsIs(uchar(c)); })) {
        string(QString::fromLatin1(text));
        return;
    }
    startValue();
    _text.append('"');
    _text.append(text);
    _text.append('"');
}

void MetadataJsonWriter::textOrNull(const QByteArray &utf8)
{
    if (utf8.isEmpty())
        null();
    else
        string(QString::fromUtf8(utf8));
}

void MetadataJsonWriter::null()
{
    startValue();
    _text.append("null");
}

void MetadataJsonWriter::integer(qint64 value)
{
    startValue();
    _text.append(QByteArray::number(value));
}

void MetadataJsonWriter::value(const QJsonValue &value)
{
    startValue();
    QByteArray text = qtText(value, _indented);
    // Qt wrote it one level deep; its inner lines move to where it stands.
    if (_indented && _filled.size() > 1) {
        const QByteArray lineStart = '\n' + QByteArray(4 * (_filled.size() - 1), ' ');
        text.replace('\n', lineStart);
    }
    _text.append(text);
}

QByteArray MetadataJsonWriter::take()
{
    _filled.clear();
    _afterKey = false;
    return std::exchange(_text, {});
}

} // namespace HKV
