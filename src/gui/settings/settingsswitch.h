#pragma once

#include <QAbstractButton>

namespace HKV {

// The on/off switch of the settings pages: a rounded track with a knob at its end, in place of a
// check box. Its whole state is the button's checked, enabled and focus state.
class SettingsSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace HKV
