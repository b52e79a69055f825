// The check every XML body from a server passes before a reader sees it. Whatever it accepts,
// Qt's reader must then read as UTF-8 without a document type declaration: that is what the
// check exists to guarantee.

#include "fuzzsupport.h"
#include "serverxml.h"

#include <QXmlStreamReader>

using namespace HKV;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));

    if (ServerXml::isAcceptable(body)) {
        QXmlStreamReader reader(body);
        while (!reader.atEnd()) {
            const auto token = reader.readNext();
            FUZZ_CHECK(token != QXmlStreamReader::DTD);
            if (token == QXmlStreamReader::StartDocument) {
                const QStringView encoding = reader.documentEncoding();
                FUZZ_CHECK(encoding.isEmpty() || encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0
                           || encoding.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0);
            }
        }
        FUZZ_CHECK(reader.entityDeclarations().isEmpty());
    }

    // The helpers for request bodies take names and values from the server too.
    const auto name = ServerXml::splitPropertyName(body);
    FUZZ_CHECK(body.contains(':') ? name.ns + ':' + name.localName == body
                                  : name.ns.isEmpty() && name.localName == body);
    QByteArray text = ServerXml::escape(body);
    FUZZ_CHECK(!text.contains('<') && !text.contains('>') && !text.contains('"'));
    text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
    FUZZ_CHECK(text == body);
    return 0;
}
