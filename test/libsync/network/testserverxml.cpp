/*
 * Checks which XML bodies ServerXml refuses before they reach a parser, where it finds the end of
 * the declaration, and how it applies a size limit. The bodies are built in memory, so no server
 * or event loop is involved. The refusal rows pair harmless markup with odd declarations and a
 * document type with different encodings, so that each reason for refusal is met separately as
 * well as combined.
 */
#include "serverxml.h"

#include <QStringEncoder>
#include <QTest>

using namespace HKV;

namespace {

// A listing whose only href comes from an entity: what a hostile server would send.
const QString hostile = QStringLiteral("<!DOCTYPE d:multistatus [<!ENTITY e \"/remote.php/dav/files/alice/A/x\">]>"
                                       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&e;</d:href>"
                                       "</d:response></d:multistatus>");

// The return type matters: encode() yields a lazy object that refers to the local encoder and to
// text, and converting it to QByteArray here does the work while both still exist.
QByteArray encoded(const char *encoding, const QString &text, bool byteOrderMark = false)
{
    QStringEncoder encoder(encoding,
                           byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

} // namespace

class TestServerXml : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Bodies in UTF-8 without a document type or entity pass, in either quote style and with the
    // encoding name in either case. Comments and other instructions pass too.
    void refusal_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");

        // This element is accepted by itself in the first row, so where it appears in a refused
        // row, the cause is what was put before it.
        const QByteArray element = "<d:multistatus xmlns:d=\"DAV:\"/>";
        QTest::newRow("no declaration") << element << false;
        QTest::newRow("UTF-8 declared") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + element << false;
        QTest::newRow("utf-8 in single quotes") << "<?xml version='1.0' encoding = 'utf-8' ?>" + element << false;
        QTest::newRow("UTF-8 byte-order mark") << "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + element << false;
        QTest::newRow("stylesheet instruction") << "<?xml-stylesheet href=\"a.xsl\"?>" + element << false;
        QTest::newRow("comment and exclamation mark")
                << QByteArray("<!-- listing! --><d:multistatus xmlns:d=\"DAV:\">Hello!</d:multistatus>") << false;

        // The readers decode what follows the declaration by the encoding it names, however far
        // it is padded, so the markup refused below could be spelled in other bytes.
        const QByteArray ebcdic = encoded("IBM037", hostile);
        // Shows that a search for the ASCII bytes of "<!" finds nothing in this text: in IBM037
        // the character "<" is the byte 0x4C. The rows using it must be refused for their
        // declaration.
        QVERIFY(!ebcdic.contains("<!"));
        QTest::newRow("padded declaration, IBM037")
                << "<?xml version=\"1.0\"" + QByteArray(300, ' ') + "encoding=\"IBM037\"?>" + ebcdic << true;
        QTest::newRow("padded by line ends, ISO-8859-1")
                << "<?xml version=\"1.0\"" + QByteArray(500, '\n') + "encoding='ISO-8859-1'?>" + element << true;
        QTest::newRow("encoding before version") << "<?xml encoding=\"IBM037\" version=\"1.0\"?>" + ebcdic << true;
        QTest::newRow("UTF-8 under another name") << "<?xml version=\"1.0\" encoding=\"utf8\"?>" + element << true;
        QTest::newRow("upper-case declaration") << "<?XML version=\"1.0\" encoding=\"IBM037\"?>" + ebcdic << true;
        QTest::newRow("declaration without end") << "<?xml version=\"1.0\" encoding=\"UTF-8\"" + ebcdic << true;
        // The first "?>" lies inside the quoted value. Ending the declaration there leaves the
        // quote open, and reading on gives the name "UTF-8?>", so neither reading yields UTF-8.
        QTest::newRow("quote left open") << "<?xml version=\"1.0\" encoding=\"UTF-8?>\" ?>" + element << true;
        QTest::newRow("attributes glued") << "<?xml version=\"1.0\"encoding=\"IBM037\"?>" + ebcdic << true;

        const QString declared = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>");
        // Gives eight rows, in which the declared encoding matches the real bytes. Those without a
        // mark must be recognised by other means, such as the zero bytes around each ASCII
        // character.
        for (const char *encoding : {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
            const QString text = declared.arg(QLatin1String(encoding)) + hostile;
            QTest::addRow("%s with byte-order mark", encoding) << encoded(encoding, text, true) << true;
            QTest::addRow("%s without byte-order mark", encoding) << encoded(encoding, text) << true;
        }
        QTest::newRow("UTF-16 mark before 8-bit text") << "\xFE\xFF" + element << true;
        QTest::newRow("UTF-16 mark alone") << QByteArray("\xFF\xFE") << true;

        QTest::newRow("document type after the declaration") << "<?xml version=\"1.0\"?>" + hostile.toUtf8() << true;
        QTest::newRow("document type after a comment") << "<!-- hi -->" + hostile.toUtf8() << true;
        QTest::newRow("document type after an instruction")
                << "<?xml version=\"1.0\"?><?php echo 1; ?>\n" + hostile.toUtf8() << true;
        QTest::newRow("entity alone") << "<!ENTITY e \"x\">" + element << true;
    }

    void refusal()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        const QString reason = ServerXml::refusalReason(body);
        // An empty reason means accepted. For an accepted row this compares true with false, for a
        // refused one false with true, and the reason is printed if the check fails.
        QVERIFY2(reason.isEmpty() != refused, qPrintable(reason));
    }

    void sizeLimit()
    {
        // The body is 3 + 100 + 4 = 107 bytes long. A limit of 107 accepts it and 106 does not, so
        // the limit is inclusive.
        const QByteArray body = "<a>" + QByteArray(100, 'x') + "</a>";
        QVERIFY(ServerXml::isAcceptable(body, body.size()));
        QVERIFY(!ServerXml::isAcceptable(body, body.size() - 1));
    }

    // The end is the offset of the first byte after a byte-order mark and declaration, or 0 if
    // there is neither. The values are cast to qsizetype because Qt Test requires the exact type
    // of the column.
    void declarationEnd_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qsizetype>("end");
        QTest::newRow("none") << QByteArray("<a/>") << qsizetype(0);
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF<a/>") << qsizetype(3);
        // "<?xml" is 5 bytes, the space 1, the version attribute 13 and "?>" 2, which makes 21.
        // The line end after it is not counted.
        QTest::newRow("declaration") << QByteArray("<?xml version=\"1.0\"?>\n<a/>") << qsizetype(21);
        QTest::newRow("padded, after a mark")
                << "\xEF\xBB\xBF<?xml version=\"1.0\"" + QByteArray(300, ' ') + "?><a/>" << qsizetype(3 + 19 + 300 + 2);
        // The name only begins with "xml", so this is an ordinary instruction and not a
        // declaration.
        QTest::newRow("stylesheet") << QByteArray("<?xml-stylesheet href=\"a\"?><a/>") << qsizetype(0);
    }

    void declarationEnd()
    {
        QFETCH(QByteArray, body);
        QFETCH(qsizetype, end);
        QCOMPARE(ServerXml::declarationEnd(body), end);
    }
};

QTEST_GUILESS_MAIN(TestServerXml)
#include "testserverxml.moc"
