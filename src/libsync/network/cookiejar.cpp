/*
 * Keeps an access manager's cookies and carries the persistent ones over a restart. save() filters
 * the jar through removeExpired and streams the result into a file; restore() reads the list back
 * and filters it again, because cookies may have expired in between. The two stream operators
 * define the file format and must change together.
 */
#include "cookiejar.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

namespace HKV {

Q_LOGGING_CATEGORY(lcCookieJar, "brackwind.sync.cookiejar", QtInfoMsg)

namespace {
// Written at the head of the file. A reader that finds another number takes no cookies, so a
// change of the record format needs a new number here.
constexpr quint32 jarVersion = 23;
}

// The layout is the version, the number of cookies, then one byte array per cookie holding its
// full raw form, attributes included; without those the expiry date would be lost.
QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list)
{
    stream << jarVersion;
    stream << quint32(list.size());
    for (const QNetworkCookie &cookie : list)
        stream << cookie.toRawForm(QNetworkCookie::Full);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list)
{
    // Starting empty means that a foreign version leaves no old entries behind, and a truncated
    // stream yields just the cookies read before the break.
    list.clear();
    quint32 version = 0;
    stream >> version;
    if (version != jarVersion)
        return stream;

    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray value;
        stream >> value;
        if (stream.status() != QDataStream::Ok)
            break; // a truncated record
        const QList<QNetworkCookie> newCookies = QNetworkCookie::parseCookies(value);
        if (newCookies.isEmpty() && !value.isEmpty())
            qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:" << value;
        list.append(newCookies);
        // The stored count is not relied on alone: with a count of 5 but two records, reading ends
        // after the second.
        if (stream.atEnd())
            break;
    }
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{ }

CookieJar::~CookieJar() = default;

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    // The base class returns true if it took at least one cookie. The signal then carries the
    // whole received list, not just the accepted part.
    if (QNetworkCookieJar::setCookiesFromUrl(cookieList, url)) {
        Q_EMIT newCookiesForUrl(cookieList, url);
        return true;
    }
    return false;
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    return QNetworkCookieJar::cookiesForUrl(url);
}

void CookieJar::clearSessionCookies()
{
    // removeExpired drops session cookies and expired ones alike, so this also clears out
    // persistent cookies whose time has passed.
    setAllCookies(removeExpired(allCookies()));
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    // QSaveFile does not create directories, so a missing one is made first, parents included.
    if (!info.dir().exists())
        info.dir().mkpath(QStringLiteral("."));

    qCDebug(lcCookieJar) << fileName;
    // Session cookies can grant access to the account: the file is the owner's alone, and a
    // failed write leaves the previous file in place.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcCookieJar) << "Cannot write" << fileName << file.errorString();
        return false;
    }
    // Done before the first byte is written, so the contents are at no time readable under wider
    // permissions.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcCookieJar) << "Cannot restrict the permissions of" << fileName << file.errorString();
        file.cancelWriting();
        return false;
    }
    QDataStream stream(&file);
    stream << removeExpired(allCookies());
    // A short write while the buffer is flushed (a full disk) would not stop commit() by itself.
    if (stream.status() != QDataStream::Ok || !file.flush()) {
        qCWarning(lcCookieJar) << "Cannot write" << fileName << file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCWarning(lcCookieJar) << "Cannot write" << fileName << file.errorString();
        return false;
    }
    return true;
}

bool CookieJar::restore(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream stream(&file);
    QList<QNetworkCookie> list;
    stream >> list;
    // Replaces the jar's whole contents, unlike the early returns above, which leave the jar as it
    // was.
    setAllCookies(removeExpired(list));
    return true;
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    QList<QNetworkCookie> updatedList;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &cookie : cookies) {
        // A cookie without an expiry date counts as a session cookie and is dropped; one that
        // expires exactly now is dropped too.
        if (!cookie.isSessionCookie() && cookie.expirationDate() > now)
            updatedList.append(cookie);
    }
    return updatedList;
}

} // namespace HKV
