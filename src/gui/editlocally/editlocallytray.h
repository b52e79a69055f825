#pragma once

#include <QString>

namespace HKV {

// What edit locally needs of the tray: a desktop notification and the loading dialog shown
// while a link is handled. The tray implements it and registers itself with the
// EditLocallyManager; without one, edit locally only logs.
class EditLocallyTray
{
public:
    enum class MessageIcon { Information, Warning, Critical };

    virtual ~EditLocallyTray() = default;

    virtual void showMessage(const QString &title, const QString &message, MessageIcon icon) = 0;
    // Does nothing while a loading dialog is open.
    virtual void createEditFileLocallyLoadingDialog(const QString &fileName) = 0;
    // Does nothing without an open loading dialog.
    virtual void destroyEditFileLocallyLoadingDialog() = 0;
};

} // namespace HKV
