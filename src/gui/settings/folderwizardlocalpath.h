#pragma once

#include "formatwarningswizardpage.h"
#include "syncfwd.h"

#include <memory>

namespace Ui {
class FolderWizardSourcePage;
}

namespace HKV {

// The first page of the folder wizard: the local folder, checked against the existing sync folders.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(const AccountPtr &account);
    ~FolderWizardLocalPath() override;

    bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;
    QByteArray securityScopedBookmarkData() const;

Q_SIGNALS:
    void initialFolderSelectionCanceled();

protected Q_SLOTS:
    void slotChooseLocalFolder();

protected:
    void changeEvent(QEvent *event) override;

private:
    std::unique_ptr<::Ui::FolderWizardSourcePage> ui;
    AccountPtr account;
    bool initialSelectionPending = true;
    QString chosenFolder;
    QByteArray chosenFolderBookmark;
};

} // namespace HKV
