#pragma once

#include "parvellsynclib.h"

#include <QString>

#include <optional>

class QWidget;

namespace HKV {

// The questions the key manager asks the user: the program answers them with its dialogs.
class PARVELLSYNC_EXPORT EncryptionPrompter
{
public:
    virtual ~EncryptionPrompter() = default;

    // The mnemonic that unwraps the private key kept on the server, shown with the user and
    // account it is for and the previous entry filled in; no value when cancelled.
    virtual std::optional<QString> askMnemonic(const QString &userName, const QString &accountName,
                                               const QString &previousEntry)
            = 0;
    // The hardware token's user PIN; no value when cancelled.
    virtual std::optional<QString> askTokenPin(QWidget *parent) = 0;
    // Tells that the token refused the PIN, before it is asked again.
    virtual void showInvalidTokenPin(QWidget *parent) = 0;
};

} // namespace HKV
