#pragma once

#include "parvellsynclib.h"

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

class QDataStream;

namespace HKV {

// The cookie store of an access manager; persistent cookies survive restarts through save()
// and restore().
class PARVELLSYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;

    void clearSessionCookies();

    // The file is replaced atomically and readable by the owner only.
    bool save(const QString &fileName);
    bool restore(const QString &fileName);

    // The cookies, in order, that have an expiry date after now.
    static QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

Q_SIGNALS:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);
};

PARVELLSYNC_EXPORT QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list);
PARVELLSYNC_EXPORT QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);

} // namespace HKV
