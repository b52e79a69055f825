#include "authenticationdialog.h"

#include "guiutility.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace HKV {

AuthenticationDialog::AuthenticationDialog(const QString &realm, const QString &domain, QWidget *parent)
    : QDialog(parent)
    , _user(new QLineEdit)
    , _password(new QLineEdit)
{
    setWindowTitle(tr("Authentication Required"));
    auto *layout = new QVBoxLayout(this);
    // Realm and host come from the server: never markup.
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    // Long ones wrap, or are shortened where they have no space, within the screen.
    label->setWordWrap(true);
    label->setText(
            Utility::shortenedWords(tr("Enter username and password for \"%1\" at %2.").arg(realm, domain), label));
    layout->addWidget(label);

    auto *form = new QFormLayout;
    form->addRow(tr("&Username:"), _user);
    form->addRow(tr("&Password:"), _password);
    _password->setEchoMode(QLineEdit::Password);
    layout->addLayout(form);

    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

QString AuthenticationDialog::enteredUser() const
{
    return _user->text();
}

QString AuthenticationDialog::enteredPassword() const
{
    return _password->text();
}

} // namespace HKV
