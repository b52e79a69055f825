#pragma once

#include "syncfwd.h"

#include <QWidget>

namespace HKV {

namespace Ui {
class NetworkSettings;
}

// The proxy and bandwidth limits of one account. Every edit goes to the account at once: it is
// saved, its connection is checked again through the new proxy, and the syncs running for it
// take the new limits.
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    NetworkSettings(const AccountPtr &account, QWidget *parent = nullptr);
    ~NetworkSettings() override;

    QSize sizeHint() const override;

private Q_SLOTS:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readProxySettings();
    void readLimitSettings();

    Ui::NetworkSettings *ui;
    AccountPtr account;
};

} // namespace HKV
