#pragma once

#include <QDialog>

class QLineEdit;

namespace HKV {

// Asks for a user name and password for a named realm at a host.
class AuthenticationDialog : public QDialog
{
    Q_OBJECT
public:
    AuthenticationDialog(const QString &realm, const QString &domain, QWidget *parent = nullptr);

    QString enteredUser() const;
    QString enteredPassword() const;

private:
    QLineEdit *_user;
    QLineEdit *_password;
};

} // namespace HKV
