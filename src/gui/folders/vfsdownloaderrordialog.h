#pragma once

#include <QDialog>

namespace HKV {

namespace Ui {
class VfsDownloadErrorDialog;
}

// Tells that the content of a virtual file could not be downloaded; the technical reason waits
// behind "More details".
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT
public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorString, QWidget *parent = nullptr);
    ~VfsDownloadErrorDialog() override;

private:
    Ui::VfsDownloadErrorDialog *_ui;
};

} // namespace HKV
