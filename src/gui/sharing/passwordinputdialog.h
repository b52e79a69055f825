#pragma once

#include <QDialog>

#include <memory>

namespace HKV {

namespace Ui {
class PasswordInputDialog;
}

// Asks for the password of a share, with an optional explanation and error text.
class PasswordInputDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PasswordInputDialog(const QString &description, const QString &error, QWidget *parent = nullptr);
    ~PasswordInputDialog() override;

    QString password() const;

private:
    std::unique_ptr<Ui::PasswordInputDialog> _ui;
};

} // namespace HKV
