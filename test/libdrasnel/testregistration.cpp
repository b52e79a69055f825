/*
 * Checks how an owner's claim on a folder is encoded, decoded and kept in an extended attribute of
 * that folder. The table-driven slots feed raw bytes to both fromData overloads, while the claim
 * slots work on a scratch folder and compare the stored attribute byte for byte. Calls given
 * std::nothrow report bad data through error(), the others throw a JSON exception. Steps inside a
 * claim slot build on the attribute left by the step before, so their order matters.
 */
#include "registration.h"

#include "drasneltestutil.h"
#include "scratchdir.h"

#include <QFile>
#include <QTest>

#include <nlohmann/json.hpp>

#include <iostream>
#include <sstream>

using namespace DrasnelTest;
using Drasnel::Registration;

namespace {

constexpr char attributeName[] = "user.drasnel.registration";
// The exact bytes expected for owner "a:b" at version 0. Encoding, decoding and the attribute
// checks share them, so a change of the stored format shows up in all three.
const QByteArray ownerAB = QByteArray::fromHex("82 A5 6F 77 6E 65 72 A3 61 3A 62 A7 76 65 72 73 69 6F 6E 00");

// What a call writes to std::cerr.
class CerrCapture
{
public:
    // rdbuf() installs the new buffer and returns the one in use, so a single call both redirects
    // the stream and saves what the destructor has to put back.
    CerrCapture()
        : _old(std::cerr.rdbuf(_buffer.rdbuf()))
    { }
    // The body runs before the members are destroyed, so std::cerr stops pointing at _buffer while
    // _buffer still exists.
    ~CerrCapture() { std::cerr.rdbuf(_old); }
    QString text() const { return QString::fromStdString(_buffer.str()); }

private:
    // Must stay declared before _old: members are initialized in declaration order, and the
    // initializer of _old already uses this buffer.
    std::ostringstream _buffer;
    std::streambuf *_old;
};

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encode()
    {
        const Registration registration("/root", "a:b");
        QCOMPARE(registration.version, 0);
        QVERIFY(registration.isOk());
        // Both sides are compared as hex text, so a mismatch prints readable bytes.
        QCOMPARE(toHex(registration.toData()), toHex(bytes(ownerAB)));
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("error");

        QTest::newRow("format 3") << ownerAB << "a:b" << 0 << QString();
        // A boolean is accepted as the version and reads as 1, without an error.
        QTest::newRow("version true") << QByteArray::fromHex("82 A5 6F 77 6E 65 72 A1 78 A7 76 65 72 73 69 6F 6E C3")
                                      << "x" << 1 << QString();
        // An additional key ahead of the known two is ignored, and a version other than 0 is
        // handed through unchanged.
        QTest::newRow("version 7, extra key")
                << QByteArray::fromHex("83 A1 7A C0 A5 6F 77 6E 65 72 A1 78 A7 76 65 72 73 69 6F 6E 07") << "x" << 7
                << QString();
        // Empty input is not a parse error: both overloads return a registration that reports
        // "Invalid path", so this row belongs here and not with the throwing ones.
        QTest::newRow("empty") << QByteArray() << QString() << 0 << "Invalid path";
    }

