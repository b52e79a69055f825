#pragma once

#include <QWidget>

namespace HKV {

namespace Ui {
class InfoSettings;
}

// The "Info" page: the program's version, its documentation and its legal notice.
class InfoSettings : public QWidget
{
    Q_OBJECT
public:
    explicit InfoSettings(QWidget *parent = nullptr);
    ~InfoSettings() override;

    QSize sizeHint() const override;

public Q_SLOTS:
    void slotStyleChanged();
    void slotShowLegalNotice();

private:
    void customizeStyle();

    Ui::InfoSettings *_ui;
};

} // namespace HKV
