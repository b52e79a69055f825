// Parsing of PROPFIND listings of 10 000 and 100 000 entries by LsColXMLParser, beside bare
// expat (namespaces on, counting elements) over the same bytes: throughput, and heap per entry
// against the body itself as the floor. Every answer is checked before the figures print.
// Bare expat runs twice: fed as the parser feeds it, in pieces, which is the floor for a parser
// that keeps no copy of the body, and fed the whole body in one call, which is faster as expat
// then skips its line counting, but copies the body.

#include "lscolxmlparser.h"
#include "lscolxmlparser_p.h"
#include "medianratereporter.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

const QString folder = QStringLiteral("/remote.php/dav/files/alice/Photos");
const int sizes[] = {10000, 100000};

// Every tenth entry is a folder.
bool isFolder(int i)
{
    return i % 10 == 0;
}

QString entryName(int i)
{
    return folder + (isFolder(i) ? QStringLiteral("/Album_%1").arg(i) : QStringLiteral("/IMG_%1 copy.jpg").arg(i));
}

// Dates and checksums differ from entry to entry, as they do on a server.
QByteArray modified(int i)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + qint64(i) * 37, Qt::UTC)
            .toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
            .toLatin1();
}

QByteArray checksum(int i)
{
    return "SHA1:" + QByteArray::number(quint64(i) * 2654435761u, 16).rightJustified(40, 'a');
}

QByteArray entry(int i)
{
    const QByteArray n = QByteArray::number(i);
    const QByteArray common = "<d:getlastmodified>" + modified(i) + "</d:getlastmodified><d:getetag>&quot;5f3c" + n
            + "&quot;</d:getetag><qm:id>" + n.rightJustified(8, '0') + "ocabc</qm:id><qm:fileid>" + n
            + "</qm:fileid><qm:permissions>RGDNVW</qm:permissions>";
    const QByteArray missing = "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop>"
                               "<qm:dDC/><qm:downloadURL/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
                               "</d:propstat></d:response>";
    if (isFolder(i)) {
        return "<d:response><d:href>" + folder.toUtf8() + "/Album_" + n
                + "/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>" + common
                + "<qm:size>" + QByteArray::number(qint64(i) * 1000000) + "</qm:size>" + missing;
    }
    return "<d:response><d:href>" + folder.toUtf8() + "/IMG_" + n
            + "%20copy.jpg</d:href><d:propstat><d:prop><d:resourcetype/>" + common + "<d:getcontentlength>"
            + QByteArray::number(100000 + i) + "</d:getcontentlength><qm:checksums><qm:checksum>" + checksum(i)
            + "</qm:checksum></qm:checksums><bw:is-encrypted>0</bw:is-encrypted>"
              "<bw:is-mount-root>false</bw:is-mount-root>"
            + missing;
}

// What the parser must report for entry i.
QMap<QString, QString> entryProperties(int i)
{
    const QString n = QString::number(i);
    QMap<QString, QString> properties{
            {QStringLiteral("getlastmodified"), QString::fromLatin1(modified(i))},
            {QStringLiteral("getetag"), QStringLiteral("\"5f3c%1\"").arg(i)},
            {QStringLiteral("id"), n.rightJustified(8, QLatin1Char('0')) + QStringLiteral("ocabc")},
            {QStringLiteral("fileid"), n},
            {QStringLiteral("permissions"), QStringLiteral("RGDNVW")},
    };
    if (isFolder(i)) {
        properties.insert(QStringLiteral("resourcetype"), QStringLiteral("<collection></collection>"));
        properties.insert(QStringLiteral("size"), QString::number(qint64(i) * 1000000));
    } else {
        properties.insert(QStringLiteral("resourcetype"), QString());
        properties.insert(QStringLiteral("getcontentlength"), QString::number(100000 + i));
        properties.insert(QStringLiteral("checksums"),
                          QStringLiteral("<checksum>%1</checksum>").arg(QLatin1String(checksum(i))));
        properties.insert(QStringLiteral("is-encrypted"), QStringLiteral("0"));
        properties.insert(QStringLiteral("is-mount-root"), QStringLiteral("false"));
    }
    return properties;
}

struct Listing
{
    QByteArray xml;
    qint64 elements = 0;
};

// A listing as the server sends it, and its element count, taken from the bytes.
const Listing &listing(int entries)
{
    static std::map<int, Listing> listings;
    Listing &listing = listings[entries];
    if (listing.xml.isEmpty()) {
        listing.xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                      "xmlns:qm=\"http://parvell.invalid/ns/server\" xmlns:bw=\"http://parvell.invalid/ns/maker\">";
        for (int i = 0; i < entries; ++i)
            listing.xml += entry(i);
        listing.xml += "</d:multistatus>";
        listing.xml.squeeze();
        listing.elements = listing.xml.count('<') - listing.xml.count("</") - listing.xml.count("<?");
    }
    return listing;
}

