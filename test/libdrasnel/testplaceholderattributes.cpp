/*
 * Checks how PlaceHolderAttributes turns a record into MessagePack and back, reads it from
 * extended attributes, and compares it with the entry on disk. The helpers str, h and record
 * assemble input byte by byte, so a row can hold encodings that the encoder itself would not
 * write. Decoding, size lookup and validation exist in a throwing and a std::nothrow form, and the
 * tests run both on the same input to keep them in step. Tests about bytes use a made-up path,
 * while those about sizes and attributes work in a scratch folder.
 */
#include "placeholderattributes.h"

#include "drasneltestutil.h"
#include "scratchdir.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <limits>

using namespace DrasnelTest;
using Drasnel::PlaceHolderAttributes;
using States = Drasnel::Constants::States;
using PinStates = Drasnel::Constants::PinStates;

namespace {

// MessagePack pieces, so that rows read as the record they encode.
QByteArray str(const QByteArray &text)
{
    // The prefix has room for lengths up to 31. A text of 32 bytes would give C0, which
    // MessagePack reads as nil, so longer texts need a prefix written out with h().
    Q_ASSERT(text.size() < 32);
    return char(0xA0 + text.size()) + text;
}

// fromHex skips characters that are not hex digits, so the spaces between bytes are harmless.
QByteArray h(const char *hexText)
{
    return QByteArray::fromHex(hexText);
}

// A format-1 map written in the format's key order.
QByteArray record(const QByteArray &etag, const QByteArray &fileid, const QByteArray &pinstate, const QByteArray &size,
                  const QByteArray &state)
{
    // The values arrive already encoded and are inserted as they are. That lets a row put a
    // number, a binary or a nil where the format wants something else, while the map around it
    // stays well formed.
    return h("85") + str("etag") + etag + str("fileid") + fileid + str("pinstate") + pinstate + str("size") + size
            + str("state") + state;
}

// 51 bytes long. The etag pair ends at byte 10 and the fileid text at byte 26, which decides where
// the shortened copies used below break off.
const QByteArray exampleRecord
        = h("85 A4 65 74 61 67 A3 61 62 63 A6 66 69 6C 65 69 64 A8 30 30 30 30 30 30 30 31 A8 70 69 "
            "6E 73 74 61 74 65 03 A4 73 69 7A 65 CD 03 E8 A5 73 74 61 74 65 01");

// Which of the JSON library's exceptions decoding raised, and its text.
QString decodeError(const QByteArray &data, QString *what)
{
    // The decoded record is dropped; just the exception matters. The three types are siblings, so
    // the order of the handlers is free, and an exception of another type leaves this function and
    // fails the test.
    try {
        PlaceHolderAttributes::fromData("/f", bytes(data));
    } catch (const nlohmann::json::parse_error &e) {
        *what = QString::fromUtf8(e.what());
        return QStringLiteral("parse_error");
    } catch (const nlohmann::json::type_error &e) {
        *what = QString::fromUtf8(e.what());
        return QStringLiteral("type_error");
    } catch (const nlohmann::json::out_of_range &e) {
        *what = QString::fromUtf8(e.what());
        return QStringLiteral("out_of_range");
    }
    // Here *what keeps the value the caller gave it.
    return QStringLiteral("none");
}

} // namespace

