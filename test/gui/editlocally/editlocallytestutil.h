/*
 * Stands in for the tray and keeps what it was asked to show, so that a test can compare it
 * afterwards.
 */
#pragma once

#include "editlocallytray.h"

#include <QList>
#include <QString>

// Records what edit locally asks of the tray.
class RecordingTray : public HKV::EditLocallyTray
{
public:
    struct Message
    {
        QString title;
        QString message;
        MessageIcon icon;
    };

    void showMessage(const QString &title, const QString &message, MessageIcon icon) override
    {
        messages.append({title, message, icon});
    }
    void createEditFileLocallyLoadingDialog(const QString &fileName) override
    {
        // A second request while the dialog is open adds no name; after a destroy the next one
        // does.
        if (!dialogOpen)
            dialogFileNames.append(fileName);
        dialogOpen = true;
    }
    void destroyEditFileLocallyLoadingDialog() override { dialogOpen = false; }

    QList<Message> messages;
    QStringList dialogFileNames;
    bool dialogOpen = false;
};
