#pragma once

#include "caseclashconflictsolver.h"
#include "syncfwd.h"

#include <QDialog>

#include <memory>

class QLabel;
class QToolButton;

namespace HKV {

namespace Ui {
class CaseClashFilenameDialog;
}
class Folder;

// Shows a local file and the server file whose name differs from it only in letter case, and
// renames the server one; once that is done the local copy of it goes and the next sync brings
// the file down under its new name. A copy the user wrote into stays: the dialog then stays open
// to say so, with only a Close button.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    // targetFilePath: the absolute local path of the file under its server name;
    // conflictFilePath: the local copy the sync stored it as. folder must outlive the dialog.
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &targetFilePath,
                            const QString &conflictFilePath, QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    void accept() override;

    // The local entry beside filePath whose name differs from its name only in letter case.
    static QString caseClashConflictFile(const QString &filePath);

Q_SIGNALS:
    // After the server rename: the file's new path on the server.
    void successfulRename(const QString &filePath);

public Q_SLOTS:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel,
                               QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;

private:
    void onNewNameEdited(const QString &text);

    std::unique_ptr<Ui::CaseClashFilenameDialog> _ui;
    CaseClashConflictSolver _conflictSolver;
    AccountPtr _account;
    Folder *_folder = nullptr;
    QString _targetFilePath;
    QString _relativeDirectory;
    QString _currentRelativePath;
    QString _newRelativePath;
};

} // namespace HKV
