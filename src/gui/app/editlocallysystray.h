#pragma once

#include "editlocallytray.h"

namespace HKV {

// The tray as edit locally sees it: its notifications and the loading dialog of its QML
// engine. The application registers one with the EditLocallyManager once the tray exists.
class EditLocallySystray : public EditLocallyTray
{
public:
    void showMessage(const QString &title, const QString &message, MessageIcon icon) override;
    void createEditFileLocallyLoadingDialog(const QString &fileName) override;
    void destroyEditFileLocallyLoadingDialog() override;
};

} // namespace HKV