// Heap in use. Neither side frees what it keeps while it parses, so what is in use when the
// parse ends is its peak, within one entry.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

struct Memory
{
    double bytesPerEntry = 0;
    double floorPerEntry = 0;
};
std::map<std::string, Memory> memory;

void recordMemory(const std::string &name, int entries, qint64 extraHeap)
{
    const qint64 body = listing(entries).xml.size();
    memory[name] = {double(body + extraHeap) / entries, double(body) / entries};
}

// Runs the parser once and compares every entry, the subfolders and the folder infos.
bool parserAnswersRight(int entries)
{
    HKV::LsColXMLParser parser;
    int index = 0;
    bool right = true;
    QObject::connect(&parser, &HKV::LsColXMLParser::directoryListingIterated, &parser,
                     [&](const QString &name, const QMap<QString, QString> &properties) {
                         right = right && index < entries && name == entryName(index)
                                 && properties == entryProperties(index);
                         ++index;
                     });
    QStringList subfolders;
    QObject::connect(&parser, &HKV::LsColXMLParser::directoryListingSubfolders, &parser,
                     [&](const QStringList &items) { subfolders = items; });
    QHash<QString, HKV::ExtraFolderInfo> folderInfos;
    if (!parser.parse(listing(entries).xml, &folderInfos, folder) || !right || index != entries
        || folderInfos.size() != entries)
        return false;
    QStringList expectedSubfolders;
    for (int i = 0; i < entries; i += 10)
        expectedSubfolders.append(entryName(i) + QLatin1Char('/'));
    if (subfolders != expectedSubfolders)
        return false;
    for (int i = 0; i < entries; ++i) {
        const HKV::ExtraFolderInfo info
                = folderInfos.value(entryName(i) + (isFolder(i) ? QStringLiteral("/") : QString()));
        if (info.fileId != QByteArray::number(i) || info.size != (isFolder(i) ? qint64(i) * 1000000 : -1))
            return false;
    }
    return true;
}

// One parse as the sync does it: the job keeps the folder infos, consumers take each entry.
bool parseCounting(const QByteArray &xml, QHash<QString, HKV::ExtraFolderInfo> *folderInfos, qint64 *entries,
                   qint64 *heapAtEnd = nullptr)
{
    HKV::LsColXMLParser parser;
    QObject::connect(&parser, &HKV::LsColXMLParser::directoryListingIterated, &parser,
                     [entries](const QString &, const QMap<QString, QString> &) { ++*entries; });
    if (heapAtEnd) {
        QObject::connect(&parser, &HKV::LsColXMLParser::finishedWithoutError, &parser,
                         [heapAtEnd] { *heapAtEnd = heapInUse(); });
    }
    return parser.parse(xml, folderInfos, folder);
}

