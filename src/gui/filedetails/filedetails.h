/*
 * Backs a details view in QML for one file at a time: localPath is the one writable property, and
 * the others are read from state the object keeps, such as the file info, the journal record and
 * the lock state. Name, size, age, icon and sharing share the fileChanged signal, so one emission
 * makes bound views read them again together. The file watcher and the lock timer are members and
 * end with the object.
 */
#pragma once

#include "filetagmodel.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QObject>
#include <QTimer>

#include <memory>

namespace HKV {

class Folder;

// The header texts of the file-details window for one local file: name, size, age, lock and
// tags, kept current while the file changes on disk.
class FileDetails : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY fileChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(HKV::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)
public:
    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    QString localPath() const { return _localPath; }
    QString name() const;
    QString sizeString() const;
    QString lastChangedString() const;
    QString iconUrl() const;
    QString lockExpireString() const { return _lockExpireString; }
    bool isFolder() const;
    // Null until a model has been made. The object keeps ownership, so a caller must not delete
    // the pointer or use it after the model was replaced.
    FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    bool sharingAvailable() const { return _sharingAvailable; }

    // The age text for a number of seconds since the last change.
    static QString ageText(qint64 seconds);

Q_SIGNALS:
    void localPathChanged();
    void fileChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

public Q_SLOTS:
    void setLocalPath(const QString &localPath);

private Q_SLOTS:
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel();

private:
    QString _localPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    // A plain pointer without ownership that starts null, so it has to be tested before use.
    Folder *_folder = nullptr;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _fileLockState;
    QString _lockExpireString;
    QTimer _fileLockExpireTimer;
    QLocale _locale;
    std::unique_ptr<FileTagModel> _fileTagModel;
    // Reads true until something sets it otherwise.
    bool _sharingAvailable = true;
};

} // namespace HKV
