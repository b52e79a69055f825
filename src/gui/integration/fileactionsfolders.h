#pragma once

#include <QString>

#include <optional>

namespace HKV {

class SyncJournalDb;

// What the file-actions window reads of the sync folder holding a file. The folder manager
// provides it and registers itself; until then no file lies in a sync folder.
class FileActionsFolders
{
public:
    struct Folder
    {
        // The folder's local path without trailing "/".
        QString cleanPath;
        QString remotePath;
        SyncJournalDb *journal = nullptr;
    };

    virtual ~FileActionsFolders() = default;
    virtual std::optional<Folder> folderForPath(const QString &localPath) const = 0;

    static FileActionsFolders *instance() { return _instance; }
    static void setInstance(FileActionsFolders *folders) { _instance = folders; }

private:
    static inline FileActionsFolders *_instance = nullptr;
};

} // namespace HKV
