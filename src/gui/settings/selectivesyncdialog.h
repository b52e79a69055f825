#pragma once

#include "syncfwd.h"

#include <QDialog>

class QPushButton;

namespace HKV {

class Folder;
class SelectiveSyncWidget;

// The selective-sync tree in a dialog. Opened for an existing sync folder, it stores the new
// block list in the folder's journal when accepted and has the next sync revisit what changed.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist,
                        QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    QStringList collectBlackList() const;
    QStringList oldBlackList() const;
    qint64 estimatedSelectedSize() const;
    SelectiveSyncWidget *widget() const { return _selectiveSync; }

    void accept() override;

private:
    void init(const AccountPtr &account);

    SelectiveSyncWidget *_selectiveSync = nullptr;
    Folder *_folder = nullptr;
    QPushButton *_okButton = nullptr;
};

} // namespace HKV
