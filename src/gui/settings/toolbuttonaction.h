#pragma once

#include <QWidgetAction>

namespace HKV {

// An entry of the settings window's navigation bar. On a tool bar it shows as a wide button with
// its icon and its (possibly two-line) text; elsewhere it is a plain action.
class ToolButtonAction : public QWidgetAction
{
public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent = nullptr);

protected:
    QWidget *createWidget(QWidget *parent) override;
};

} // namespace HKV
