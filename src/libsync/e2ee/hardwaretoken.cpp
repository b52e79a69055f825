#include "clientsideencryption.h"
#include "encryptionhelper.h"

namespace HKV {

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    Q_UNUSED(settingsDialog)
    qCWarning(lcCse) << "no hardware token is configured";
    failedToInitialize();
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    if (_usbTokenInformation.isSetup())
        initializeHardwareTokenEncryption(settingsDialog);
    else
        Q_EMIT initializationFinished(false);
}

} // namespace HKV