// The path "/f" in the decoding tests is just a value to be handed back; their input comes from
// memory.
class TestPlaceHolderAttributes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encode_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("pinstate");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("example") << QByteArray("abc") << quint64(1000) << 1 << 3 << exampleRecord;
        // Fixes the other four fields, so that rows using it differ in the encoded size alone.
        // Their etag, state and pin state columns must match the values fixed here.
        const auto withSize
                = [](const char *sizeHex) { return record(str("e"), str("1"), h("03"), h(sizeHex), h("01")); };
        QTest::newRow("size 0") << QByteArray("e") << quint64(0) << 1 << 3 << withSize("00");
        QTest::newRow("size 100 positive fixint") << QByteArray("e") << quint64(100) << 1 << 3 << withSize("64");
        // 200 no longer fits the one-byte form, which ends at 127, so the type byte CC comes
        // before C8. The encoder has to pick the shortest form that holds the number.
        QTest::newRow("size 200 uint 8") << QByteArray("e") << quint64(200) << 1 << 3 << withSize("CC C8");
        // 70000 is 0x11170 and too large for 16 bits, so four bytes follow CE. The 16-bit form is
        // covered by the example row with 1000.
        QTest::newRow("size 70000 uint 32")
                << QByteArray("e") << quint64(70000) << 1 << 3 << withSize("CE 00 01 11 70");
        // 5000000000 is 0x12A05F200 and exceeds 32 bits, hence CF and eight bytes.
        QTest::newRow("size 5000000000 uint 64")
                << QByteArray("e") << quint64(5000000000) << 1 << 3 << withSize("CF 00 00 00 01 2A 05 F2 00");
        // 32 is the first length that does not fit the short string prefix; D9 with a length byte
        // of 20 takes over.
        const QByteArray longEtag(32, 'x');
        QTest::newRow("etag of 32 bytes is str 8")
                << longEtag << quint64(0) << 0 << 2
                << record(h("D9 20") + longEtag, str("1"), h("02"), h("00"), h("00"));
        // The columns give the state first, but the map stores the pin state first: 255 becomes CC
        // FF and 200, at the end, CC C8. Both must be written as unsigned bytes and come back as
        // the same numbers.
        QTest::newRow("state and pin bytes above 127") << QByteArray("e") << quint64(0) << 200 << 255
                                                       << record(str("e"), str("1"), h("CC FF"), h("00"), h("CC C8"));
    }

    void encode()
    {
        QFETCH(QByteArray, etag);
        QFETCH(quint64, size);
        QFETCH(int, state);
        QFETCH(int, pinstate);
        QFETCH(QByteArray, expected);
        // The fileid has no column of its own and follows from the row's name, so renaming the
        // "example" row breaks its expected bytes. Comparing with a QByteArray compares the text,
        // not the pointer.
        const QByteArray fileid = QTest::currentDataTag() == QByteArrayLiteral("example") ? "00000001" : "1";

        const PlaceHolderAttributes attributes("/f", etag.toStdString(), fileid.toStdString(), size, States(state),
                                               PinStates(pinstate));
        // Comparing hex text makes a failure readable byte by byte.
        QCOMPARE(toHex(attributes.toData()), toHex(bytes(expected)));

        // The encoder's own output must decode to the values that went in, which also covers the
        // fields that the hex comparison shows only in encoded form.
        const auto decoded = PlaceHolderAttributes::fromData("/f", attributes.toData());
        QVERIFY(decoded.isOk());
        QCOMPARE(decoded.etag, etag.toStdString());
        QCOMPARE(decoded.fileid, fileid.toStdString());
        QCOMPARE(decoded.size, size);
        QCOMPARE(int(decoded.state), state);
        QCOMPARE(int(decoded.pinstate), pinstate);
    }

    // create() takes no state or pin state. The encoded result ends in state 1 and holds pin state
    // 3, which ties these defaults to the bytes of the example record.
    void createIsDehydratedAndInherited()
    {
        const auto attributes = PlaceHolderAttributes::create("/a/b", "abc", "00000001", 1000);
        QVERIFY(attributes.isOk());
        QCOMPARE(attributes.path, std::filesystem::path("/a/b"));
        QCOMPARE(attributes.state, States::Dehydrated);
        QCOMPARE(attributes.pinstate, PinStates::Inherited);
        QCOMPARE(toHex(attributes.toData()), toHex(bytes(exampleRecord)));
    }

    // Input that the encoder would not write but the decoder accepts. Each row must carry the etag
    // "abc" and the fileid "00000001", since the test compares with these fixed values.
    void decodeLeniently_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("pinstate");

        // The pairs stand in reverse order, so the decoder has to look values up by key and not by
        // position.
        QTest::newRow("keys in another order") << h("85") + str("state") + h("01") + str("size") + h("CD 03 E8")
                        + str("pinstate") + h("03") + str("fileid") + str("00000001") + str("etag") + str("abc")
                                               << quint64(1000) << 1 << 3;
        QByteArray sixKeys = exampleRecord;
        // The count in the first byte has to grow with the appended pair. With 85 the map would
        // end after five pairs and the rest would be rejected as trailing bytes.
        sixKeys[0] = char(0x86);
        sixKeys += str("extra") + h("92 01 C0");
        QTest::newRow("a sixth key is ignored") << sixKeys << quint64(1000) << 1 << 3;
        // 2^63 - 1 is the last size accepted; 2^63 appears among the errors further down.
        QTest::newRow("largest size") << record(str("abc"), str("00000001"), h("03"), h("CF 7F FF FF FF FF FF FF FF"),
                                                h("01"))
                                      << quint64(std::numeric_limits<qint64>::max()) << 1 << 3;
        // 257 is 0x0101, and its low byte is 1, so the state reads as 1.
        QTest::newRow("state 257 keeps its low byte")
                << record(str("abc"), str("00000001"), h("03"), h("CD 03 E8"), h("CD 01 01")) << quint64(1000) << 1
                << 3;
        // Eight bytes for the value 2: a wider type than needed is accepted, although the encoder
        // would write the single byte 02.
        QTest::newRow("signed 64-bit pin state")
                << record(str("abc"), str("00000001"), h("D3 00 00 00 00 00 00 00 02"), h("CD 03 E8"), h("01"))
                << quint64(1000) << 1 << 2;
        // The eight bytes after CB are the double 1000.5, which becomes 1000.
        QTest::newRow("float size is truncated")
                << record(str("abc"), str("00000001"), h("03"), h("CB 40 8F 44 00 00 00 00 00"), h("01"))
                << quint64(1000) << 1 << 3;
    }

    void decodeLeniently()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint64, size);
        QFETCH(int, state);
        QFETCH(int, pinstate);

        const auto attributes = PlaceHolderAttributes::fromData("/f", bytes(data));
        QVERIFY(attributes.isOk());
        QCOMPARE(attributes.path, std::filesystem::path("/f"));
        QCOMPARE(attributes.etag, std::string("abc"));
        QCOMPARE(attributes.fileid, std::string("00000001"));
        QCOMPARE(attributes.size, size);
        QCOMPARE(int(attributes.state), state);
        QCOMPARE(int(attributes.pinstate), pinstate);
    }

    // No data at all is not a decoding error: even the throwing form returns a record. It holds
    // the defaults and is not valid.
    void emptyDataGivesEmptyRecord()
    {
        for (const auto &attributes :
             {PlaceHolderAttributes::fromData("/f", {}), PlaceHolderAttributes::fromData("/f", {}, std::nothrow)}) {
            QVERIFY(!attributes.isOk());
            QVERIFY(!attributes);
            QCOMPARE(attributes.path, std::filesystem::path("/f"));
            QVERIFY(attributes.etag.empty() && attributes.fileid.empty());
            QCOMPARE(attributes.size, quint64(0));
            QCOMPARE(attributes.state, States::Hydrated);
            QCOMPARE(attributes.pinstate, PinStates::Inherited);
            // A hydrated record of size 0 passes validation elsewhere in these tests, so the
            // refusal here comes from the record not being ok.
            QVERIFY(!attributes.validate());
        }
    }

    // Bytes that any local process may have written: each decoding error has its kind, and the
    // std::nothrow form gives a record that is not valid instead.
    void decodeErrors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");

        // Twenty bytes end inside the fileid text, after two of its eight characters.
        QTest::newRow("truncated") << exampleRecord.left(20) << "parse_error"
                                   << "unexpected end of input";
        // The record is complete, but one more value follows. The decoder must use up the whole
        // input.
        QTest::newRow("trailing byte") << exampleRecord + h("C0") << "parse_error"
                                       << "expected end of input";
        QTest::newRow("reserved byte") << h("C1") << "parse_error"
                                       << "invalid byte";
        // DB announces a text of 2^32 - 1 bytes, and one byte follows. The announced length must
        // not be believed before the input has been checked.
        QTest::newRow("string longer than the input") << h("DB FF FF FF FF 41") << "parse_error"
                                                      << "unexpected end of input";
        // 65536 arrays of one element, each inside the one before, around a nil. This is
        // well-formed MessagePack, so the depth is the sole reason to refuse it.
        QTest::newRow("nested far too deep") << QByteArray(65536, char(0x91)) + h("C0") << "parse_error"
                                             << "nested deeper than";
        // The bytes decode without trouble to an array; the error arises when a key is looked up
        // in it, hence type_error and not parse_error.
        QTest::newRow("not a map") << h("93 01 02 03") << "type_error"
                                   << "cannot use at() with array";
        QTest::newRow("missing etag") << h("81") + str("fileid") + str("1") << "out_of_range"
                                      << "key 'etag' not found";
        // The first byte says four pairs and four pairs follow, so parsing succeeds and the lookup
        // of the fifth key fails. With 85 this would be a parse_error instead.
        QTest::newRow("missing state") << h("84") + str("etag") + str("e") + str("fileid") + str("1") + str("pinstate")
                        + h("03") + str("size") + h("00")
                                       << "out_of_range"
                                       << "key 'state' not found";
        QTest::newRow("etag a number") << record(h("01"), str("1"), h("03"), h("00"), h("00")) << "type_error"
                                       << "type must be string, but is number";
        // The binary holds the same character "1" as a proper fileid; its type alone makes it
        // unacceptable.
        QTest::newRow("fileid binary") << record(str("e"), h("C4 01 31"), h("03"), h("00"), h("00")) << "type_error"
                                       << "type must be string, but is binary";
        // Digits in a text are not converted to a number.
        QTest::newRow("size a string") << record(str("e"), str("1"), h("03"), str("1000"), h("00")) << "type_error"
                                       << "type must be number, but is string";
        QTest::newRow("state nil") << record(str("e"), str("1"), h("03"), h("00"), h("C0")) << "type_error"
                                   << "type must be number, but is null";
        // Converting these to an integer would be undefined.
        QTest::newRow("float size far too large")
                << record(str("e"), str("1"), h("03"), h("CB 69 6C 65 00 00 00 00 00"), h("00")) << "type_error"
                << "number out of range";
        // The double is -1.0. An integer that is too large for a state is cut to its low byte, as
        // in the row with 257, but a float outside the range is refused.
        QTest::newRow("negative float state")
                << record(str("e"), str("1"), h("03"), h("00"), h("CB BF F0 00 00 00 00 00 00")) << "type_error"
                << "number out of range";
        // A size no file has, which the helper would show as negative.
        QTest::newRow("size 2^63") << record(str("e"), str("1"), h("03"), h("CF 80 00 00 00 00 00 00 00"), h("00"))
                                   << "type_error"
                                   << "size out of range";
        QTest::newRow("size 2^64 - 1") << record(str("e"), str("1"), h("03"), h("CF FF FF FF FF FF FF FF FF"), h("00"))
                                       << "type_error"
                                       << "size out of range";
        // FF is the one-byte form of -1. Taken as an unsigned 64-bit number it would turn into
        // 2^64 - 1, the size of the row above.
        QTest::newRow("size -1") << record(str("e"), str("1"), h("03"), h("FF"), h("00")) << "type_error"
                                 << "size out of range";
        QTest::newRow("signed 64-bit size -2^63")
                << record(str("e"), str("1"), h("03"), h("D3 80 00 00 00 00 00 00 00"), h("00")) << "type_error"
                << "size out of range";
        // The double is exactly 2^63. It would fit an unsigned 64-bit number, so the conversion
        // accepts it and the limit for sizes is what refuses it.
        QTest::newRow("float size 2^63") << record(str("e"), str("1"), h("03"), h("CB 43 E0 00 00 00 00 00 00"),
                                                   h("00"))
                                         << "type_error"
                                         << "size out of range";
        // Not-a-number compares false with any bound, so a test for "too small or too large" would
        // let it through. The range check has to ask whether the value lies inside.
        QTest::newRow("not-a-number pin state")
                << record(str("e"), str("1"), h("CB 7F F8 00 00 00 00 00 00"), h("00"), h("00")) << "type_error"
                << "number out of range";
    }

    void decodeErrors()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, kind);
        QFETCH(QString, text);

        QString what;
        QCOMPARE(decodeError(data, &what), kind);
        // The column holds just a fragment, because the full message also carries the library's
        // error number and, for parse errors, a position.
        QVERIFY2(what.contains(text), qPrintable(what));

        std::string errorText;
        const auto attributes = PlaceHolderAttributes::fromData("/f", bytes(data), std::nothrow, &errorText);
        QVERIFY(!attributes.isOk());
        QCOMPARE(attributes.path, std::filesystem::path("/f"));
        // The std::nothrow form must hand out the complete text of the exception that the throwing
        // form raised for the same bytes.
        QCOMPARE(QString::fromStdString(errorText), what);
    }

    void everyTruncationIsAnError()
    {
        // Starts at 1 because empty data counts as an empty record, and stops one byte short of
        // the complete one. The first byte promises five pairs, so none of these 50 prefixes can
        // be complete.
        for (int length = 1; length < exampleRecord.size(); ++length) {
            QString what;
            QCOMPARE(decodeError(exampleRecord.left(length), &what), QStringLiteral("parse_error"));
            QVERIFY(!PlaceHolderAttributes::fromData("/f", bytes(exampleRecord.left(length)), std::nothrow));
        }
    }

    void fromAttributes()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        const QString withoutRecord = dir.writeFile(QStringLiteral("none"));
        const QString empty = dir.writeFile(QStringLiteral("empty"));
        const QString placeholder = dir.writeFile(QStringLiteral("placeholder"));
        const QString hostile = dir.writeFile(QStringLiteral("hostile"));
        // An attribute of length 0 exists on the file, which is a different case from a file that
        // has no attribute.
        QVERIFY(setAttribute(empty, "user.drasnel.data", QByteArray()));
        QVERIFY(setAttribute(placeholder, "user.drasnel.data", exampleRecord));
        // The ten bytes stop right after the etag pair, with four of the five promised pairs
        // absent.
        QVERIFY(setAttribute(hostile, "user.drasnel.data", exampleRecord.left(10)));

        QVERIFY(!PlaceHolderAttributes::fromAttributes(fsPath(withoutRecord)));
        // A missing file gives the same empty result as a file without the attribute, with no
        // exception.
        QVERIFY(!PlaceHolderAttributes::fromAttributes(fsPath(dir.filePath(QStringLiteral("missing")))));

        const auto emptyRecord = PlaceHolderAttributes::fromAttributes(fsPath(empty));
        // Two questions are kept apart: the result itself says whether the attribute was there,
        // and isOk() whether it held a usable record.
        QVERIFY(emptyRecord);
        QVERIFY(!emptyRecord->isOk());

        const auto read = PlaceHolderAttributes::fromAttributes(fsPath(placeholder));
        QVERIFY(read && read->isOk());
        QCOMPARE(read->path, fsPath(placeholder));
        QCOMPARE(read->fileid, std::string("00000001"));

        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, PlaceHolderAttributes::fromAttributes(fsPath(hostile)));
        std::string errorText;
        // Broken bytes still give a result here, so a caller can tell them from an absent
        // attribute; the reason is in errorText.
        const auto invalid = PlaceHolderAttributes::fromAttributes(fsPath(hostile), std::nothrow, &errorText);
        QVERIFY(invalid && !invalid->isOk());
        QVERIFY(!errorText.empty());
    }

    void realSize_data()
    {
        QTest::addColumn<QByteArray>("realSizeText"); // null: no attribute
        QTest::addColumn<bool>("directory");
        QTest::addColumn<qint64>("expected"); // -1: the call fails

        QTest::newRow("no attribute: the file's length") << QByteArray() << false << qint64(5);
        // The attribute wins over the file's length, which is 5 in the rows for files.
        QTest::newRow("decimal text") << QByteArray("1048576") << false << qint64(1048576);
        QTest::newRow("text after the digits is ignored") << QByteArray("123abc") << false << qint64(123);
        QTest::newRow("leading space and sign") << QByteArray("  +42") << false << qint64(42);
        QTest::newRow("no digits") << QByteArray("abc") << false << qint64(-1);
        // Twenty digits; the largest signed 64-bit number has nineteen.
        QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999") << false << qint64(-1);
        // A directory has no length to fall back on, so without the attribute the call fails.
        QTest::newRow("directory without attribute") << QByteArray() << true << qint64(-1);
        QTest::newRow("directory with attribute") << QByteArray("7") << true << qint64(7);
    }

    void realSize()
    {
        QFETCH(QByteArray, realSizeText);
        QFETCH(bool, directory);
        QFETCH(qint64, expected);
        ParvellTest::ScratchDir dir(scratchParent());
        const QString path
                = directory ? dir.mkpath(QStringLiteral("entry")) : dir.writeFile(QStringLiteral("entry"), "hello");
        // Tests for null, so that rows without text leave the attribute unset.
        if (!realSizeText.isNull())
            QVERIFY(setAttribute(path, "user.drasnel.realsize", realSizeText));
        const auto attributes = PlaceHolderAttributes::create(fsPath(path), "e", "1", 0);

        // -1 stands for failure. The std::nothrow form must then return an empty optional, and the
        // other must throw.
        if (expected < 0) {
            QVERIFY(!attributes.realSize(std::nothrow));
            bool threw = false;
            try {
                // Text without digits or beyond 64 bits may surface as std::invalid_argument or
                // std::out_of_range, which both derive from std::logic_error. filesystem_error
                // derives from std::runtime_error and needs a handler of its own.
                attributes.realSize();
            } catch (const std::logic_error &) {
                threw = true;
            } catch (const std::filesystem::filesystem_error &e) {
                threw = true;
                QVERIFY(QString::fromUtf8(e.what()).contains(QFile::encodeName(path)));
            }
            // Without this flag a call that returned normally would pass unnoticed.
            QVERIFY(threw);
            return;
        }
        QCOMPARE(attributes.realSize(), expected);
        QCOMPARE(attributes.realSize(std::nothrow), std::optional<std::int64_t>(expected));
    }

    void validate_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");

        // For a hydrated file the recorded size must be 0, whatever is on disk.
        QTest::newRow("hydrated, size 0") << 0 << quint64(0) << QByteArray("data") << true;
        QTest::newRow("hydrated, size 5") << 0 << quint64(5) << QByteArray("data") << false;
        // A dehydrated file keeps its full size in the record and must have a real size of 0 on
        // disk, so 1000 against an empty file is valid and the same record with four bytes of
        // content is not.
        QTest::newRow("dehydrated, empty on disk") << 1 << quint64(1000) << QByteArray() << true;
        QTest::newRow("dehydrated, content on disk") << 1 << quint64(1000) << QByteArray("data") << false;
        // While hydrating, part of the content may be there, so the sizes are not compared. An
        // unknown state is treated the same way in the next row.
        QTest::newRow("hydrating, whatever the size") << 2 << quint64(1000) << QByteArray("data") << true;
        QTest::newRow("unknown state") << 9 << quint64(1000) << QByteArray("data") << true;
    }

    void validate()
    {
        QFETCH(int, state);
        QFETCH(quint64, size);
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        ParvellTest::ScratchDir dir(scratchParent());
        const QString path = dir.writeFile(QStringLiteral("file"), content);
        // The etag and fileid are filled, so that the verdict depends on state and sizes. create()
        // would not do here, as it fixes the state to Dehydrated.
        const PlaceHolderAttributes attributes(fsPath(path), "e", "1", size, States(state), PinStates::Inherited);
        QCOMPARE(attributes.validate(), valid);
        QCOMPARE(attributes.validate(std::nothrow), valid);
    }

    // Validating a dehydrated record needs the real size, and there is no file to ask. One form
    // passes on the file system error, the other answers false, so its false can also mean that
    // the check was impossible.
    void validateOfDehydratedWithoutFile()
    {
        const auto attributes = PlaceHolderAttributes::create("/nonexistent/parvell/file", "e", "1", 10);
        QVERIFY_THROWS_EXCEPTION(std::filesystem::filesystem_error, attributes.validate());
        QVERIFY(!attributes.validate(std::nothrow));
    }
};

// The tests need no display, just a QCoreApplication. The generated .moc file has to be included
// after the class it describes.
QTEST_GUILESS_MAIN(TestPlaceHolderAttributes)
#include "testplaceholderattributes.moc"