void parser(benchmark::State &state, int entries)
{
    const QByteArray &xml = listing(entries).xml;
    if (!parserAnswersRight(entries)) {
        state.SkipWithError("the parser's answers are wrong");
        return;
    }
    qint64 counted = 0;
    qint64 heapAtEnd = 0;
    const qint64 heapBefore = heapInUse();
    {
        QHash<QString, HKV::ExtraFolderInfo> folderInfos;
        if (!parseCounting(xml, &folderInfos, &counted, &heapAtEnd)) {
            state.SkipWithError("parse failed");
            return;
        }
    }
    recordMemory("parser/" + std::to_string(entries), entries, heapAtEnd - heapBefore);

    for (auto _ : state) {
        counted = 0;
        QHash<QString, HKV::ExtraFolderInfo> folderInfos;
        if (!parseCounting(xml, &folderInfos, &counted) || counted != entries) {
            state.SkipWithError("parse failed or lost entries");
            return;
        }
        // The folder infos outlive the parse in the job; freeing them is not parsing.
        state.PauseTiming();
        folderInfos = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}

void XMLCALL countElement(void *count, const XML_Char *, const XML_Char **)
{
    ++*static_cast<qint64 *>(count);
}

void XMLCALL ignoreEnd(void *, const XML_Char *) { }

void XMLCALL ignoreText(void *, const XML_Char *, int) { }

enum class Feed {
    Pieces, // as the parser feeds it, delivering the events it takes to handlers that do nothing
    OneCall, // the whole body in one call, start tags only: expat then copies the whole body
};

// Counts the elements; true when expat read the whole body.
bool expatCounting(const QByteArray &xml, Feed feed, qint64 *elements, qint64 *heapAtEnd = nullptr)
{
    XML_Parser expat = XML_ParserCreateNS("UTF-8", '\x01');
    XML_SetUserData(expat, elements);
    XML_SetStartElementHandler(expat, countElement);
    bool ok = true;
    if (feed == Feed::Pieces) {
        XML_SetEndElementHandler(expat, ignoreEnd);
        XML_SetCharacterDataHandler(expat, ignoreText);
        for (qsizetype pos = 0; ok && pos < xml.size(); pos += HKV::listingPieceSize) {
            const int length = int(qMin(HKV::listingPieceSize, xml.size() - pos));
            ok = XML_Parse(expat, xml.constData() + pos, length, false) == XML_STATUS_OK;
        }
        ok = ok && XML_Parse(expat, nullptr, 0, true) == XML_STATUS_OK;
    } else {
        ok = XML_Parse(expat, xml.constData(), int(xml.size()), true) == XML_STATUS_OK;
    }
    if (heapAtEnd)
        *heapAtEnd = heapInUse();
    XML_ParserFree(expat);
    return ok;
}

// The floor: expat reading the same bytes without doing anything with them.
void bareExpat(benchmark::State &state, int entries, Feed feed, const std::string &name)
{
    const Listing &data = listing(entries);
    qint64 elements = 0;
    qint64 heapAtEnd = 0;
    const qint64 heapBefore = heapInUse();
    if (!expatCounting(data.xml, feed, &elements, &heapAtEnd) || elements != data.elements) {
        state.SkipWithError("expat failed or miscounted");
        return;
    }
    recordMemory(name, entries, heapAtEnd - heapBefore);

    for (auto _ : state) {
        elements = 0;
        if (!expatCounting(data.xml, feed, &elements) || elements != data.elements) {
            state.SkipWithError("expat failed or miscounted");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * data.xml.size());
}

// The parser's throughput as a share of bare expat's, and the heap per entry of each. Beside
// the medians, the best of the repetitions: on a loaded machine they are the steadier figure.
class RatioReporter : public MedianRateReporter
{
public:
    RatioReporter()
        : MedianRateReporter("bytes_per_second")
    { }

    // Takes the single repetitions as well, for the best of them; shows only the aggregates.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> aggregates;
        for (const Run &run : runs) {
            _failed = _failed || run.error_occurred;
            if (run.run_type == Run::RT_Aggregate) {
                aggregates.push_back(run);
                continue;
            }
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                double &best = _best[run.run_name.function_name];
                best = std::max(best, it->second.value);
            }
        }
        if (!aggregates.empty())
            MedianRateReporter::ReportRuns(aggregates);
    }

    void Finalize() override
    {
        MedianRateReporter::Finalize();
        if (_failed) {
            std::printf("\nA benchmark gave a wrong answer: no figures.\n");
            return;
        }
        std::printf("\nMB/s, and in brackets the parser's speed as a share of each expat's:\n");
        std::printf("%8s %7s %8s %18s %18s\n", "entries", "", "parser", "expat in pieces", "expat in one call");
        for (const int entries : sizes) {
            const std::string arg = "/" + std::to_string(entries);
            for (const bool best : {false, true}) {
                const auto rateOf = [&](const std::string &name) {
                    return best ? (_best.count(name + arg) ? _best[name + arg] : 0) : rate(name + arg);
                };
                const double own = rateOf("parser");
                const double pieces = rateOf("bareExpat");
                const double oneCall = rateOf("expatOneCall");
                if (own > 0 && pieces > 0 && oneCall > 0) {
                    std::printf("%8d %7s %8.1f %10.1f (%4.2f) %10.1f (%4.2f)\n", entries, best ? "best" : "median",
                                own / 1e6, pieces / 1e6, own / pieces, oneCall / 1e6, own / oneCall);
                }
            }
        }
        std::printf("\nHeap per entry at the end of a parse, beside the body's own size (the floor):\n");
        std::printf("%8s %8s %18s %18s %8s\n", "entries", "parser", "expat in pieces", "expat in one call", "body");
        for (const int entries : sizes) {
            const std::string arg = "/" + std::to_string(entries);
            if (!memory.count("parser" + arg) || !memory.count("bareExpat" + arg)
                || !memory.count("expatOneCall" + arg))
                continue;
            std::printf("%8d %8.0f %18.0f %18.0f %8.0f\n", entries, memory["parser" + arg].bytesPerEntry,
                        memory["bareExpat" + arg].bytesPerEntry, memory["expatOneCall" + arg].bytesPerEntry,
                        memory["parser" + arg].floorPerEntry);
        }
    }

    bool failed() const { return _failed; }

private:
    bool _failed = false;
    std::map<std::string, double> _best;
};

benchmark::internal::Benchmark *repeated(benchmark::internal::Benchmark *benchmark)
{
    return MedianRateReporter::repeated(benchmark)->Repetitions(9)->ReportAggregatesOnly(false);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    for (const int entries : sizes) {
        const std::string arg = "/" + std::to_string(entries);
        repeated(benchmark::RegisterBenchmark(("parser" + arg).c_str(), parser, entries));
        repeated(benchmark::RegisterBenchmark(("bareExpat" + arg).c_str(), bareExpat, entries, Feed::Pieces,
                                              "bareExpat" + arg));
        repeated(benchmark::RegisterBenchmark(("expatOneCall" + arg).c_str(), bareExpat, entries, Feed::OneCall,
                                              "expatOneCall" + arg));
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}
