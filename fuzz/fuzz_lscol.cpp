// The listing parser, through its public interface only, and the conversion of each entry into
// the discovery's record, in its strict and in its loose form of hrefs. A body the XML check
// refuses yields an error before any entry; no entry, folder or folder size lies outside the
// listed folder (named loosely in the loose form).

#include "fuzzsupport.h"
#include "lscoljob.h"
#include "lscolxmlparser.h"
#include "serverxml.h"

using namespace HKV;
using Algorithm = RemotePermissions::MountedPermissionAlgorithm;

namespace {
const QString listedFolder = QStringLiteral("/remote.php/dav/files/user/A");

// An entry may lack an href and then has an empty name; anything else lies in the folder.
bool inListedFolder(const QString &path, bool loose)
{
    const QString folder = loose ? LsColXMLParser::looseForm(listedFolder) : listedFolder;
    const QString name = loose ? LsColXMLParser::looseForm(path) : path;
    return path.isEmpty() || name == folder || name.startsWith(folder + QLatin1Char('/'));
}

void parseListing(const QByteArray &body, bool loose)
{
    LsColXMLParser parser;
    parser.setLooseHrefs(loose);
    int entries = 0;
    int subfolderLists = 0;
    int successes = 0;
    QObject::connect(
            &parser, &LsColXMLParser::directoryListingIterated,
            [&](const QString &name, const QMap<QString, QString> &properties) {
                ++entries;
                FUZZ_CHECK(inListedFolder(name, loose));
                for (const auto algorithm : {Algorithm::UseMountRootProperty, Algorithm::IgnoreMountRootProperty}) {
                    RemoteInfo info;
                    LsColJob::propertyMapToRemoteInfo(properties, algorithm, info);
                }
            });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&](const QStringList &folders) {
        ++subfolderLists;
        for (const QString &folder : folders)
            FUZZ_CHECK(inListedFolder(folder, loose));
    });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, [&] { ++successes; });

    QHash<QString, ExtraFolderInfo> folderInfos;
    const bool ok = parser.parse(body, &folderInfos, listedFolder);

    if (!ServerXml::isAcceptable(body, ServerXml::maxListingSize)) {
        FUZZ_CHECK(!ok);
        FUZZ_CHECK(entries == 0 && folderInfos.isEmpty());
    }
    FUZZ_CHECK(successes == (ok ? 1 : 0) && subfolderLists == successes);
    for (auto it = folderInfos.cbegin(); it != folderInfos.cend(); ++it)
        FUZZ_CHECK(inListedFolder(it.key(), loose));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    parseListing(body, false);
    parseListing(body, true);
    return 0;
}
