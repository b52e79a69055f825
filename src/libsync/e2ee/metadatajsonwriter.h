#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QStringView>

namespace HKV {

// Writes JSON text byte for byte as QJsonDocument writes it, compact or indented, into one
// buffer as it goes: a large metadata document is never held as a tree of JSON values beside
// its text. The members of an object must come in the order a QJsonObject keeps them, see
// keyLess(), each name once.
class PARVELLSYNC_EXPORT MetadataJsonWriter
{
public:
    explicit MetadataJsonWriter(bool indented, qsizetype expectedSize = 0);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(QStringView name);

    void string(QStringView text);
    // Text known to be ASCII, such as base64: written as it is unless it needs escapes.
    void asciiString(QByteArrayView text);
    // Empty bytes as null, others as their UTF-8 text.
    void textOrNull(const QByteArray &utf8);
    void null();
    void integer(qint64 value);
    // Any value, as QJsonDocument writes it.
    void value(const QJsonValue &value);

    // The document's text; an indented one ends with a line break, as QJsonDocument's does.
    QByteArray take();

    // The order of the members of a QJsonObject.
    static bool keyLess(QStringView a, QStringView b);

private:
    void startValue();
    void startMember();
    void open(char bracket);
    void close(char bracket);
    void appendIndent(qsizetype depth);

    QByteArray _text;
    // Per open object or array: whether anything is in it yet.
    QList<bool> _filled;
    bool _indented;
    bool _afterKey = false;
};

} // namespace HKV
