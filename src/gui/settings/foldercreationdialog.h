#pragma once

#include <QDialog>

namespace HKV {

namespace Ui {
class FolderCreationDialog;
}

// Asks for the name of a new folder inside a local folder and makes it there.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    // A name that stays one folder inside its parent (here or on the server): not empty, no
    // separator, not "." or "..".
    static bool isValidFolderName(const QString &name);

Q_SIGNALS:
    void folderCreated(const QString &fullFolderPath);

public Q_SLOTS:
    void accept() override;
    void slotNewFolderNameEditTextEdited();

private:
    Ui::FolderCreationDialog *ui;
    QString baseDirectory;
};

} // namespace HKV
