/*
 * Asks the server for the properties of a folder and its direct children and hands the answer to
 * an LsColXMLParser, whose signals the job passes on as its own. Properties are named either
 * plainly or as namespace, colon and name; defaultProperties() builds such a list and
 * requestBody() turns the job's list into XML. propertyMapToRemoteInfo() works in the other
 * direction and fills a RemoteInfo from name and value pairs. The target is a path or a complete
 * URL, fixed by the constructor, and the property list has to be in place before start() reads it.
 */
#include "lscoljob.h"

#include "account.h"
#include "checksums.h"
#include "davnamespaces.h"
#include "httplogger.h"
#include "servernumbers.h"
#include "serverxml.h"
#include "utility.h"

#include <QBuffer>
#include <QDateTime>
#include <QLoggingCategory>

#include <optional>

namespace HKV {

Q_LOGGING_CATEGORY(lcLsColJob, "brackwind.sync.networkjob.lscol", QtInfoMsg)

namespace {
// Above this the network layer refuses replies that decompress by more than 40:1; a large,
// very repetitive listing stays below it, a decompression bomb does not.
constexpr qint64 decompressionThreshold = 128 * 1024 * 1024;

// The colon is what requestBody() looks for to tell a name with a namespace from a plain DAV one.
QByteArray serverProperty(const char *localName)
{
    return QByteArray(DavNamespaces::server) + ':' + localName;
}

QByteArray makerProperty(const char *localName)
{
    return QByteArray(DavNamespaces::maker) + ':' + localName;
}

// The seconds of a date in the one form servers send, "Sun, 06 Nov 1994 08:49:37 GMT", read
// without the general date parser, which weighs on the listing of a large folder; none for
// any other form or an impossible date, left to that parser.
std::optional<qint64> fixedFormSeconds(QStringView text)
{
    constexpr qsizetype length = 29;
    // The length is tested first, which keeps the fixed indexes and slices below within the text.
    if (text.size() != length || text.sliced(25) != u" GMT" || text[3] != u',' || text[4] != u' ' || text[7] != u' '
        || text[11] != u' ' || text[16] != u' ' || text[19] != u':' || text[22] != u':')
        return std::nullopt;
    // Gives -1 at the first character that is not a digit, signs and blanks included. At most four
    // digits are read, so the value cannot overflow.
    const auto digits = [text](qsizetype from, qsizetype count) {
        int value = 0;
        for (const QChar c : text.sliced(from, count)) {
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c.unicode() - u'0');
        }
        return value;
    };
    const int day = digits(5, 2);
    const int year = digits(12, 4);
    const int hour = digits(17, 2);
    const int minute = digits(20, 2);
    const int second = digits(23, 2);
    // The upper limit of the day is left to QDate, which knows the month lengths. A leap second
    // (60) is turned down here and goes to the general parser.
    if (day < 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    static constexpr char16_t months[] = u"JanFebMarAprMayJunJulAugSepOctNovDec";
    static constexpr char16_t weekdays[] = u"MonTueWedThuFriSatSun";
    const QStringView month = text.sliced(8, 3);
    int monthNumber = 0;
    // "Nov" is found at i = 10, offset 30, and gives month 11. An unknown name leaves 0, which
    // makes the date below invalid.
    for (int i = 0; i < 12 && !monthNumber; ++i) {
        if (month == QStringView(months + 3 * i, 3))
            monthNumber = i + 1;
    }
    const QDate date(year, monthNumber, day);
    // Validity is tested first because an invalid date has day of week 0 and would give a negative
    // offset. Qt counts Monday as 1, so Sunday (7) reads "Sun" at offset 18; a weekday that does
    // not fit the date is refused.
    if (!date.isValid() || text.first(3) != QStringView(weekdays + 3 * (date.dayOfWeek() - 1), 3))
        return std::nullopt;
    constexpr qint64 epochJulianDay = 2440588;
    // For "Sun, 06 Nov 1994 08:49:37 GMT" the Julian day is 2449663, so 9075 days have passed:
    // 9075 * 86400 + 8 * 3600 + 49 * 60 + 37 = 784111777.
    return (date.toJulianDay() - epochJulianDay) * 86400 + hour * 3600 + minute * 60 + second;
}

// toUtf8() leaves room for three bytes a character, which a value kept by every item of a
// large tree would hold until the item goes.
QByteArray compactUtf8(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    bytes.squeeze();
    return bytes;
}
} // namespace

LsColJob::LsColJob(const AccountPtr &account, const QString &path)
    : AbstractNetworkJob(account, path)
{
    setMaxReplySize(ServerXml::maxListingSize);
}

// The base class gets an empty path; start() uses the URL as long as it is valid.
LsColJob::LsColJob(const AccountPtr &account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
    setMaxReplySize(ServerXml::maxListingSize);
}

QList<QByteArray> LsColJob::defaultProperties(FolderType folderType, const AccountPtr &account)
{
    QList<QByteArray> props{
            "resourcetype",
            "getlastmodified",
            "getcontentlength",
            "getetag",
            "quota-available-bytes",
            "quota-used-bytes",
            serverProperty("size"),
            serverProperty("id"),
            serverProperty("fileid"),
            serverProperty("downloadURL"),
            serverProperty("dDC"),
            serverProperty("permissions"),
            serverProperty("checksums"),
            makerProperty("is-encrypted"),
            makerProperty("metadata-files-live-photo"),
            makerProperty("share-attributes"),
    };
    // Some properties are asked for only where they apply: the fingerprint at the root folder,
    // share types from server version 10, and the lock group when the server announces file
    // locking.
    if (folderType == RootFolder)
        props << serverProperty("data-fingerprint");
    if (account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0))
        props << serverProperty("share-types");
    if (account->capabilities().filesLockAvailable()) {
        props << makerProperty("lock") << makerProperty("lock-owner-displayname") << makerProperty("lock-owner")
              << makerProperty("lock-owner-type") << makerProperty("lock-owner-editor") << makerProperty("lock-time")
              << makerProperty("lock-timeout") << makerProperty("lock-token");
    }
    props << makerProperty("is-mount-root");
    return props;
}

