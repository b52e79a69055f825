/*
 * Fills the generated form with the given texts, hiding a label whose text is empty, and hands out
 * what was typed.
 */
#include "passwordinputdialog.h"

#include "ui_passwordinputdialog.h"

namespace HKV {

PasswordInputDialog::PasswordInputDialog(const QString &description, const QString &error, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::PasswordInputDialog>())
{
    _ui->setupUi(this);
    _ui->passwordLineEditLabel->setText(description);
    _ui->passwordLineEditLabel->setVisible(!description.isEmpty());
    _ui->labelErrorMessage->setText(error);
    _ui->labelErrorMessage->setVisible(!error.isEmpty());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

// Defined here because unique_ptr needs the complete Ui type to delete it, and the header only
// declares that type.
PasswordInputDialog::~PasswordInputDialog() = default;

QString PasswordInputDialog::password() const
{
    return _ui->passwordLineEdit->text();
}

} // namespace HKV
