#pragma once

#include "abstractnetworkjob.h"

#include <QJsonObject>

namespace HKV {

// Fetches "status.php" to tell whether a server of the expected kind answers at the account's
// URL; permanent redirects of the document move the reported base URL.
class PARVELLSYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(const AccountPtr &account, QObject *parent = nullptr);
    void start() override;

    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

    // The most of the status document that is read.
    static constexpr qint64 maxStatusSize = 64 * 1024;

Q_SIGNALS:
    void instanceFound(const QUrl &url, const QJsonObject &info);
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

private:
    bool finished() override;
    void onTimedOut() override;

private Q_SLOTS:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    void mergeSslConfigurationForSslButton(const QSslConfiguration &config);

    bool _subdirFallback = false;
    QUrl _serverUrl;
    int _permanentRedirects = 0;
};

} // namespace HKV
