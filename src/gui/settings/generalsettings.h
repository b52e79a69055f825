#pragma once

#include <QWidget>

namespace HKV {

namespace Ui {
class GeneralSettings;
}

// The "General" page: start at log-in, the tray's monochrome icons and which notifications are
// shown. Every switch takes effect and is stored at once.
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    QSize sizeHint() const override;

public Q_SLOTS:
    void slotStyleChanged();

private Q_SLOTS:
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void slotFileProviderSwitchClicked(bool checked);
    void loadMiscSettings();

private:
    void customizeStyle();
    void setDependentNotificationsEnabled(bool enabled);

    Ui::GeneralSettings *_ui;
    bool _currentlyLoading = false;
};

} // namespace HKV
