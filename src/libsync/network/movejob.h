#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace HKV {

// Moves a resource on the server with WebDAV MOVE; the receiver of finishedSignal judges the
// reply.
class PARVELLSYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // A rename of path (below the WebDAV root) to destination (an absolute server path). It
    // sends "Overwrite: F": a rename never replaces what stands at the destination, the server
    // answers 412 instead.
    MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent = nullptr);
    // A move to an explicit URL with the caller's headers only (chunk assembly replaces the
    // target on purpose).
    MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
            const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);

    // Set before start(); replaces a header of the same name.
    void setExtraHeader(const QByteArray &name, const QByteArray &value) { _extraHeaders.insert(name, value); }

    void start() override;

Q_SIGNALS:
    void finishedSignal();

private:
    bool finished() override;

    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace HKV
