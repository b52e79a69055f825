#pragma once

#include <QObject>

namespace HKV {

class AccountState;

// What the program calls of the folder manager, which keeps the sync folders. The folder
// manager derives from this and registers itself; until then instance() is null.
class FolderManInterface : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    static FolderManInterface *instance() { return _instance; }
    static void setInstance(FolderManInterface *folderMan) { _instance = folderMan; }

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
