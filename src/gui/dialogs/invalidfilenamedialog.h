#pragma once

#include "syncfwd.h"

#include <QDialog>
#include <QVariantMap>

#include <memory>

class QNetworkReply;
class QPushButton;

namespace HKV {

namespace Ui {
class InvalidFilenameDialog;
}
class Folder;

// Renames a file whose name this system or the server refuses: on the server when the file is
// there, else on the local disk. The dialog closes as accepted only once the rename is done;
// the next sync run picks it up.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    enum FilePresence { PresentOnServer = 0, LocalOnly = 1 };
    enum InvalidReason { InvalidOnSystem = 0, InvalidOnServer = 1 };

    // filePath: the absolute local path of the file inside folder, which must outlive the
    // dialog.
    InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath, FilePresence filePresence,
                          InvalidReason invalidReason, QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    void accept() override;

Q_SIGNALS:
    // The user keeps the refused name of the file at filePath.
    void acceptedInvalidName(const QString &filePath);

public Q_SLOTS:
    void useInvalidName();

private:
    void checkIfAllowedToRename();
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void enableRenaming();
    bool reportLeadingOrTrailingSpaces(const QString &fileName);
    void onNewNameEdited(const QString &text);
    bool offerInvalidName(QPushButton *useInvalidNameButton);
    void renameCurrentName();
    void onMoveFinished(QNetworkReply *reply);
    void renameLocally();
    QString remotePathOf(const QString &relativePath) const;
    void reportNameTaken();

    std::unique_ptr<Ui::InvalidFilenameDialog> _ui;
    AccountPtr _account;
    Folder *_folder = nullptr;
    QString _localFilePath;
    QString _relativeDirectory;
    QString _currentRelativePath;
    QString _newRelativePath;
    qint32 _filePresence = PresentOnServer;
};

} // namespace HKV
