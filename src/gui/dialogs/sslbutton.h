#pragma once

#include <QPointer>
#include <QToolButton>

class QMenu;

namespace HKV {

class AccountState;

// The lock button of an account's connection: shows whether the connection is encrypted, and
// its menu lists the certificate chain the server presented.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    void updateAccountState(HKV::AccountState *accountState);

private Q_SLOTS:
    void slotUpdateMenu();

private:
    QMenu *_menu;
    QPointer<AccountState> _accountState;
};

} // namespace HKV