    void decode()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, owner);
        QFETCH(int, version);
        QFETCH(QString, error);

        // For these rows the throwing and the std::nothrow overload must agree in path, owner,
        // version and error.
        for (const auto &registration : {Registration::fromData("/root", bytes(data)),
                                         Registration::fromData("/root", bytes(data), std::nothrow)}) {
            QCOMPARE(registration.path, std::filesystem::path("/root"));
            QCOMPARE(QString::fromStdString(registration.owner()), owner);
            QCOMPARE(registration.version, version);
            QCOMPARE(QString::fromStdString(registration.error()), error);
            QCOMPARE(registration.isOk(), error.isEmpty());
        }
    }

    void decodeErrors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");

        // Input must be used up completely: one byte after a valid registration is already an
        // error.
        QTest::newRow("trailing byte") << ownerAB + '\0' << "expected end of input";
        // Cutting after 11 bytes drops the version, and the replaced first byte keeps the rest
        // parseable, so the failure comes from looking up the key and not from the parser.
        QTest::newRow("missing version") << ownerAB.left(11).replace(0, 1, "\x81") << "key 'version' not found";
        QTest::newRow("owner a number") << QByteArray::fromHex("82 A5 6F 77 6E 65 72 01 A7 76 65 72 73 69 6F 6E 00")
                                        << "type must be string, but is number";
        QTest::newRow("version a string")
                << QByteArray::fromHex("82 A5 6F 77 6E 65 72 A1 78 A7 76 65 72 73 69 6F 6E A1 31")
                << "type must be number, but is string";
    }

    void decodeErrors()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, text);

        // Stays empty when nothing is thrown. The contains() check below then fails, so a missing
        // exception is caught without a separate test.
        QString what;
        try {
            Registration::fromData("/root", bytes(data));
        } catch (const nlohmann::json::exception &e) {
            what = QString::fromUtf8(e.what());
        }
        QVERIFY2(what.contains(text), qPrintable(what));

        const auto registration = Registration::fromData("/root", bytes(data), std::nothrow);
        QVERIFY(!registration.isOk());
        // The non-throwing overload must carry the full exception text behind its prefix, so no
        // detail is lost by choosing it.
        QCOMPARE(QString::fromStdString(registration.error()), QStringLiteral("Invalid registration info: ") + what);
    }

    // Walks one folder through unclaimed, claimed, refused, claimed again and released, checking
    // the stored bytes after the claims and refusals.
    void claimAndRelease()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        const QString root = dir.path();

        const auto none = Registration::fromAttributes(fsPath(root));
        QCOMPARE(none.error(), std::string("No registration info found"));

        const auto claimed = Registration::registerFilesystem(fsPath(root), "a:b");
        QVERIFY(claimed.isOk());
        QCOMPARE(claimed.owner(), std::string("a:b"));
        QCOMPARE(attribute(root, attributeName), ownerAB);

        // A refusal returns the registration of the present owner, so the caller can name who
        // holds the folder, and the attribute keeps its bytes.
        const auto refused = Registration::registerFilesystem(fsPath(root), "c:d");
        QVERIFY(!refused.isOk());
        QCOMPARE(refused.owner(), std::string("a:b"));
        QCOMPARE(QString::fromStdString(refused.error()),
                 QStringLiteral("Failed to register Drasnel. The path '%1' is owned by: a:b").arg(root));
        QCOMPARE(attribute(root, attributeName), ownerAB);

        // The same owner claims again, and the version starts over.
        QVERIFY(setAttribute(root, attributeName,
                             QByteArray::fromHex("82 A5 6F 77 6E 65 72 A3 61 3A 62 A7 76 65 72 73 69 6F 6E 05")));
        // Proves that the version 5 just written is really read, so the return to the version 0
        // bytes below is the work of the new claim.
        QCOMPARE(Registration::fromAttributes(fsPath(root)).version, 5);
        QVERIFY(Registration::registerFilesystem(fsPath(root), "a:b").isOk());
        QCOMPARE(attribute(root, attributeName), ownerAB);

        // Only the owner releases its claim.
        {
            // The inner scope gives std::cerr back before the remaining steps run.
            CerrCapture capture;
            QVERIFY(!Registration::unregisterFilesystem(Registration(fsPath(root), "c:d")));
            QCOMPARE(capture.text(), QStringLiteral("Failed to unregister Drasnel\n"));
        }
        QCOMPARE(attribute(root, attributeName), ownerAB);
        QVERIFY(Registration::unregisterFilesystem(Registration(fsPath(root), "a:b")));
        // Null, as opposed to empty, means that the attribute is gone. An empty one would still
        // count as an unusable registration.
        QVERIFY(attribute(root, attributeName).isNull());
        QVERIFY(Registration::registerFilesystem(fsPath(root), "c:d").isOk());
    }

    // A claim is written only where none is, never over one that was there but read as none:
    // of two owners that both found the root unclaimed, one wins. A claim that cannot be read (a
    // root without read permission) is such a case, made at will.
    void claimNeverOverwritesAnUnreadClaim()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        const QString root = dir.path();
        QVERIFY(setAttribute(root, attributeName, ownerAB));
        // Write permission stays, so the refusals below cannot be put down to a folder that may
        // not be written. Root bypasses these permissions, so the test needs an ordinary user.
        QVERIFY(QFile::setPermissions(root, QFile::WriteOwner | QFile::ExeOwner));
        const auto unreadable = Registration::fromAttributes(fsPath(root));
        const auto claimed = Registration::registerFilesystem(fsPath(root), "c:d");
        const auto released = Registration::unregisterFilesystem(Registration(fsPath(root), "c:d"));
        // Permissions come back before any result is checked: a failing check returns at once, and
        // reading the attribute below needs the read permission.
        QVERIFY(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QCOMPARE(unreadable.error(), std::string("No registration info found"));
        QVERIFY(!claimed.isOk());
        QCOMPARE(claimed.error(), std::string("Failed to register Drasnel"));
        QVERIFY(!released);
        QCOMPARE(attribute(root, attributeName), ownerAB);
    }

    void claimFailures()
    {
        ParvellTest::ScratchDir dir(scratchParent());

        CerrCapture capture;
        // A registration without an owner cannot release a folder that has no claim; the call
        // returns false and prints the message.
        QVERIFY(!Registration::unregisterFilesystem(Registration(fsPath(dir.path()))));
        QCOMPARE(capture.text(), QStringLiteral("Failed to unregister Drasnel\n"));

        const auto missing = Registration::registerFilesystem(fsPath(dir.filePath(QStringLiteral("missing"))), "a:b");
        QCOMPARE(missing.error(), std::string("Failed to register Drasnel"));

        // An empty attribute is an unusable registration: claiming replaces it.
        QVERIFY(setAttribute(dir.path(), attributeName, QByteArray()));
        QCOMPARE(Registration::fromAttributes(fsPath(dir.path())).error(), std::string("Invalid path"));
        QVERIFY(Registration::registerFilesystem(fsPath(dir.path()), "a:b").isOk());
    }

    void undecodableRegistration()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        const QString root = dir.path();
        // The first four bytes of ownerAB, so parsing starts well and then runs out of input.
        const QByteArray garbage = QByteArray::fromHex("82 A5 6F 77");
        QVERIFY(setAttribute(root, attributeName, garbage));

        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, Registration::fromAttributes(fsPath(root)));
        // Without std::nothrow the claim throws while reading the old bytes, before anything is
        // written, as the comparison below confirms.
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, Registration::registerFilesystem(fsPath(root), "a:b"));
        QCOMPARE(attribute(root, attributeName), garbage);

        const auto read = Registration::fromAttributes(fsPath(root), std::nothrow);
        QVERIFY(!read.isOk());
        QVERIFY(QString::fromStdString(read.error()).startsWith(QStringLiteral("Invalid registration info: ")));

        // Bytes that hold no owner claim nothing: the folder can be claimed.
        QVERIFY(Registration::registerFilesystem(fsPath(root), "a:b", std::nothrow).isOk());
        QCOMPARE(attribute(root, attributeName), ownerAB);
    }
};

// The slots need no GUI, so a core application is enough. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRegistration)
#include "testregistration.moc"
