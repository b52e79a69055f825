/*
 * Exercises the extended attribute wrappers on real files in a scratch folder. The plain functions
 * return a length or 0 on success and a negated errno value on failure, while the CPP variant
 * returns the whole value or nothing. The tests pin down error codes, buffer sizes around the
 * growth steps, and that a symbolic link is not followed.
 */
#include "xattr.h"

#include "drasneltestutil.h"
#include "scratchdir.h"

#include <QTest>

#include <cerrno>

#include <unistd.h>

using namespace DrasnelTest;
namespace Xattr = Drasnel::Xattr;

class TestXattr : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wrappersReportLengthsAndErrors()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        const auto file = fsPath(dir.writeFile(QStringLiteral("file")));
        const QByteArray value("some value");

        // With no attribute set yet, both reading and removing report -ENODATA instead of setting
        // errno and returning -1.
        QCOMPARE(Xattr::getxattr(file, "user.test", nullptr, 0), -ENODATA);
        QCOMPARE(Xattr::removexattr(file, "user.test"), -ENODATA);
        QCOMPARE(Xattr::setxattr(file, "user.test", value.constData(), value.size(), 0), 0);
        QCOMPARE(Xattr::setxattr(file, "user.test", "x", 1, XATTR_CREATE), -EEXIST); // flags pass through

        // A size of 0 asks for the length; a short buffer is ERANGE.
        QCOMPARE(Xattr::getxattr(file, "user.test", nullptr, 0), value.size());
        // Four bytes cannot hold the ten of "some value", so the call must fail rather than
        // deliver a cut value.
        char small[4];
        QCOMPARE(Xattr::getxattr(file, "user.test", small, sizeof small), -ERANGE);
        QByteArray read(value.size(), '\0');
        QCOMPARE(Xattr::getxattr(file, "user.test", read.data(), read.size()), value.size());
        QCOMPARE(read, value);

        // The list holds names that each end in NUL: nine characters plus the terminator make 10.
        // The explicit length keeps that NUL in the array.
        const QByteArray expectedList("user.test\0", 10);
        QCOMPARE(Xattr::listxattr(file, nullptr, 0), expectedList.size());
        QByteArray list(expectedList.size(), '\0');
        QCOMPARE(Xattr::listxattr(file, list.data(), list.size()), expectedList.size());
        QCOMPARE(list, expectedList);

        QCOMPARE(Xattr::removexattr(file, "user.test"), 0);
        QCOMPARE(Xattr::listxattr(file, nullptr, 0), 0);

        const auto missing = fsPath(dir.filePath(QStringLiteral("missing")));
        QCOMPARE(Xattr::getxattr(missing, "user.test", nullptr, 0), -ENOENT);
        QCOMPARE(Xattr::setxattr(missing, "user.test", "x", 1, 0), -ENOENT);
    }

    void setOnFileSystemWithoutAttributesFails()
    {
        // procfs keeps no user attributes.
        QVERIFY(Xattr::setxattr("/proc/self/status", "user.test", "x", 1, 0) < 0);
        QVERIFY(!Xattr::CPP::getxattr("/proc/self/status", "user.test"));
    }

    void symbolicLinkIsAddressedItself()
    {
        ParvellTest::ScratchDir dir(scratchParent());
        const QString target = dir.writeFile(QStringLiteral("target"));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
        // The target gets the attribute first, so a wrapper that followed the link would find a
        // value and fail the checks below.
        QVERIFY(setAttribute(target, "user.test", "on target"));

        QVERIFY(!Xattr::CPP::getxattr(fsPath(link), "user.test"));
        QVERIFY(Xattr::getxattr(fsPath(link), "user.test", nullptr, 0) < 0);
        // Linux keeps no user attributes on links: writing through the link must not reach the target.
        QVERIFY(Xattr::setxattr(fsPath(link), "user.test", "x", 1, 0) < 0);
        QVERIFY(Xattr::removexattr(fsPath(link), "user.test") < 0);
        QCOMPARE(attribute(target, "user.test"), QByteArray("on target"));
    }

    void wholeValue_data()
    {
        QTest::addColumn<int>("length");
        // A present value of length 0 must differ from a missing attribute, which is why the
        // result is tested for presence before its content.
        QTest::newRow("empty value is present") << 0;
        // 255 and 256 sit on both sides of the first buffer's limit, where an error of one byte
        // would cut the value or lose it.
        QTest::newRow("fits the first buffer") << 255;
        QTest::newRow("one byte more takes a second buffer") << 256;
        QTest::newRow("three buffers") << 600;
        QTest::newRow("many buffers") << 4000;
    }

    void wholeValue()
    {
        QFETCH(int, length);
        ParvellTest::ScratchDir dir(scratchParent());
        const QString file = dir.writeFile(QStringLiteral("file"));
        QByteArray value(length, '\0');
        // The pattern repeats after 251 bytes, not 256, so a piece misplaced by 256 bytes shows:
        // byte 0 is 0 while byte 256 is 5. NUL recurs at 251 and 502, which would shorten a value
        // handled as a C string.
        for (int i = 0; i < length; ++i)
            value[i] = char(i % 251); // NUL bytes inside included
        QVERIFY(setAttribute(file, "user.value", value));

        const auto read = Xattr::CPP::getxattr(fsPath(file), "user.value");
        QVERIFY(read);
        QCOMPARE(QByteArray::fromStdString(*read), value);
        // A missing attribute and, in the next check, a missing file both come back as no value,
        // so callers of this variant cannot tell them apart.
        QVERIFY(!Xattr::CPP::getxattr(fsPath(file), "user.missing"));
        QVERIFY(!Xattr::CPP::getxattr(fsPath(dir.filePath(QStringLiteral("missing"))), "user.value"));
    }
};

QTEST_GUILESS_MAIN(TestXattr)
#include "testxattr.moc"
