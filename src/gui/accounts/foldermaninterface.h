#pragma once

#include "pinstate.h"
#include "vfs.h"

#include <QObject>
#include <QString>
#include <QUrl>

namespace HKV {

class AccountState;
class FolderDefinition;
class SyncJournalDb;

// What the program calls of the folder manager, which keeps the sync folders. The folder
// manager derives from this and registers itself; until then instance() is null.
class FolderManInterface : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    static FolderManInterface *instance() { return _instance; }
    static void setInstance(FolderManInterface *folderMan) { _instance = folderMan; }

    // basePath unchanged when its parent lies inside a sync folder, else the first of basePath,
    // basePath2 ... basePath100 that may become a new folder for serverUrl (and, unless
    // allowExistingPath, does not exist).
    virtual QString findFreeLocalFolderPath(const QString &basePath, const QUrl &serverUrl,
                                            bool allowExistingPath) const = 0;
    // The hidden-files setting of the first folder; false without folders.
    virtual bool ignoreHiddenFiles() const = 0;
    virtual int folderCount() const = 0;
    // The global switch that lets scheduled syncs start.
    virtual void setSyncEnabled(bool enabled) = 0;
    // Creates and stores the folder; returns its alias, which is not the definition's when that
    // is taken, or an empty string when none could be made.
    virtual QString createFolder(HKV::AccountState *accountState, const FolderDefinition &definition) = 0;
    virtual void setRootPinState(const QString &alias, PinState state) = 0;
    virtual SyncJournalDb *journalDb(const QString &alias) = 0;

public Q_SLOTS:
    // Removes every sync folder of the account with its local data and journal, then emits
    // wipeDone(); success is true when every folder went, also when the account had none.
    virtual void slotWipeFolderForAccount(HKV::AccountState *accountState) = 0;

Q_SIGNALS:
    void wipeDone(HKV::AccountState *accountState, bool success);

private:
    static inline FolderManInterface *_instance = nullptr;
};

} // namespace HKV
