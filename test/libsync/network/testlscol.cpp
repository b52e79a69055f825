/*
 * Tests how a WebDAV folder listing is read, requested and turned into file information. The
 * parser tests build a multistatus reply from byte strings, run it through parse() and compare
 * what the parser's signals delivered: names, property maps, subfolders and folder infos. The job
 * tests run an LsColJob against an in-process server and judge it by its signals and the request
 * logged. The last group feeds property maps straight to the conversion into a RemoteInfo. A slot
 * named after another with "_data" added supplies that test's rows, and the test then runs once
 * for each row.
 */
#include "account.h"
#include "davforms.h"
#include "davnamespaces.h"
#include "logcapture.h"
#include "lscoljob.h"
#include "lscolxmlparser_p.h"
#include "networktestutil.h"
#include "utility.h"

#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>

#include <malloc.h>

using namespace HKV;
using namespace HKV::TestServer;

// Lets a DavForms travel in a QVariant, which the "forms" column of serverForms_data() needs. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(HKV::TestServer::DavForms)

namespace {

using Properties = QMap<QString, QString>;
using Entries = QList<QPair<QString, Properties>>;

// Has no trailing slash, which is how entry names are reported. Subfolders and the keys of the
// folder infos do end in a slash, so the tests append one there.
const QString root = QStringLiteral("/remote.php/dav/files/alice/A");

// Builds one response element, with okProps under a 200 status and missingProps under a 404 one.
// The arguments go in as raw XML: an href must come percent-encoded already, and the prefixes "d"
// and "qm" must be declared by the document around it, unless a test wants them undeclared.
QByteArray response(const QByteArray &href, const QByteArray &okProps, const QByteArray &missingProps = {})
{
    QByteArray r = "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + okProps
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    // Without missing properties there is no second propstat at all, rather than an empty one.
    if (!missingProps.isEmpty())
        r += "<d:propstat><d:prop>" + missingProps
                + "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
    return r + "</d:response>";
}

// prolog: what comes between the XML declaration and the document element.
QByteArray document(const QByteArray &responses, const QByteArray &prolog = {})
{
    // Writes no XML declaration, so that a test can put one of its own in front, as the IBM037 row
    // does with a padded one. A document type goes into the prolog, since XML allows it nowhere
    // after the document element has begun.
    return prolog + "<d:multistatus xmlns:d=\"DAV:\" xmlns:qm=\"http://parvell.invalid/ns/server\">" + responses
            + "</d:multistatus>";
}

// The declaration names no encoding, so by the rules of XML the reply counts as UTF-8.
QByteArray multistatus(const QByteArray &responses, const QByteArray &prolog = {})
{
    return "<?xml version=\"1.0\"?>\n" + document(responses, prolog);
}

const QByteArray folderType = "<d:resourcetype><d:collection/></d:resourcetype>";

// The last entry and the end of the document.
QByteArray replyEnd()
{
    // pieceBoundaries() sizes its padding by the length of this text, so that the last entry lies
    // right at the end of a reply of a chosen size.
    return response("/remote.php/dav/files/alice/A/f", "<d:getetag>e</d:getetag>") + "</d:multistatus>";
}
// Must stay below folderType: constants of one source file are initialised in the order they are
// defined, and this one reads that one.
const QByteArray folderResponse = response("/remote.php/dav/files/alice/A/", folderType);

// What one parse delivered. Entries and subfolders come from signals and are kept as they stood
// when the parser gave up, so a failed parse can have entries too.
struct ParseResult
{
    bool ok = false;
    // In the order reported, which the tests rely on when they pick entries by index.
    Entries entries;
    QStringList subfolders;
    // Filled by the parser through a pointer, and looked up by folder path with a trailing slash.
    QHash<QString, ExtraFolderInfo> folderInfos;
};

// Checked and SharingMaps make the same call to the parser and differ just in how parse() stores
// the maps. Unchecked takes another way into it.
enum class Parse {
    Checked, // as the job parses
    SharingMaps, // so, but keeping the reported maps themselves
    Unchecked, // straight to expat, past the check in front of it
};

// Runs one body through a parser of its own and collects the outcome. The signals are delivered
// directly, parser and receiver being in the same thread, so the lambdas may write to the local
// result and it is complete when the parse call returns.
ParseResult parse(const QByteArray &xml, const QString &expectedPath = root, Parse how = Parse::Checked,
                  bool looseHrefs = false)
{
    ParseResult result;
    LsColXMLParser parser;
    parser.setLooseHrefs(looseHrefs);
    // QMap is implicitly shared, so a plain copy would go on sharing data with the parser's map.
    // The detour through std::map builds a separate one. SharingMaps takes the plain copy, to show
    // that later entries leave it unchanged.
    QObject::connect(
            &parser, &LsColXMLParser::directoryListingIterated, &parser,
            [&result, how](const QString &name, const Properties &props) {
                // Most consumers keep nothing of the map, which lets the parser use it again.
                result.entries.append({name, how == Parse::SharingMaps ? props : Properties(props.toStdMap())});
            });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, &parser,
                     [&result](const QStringList &folders) { result.subfolders = folders; });
    // Both ways use the same parser with the same connections, so their results can be compared
    // field by field.
    result.ok = how == Parse::Unchecked
            ? parseListingUncheckedForTesting(&parser, xml, &result.folderInfos, expectedPath)
            : parser.parse(xml, &result.folderInfos, expectedPath);
    return result;
}

// The entity's text is an href the listing would accept.
const QByteArray entityDocumentType = "<!DOCTYPE d:multistatus [<!ENTITY e \"/remote.php/dav/files/alice/A/x\">]>\n";
// Uses the entity both as href and as etag. Were it expanded, the href would lie below the folder
// and give an entry, so a count of 0 entries shows that it was not.
const QByteArray entityResponse = response("&e;", "<d:getetag>&e;</d:getetag>");

} // namespace

