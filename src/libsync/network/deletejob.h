#pragma once

#include "simplefilejob.h"

#include <QMap>

namespace HKV {

// Deletes an item; the receiver of finishedSignal judges the reply.
class PARVELLSYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT
public:
    DeleteJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
              QObject *parent = nullptr);
    DeleteJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
              QObject *parent = nullptr);

    void start() override;

    // The token of a locked end-to-end-encrypted folder, sent as "e2e-token".
    void setFolderToken(const QByteArray &folderToken) { _folderToken = folderToken; }
    QByteArray folderToken() const { return _folderToken; }

    void setSkipTrashbin(bool skip) { _skipTrashbin = skip; }
    bool skipTrashbin() const { return _skipTrashbin; }

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
};

} // namespace HKV
