#pragma once

#include "parvellsynclib.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QIODevice;

namespace HKV {

class GETFileJob;
class Vfs;

// Fills one virtual file with its content on demand, outside a sync run.
//
// A virtual-file plug-in creates the job for a file id with a device on the target path; the
// job finds the file in the folder's journal, downloads it into the device and checks the size.
// The target must be the file the id names, in the sync folder (or its placeholder name), so
// that a request from outside cannot write one file's content into another path. A file in an
// end-to-end encrypted folder is refused before any request: only a sync run decrypts it.
// Exactly one of finished() and error() follows each start(), error() possibly inside start():
// connect first.
// The job neither deletes itself nor touches the placeholder's attributes or the journal; its
// creator does both after the end.
class PARVELLSYNC_EXPORT HydrationJob : public QObject
{
    Q_OBJECT
public:
    HydrationJob(Vfs *vfs, const QByteArray &fileId, std::unique_ptr<QIODevice> &&device, QObject *parent = nullptr);
    ~HydrationJob() override;

    void setTargetFile(const QString &fileName) { _targetFile = fileName; }
    QString targetFileName() const { return _targetFile; }
    QByteArray fileId() const { return _fileId; }
    Vfs *vfs() const { return _vfs; }
    // Valid once start() found the file.
    SyncJournalFileRecord record() const { return _record; }
    // After error(): the download's network error (QNetworkReply::NetworkError) and HTTP
    // status, 0 each when it failed before or without a reply.
    int errorCode() const { return _errorCode; }
    int statusCode() const { return _statusCode; }

    void start();
    // A started download runs to its end; destroy the job to stop it.
    void abort() { }

Q_SIGNALS:
    void finished();
    void error(const QString &error);

private Q_SLOTS:
    void slotGetFinished();

private:
    bool targetBelongsToRecord() const;
    bool isEncrypted() const;

    Vfs *_vfs;
    QByteArray _fileId;
    std::unique_ptr<QIODevice> _device;
    QString _targetFile;
    SyncJournalFileRecord _record;
    QPointer<GETFileJob> _job;
    int _errorCode = 0;
    int _statusCode = 0;
};

} // namespace HKV
