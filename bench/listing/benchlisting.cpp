// Parsing of PROPFIND listings of 10 000 and 100 000 entries by LsColXMLParser, beside a bare
// QXmlStreamReader loop that only counts the elements of the same bytes. Each benchmark
// reports the peak resident memory of its process (run.sh runs each in its own).

#include "lscolxmlparser.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

const QString folder = QStringLiteral("/remote.php/dav/files/alice/Photos");

// A listing as the server sends it for a folder of files.
QByteArray makeListing(int entries)
{
    QByteArray xml
            = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:qm=\"http://parvell.invalid/ns/server\" "
              "xmlns:bw=\"http://parvell.invalid/ns/maker\">";
    xml.reserve(qsizetype(entries) * 900);
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<d:response><d:href>" + folder.toUtf8() + "/IMG_" + n
                + "%20copy.jpg</d:href><d:propstat><d:prop><d:resourcetype/>"
                  "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
                  "<d:getcontentlength>"
                + QByteArray::number(100000 + i) + "</d:getcontentlength><d:getetag>&quot;5f3c" + n
                + "&quot;</d:getetag><qm:id>" + n.rightJustified(8, '0') + "ocabc</qm:id><qm:fileid>" + n
                + "</qm:fileid><qm:permissions>RGDNVW</qm:permissions><qm:checksums><qm:checksum>SHA1:"
                  "da39a3ee5e6b4b0d3255bfef95601890afd80709</qm:checksum></qm:checksums>"
                  "<bw:is-encrypted>0</bw:is-encrypted><bw:is-mount-root>false</bw:is-mount-root>"
                  "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop>"
                  "<qm:dDC/><qm:downloadURL/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                  "</d:response>";
    }
    xml += "</d:multistatus>";
    return xml;
}

void reportPeakMemory(benchmark::State &state)
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

void parser(benchmark::State &state)
{
    const QByteArray xml = makeListing(int(state.range(0)));
    qint64 entries = 0;
    for (auto _ : state) {
        HKV::LsColXMLParser parser;
        QObject::connect(&parser, &HKV::LsColXMLParser::directoryListingIterated, &parser,
                         [&entries](const QString &, const QMap<QString, QString> &) { ++entries; });
        QHash<QString, HKV::ExtraFolderInfo> folderInfos;
        if (!parser.parse(xml, &folderInfos, folder))
            state.SkipWithError("parse failed");
    }
    benchmark::DoNotOptimize(entries);
    state.SetBytesProcessed(state.iterations() * xml.size());
    reportPeakMemory(state);
}

// The floor: reading the same bytes without doing anything with them.
void bareReader(benchmark::State &state)
{
    const QByteArray xml = makeListing(int(state.range(0)));
    qint64 elements = 0;
    for (auto _ : state) {
        QXmlStreamReader reader(xml);
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        }
    }
    benchmark::DoNotOptimize(elements);
    state.SetBytesProcessed(state.iterations() * xml.size());
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(parser)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bareReader)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
