#include "proxyauthdialog.h"
#include "ui_proxyauthdialog.h"

#include "guiutility.h"

namespace HKV {

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::ProxyAuthDialog)
{
    _ui->setupUi(this);
}

ProxyAuthDialog::~ProxyAuthDialog()
{
    delete _ui;
}

void ProxyAuthDialog::showProxyAddress(const QString &address)
{
    _ui->proxyAddress->setText(Utility::shortenedName(address, _ui->proxyAddress));
}

QString ProxyAuthDialog::enteredUser() const
{
    return _ui->usernameEdit->text();
}

QString ProxyAuthDialog::enteredPassword() const
{
    return _ui->passwordEdit->text();
}

void ProxyAuthDialog::clearInput()
{
    _ui->usernameEdit->setFocus();
    _ui->usernameEdit->clear();
    _ui->passwordEdit->clear();
}

} // namespace HKV
