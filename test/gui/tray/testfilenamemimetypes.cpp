#include "filenamemimetypes.h"

#include <QTest>

using namespace HKV;

class TestFileNameMimeTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A name asked after another of its extension gets the answer the database gives it alone:
    // patterns of more than an extension, letter case and names without one are told apart.
    void answerAfterAnotherName_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("name");
        QTest::newRow("compressed tar after gzip") << QStringLiteral("a.gz") << QStringLiteral("b.tar.gz");
        QTest::newRow("gzip after compressed tar") << QStringLiteral("b.tar.gz") << QStringLiteral("a.gz");
        QTest::newRow("upper-case extension") << QStringLiteral("x.c") << QStringLiteral("y.C");
        QTest::newRow("lower-case extension") << QStringLiteral("y.C") << QStringLiteral("x.c");
        QTest::newRow("literal name after none") << QStringLiteral("f000") << QStringLiteral("Makefile");
        QTest::newRow("none after literal name") << QStringLiteral("Makefile") << QStringLiteral("f000");
        QTest::newRow("prefix pattern") << QStringLiteral("notes.txt") << QStringLiteral("README.txt");
        QTest::newRow("same extension") << QStringLiteral("f000.bin") << QStringLiteral("f001.bin");
        QTest::newRow("in folders") << QStringLiteral("/a/b.gz/x.txt") << QStringLiteral("/a/b.txt/x.gz");
    }
    void answerAfterAnotherName()
    {
        QFETCH(QString, before);
        QFETCH(QString, name);
        FileNameMimeTypes alone;
        const QMimeType expected = alone.typeOf(name);
        FileNameMimeTypes types(0);
        types.typeOf(before);
        QCOMPARE(types.typeOf(name).name(), expected.name());
        QCOMPARE(types.typeOf(name).isValid(), expected.isValid());
    }

    // Only a name the database settles gets a type; the others are left to the content. Asked
    // directly or from what was learnt, the answer is the same.
    void settledByNameOnly_data()
    {
        QTest::addColumn<int>("directAnswers");
        QTest::newRow("asked directly") << 1000;
        QTest::newRow("learnt") << 0;
    }
    void settledByNameOnly()
    {
        QFETCH(int, directAnswers);
        FileNameMimeTypes types(directAnswers);
        const QMimeDatabase database;
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(types.typeOf(QStringLiteral("/folder/photo.png")),
                     database.mimeTypeForName(QStringLiteral("image/png")));
            QVERIFY(!types.typeOf(QStringLiteral("/folder/f000.bin")).isValid());
            QVERIFY(!types.typeOf(QStringLiteral("/folder/f000")).isValid());
        }
    }
};

QTEST_GUILESS_MAIN(TestFileNameMimeTypes)
#include "testfilenamemimetypes.moc"