// Writes each name in one of three forms: a plain name gets the d prefix, one in the server
// namespace the qm prefix, and any other declares its own namespace on the element. Thus "getetag"
// becomes d:getetag. Both prefixes are declared on the root element.
QByteArray LsColJob::requestBody(const QList<QByteArray> &properties)
{
    QByteArray propStr;
    for (const QByteArray &prop : properties) {
        if (prop.contains(':')) {
            const auto [ns, localName] = ServerXml::splitPropertyName(prop);
            if (ns == DavNamespaces::server)
                propStr += "    <qm:" + localName + " />\n";
            else
                propStr += "    <" + localName + " xmlns=\"" + ServerXml::escape(ns) + "\" />\n";
        } else {
            propStr += "    <d:" + prop + " />\n";
        }
    }
    return "<?xml version=\"1.0\" ?>\n"
           "<d:propfind xmlns:d=\"DAV:\" xmlns:qm=\""
            + QByteArray(DavNamespaces::server)
            + "\">\n"
              "  <d:prop>\n"
            + propStr
            + "  </d:prop>\n"
              "</d:propfind>\n";
}

void LsColJob::start()
{
    // Only logged: the request still goes out, with an empty prop element.
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QNetworkRequest req;
    req.setDecompressedSafetyCheckThreshold(decompressionThreshold);
    // Depth 1 covers the folder itself and its direct children, not the whole tree.
    req.setRawHeader("Depth", "1");

    // Owned by the job, so the body outlives this function while it is being sent. The data has to
    // be set before opening, since QBuffer ignores setData() on an open buffer.
    auto *buf = new QBuffer(this);
    buf->setData(requestBody(_properties));
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS"
                       << replyStatusString();

    const QString contentType = reply()->header(QNetworkRequest::ContentTypeHeader).toString();
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The comparison is case-sensitive and wants the UTF-8 charset spelled out, quoted or not; a
    // bare "application/xml" ends in finishedWithError().
    const bool acceptedType = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
            || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
            || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
            || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));

    // Only 207 Multi-Status carries a listing, so even a plain 200 is reported as an error.
    if (httpCode == 207 && acceptedType) {
        LsColXMLParser parser;
        parser.setLooseHrefs(_looseHrefs);
        // Connected before parse(), because the parser lives only within this block and has to
        // emit its signals during that call.
        connect(&parser, &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
        connect(&parser, &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
        connect(&parser, &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
        connect(&parser, &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);

        // Taken from the request that was answered rather than from path(), which is empty for a
        // job built from a URL. It is decoded, so it holds no percent escapes.
        const QString expectedPath = reply()->request().url().path(QUrl::FullyDecoded);
        if (!parser.parse(reply()->readAll(), &_extraFolderInfos, expectedPath))
            Q_EMIT finishedWithError(reply());
    } else {
        Q_EMIT finishedWithError(reply());
    }

    // The job schedules its own deletion and returns false, unlike the other jobs here, which
    // return true.
    deleteLater();
    return false;
}

// Properties missing from the map leave their fields in result as they were passed in. QMap
// iterates in key order, and the share-types branch depends on that.
void LsColJob::propertyMapToRemoteInfo(const QMap<QString, QString> &map,
                                       RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    // Noted on the way rather than looked up after it: the lookups build their keys anew for
    // every entry of a listing.
    auto folderSize = map.constEnd();
    // constEnd() stands for "not in the map" until the loop finds the property.
    auto used = map.constEnd();
    auto available = map.constEnd();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString &property = it.key();
        const QString &value = it.value();
        if (property == QLatin1String("resourcetype")) {
            result.isDirectory = value.contains(QLatin1String("collection"));
        } else if (property == QLatin1String("getlastmodified")) {
            qint64 secs = 0;
            if (const auto fixed = fixedFormSeconds(value)) {
                secs = *fixed;
            } else {
                QString date = value;
                // Qt's RFC 2822 parser expects a numeric offset, so the zone name is replaced:
                // "08:49:37 GMT" becomes "08:49:37 +0000".
                date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
                const QDateTime dateTime = QDateTime::fromString(date, Qt::RFC2822Date);
                secs = dateTime.isValid() ? dateTime.toSecsSinceEpoch() : 0;
            }
            // Dates before 1970 become 0, the same value as an unreadable date.
            result.modtime = secs > 0 ? secs : 0;
        } else if (property == QLatin1String("getcontentlength")) {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            // Text that is no number, a number too large for 64 bits and a negative size all give
            // 0.
            result.size = ok && size >= 0 ? size : 0;
        } else if (property == QLatin1String("getetag")) {
            result.etag = Utility::normalizeEtag(value.toUtf8());
        } else if (property == QLatin1String("id")) {
            result.fileId = compactUtf8(value);
        } else if (property == QLatin1String("downloadURL")) {
            result.downloadUrl = value;
        } else if (property == QLatin1String("dDC")) {
            result.downloadCookies = value;
        } else if (property == QLatin1String("permissions")) {
            // Gets the whole map, not just this value, so the permissions can take other
            // properties of the entry into account.
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
        } else if (property == QLatin1String("checksums")) {
            result.checksumHeader = findBestChecksum(value.toUtf8());
        } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
            // Share types come after the permissions in key order.
            if (result.remotePerm.isNull()) {
                qCWarning(lcLsColJob) << "Server returned a share type, but no permissions?";
            } else {
                result.remotePerm.setPermission(RemotePermissions::IsShared);
                result.hasShareTypes = true;
            }
        } else if (property == QLatin1String("is-encrypted") && value == QLatin1String("1")) {
            result.e2eEncrypted = true;
        } else if (property == QLatin1String("lock")) {
            // Anything but "1" counts as unlocked here, whereas LockFileJob treats an unknown
            // state as an error.
            result.locked
                    = value == QLatin1String("1") ? SyncFileItemEnums::LockedItem : SyncFileItemEnums::UnlockedItem;
        } else if (property == QLatin1String("lock-owner-displayname")) {
            result.lockOwnerDisplayName = value;
        } else if (property == QLatin1String("lock-owner")) {
            result.lockOwner = value;
        } else if (property == QLatin1String("lock-owner-type")) {
            result.lockOwnerType = Utility::serverEnumValue<SyncFileItemEnums::LockOwnerType>(value).value_or(
                    SyncFileItemEnums::UserLock);
        } else if (property == QLatin1String("lock-owner-editor")) {
            result.lockOwnerEditor = value;
        } else if (property == QLatin1String("lock-time")) {
            result.lockTime = Utility::serverSeconds(value);
        } else if (property == QLatin1String("lock-timeout")) {
            result.lockTimeout = Utility::serverSeconds(value);
        } else if (property == QLatin1String("lock-token")) {
            result.lockToken = value;
        } else if (property == QLatin1String("metadata-files-live-photo")) {
            result.livePhotoFile = value;
            // The presence of the property is enough, even with an empty value.
            result.isLivePhoto = true;
        } else if (property == QLatin1String("size")) {
            folderSize = it;
        } else if (property == QLatin1String(FolderQuota::usedBytesC)) {
            used = it;
        } else if (property == QLatin1String(FolderQuota::availableBytesC)) {
            available = it;
        }
    }

    // Decided after the loop, since resourcetype may come later in key order than the sizes. For a
    // file, the folder size and quota are left untouched.
    if (result.isDirectory) {
        if (folderSize != map.constEnd())
            result.folderSize = folderSize->toLongLong();
        // The quota is taken over only as a pair; with one of the two values missing, both fields
        // keep what they had.
        if (used != map.constEnd() && available != map.constEnd()) {
            result.folderQuota.bytesUsed = Utility::serverByteCount(*used);
            result.folderQuota.bytesAvailable = Utility::serverByteCount(*available);
        }
    }
}

} // namespace HKV
