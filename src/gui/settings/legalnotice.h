#pragma once

#include <QDialog>

namespace HKV {

namespace Ui {
class LegalNotice;
}

// The legal texts of the program followed by its build details.
class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    explicit LegalNotice(QWidget *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    Ui::LegalNotice *_ui;
};

} // namespace HKV
