/*
 * Declares a network job that is built from either a path or an explicit URL, optionally with
 * extra request headers, and has one signal for failure and one for success.
 */
#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace HKV {

// Creates a folder; success is the absence of a reply error.
class PARVELLSYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit MkColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    MkColJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
             QObject *parent = nullptr);
    // A QString argument selects the overloads above, so an absolute address must arrive as a
    // QUrl.
    MkColJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
             QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace HKV
