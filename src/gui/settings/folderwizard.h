#pragma once

#include "syncfwd.h"

#include <QWizard>

namespace HKV {

class FolderWizardLocalPath;
class FolderWizardRemotePath;
class FolderWizardSelectiveSync;

// Adds a sync connection to an existing account: a local folder, a remote folder and the
// sub-folders to leave out (or virtual files). It only collects; the caller reads the field
// "sourceFolder" and the properties "targetPath", "selectiveSyncBlackList" and "useVirtualFiles".
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    explicit FolderWizard(const AccountPtr &account, QWidget *parent = nullptr);
    ~FolderWizard() override;

    QByteArray securityScopedBookmarkData() const;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    FolderWizardLocalPath *sourcePage;
    FolderWizardRemotePath *targetPage = nullptr;
    FolderWizardSelectiveSync *selectiveSyncPage;
};

} // namespace HKV