// Keeps no fields: each test makes its own parser, or its own server and account, so the tests
// depend on no order among themselves. Data slots are matched to tests by name, not by position;
// undeclaredDavPrefix_data(), for one, stands well above its test.
class TestLsCol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The accepted rows show the path being decoded and tidied before it is reported. The refused
    // ones each come close to the folder without lying in it, or are not a bare path.
    void hrefs_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reported");

        // The href ends in a slash, the reported name does not.
        QTest::newRow("folder itself") << QByteArray("/remote.php/dav/files/alice/A/") << true << root;
        QTest::newRow("percent-encoded") << QByteArray("/remote.php/dav/files/alice/A/a%20b") << true
                                         << root + QStringLiteral("/a b");
        // The "." segment and the doubled slash fall away: A/./x//y is reported as A/x/y.
        QTest::newRow("dot and double slash")
                << QByteArray("/remote.php/dav/files/alice/A/./x//y") << true << root + QStringLiteral("/x/y");
        QTest::newRow("utf-8") << QByteArray("/remote.php/dav/files/alice/A/%C3%A9t%C3%A9") << true
                               << root + QStringLiteral("/été");
        // The text "/A" also begins "/AB/x", so comparing leading characters is not enough. The
        // match has to end at a path separator.
        QTest::newRow("sibling with the same prefix")
                << QByteArray("/remote.php/dav/files/alice/AB/x") << false << QString();
        // The href starts with the folder's own path but resolves to alice/B/x, so it must be
        // judged after ".." is resolved.
        QTest::newRow("escape by dot-dot") << QByteArray("/remote.php/dav/files/alice/A/../B/x") << false << QString();
        // Refused although its path part would lie in the folder: an href is expected to be a path
        // alone.
        QTest::newRow("full url") << QByteArray("https://parvell.test/remote.php/dav/files/alice/A/x") << false
                                  << QString();
    }

    void hrefs()
    {
        QFETCH(QByteArray, href);
        QFETCH(bool, ok);
        QFETCH(QString, reported);
        // The folder's own response comes first and is good in each row, so the href under test
        // decides the outcome, and a refusal leaves exactly that first entry.
        const ParseResult result = parse(multistatus(response("/remote.php/dav/files/alice/A/", folderType)
                                                     + response(href, "<d:getetag>e</d:getetag>")));
        QCOMPARE(result.ok, ok);
        // Entries before a bad href are still reported.
        QCOMPARE(result.entries.size(), ok ? 2 : 1);
        if (ok)
            QCOMPARE(result.entries.last().first, reported);
    }

    // Loosely, an href may name the folder in another letter case or Unicode normal form, but
    // still only at or below it; it is reported as the server wrote it.
    void looseHrefs_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<bool>("loose");
        QTest::addColumn<bool>("ok");
        // Spelled with a plain "e" and a combining diaeresis, U+0308. The href of its row has the
        // single character U+00EB, sent as %C3%AB. The two look alike but differ in every form of
        // comparison that does not normalise.
        const QString zoe = QStringLiteral("/remote.php/dav/uploads/zoe\u0308/42");
        QTest::newRow("another case") << QStringLiteral("/remote.php/dav/uploads/Alice/42")
                                      << QByteArray("/remote.php/dav/uploads/alice/42/00001") << true << true;
        QTest::newRow("another Unicode form")
                << zoe << QByteArray("/remote.php/dav/uploads/zo%C3%AB/42/00001") << true << true;
        // The same folder and href as in the first row. Just the loose flag is off, which shows
        // that the letter case is what that flag forgives.
        QTest::newRow("another case, exactly")
                << QStringLiteral("/remote.php/dav/uploads/Alice/42")
                << QByteArray("/remote.php/dav/uploads/alice/42/00001") << false << false;
        QTest::newRow("another user") << QStringLiteral("/remote.php/dav/uploads/alice/42")
                                      << QByteArray("/remote.php/dav/uploads/bob/42/00001") << true << false;
        // Ignoring case, "alice/42" begins "ALICE/421", so the loose comparison too has to end at
        // a separator.
        QTest::newRow("sibling with the same prefix")
                << QStringLiteral("/remote.php/dav/uploads/alice/42")
                << QByteArray("/remote.php/dav/uploads/ALICE/421/00001") << true << false;
        // The case is forgiven here, yet the path resolves to ALICE/43, outside the folder.
        QTest::newRow("escape by dot-dot")
                << QStringLiteral("/remote.php/dav/uploads/alice/42")
                << QByteArray("/remote.php/dav/uploads/ALICE/42/../43/00001") << true << false;
    }
    void looseHrefs()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, href);
        QFETCH(bool, loose);
        QFETCH(bool, ok);
        // The tested href is the sole response, so a refusal leaves no entry to look at.
        const ParseResult result
                = parse(multistatus(response(href, "<d:getetag>e</d:getetag>")), folder, Parse::Checked, loose);
        QCOMPARE(result.ok, ok);
        // Compared with the decoded href and not with the folder: for "Alice" asked and "alice"
        // answered, the name has to read "alice".
        if (ok)
            QCOMPARE(result.entries.first().first, QUrl::fromPercentEncoding(href));
    }

    // Asked with a trailing "/", as a sync root is: the folder's own href need not have one.
    void ownHrefOfFolderAskedWithSlash_data()
    {
        // The expected path ends in "/A/" here, so "/A" is shorter than it and would fail a plain
        // prefix test, although it names the very same folder.
        QTest::addColumn<QByteArray>("ownHref");
        QTest::addColumn<bool>("ok");
        QTest::newRow("with slash") << QByteArray("/remote.php/dav/files/alice/A/") << true;
        QTest::newRow("without slash") << QByteArray("/remote.php/dav/files/alice/A") << true;
        // This row and the next name the parent, once without and once with its slash. Accepting a
        // path shorter than the one asked for must not stretch to these.
        QTest::newRow("parent") << QByteArray("/remote.php/dav/files/alice") << false;
        QTest::newRow("shorter name") << QByteArray("/remote.php/dav/files/alice/") << false;
        QTest::newRow("sibling with the same prefix") << QByteArray("/remote.php/dav/files/alice/AB") << false;
    }
    void ownHrefOfFolderAskedWithSlash()
    {
        QFETCH(QByteArray, ownHref);
        QFETCH(bool, ok);
        // Asks for the folder with its slash, unlike most parser tests, which leave the expected
        // path at root.
        const ParseResult result
                = parse(multistatus(response(ownHref, folderType)
                                    + response("/remote.php/dav/files/alice/A/f", "<d:getetag>e</d:getetag>")),
                        root + QLatin1Char('/'));
        QCOMPARE(result.ok, ok);
        // A refused reply may hold fewer than two entries, and at() below requires that the index
        // exists.
        if (!ok)
            return;
        // Neither the slash in the question nor the one in the answer shows up in the reported
        // names.
        const QStringList names{result.entries.at(0).first, result.entries.at(1).first};
        QCOMPARE(names, QStringList({root, root + QStringLiteral("/f")}));
    }

    // One reply with a sized folder, a subfolder whose size the server could not give, and a file.
    // It checks the three ways results come out: entries, the subfolder list and the folder infos.
    void folders()
    {
        const ParseResult result = parse(multistatus(
                response("/remote.php/dav/files/alice/A/",
                         folderType + "<qm:size>3000000000</qm:size><qm:fileid>7</qm:fileid>")
                + response("/remote.php/dav/files/alice/A/sub/", folderType, "<qm:size/>")
                + response("/remote.php/dav/files/alice/A/f.txt",
                           "<d:resourcetype/><qm:checksums><qm:checksum>SHA1:ab</qm:checksum></qm:checksums>")));
        // The checks below index up to the third entry, so they need a parse that went through.
        QVERIFY(result.ok);
        // The file is absent, its resourcetype being empty. The asked folder itself is listed, and
        // both paths keep their slash.
        QCOMPARE(result.subfolders, QStringList({root + QStringLiteral("/"), root + QStringLiteral("/sub/")}));
        // The same subfolder as in the list above, now as an entry and without its slash.
        QCOMPARE(result.entries.at(1).first, root + QStringLiteral("/sub"));
        // Elements nested in a property are written back as text, without prefix and with separate
        // start and end tags: <d:collection/> becomes <collection></collection>. Conversion to a
        // RemoteInfo is tested with this very form.
        QCOMPARE(result.entries.at(0).second.value(QStringLiteral("resourcetype")),
                 QStringLiteral("<collection></collection>"));
        QCOMPARE(result.entries.at(2).second.value(QStringLiteral("checksums")),
                 QStringLiteral("<checksum>SHA1:ab</checksum>"));
        // A property of a 404 propstat is not reported, and records no size.
        QVERIFY(!result.entries.at(1).second.contains(QStringLiteral("size")));
        // 3000000000 is beyond the 2147483647 that a signed 32-bit number holds, so the size has
        // to be kept in 64 bits.
        QCOMPARE(result.folderInfos.value(root + QStringLiteral("/")).size, 3000000000LL);
        QCOMPARE(result.folderInfos.value(root + QStringLiteral("/")).fileId, QByteArray("7"));
        // An unreported size reads as -1, which keeps it apart from the 0 of an empty folder.
        QCOMPARE(result.folderInfos.value(root + QStringLiteral("/sub/")).size, -1);
    }

    // The "entries" column counts what is reported before the parser gives up: 1 where the fault
    // comes after the folder's response, 0 where it comes before or inside it.
    void brokenReplies_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("entries");
        // A listing without any response is still a valid one.
        QTest::newRow("empty multistatus") << multistatus({}) << true << 0;
        // The 16 bytes are exactly the closing </d:multistatus>. The folder's response is whole
        // and gets reported, but the document never ends, so the parse fails.
        QTest::newRow("cut off") << multistatus(response("/remote.php/dav/files/alice/A/", folderType)).chopped(16)
                                 << false << 1;
        // Well-formed XML, refused for having no multistatus in it.
        QTest::newRow("no multistatus") << QByteArray("<?xml version=\"1.0\"?><html><body/></html>") << false << 0;
        QTest::newRow("document type") << multistatus(entityResponse, entityDocumentType) << false << 0;
        // The length is given because the text contains null bytes; without it the array would end
        // after three bytes. The eight are the byte order mark FF FE and then "<d:" at two bytes
        // per character.
        QTest::newRow("utf-16") << QByteArray("\xFF\xFE<\0d\0:\0", 8) << false << 0;
        // The bypass of a check that read only the head of the declaration.
        QTest::newRow("IBM037 after a padded declaration")
                << "<?xml version=\"1.0\"" + QByteArray(300, ' ') + "encoding=\"IBM037\"?>"
                        + QByteArray(QStringEncoder("IBM037").encode(
                                QString::fromUtf8(document(entityResponse, entityDocumentType))))
                << false << 0;
        // Here the declaration is encoded as well, so not even its "<?xml" appears in ASCII bytes.
        QTest::newRow("IBM037 throughout")
                << QByteArray(QStringEncoder("IBM037").encode(QString::fromUtf8(multistatus(folderResponse)))) << false
                << 0;
        // No bytes at all is an error, unlike the multistatus without responses in the first row.
        QTest::newRow("empty body") << QByteArray() << false << 0;
        // The first document is complete and its folder reported by the time the second one turns
        // up.
        QTest::newRow("second document element")
                << multistatus(folderResponse) + "<d:multistatus xmlns:d=\"DAV:\"/>" << false << 1;
        QTest::newRow("text after the document element") << multistatus(folderResponse) + "trailing" << false << 1;
        // The stray text precedes all responses, so nothing is reported, whereas text at the end
        // leaves the folder's entry.
        QTest::newRow("text before the document element") << multistatus(folderResponse, "leading") << false << 0;
        // Read again inside the parser's own element, where such text is no error of expat's.
        QTest::newRow("text after the document element, read again")
                << "<?xml version=\"1.0\"?>\n<d:multistatus>" + folderResponse + "</d:multistatus>trailing" << false
                << 1;
        // An href has to be text alone. The path ahead of the nested element would name the folder
        // itself, so this row fails if that element is merely skipped.
        QTest::newRow("element inside an href")
                << multistatus(response("/remote.php/dav/files/alice/A/<b/>", folderType)) << false << 0;
    }

    void brokenReplies()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        QFETCH(int, entries);
        ParvellTest::LogCapture log;
        const ParseResult result = parse(xml);
        // The result and the count are checked on their own: a cut-off reply yields false and
        // still one entry.
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.entries.size(), entries);
    }

    // Expat refuses a document type on its own, should a body ever get past the check.
    void expatRefusesDocumentTypes_data()
    {
        // Each row is a prolog that carries a document type, and the test puts the same responses
        // behind it.
        QTest::addColumn<QByteArray>("prolog");
        QTest::newRow("internal entity") << entityDocumentType;
        // The entity's content would come from a file instead of the reply, so expanding it would
        // mean reading from outside the body.
        QTest::newRow("external entity") << QByteArray(
                "<!DOCTYPE d:multistatus [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>");
        // Declares no entity itself but refers to a definition kept elsewhere.
        QTest::newRow("external subset") << QByteArray("<!DOCTYPE d:multistatus SYSTEM \"http://127.0.0.1:1/x.dtd\">");
    }

    void expatRefusesDocumentTypes()
    {
        QFETCH(QByteArray, prolog);
        ParvellTest::LogCapture log;
        // The folder's response comes first and needs no entity. It would be reported if parsing
        // went on past the prolog, so 0 entries show that it stopped at the document type.
        const ParseResult result = parse(multistatus(folderResponse + entityResponse, prolog), root, Parse::Unchecked);
        QVERIFY(!result.ok);
        QCOMPARE(result.entries.size(), 0);
    }

    // To a namespace-aware reader an undeclared prefix is an error. The rows place the first such
    // use at the very start and after a response that was already reported.
    void undeclaredDavPrefix_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("names");
        const QByteArray second = response("/remote.php/dav/files/alice/A/f", "<d:getetag>e</d:getetag>");
        // Nothing declares "d" here, so reading stumbles on the first element, before any entry.
        QTest::newRow("from the document element") << "<?xml version=\"1.0\"?><d:multistatus>" + folderResponse + second
                        + "</d:multistatus>" << QStringList{root, root + QStringLiteral("/f")};
        // Entries before the first undeclared use are reported once.
        QTest::newRow("after declared entries")
                << "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/remote.php/dav/files/alice/A/</D:href>"
                   "</D:response>"
                        + second + "</D:multistatus>"
                << QStringList{root, root + QStringLiteral("/f")};
    }

    // Servers indent their replies: the text between elements is no property's, while the text
    // inside a property is kept as it is, indentation and all.
    void indentedReplies_data()
    {
        // Both rows hold the same indented responses. They differ in whether "d" is declared, and
        // so in whether the body is read once or twice.
        QTest::addColumn<QByteArray>("xml");
        // Has line breaks at every level, including inside the checksums property, whose text must
        // survive.
        const QByteArray responses = "\n <d:response>\n  <d:href>/remote.php/dav/files/alice/A/</d:href>\n"
                                     "  <d:propstat>\n   <d:prop>\n    <d:getetag>e</d:getetag>\n"
                                     "    <qm:checksums>\n     <qm:checksum>SHA1:ab</qm:checksum>\n"
                                     "    </qm:checksums>\n   </d:prop>\n   <d:status>HTTP/1.1 200 OK</d:status>\n"
                                     "  </d:propstat>\n </d:response>\n";
        // White space after the document element is allowed, unlike the word "trailing" in
        // brokenReplies_data().
        QTest::newRow("declared") << multistatus(responses) + "\n";
        // Declares "qm" and leaves out "d" alone, so the second reading has to keep the
        // declarations the reply does make.
        QTest::newRow("read again for its prefix")
                << "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:qm=\"http://parvell.invalid/ns/server\">" + responses
                        + "</d:multistatus>\n";
    }

    void indentedReplies()
    {
        QFETCH(QByteArray, xml);
        const ParseResult result = parse(xml);
        QVERIFY(result.ok);
        QCOMPARE(result.entries.size(), 1);
        QCOMPARE(result.entries.first().first, root);
        // Compares the whole map, so text wrongly taken for a property would show as well. The
        // checksums value keeps the five spaces before the nested element and the four after it;
        // just the prefix is gone.
        QCOMPARE(result.entries.first().second,
                 Properties(
                         {{QStringLiteral("getetag"), QStringLiteral("e")},
                          {QStringLiteral("checksums"), QStringLiteral("\n     <checksum>SHA1:ab</checksum>\n    ")}}));
    }

    // Expat gets the body in pieces, the last of them with the end of the reply.
    void pieceBoundaries_data()
    {
        // Sizes are those of the complete reply, before anything is cut off.
        QTest::addColumn<bool>("declared");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("cut"); // bytes cut off the end
        // In the "inside an href" row the last response starts 30 bytes before the first piece
        // ends. Its <d:response><d:href> takes 20 of them, so the piece ends after ten characters
        // of the path, and the text has to be joined across two pieces.
        const qsizetype endSize = replyEnd().size();
        for (const bool declared : {true, false}) {
            // Each size is tried with "d" declared and undeclared, and the row's name tells which.
            const char *const prefix = declared ? "" : "read again, ";
            for (const auto &[name, size] : std::initializer_list<std::pair<const char *, qsizetype>>{
                         {"one byte short of a piece", listingPieceSize - 1},
                         {"one piece", listingPieceSize},
                         {"one byte more", listingPieceSize + 1},
                         {"a piece ends inside an href", listingPieceSize + endSize - 30},
                         {"three pieces", 2 * listingPieceSize + 7},
                 }) {
                QTest::addRow("%s%s", prefix, name) << declared << size << qsizetype(0);
            }
        }
        // Five bytes are missing from the closing tag in the middle of the third piece.
        QTest::newRow("cut off in the last piece") << true << 2 * listingPieceSize + 7 << qsizetype(5);
        // The reply is one byte longer than a piece and loses that byte, the final ">". What is
        // left fills one piece exactly, so there is no shorter piece behind it to mark the end.
        QTest::newRow("cut off at a piece's end") << true << listingPieceSize + 1 << qsizetype(1);
    }

    void pieceBoundaries()
    {
        QFETCH(bool, declared);
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, cut);
        // The undeclared variant differs by the missing namespace alone, which also makes it
        // shorter. The padding below evens that out.
        QByteArray xml = (declared ? "<d:multistatus xmlns:d=\"DAV:\">" : "<d:multistatus>") + folderResponse;
        // Fills the gap between the two responses with line breaks, which belong to no property,
        // until the reply has the wanted size.
        xml += QByteArray(size - xml.size() - replyEnd().size(), '\n') + replyEnd();
        // Would fail for a size too small to hold both responses, where the padding comes out
        // empty and the reply longer than asked.
        QCOMPARE(xml.size(), size);
        xml.chop(cut);
        ParvellTest::LogCapture log;
        const ParseResult result = parse(xml);
        // The cuts of 1 and 5 bytes stay within the 16 of the closing tag. Both responses are
        // whole in each row, hence two entries even where the parse fails.
        QCOMPARE(result.ok, cut == 0);
        QCOMPARE(result.entries.size(), 2);
        QCOMPARE(result.entries.last().first, root + QStringLiteral("/f"));
        QCOMPARE(result.entries.last().second.value(QStringLiteral("getetag")), QStringLiteral("e"));
    }

    // Replies may use the "d" prefix without declaring it.
    void undeclaredDavPrefix()
    {
        // Comparing the full list of names catches an entry reported twice as well as one lost,
        // should the body be read a second time.
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, names);
        const ParseResult result = parse(xml);
        QVERIFY(result.ok);
        QStringList reported;
        for (const auto &entry : result.entries)
            reported.append(entry.first);
        QCOMPARE(reported, names);
        QCOMPARE(result.entries.last().second.value(QStringLiteral("getetag")), QStringLiteral("e"));
    }

    // A body handed over is let go before the end of the listing is reported: a consumer that
    // merges a whole folder then does not hold the body as well.
    void bodyHandedOverIsLetGoBeforeTheEnd_data()
    {
        // The rows cover a body read once and one read again. The second reading needs the body
        // for longer, and must still let go of it in time.
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("end");
        const QByteArray declared = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        QTest::newRow("read once") << declared << QByteArray("</d:multistatus>");
        QTest::newRow("read again for its prefix") << QByteArray("<d:multistatus>") << QByteArray("</d:multistatus>");
    }

    void bodyHandedOverIsLetGoBeforeTheEnd()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, end);
        QByteArray xml = start + folderResponse;
        const QByteArray entry = response("/remote.php/dav/files/alice/A/f", "<d:getetag>e</d:getetag>");
        // 16 MiB, large enough that the body stands out clearly from whatever else the process
        // allocates.
        constexpr qsizetype bodySize = 16 * 1024 * 1024;
        // The loop overshoots the size by less than one entry, and the closing tag follows. The
        // extra 1024 bytes hold both, so the body is not moved to a larger buffer while it grows.
        xml.reserve(bodySize + 1024);
        // Starts at 1 for the folder's own response, already in the body.
        qsizetype entries = 1;
        for (; xml.size() < bodySize; ++entries)
            xml += entry;
        xml += end;
        // glibc serves large blocks by mapping them separately and counts those in hblkhd, not in
        // uordblks. A body of this size may be in either, so the two are added.
        const auto heapInUse = [] {
            const struct mallinfo2 info = mallinfo2();
            return qint64(info.uordblks + info.hblkhd);
        };
        LsColXMLParser parser;
        qsizetype reported = 0;
        // Just counts: keeping the entries would fill the heap and blur the measurement.
        connect(&parser, &LsColXMLParser::directoryListingIterated, this, [&reported] { ++reported; });
        qint64 atTheEnd = -1;
        // Measures inside the signal, while parse() is still running, since that is the moment a
        // consumer would merge the folder.
        connect(&parser, &LsColXMLParser::finishedWithoutError, this, [&] { atTheEnd = heapInUse(); });
        // Taken after the body is built and before it is handed over, so the figure includes all
        // of it.
        const qint64 before = heapInUse();
        // The body alone is in use now; a sanitizer's allocator reports nothing to glibc's figures.
        if (before < bodySize)
            QSKIP("the allocator in use does not report its heap");
        // The move matters: a copy left in this function would share the bytes and keep them
        // allocated whatever the parser does.
        QVERIFY(parser.parse(std::move(xml), nullptr, root));
        QCOMPARE(reported, entries);
        // At least half the body, 8 MiB, must be gone by then; the other half is leeway for the
        // parser's own memory. The test for 0 catches a signal that never came, since the initial
        // -1 would pass the comparison.
        QVERIFY2(atTheEnd >= 0 && atTheEnd < before - bodySize / 2,
                 qPrintable(QStringLiteral("heap %1 before, %2 at the end").arg(before).arg(atTheEnd)));
    }

    void propertySetsChange_data()
    {
        // Decides whether the test holds on to the reported maps, which is when the parser may not
        // go on writing into them.
        QTest::addColumn<bool>("sharingMaps");
        QTest::newRow("maps copied") << false;
        QTest::newRow("maps kept") << true;
    }

    // Successive responses with other property sets; a map a consumer keeps stays as it was.
    void propertySetsChange()
    {
        QFETCH(bool, sharingMaps);
        // Responses a to c change the set of properties and then their order, with "id" dropping
        // out as a 404. Response d has nothing but a 404 property and e names its etag twice. The
        // last one nests a response in its second propstat.
        const ParseResult result = parse(
                multistatus(
                        response("/remote.php/dav/files/alice/A/a", "<d:getetag>1</d:getetag><qm:id>i</qm:id>")
                        + response("/remote.php/dav/files/alice/A/b", "<d:getetag>2</d:getetag><qm:size>5</qm:size>")
                        + response("/remote.php/dav/files/alice/A/c", "<qm:size>5</qm:size><d:getetag>2</d:getetag>",
                                   "<qm:id/>")
                        + "<d:response><d:href>/remote.php/dav/files/alice/A/d</d:href><d:propstat><d:prop>"
                          "<d:getetag>404</d:getetag></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
                          "</d:propstat></d:response>"
                        + response("/remote.php/dav/files/alice/A/e",
                                   "<d:getetag>x</d:getetag><d:getetag>y</d:getetag>")
                        // A response ends inside a propstat that repeats the last value.
                        + "<d:response><d:href>/remote.php/dav/files/alice/A/f</d:href><d:propstat><d:prop>"
                          "<d:getetag>1</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                          "<d:propstat><d:prop><d:getetag>1</d:getetag></d:prop><d:response/>"
                          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"),
                root, sharingMaps ? Parse::SharingMaps : Parse::Checked);
        QVERIFY(result.ok);
        // Seven maps for six outer responses: the one nested in "f" brings an entry of its own,
        // and both carry etag 1. The empty map belongs to "d", and "y" shows that the later of two
        // equal names wins.
        const QList<Properties> expected{
                {{QStringLiteral("getetag"), QStringLiteral("1")}, {QStringLiteral("id"), QStringLiteral("i")}},
                {{QStringLiteral("getetag"), QStringLiteral("2")}, {QStringLiteral("size"), QStringLiteral("5")}},
                {{QStringLiteral("getetag"), QStringLiteral("2")}, {QStringLiteral("size"), QStringLiteral("5")}},
                {},
                {{QStringLiteral("getetag"), QStringLiteral("y")}},
                {{QStringLiteral("getetag"), QStringLiteral("1")}},
                {{QStringLiteral("getetag"), QStringLiteral("1")}},
        };
        // Checked first, because the loop uses at(), which needs each index to exist.
        QCOMPARE(result.entries.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(result.entries.at(i).second, expected.at(i));
    }

    // Runs the whole path, from the request over the server's answer to the converted file
    // information.
    void jobAgainstServer()
    {
        Server server;
        // Locals are destroyed in reverse order, so the account goes first, then this guard
        // handles the deferred deletions, and the server is still there while it does. Moving the
        // guard above the server would turn that round.
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        auto account = NetworkTest::inProcessAccount(server);
        server.files().insertFile(QStringLiteral("A/f.txt"), "hello", 1700000000);
        server.files().insertDirectory(QStringLiteral("A/sub"));

        // Not deleted here, as the job destroys itself when it is through. The pointer must not be
        // used after the wait below.
        auto *job = new LsColJob(account, QStringLiteral("A"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
        Entries entries;
        connect(job, &LsColJob::directoryListingIterated, this,
                [&entries](const QString &name, const Properties &props) {
                    entries.append({name, props});
                });
        // Both spies have to be in place before start(), or they could miss a signal.
        QSignalSpy done(job, &LsColJob::finishedWithoutError);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // Waits for the destruction rather than for success, because a failed job gets there too.
        // The count of finished signals then tells which it was.
        QVERIFY(destroyed.wait(10000));
        QCOMPARE(done.size(), 1);
        // The folder itself, the file and the subfolder, in that order.
        QCOMPARE(entries.size(), 3);

        RemoteInfo file;
        // A value the server cannot have sent, so the 5 checked below must come from the "hello"
        // of the file.
        file.size = -1;
        LsColJob::propertyMapToRemoteInfo(entries.at(1).second,
                                          RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty, file);
        QCOMPARE(entries.at(1).first, root + QStringLiteral("/f.txt"));
        QCOMPARE(file.size, 5);
        QCOMPARE(file.modtime, 1700000000);
        // Compared with the server's own record, because the etag is not chosen by this test.
        QCOMPARE(file.etag, server.files().find(QStringLiteral("A/f.txt"))->etag);
        QVERIFY(!file.isDirectory);

        // The last PROPFIND logged is the job's. Depth 1 asks for the folder and its direct
        // children.
        const auto request = server.log.find("PROPFIND").constLast();
        QCOMPARE(request.header("Depth"), QByteArray("1"));
    }

    // The same listing in the other forms servers answer in: the job reports it alike.
    void serverForms_data()
    {
        // Each row changes one trait of the server's answer and names a piece of text found just
        // in an answer of that form.
        QTest::addColumn<DavForms>("forms");
        QTest::addColumn<QByteArray>("marker"); // in the server's answer, so that the form applied
        // Starts from the default forms and lets the row set a single field, so that no two traits
        // mix.
        const auto with = [](const std::function<void(DavForms &)> &set) {
            DavForms forms;
            set(forms);
            return forms;
        };
        QTest::newRow("upper-case prefix") << with([](DavForms &f) { f.prefix = DavForms::Prefix::Upper; })
                                           << QByteArray("<D:multistatus xmlns:D=\"DAV:\"");
        QTest::newRow("default namespace") << with([](DavForms &f) { f.prefix = DavForms::Prefix::Default; })
                                           << QByteArray("<multistatus xmlns=\"DAV:\"");
        QTest::newRow("live property prefix") << with([](DavForms &f) { f.prefix = DavForms::Prefix::LiveProperties; })
                                              << QByteArray("<lp1:getetag>");
        QTest::newRow("weak etags") << with([](DavForms &f) { f.weakEtags = true; }) << QByteArray("<d:getetag>W/\"");
        QTest::newRow("quotes as entities")
                << with([](DavForms &f) { f.quotesAsEntities = true; }) << QByteArray("<d:getetag>&quot;");
        // The file's name is "é ~.txt", chosen for having a two-byte character, a space and a
        // tilde.
        QTest::newRow("lower-case escapes")
                << with([](DavForms &f) { f.lowerCaseEscapes = true; }) << QByteArray("/%c3%a9%20~.txt<");
        // Here "~" and "." are escaped too, though a URL may carry them as they are. Decoding has
        // to give the same name as in the row above.
        QTest::newRow("everything escaped")
                << with([](DavForms &f) { f.escapeEverything = true; }) << QByteArray("/%C3%A9%20%7E%2Etxt<");
        QTest::newRow("folders without slash")
                << with([](DavForms &f) { f.folderHrefsWithoutSlash = true; }) << QByteArray("/A/sub</d:href>");
        // The marker is matched against the status put in front of the body. The job asks for the
        // folder without its slash, so it must follow the redirect to list anything.
        QTest::newRow("folder redirected to its slash")
                << with([](DavForms &f) { f.redirectFolderWithoutSlash = true; }) << QByteArray("301 ");
    }
    void serverForms()
    {
        QFETCH(DavForms, forms);
        QFETCH(QByteArray, marker);
        Server server;
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        auto account = NetworkTest::inProcessAccount(server);
        // Holds characters that the escaping rows treat differently; the other rows simply list it
        // along.
        server.files().insertFile(QStringLiteral("A/\u00e9 ~.txt"), "hello", 1700000000);
        server.files().insertDirectory(QStringLiteral("A/sub"));
        // Sets the form, fetches the raw answer by calling the handler directly, and then lists
        // the same folder through a job. The raw answer is there for the marker, which the job's
        // signals would not reveal.
        const auto list = [&server, &account](const DavForms &forms, QByteArray *answer) {
            server.model.davForms = forms;
            ServerRequest request;
            request.verb = "PROPFIND";
            request.url = server.davUrl(server.inProcessUrl());
            request.url.setPath(request.url.path() + QStringLiteral("/A"));
            const auto &user = server.model.defaultUser();
            // The direct call goes round the account, so it has to supply the credentials and the
            // depth itself.
            request.headers
                    = {{"Depth", "1"},
                       {"Authorization", "Basic " + (user.id + QLatin1Char(':') + user.password).toUtf8().toBase64()}};
            const ServerResponse direct = server.handler.handle(request);
            server.handler.finished(direct.logId, direct.status);
            *answer = QByteArray::number(direct.status) + ' ' + direct.bodyData;

            auto *job = new LsColJob(account, QStringLiteral("A"));
            job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
            Entries entries;
            // Takes the map by value, since it changes the etag before keeping it.
            connect(job, &LsColJob::directoryListingIterated, job, [&entries](const QString &name, Properties props) {
                // A weak tag names the same content as far as a sync goes.
                props[QStringLiteral("getetag")]
                        = QString::fromUtf8(Utility::normalizeEtag(props.value(QStringLiteral("getetag")).toUtf8()));
                entries.append({name, props});
            });
            QSignalSpy done(job, &LsColJob::finishedWithoutError);
            QSignalSpy destroyed(job, &QObject::destroyed);
            job->start();
            destroyed.wait(10000);
            // A job that failed or did not end in time gives an empty list, which cannot equal the
            // three entries of the reference.
            return done.size() == 1 ? entries : Entries();
        };
        QByteArray answer;
        // The reference comes from the default form on the same server, so the etags and dates of
        // both listings agree.
        const Entries own = list(DavForms(), &answer);
        // Rules out that two empty lists are compared below and found equal.
        QCOMPARE(own.size(), 3);
        const Entries other = list(forms, &answer);
        // Checked before the lists: if the form had not been applied, they would agree without
        // proving anything.
        QVERIFY2(answer.contains(marker), answer.constData());
        QCOMPARE(other, own);
    }

    void contentTypes_data()
    {
        // The body is the same good listing in each row, so the header alone decides. A missing
        // charset or other letter case is refused.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("text/xml; charset=utf-8") << QByteArray("text/xml; charset=utf-8") << true;
        QTest::newRow("application/xml; charset=\"utf-8\"") << QByteArray("application/xml; charset=\"utf-8\"") << true;
        QTest::newRow("no charset") << QByteArray("text/xml") << false;
        QTest::newRow("other case") << QByteArray("Text/XML; charset=utf-8") << false;
    }

    void contentTypes()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, accepted);
        Server server;
        const auto flush = qScopeGuard(&NetworkTest::flushDeferredDeletes);
        auto account = NetworkTest::inProcessAccount(server);
        // Answers for the folder in place of the server's usual listing. The lambda copies the
        // content type because it runs later, when the request arrives. Status 207 is
        // Multi-Status.
        server.model.addRoute("PROPFIND", root, [contentType](const ServerRequest &, ServerModel &) {
            ServerResponse r;
            r.status = 207;
            r.setBody(multistatus(response("/remote.php/dav/files/alice/A/", folderType)), contentType);
            return r;
        });
        auto *job = new LsColJob(account, QStringLiteral("A"));
        job->setProperties({"resourcetype"});
        QSignalSpy done(job, &LsColJob::finishedWithoutError);
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        QSignalSpy destroyed(job, &QObject::destroyed);
        // The reply is asked for between start() and the wait: it exists once the job has started,
        // and the job is gone after the wait.
        job->start();
        // A listing may be large and compress well, but a decompression bomb stays refused.
        const qint64 threshold = job->reply()->request().decompressedSafetyCheckThreshold();
        // Qt's own default is 10 MiB, and a listing needs more. As -1 would switch the check off,
        // being greater than the default also shows that it is still on.
        QVERIFY(threshold > 10 * 1024 * 1024);
        QVERIFY(destroyed.wait(10000));
        // Exactly one of the two signals must come, once, whichever way the job ends.
        QCOMPARE(done.size(), accepted ? 1 : 0);
        QCOMPARE(failed.size(), accepted ? 0 : 1);
    }

    // Covers the three kinds of property names: without namespace for DAV, in the server's
    // namespace, and in a foreign one. The split is at the last colon, so "urn:other:thing"
    // becomes "thing" in "urn:other".
    void requestBody()
    {
        const QByteArray server = DavNamespaces::server;
        QCOMPARE(LsColJob::requestBody({"getetag", server + ":size", "urn:other:thing"}),
                 QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:qm=\"" + server
                            + "\">\n  <d:prop>\n    <d:getetag />\n    <qm:size />\n"
                              "    <thing xmlns=\"urn:other\" />\n  </d:prop>\n</d:propfind>\n"));
    }

    void defaultProperties_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("locking");
        // Carried as an int, so that the enum needs no registration as a meta type; the test
        // converts it back.
        QTest::addColumn<int>("folderType");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Nothing is known of the server, so the properties that depend on its version or
        // capabilities must not be asked for.
        QTest::newRow("unknown version") << QString() << false << int(LsColJob::ChildFolder)
                                         << QStringList{QStringLiteral("is-mount-root")}
                                         << QStringList{QStringLiteral("share-types"), QStringLiteral("lock"),
                                                        QStringLiteral("data-fingerprint")};
        QTest::newRow("root of a locking server")
                << QStringLiteral("28.0.3") << true << int(LsColJob::RootFolder)
                << QStringList{QStringLiteral("share-types"), QStringLiteral("lock-token"),
                               QStringLiteral("data-fingerprint")}
                << QStringList();
    }

    void defaultProperties()
    {
        QFETCH(QString, version);
        QFETCH(bool, locking);
        QFETCH(int, folderType);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // No server takes part: the version and capabilities set by hand are all the property list
        // is built from.
        auto account = Account::create();
        account->restoreServerVersion(version);
        if (locking)
            account->setCapabilities(
                    {{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        const auto props = LsColJob::defaultProperties(LsColJob::FolderType(folderType), account);
        // The first and last places are fixed for all rows, whatever is added between them.
        QCOMPARE(props.first(), QByteArray("resourcetype"));
        QVERIFY(props.last().endsWith(":is-mount-root"));
        // Names other than DAV's have the form "namespace:name". Matching with the colon in front
        // makes "lock" find ":lock" and not ":lock-token", and keeps it from matching the tail of
        // a longer name.
        const auto has = [&props](const QString &local) {
            return std::any_of(props.cbegin(), props.cend(),
                               [&local](const QByteArray &p) { return p.endsWith(QByteArray(':' + local.toUtf8())); });
        };
        for (const QString &name : present)
            QVERIFY2(has(name), qPrintable(name));
        for (const QString &name : absent)
            QVERIFY2(!has(name), qPrintable(name));
    }

    void propertyMapToRemoteInfo_data()
    {
        // Each row names one field of the result. The test looks it up in a table, so a new field
        // name here needs a line there.
        QTest::addColumn<Properties>("map");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // Written as the parser passes it on, which folders() checks. Rows with it are converted
        // as folders.
        const auto folder = QStringLiteral("<collection></collection>");
        // A negative length becomes 0, while a missing one, in the next row, leaves the -1 the
        // test put in.
        QTest::newRow("negative length") << Properties{{QStringLiteral("getcontentlength"), QStringLiteral("-5")}}
                                         << "size" << QVariant(qint64(0));
        QTest::newRow("no length keeps the caller's") << Properties{} << "size" << QVariant(qint64(-1));
        QTest::newRow("epoch") << Properties{{QStringLiteral("getlastmodified"),
                                              QStringLiteral("Thu, 01 Jan 1970 00:00:00 GMT")}}
                               << "modtime" << QVariant(qint64(0));
        QTest::newRow("date") << Properties{{QStringLiteral("getlastmodified"),
                                             QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT")}}
                              << "modtime" << QVariant(qint64(1700000000));
        // The form servers send is read on its own; what it cannot hold goes to the general parser.
        const QList<std::pair<const char *, qint64>> dates{
                {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},  {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
                {"Wed, 31 Dec 1969 23:59:59 GMT", 0},           {"Wed, 29 Feb 2023 12:00:00 GMT", 0},
                {"Tue, 14 Nov 2023 24:00:00 GMT", 0},           {"Tue, 14 Nov 2023 22:13:60 GMT", 0},
                {"Tue, 14 nov 2023 22:13:20 GMT", 0},           {"Tue, 14 Nov 2023 22:13:20 gmt", 0},
                {"Tue, 14 Nov 2023 22:1x:20 GMT", 0},           {"Wed, 14 Nov 2023 22:13:20 GMT", 0},
                {"Mon, 6 Nov 2023 08:49:37 GMT", 1699260577},   {"Tue, 14 Nov 2023 23:13:20 +0100", 1700000000},
                {"Tue, 14 Nov 2023 22:13:20 GMT ", 1700000000},
        };
        for (const auto &[date, secs] : dates) {
            // The date is part of the row's name, so a failure shows which one it was.
            QTest::addRow("date %s", date) << Properties{{QStringLiteral("getlastmodified"), QString::fromLatin1(date)}}
                                           << "modtime" << QVariant(secs);
        }
        // Just "1" means encrypted; the word "true" does not.
        QTest::newRow("encrypted true") << Properties{{QStringLiteral("is-encrypted"), QStringLiteral("true")}}
                                        << "e2eEncrypted" << QVariant(false);
        QTest::newRow("encrypted 1") << Properties{{QStringLiteral("is-encrypted"), QStringLiteral("1")}}
                                     << "e2eEncrypted" << QVariant(true);
        // A folder's size has a field of its own, apart from the "size" of a file's content
        // length.
        QTest::newRow("big folder size") << Properties{{QStringLiteral("resourcetype"), folder},
                                                       {QStringLiteral("size"), QStringLiteral("3000000000")}}
                                         << "folderSize" << QVariant(qint64(3000000000));
        // The -7 is the test's own starting value: with one of the two quota properties missing,
        // the quota is left untouched.
        QTest::newRow("used quota alone") << Properties{{QStringLiteral("resourcetype"), folder},
                                                        {QStringLiteral("quota-used-bytes"), QStringLiteral("5")}}
                                          << "quotaUsed" << QVariant(qint64(-7));
        // With both present, text that is no number gives -1, for unknown, instead of leaving the
        // old value.
        QTest::newRow("quota not numbers")
                << Properties{{QStringLiteral("resourcetype"), folder},
                              {QStringLiteral("quota-used-bytes"), QStringLiteral("x")},
                              {QStringLiteral("quota-available-bytes"), QStringLiteral("-3")}}
                << "quotaUsed" << QVariant(qint64(-1));
        // Values no 64-bit count holds are unknown, not cast.
        for (const char *value : {"1e19", "inf", "nan", "-3.2e96"}) {
            // 1e19 is a proper number but exceeds the largest 64-bit count, about 9.22e18.
            // Converting such a double to an integer is undefined in C++, so the range must be
            // checked first.
            QTest::addRow("used quota %s", value)
                    << Properties{{QStringLiteral("resourcetype"), folder},
                                  {QStringLiteral("quota-used-bytes"), QString::fromLatin1(value)},
                                  {QStringLiteral("quota-available-bytes"), QStringLiteral("10")}}
                    << "quotaUsed" << QVariant(qint64(-1));
            QTest::addRow("available quota %s", value)
                    << Properties{{QStringLiteral("resourcetype"), folder},
                                  {QStringLiteral("quota-used-bytes"), QStringLiteral("10")},
                                  {QStringLiteral("quota-available-bytes"), QString::fromLatin1(value)}}
                    << "quotaAvailable" << QVariant(qint64(-1));
        }
        // This is 2^63 - 1024, the largest double below 2^63. It marks the upper end of what is
        // accepted and must come through exactly.
        QTest::newRow("largest quota") << Properties{{QStringLiteral("resourcetype"), folder},
                                                     {QStringLiteral("quota-used-bytes"), QStringLiteral("10")},
                                                     {QStringLiteral("quota-available-bytes"),
                                                      QStringLiteral("9223372036854774784")}}
                                       << "quotaAvailable" << QVariant(qint64(9223372036854774784LL));
        // -3 is passed on as it is and not turned into the -1 for unknown, so a check for negative
        // values must spare it.
        QTest::newRow("unlimited quota passes")
                << Properties{{QStringLiteral("resourcetype"), folder},
                              {QStringLiteral("quota-used-bytes"), QStringLiteral("10")},
                              {QStringLiteral("quota-available-bytes"), QStringLiteral("-3")}}
                << "quotaAvailable" << QVariant(qint64(-3));
        // The "shared" field needs both the share types and the shared permission. This row and
        // the next differ just in the permissions property, without which the share type is not
        // enough.
        QTest::newRow("share type with permissions")
                << Properties{{QStringLiteral("permissions"), QStringLiteral("GW")},
                              {QStringLiteral("share-types"), QStringLiteral("<share-type>0</share-type>")}}
                << "shared" << QVariant(true);
        QTest::newRow("share type without permissions")
                << Properties{{QStringLiteral("share-types"), QStringLiteral("<share-type>0</share-type>")}} << "shared"
                << QVariant(false);
        QTest::newRow("lock owner type") << Properties{{QStringLiteral("lock-owner-type"), QStringLiteral("2")}}
                                         << "lockOwnerType" << QVariant(int(SyncFileItemEnums::TokenLock));
        // Lock numbers out of range read as unknown.
        QTest::newRow("lock owner type out of range")
                << Properties{{QStringLiteral("lock-owner-type"), QStringLiteral("7")}} << "lockOwnerType"
                << QVariant(int(SyncFileItemEnums::UserLock));
        // 4294967298 is 2^32 + 2. Cut down to 32 bits it would read as 2, the token lock of the
        // row above.
        QTest::newRow("lock owner type beyond 32 bits")
                << Properties{{QStringLiteral("lock-owner-type"), QStringLiteral("4294967298")}} << "lockOwnerType"
                << QVariant(int(SyncFileItemEnums::UserLock));
        QTest::newRow("lock time") << Properties{{QStringLiteral("lock-time"), QStringLiteral("1700000000")}}
                                   << "lockTime" << QVariant(qint64(1700000000));
        // This is 2^64 - 1, which would turn into -1 if an unsigned number were cast to a signed
        // one. It reads as 0 instead.
        QTest::newRow("lock time beyond 63 bits")
                << Properties{{QStringLiteral("lock-time"), QStringLiteral("18446744073709551615")}} << "lockTime"
                << QVariant(qint64(0));
        // 2^63, one more than a signed 64-bit number can hold.
        QTest::newRow("lock timeout beyond 63 bits")
                << Properties{{QStringLiteral("lock-timeout"), QStringLiteral("9223372036854775808")}} << "lockTimeout"
                << QVariant(qint64(0));
        // Both the quotes and the "-gzip" suffix are taken off.
        QTest::newRow("etag") << Properties{{QStringLiteral("getetag"), QStringLiteral("\"abc-gzip\"")}} << "etag"
                              << QVariant(QByteArray("abc"));
    }

    // Every item of a run keeps its etag and id until it is done: they hold their bytes and no
    // room beyond them.
    void keptBytesHoldNoSpareRoom_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("id") << QStringLiteral("id") << QStringLiteral("00000042ocnca1b2c3d4")
                            << QByteArray("00000042ocnca1b2c3d4");
        // Four characters that take 1, 1, 2 and 3 bytes, 7 in all. A conversion that sets aside
        // three bytes for each would keep 12, which is the spare room looked for here.
        QTest::newRow("id beyond ASCII") << QStringLiteral("id") << QString::fromUtf8("42\u00e9\u4e2d")
                                         << QByteArray("42\xc3\xa9\xe4\xb8\xad");
        // Here the bytes shrink when the quotes go, another way for room to be left over.
        QTest::newRow("etag") << QStringLiteral("getetag") << QStringLiteral("\"5f3a9c0d\"") << QByteArray("5f3a9c0d");
    }
    void keptBytesHoldNoSpareRoom()
    {
        QFETCH(QString, property);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo({{property, value}},
                                          RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty, info);
        // Bound by reference, so that the capacity measured is that of the array in the info.
        const QByteArray &kept = property == QLatin1String("id") ? info.fileId : info.etag;
        QCOMPARE(kept, expected);
        QCOMPARE(kept.capacity(), kept.size());
    }

    void propertyMapToRemoteInfo()
    {
        QFETCH(Properties, map);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        RemoteInfo info;
        // Starting values tell a field that was written from one left alone. -7 differs from the
        // -1 for unknown and the -3 that is passed through, so an untouched quota cannot be
        // mistaken for either.
        info.size = -1;
        info.folderQuota = {-7, -7};
        LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty,
                                          info);
        // Gathers the fields under the names the rows use. "shared" combines two of them, and the
        // lock owner type becomes an int to match the rows.
        const QMap<QString, QVariant> fields{
                {QStringLiteral("size"), info.size},
                {QStringLiteral("modtime"), info.modtime},
                {QStringLiteral("e2eEncrypted"), info.e2eEncrypted},
                {QStringLiteral("folderSize"), info.folderSize},
                {QStringLiteral("quotaUsed"), info.folderQuota.bytesUsed},
                {QStringLiteral("quotaAvailable"), info.folderQuota.bytesAvailable},
                {QStringLiteral("shared"),
                 info.hasShareTypes && info.remotePerm.hasPermission(RemotePermissions::IsShared)},
                {QStringLiteral("lockOwnerType"), int(info.lockOwnerType)},
                {QStringLiteral("lockTime"), info.lockTime},
                {QStringLiteral("lockTimeout"), info.lockTimeout},
                {QStringLiteral("etag"), info.etag},
        };
        // A name missing from the table yields an invalid variant, which equals no expected value,
        // so a misspelt field fails the row.
        QCOMPARE(fields.value(field), expected);
    }
};

// Provides an application without a GUI, whose event loop the waits for jobs need. The moc file is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestLsCol)
#include "testlscol.moc"
