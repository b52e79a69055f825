#pragma once

#include <QFile>
#include <QHash>
#include <QObject>
#include <QString>

namespace HKV::TestServer {

class RemoteTree;
class ServerModel;

// Keeps a local folder in the default user's tree's state, so that a server started by hand
// keeps what clients uploaded across restarts. Every request's changes are on disk before its
// answer leaves, and the items' etags and file ids are kept in "<folder>.state" beside it: a
// client's journal stays valid over a restart, and what changed in the folder meanwhile gets
// new etags. A large body, once written, is served from the folder's file rather than held in
// memory as well.
class FolderMirror : public QObject
{
    Q_OBJECT
public:
    // The tree holds the folder as imported; etags and ids of unchanged items are restored.
    FolderMirror(ServerModel &model, const QString &folder, QObject *parent = nullptr);
    ~FolderMirror() override;

public Q_SLOTS:
    // Brings the folder to the tree's state; cheap when nothing changed.
    void write();

private:
    struct Written
    {
        QByteArray etag;
        qint64 fileId = 0;
        qint64 mtime = 0;
        qint64 size = 0;
        bool isDirectory = false;
    };

    void restore(RemoteTree &tree);
    void writeItem(RemoteTree &tree, const QString &path);
    void removeLocal(const QString &path);
    void record(const QString &path, const Written &written);
    QString localPath(const QString &path) const;

    ServerModel &_model;
    QString _folder;
    QHash<QString, Written> _written; // what the folder holds, by tree path
    QFile _state;
};

} // namespace HKV::TestServer
