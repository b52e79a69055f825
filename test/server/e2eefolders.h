#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace HKV::TestServer {

class ServerModel;
struct RemoteE2eeState;

// A user's end-to-end encrypted folders as the server stores them: what a test reads to see
// that nothing readable reached the server, and changes as another client would. Folder paths
// are those of the user's files; each call holds the model's mutex.
class E2eeFolders
{
public:
    explicit E2eeFolders(ServerModel &model, const QString &user = {});

    // The state of the encrypted folder at path; null when there is none.
    const RemoteE2eeState *state(const QString &folderPath) const;
    // The metadata document and signature byte for byte as stored; empty when none.
    QByteArray metadata(const QString &folderPath) const;
    QByteArray signature(const QString &folderPath) const;
    // Stores a document (and signature) as another client would, whatever the lock; false when
    // no encrypted folder is at path.
    bool setMetadata(const QString &folderPath, const QByteArray &document, const QByteArray &signature = {});
    // Adds an entry to the "filedrop" object of the stored document under the encrypted name,
    // as someone dropping a file through a share does; the rest of the document stays as it
    // was. False when no JSON object document is stored.
    bool addFileDrop(const QString &folderPath, const QString &encryptedName, const QJsonObject &entry);

    // Every item below the folder by its path relative to the folder, sorted.
    QStringList storedNames(const QString &folderPath) const;
    // The bytes of every file below the folder by its relative path.
    QMap<QString, QByteArray> storedContents(const QString &folderPath) const;
    // Where any of the texts shows in what the server keeps of the folder: the names and file
    // contents below it, the metadata documents and signatures of it and the folders below,
    // and the items the trash bin keeps from there. One line each ("name", "content",
    // "metadata", "signature", "trash name" or "trash content", the relative path, the text);
    // empty when it shows nowhere. Empty texts are skipped.
    QStringList findInClear(const QString &folderPath, const QList<QByteArray> &texts) const;

    // A fault table path for a folder endpoint ("meta-data", "lock" or "encrypted") of both
    // interface versions: of the folder at path, or of any folder when path is null.
    QString faultPath(const QString &endpoint, const QString &folderPath = QString()) const;

private:
    ServerModel &_model;
    QString _user;
};

} // namespace HKV::TestServer
