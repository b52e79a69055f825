// The metadata document's text writer against QJsonDocument's own text of the same values.

#include "metadatajsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace HKV;

namespace {

// Through the writer's calls, as the metadata is written; nested objects below the second level
// go through value() so that its re-indenting is seen.
void write(MetadataJsonWriter &writer, const QJsonValue &value, int depth)
{
    // Bool and Double have no case of their own and reach the default branch, where value() writes
    // them. Array elements and object members both go one level deeper than their container.
    switch (value.type()) {
    case QJsonValue::Object: {
        // The document is depth 0, so objects at depths 0 to 2 use beginObject() and endObject().
        // In the numbers row, j is at depth 1, k at 2 and l at 3, so l's whole object, with the
        // array m inside it, goes through value() in one call.
        if (depth > 2) {
            writer.value(value);
            return;
        }
        writer.beginObject();
        const QJsonObject object = value.toObject();
        // QJsonObject iterates in its own sorted key order, so the keys reach the writer in the
        // order that toJson() prints them. The writer is not asked to sort here.
        for (auto it = object.begin(); it != object.end(); ++it) {
            writer.key(it.key());
            write(writer, it.value(), depth + 1);
        }
        writer.endObject();
        return;
    }
    case QJsonValue::Array:
        writer.beginArray();
        for (const QJsonValue &element : value.toArray())
            write(writer, element, depth + 1);
        writer.endArray();
        return;
    case QJsonValue::String:
        writer.string(value.toString());
        return;
    case QJsonValue::Null:
        writer.null();
        return;
    default:
        writer.value(value);
    }
}

QJsonObject parsed(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Aborting matters because a failed parse leaves a null document, whose object() is empty. The
    // row would then compare {} with {} and pass without testing its text.
    if (error.error != QJsonParseError::NoError)
        qFatal("test document does not parse: %s", qPrintable(error.errorString()));
    return document.object();
}

} // namespace

class TestMetadataJsonWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameTextAsQt_data()
    {
        QTest::addColumn<QJsonObject>("document");

        QTest::newRow("empty") << QJsonObject();
        QTest::newRow("empty members") << parsed(R"({"a":{},"b":[],"c":[{}, []],"d":""})");
        QTest::newRow("metadata shape") << parsed(R"({"filedrop":{"x":{"ciphertext":"a|b","users":[{"u":"v"}]}},
                "metadata":{"authenticationTag":"dGFn","ciphertext":"Y2lw|bm9u","nonce":"bm9u"},
                "users":[{"certificate":"-----BEGIN\nX\n-----END\n","encryptedMetadataKey":null,"userId":"alice"}],
                "version":"2.0"})");
        // The value of i is 2^53 + 1, which a double cannot hold exactly. A writer that turned
        // integers into doubles would print a last digit of 2 instead of 3.
        QTest::newRow("numbers and booleans") << parsed(R"({"c":12,"d":-3,"e":1.5,"f":true,"g":false,"h":1e300,
                "i":9007199254740993,"j":{"k":{"l":{"m":[1,2.25,{"n":null}]}}}})");
        // These values are built as QStrings, so the odd characters reach the writer without
        // passing through the JSON parser. The unpaired surrogate D800 has no valid UTF-8 form, so
        // Qt's own output decides what is expected for it.
        QTest::newRow("escapes") << QJsonObject{
                {QStringLiteral("q\"uote"), QStringLiteral("back\\slash \"quoted\"")},
                {QStringLiteral("controls"), QString::fromUtf16(u"\b\f\n\r\t\x01\x1f\x7f end")},
                {QStringLiteral("non-ASCII"), QString::fromUtf16(u"caf\u00e9 \u65e5\u672c \U0001F600 \uFFFD")},
                {QStringLiteral("lone surrogate"), QString::fromUtf16(u"a\xD800z")},
                {QString::fromUtf16(u"\u00e9 key"), QStringLiteral("x")},
        };
    }

    void sameTextAsQt()
    {
        QFETCH(QJsonObject, document);
        for (const bool indented : {false, true}) {
            // A fresh writer for each layout, since the indentation is fixed at construction and
            // take() collects the finished text.
            MetadataJsonWriter writer(indented);
            write(writer, document, 0);
            QCOMPARE(writer.take(),
                     QJsonDocument(document).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact));
        }
    }

    void asciiStringWithEscapes()
    {
        MetadataJsonWriter writer(false);
        writer.beginArray();
        writer.asciiString("plain+/=|");
        writer.asciiString("a\"b\\c\nd");
        // An empty argument has to come out as JSON null, not as "". It is matched by the
        // default-constructed QJsonValue in the expected array.
        writer.textOrNull({});
        // The input is UTF-8: the bytes c3 a9 are the single character U+00E9 in the expected
        // array.
        writer.textOrNull("caf\xc3\xa9");
        writer.integer(-42);
        writer.endArray();
        const QJsonArray expected{QStringLiteral("plain+/=|"), QStringLiteral("a\"b\\c\nd"), QJsonValue(),
                                  QString::fromUtf16(u"caf\u00e9"), -42};
        QCOMPARE(writer.take(), QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }

    void keyOrderIsQJsonObjects()
    {
        // U+1F600 is stored as the units D83D DE00, so it sorts before U+E000 and U+FFFD by UTF-16
        // unit but after them by code point. These keys tell the two orders apart. The "a", "a0"
        // and "ab" keys cover prefixes, and the null string covers an empty key.
        QStringList keys{QStringLiteral("b"),
                         QStringLiteral("B"),
                         QStringLiteral("ab"),
                         QStringLiteral("a"),
                         QStringLiteral("a0"),
                         QStringLiteral("_"),
                         QStringLiteral("0123456789abcdef0123456789abcdef"),
                         QString::fromUtf16(u"\u00e9"),
                         QString::fromUtf16(u"z\u00e9"),
                         QString::fromUtf16(u"\U0001F600"),
                         QString::fromUtf16(u"\uFFFD"),
                         QString::fromUtf16(u"\uE000"),
                         QString()};
        QJsonObject object;
        for (const QString &key : std::as_const(keys))
            object.insert(key, 1);
        std::sort(keys.begin(), keys.end(),
                  [](const QString &a, const QString &b) { return MetadataJsonWriter::keyLess(a, b); });
        // keys() returns the object's own order, which is the reference here. The keys must stay
        // distinct, because a duplicate would collapse in the object and the two lists would
        // differ in length.
        QCOMPARE(keys, object.keys());
    }
};

QTEST_GUILESS_MAIN(TestMetadataJsonWriter)
#include "testmetadatajsonwriter.moc"
