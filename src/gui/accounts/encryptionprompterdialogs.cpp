/*
 * Asks for end-to-end encryption secrets in modal input dialogs with hidden text. The two ask
 * methods return an empty optional when the user cancels, so callers can tell a refusal from an
 * entry.
 */
#include "encryptionprompterdialogs.h"

#include "guiutility.h"
#include "utility.h"

#include <QInputDialog>
#include <QLineEdit>

namespace HKV {

// The label has no %1: arg() fills the lowest-numbered markers first, so %2 takes the user name
// and %3 the account. Passing both in one call keeps a name that contains "%3" from being replaced
// itself.
std::optional<QString> EncryptionPrompterDialogs::askMnemonic(const QString &userName, const QString &accountName,
                                                              const QString &previousEntry)
{
    // The label is rich text: the names are escaped so that they cannot add markup.
    const QString label
            = tr("Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
                      .arg(Utility::escape(userName), Utility::escape(accountName));
    bool ok = false;
    const QString mnemonic = QInputDialog::getText(nullptr, tr("Enter E2E passphrase"), label, QLineEdit::Password,
                                                   previousEntry, &ok);
    // Confirming an empty field returns an empty string, which differs from cancelling.
    if (!ok)
        return {};
    return mnemonic;
}

std::optional<QString> EncryptionPrompterDialogs::askTokenPin(QWidget *parent)
{
    bool ok = false;
    const QString pin = QInputDialog::getText(parent,
                                              //: Please keep it short and shorter than the label
                                              tr("Input PIN code"), tr("Enter Certificate USB Token PIN:"),
                                              QLineEdit::Password, QString(), &ok,
                                              Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint, Qt::ImhNone);
    // Unlike the mnemonic, an empty PIN counts as cancelled, so a returned PIN has at least one
    // character.
    if (!ok || pin.isEmpty())
        return {};
    return pin;
}

void EncryptionPrompterDialogs::showInvalidTokenPin(QWidget *parent)
{
    Utility::showMessageBox(QMessageBox::Warning, tr("Invalid PIN. Login failed"),
                            tr("Login to the token failed after providing the user PIN. It may be invalid or wrong. "
                               "Please try again!"),
                            QMessageBox::Ok, parent);
}

} // namespace HKV
