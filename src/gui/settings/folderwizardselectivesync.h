#pragma once

#include "syncfwd.h"

#include <QWizardPage>

class QCheckBox;
class QLabel;

namespace HKV {

class SelectiveSyncWidget;

// The last page of the folder wizard: the remote sub-folders to leave out, or virtual files.
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);
    ~FolderWizardSelectiveSync() override;

    bool validatePage() override;
    void initializePage() override;
    void cleanupPage() override;

    SelectiveSyncWidget *selectiveSyncWidget() const { return selectiveSync; }
    QCheckBox *virtualFilesBox() const { return virtualFilesCheckBox; }

private Q_SLOTS:
    void virtualFilesCheckboxClicked();

private:
    QString rootName(QString targetPath) const;
    void resetVirtualFilesBox();

    SelectiveSyncWidget *selectiveSync;
    QCheckBox *virtualFilesCheckBox = nullptr;
    QLabel *virtualFilesManagedLabel = nullptr;
};

} // namespace HKV
