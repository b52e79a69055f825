#pragma once

#include "guiutility.h"

#include <QStringList>

namespace ParvellTest {

// Answers every box of the program with its default button, keeping "title: text" of each.
struct MessageBoxRecorder
{
    QStringList texts;
    MessageBoxRecorder()
    {
        HKV::Utility::setMessageBoxAnswerer(
                [this](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
                    texts.append(title + QLatin1String(": ") + text);
                    return QMessageBox::Ok;
                });
    }
    ~MessageBoxRecorder() { HKV::Utility::setMessageBoxAnswerer({}); }
    Q_DISABLE_COPY_MOVE(MessageBoxRecorder)
};

} // namespace ParvellTest
