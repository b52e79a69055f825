#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace HKV::TestServer {

class ServerModel;

// Writes the default user's tree back to a local folder whenever it changed, so that a server
// started by hand keeps what clients uploaded across restarts.
class FolderMirror : public QObject
{
    Q_OBJECT
public:
    FolderMirror(ServerModel &model, const QString &folder, QObject *parent = nullptr);

public Q_SLOTS:
    // Brings the folder to the tree's state; cheap when nothing changed.
    void write();

private:
    ServerModel &_model;
    QString _folder;
    QByteArray _writtenRootEtag;
    QHash<QString, QByteArray> _writtenEtags; // file path to the etag its content on disk has
    QTimer _timer;
};

} // namespace HKV::TestServer
