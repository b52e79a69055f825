#pragma once

#include <QDialog>

namespace HKV {

// The "Log Output" window: turns logging to the temporary folder on or off and opens that folder.
// The log text itself stays in the files the logger writes.
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);

public Q_SLOTS:
    void togglePermanentLogging(bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace HKV
