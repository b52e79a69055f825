#pragma once

#include <QDialog>

namespace HKV {

namespace Ui {
class ProxyAuthDialog;
}

// Asks for the user name and password a proxy demands.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    void showProxyAddress(const QString &address);
    QString enteredUser() const;
    QString enteredPassword() const;
    // Empties both fields, the focus on the user name.
    void clearInput();

private:
    Ui::ProxyAuthDialog *_ui;
};

} // namespace HKV
