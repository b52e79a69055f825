#pragma once

#include "encryptionprompter.h"

#include <QCoreApplication>

namespace HKV {

// The program's answers to the key manager's questions: modal dialogs for the mnemonic and the
// token PIN, and a warning when the token refused the PIN.
class EncryptionPrompterDialogs : public EncryptionPrompter
{
    // The texts are the key manager's, so that they share its translations.
    Q_DECLARE_TR_FUNCTIONS(HKV::ClientSideEncryption)
public:
    std::optional<QString> askMnemonic(const QString &userName, const QString &accountName,
                                       const QString &previousEntry) override;
    std::optional<QString> askTokenPin(QWidget *parent) override;
    void showInvalidTokenPin(QWidget *parent) override;
};

} // namespace HKV
