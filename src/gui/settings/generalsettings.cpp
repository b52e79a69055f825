/*
 * Fills a settings page from the configuration and stores each switch as soon as the user flips
 * it. ConfigFile holds the stored values, and every slot reads or writes it through a short-lived
 * object, so the page keeps no copy apart from its controls. The constructor connects most
 * switches before loading their values, so the order of its steps decides which slots run during
 * the first fill. Start at log-in is the exception to plain storing: there the system's real entry
 * is compared, changed and then read again.
 */
#include "generalsettings.h"
#include "ui_generalsettings.h"

#include "accountmanager.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "settingsstyle.h"
#include "theme.h"

#include <QScopedValueRollback>

namespace HKV {

GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::GeneralSettings)
{
    _ui->setupUi(this);

    connect(_ui->serverNotificationsCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui->serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(_ui->chatNotificationsCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleChatNotifications);
    _ui->chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    connect(_ui->callNotificationsCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleCallNotifications);
    _ui->callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));

    // Chat and call notifications are not offered here: their rows take no room on the page.
    for (QWidget *hidden :
         {static_cast<QWidget *>(_ui->chatNotificationsLabel), static_cast<QWidget *>(_ui->chatNotificationsCheckBox),
          static_cast<QWidget *>(_ui->chatNotificationsSeparator), static_cast<QWidget *>(_ui->callNotificationsLabel),
          static_cast<QWidget *>(_ui->callNotificationsCheckBox),
          static_cast<QWidget *>(_ui->callNotificationsSeparator)})
        hidden->hide();
    // removeItem only takes a row out of the layout and leaves it without an owner. Making the
    // page its parent ensures it is still deleted with the page.
    for (QLayout *row : {_ui->chatNotificationsRow, _ui->callNotificationsRow}) {
        _ui->notificationsSettingsLayout->removeItem(row);
        row->setParent(this);
    }

    connect(_ui->quotaWarningNotificationsCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleQuotaWarningNotifications);
    _ui->quotaWarningNotificationsCheckBox->setToolTip(tr("Show notification when quota usage exceeds 80%."));

    const QString appName = Theme::instance()->appName();
    // A system-wide entry can't be changed from here, so the box is only shown checked and its
    // toggled signal stays unconnected.
    if (Utility::hasSystemLaunchOnStartup(appName)) {
        _ui->autostartCheckBox->setChecked(true);
        _ui->autostartCheckBox->setDisabled(true);
        _ui->autostartCheckBox->setToolTip(
                tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        // setChecked may run the slot at once, but without effect: with an entry present it emits
        // toggled(true), the slot finds hasLaunchOnStartup equal to true and returns before
        // writing.
        connect(_ui->autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        _ui->autostartCheckBox->setChecked(Utility::hasLaunchOnStartup(appName));
    }

    loadMiscSettings();

    // Connected after the first load, so that load can't reach saveMiscSettings. Later loads rely
    // on _currentlyLoading instead.
    connect(_ui->monoIconsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    // A new account makes the page read all its values from the configuration again.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    const bool monoIcons = Theme::instance()->monoIconsAvailable();
    _ui->monoIconsCheckBox->setVisible(monoIcons);
    _ui->monoIconsLabel->setVisible(monoIcons);
    _ui->monoIconsRowWidget->setVisible(monoIcons);
    _ui->startupSeparator->setVisible(monoIcons);

    _ui->fileProviderGroupBox->hide();

    customizeStyle();
}

GeneralSettings::~GeneralSettings()
{
    // Frees only the struct of pointers. The widgets are children of the page and go with it.
    delete _ui;
}

QSize GeneralSettings::sizeHint() const
{
    // The width is fixed at 720 while the height follows the layout.
    return QSize(720, QWidget::sizeHint().height());
}

void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

void GeneralSettings::loadMiscSettings()
{
    // Set for the whole load and put back on every way out. While it is set, saveMiscSettings
    // ignores the toggled signal that setChecked sends.
    QScopedValueRollback<bool> loading(_currentlyLoading, true);
    ConfigFile cfg;
    _ui->monoIconsCheckBox->setChecked(cfg.monoIcons());
    const bool serverNotifications = cfg.optionalServerNotifications();
    _ui->serverNotificationsCheckBox->setChecked(serverNotifications);
    // Called directly because toggled is sent only on a change: if the box already shows the
    // stored value, the slot that would do this never runs.
    setDependentNotificationsEnabled(serverNotifications);
    _ui->chatNotificationsCheckBox->setChecked(cfg.showChatNotifications());
    _ui->callNotificationsCheckBox->setChecked(cfg.showCallNotifications());
    _ui->quotaWarningNotificationsCheckBox->setChecked(cfg.showQuotaWarningNotifications());
}

void GeneralSettings::saveMiscSettings()
{
    if (_currentlyLoading)
        return;
    const bool mono = _ui->monoIconsCheckBox->isChecked();
    // The running theme is switched as well as the stored value, so the change doesn't wait for a
    // restart.
    Theme::instance()->setSystrayUseMonoIcons(mono);
    ConfigFile().setMonoIcons(mono);
}

void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const QString appName = Theme::instance()->appName();
    // Nothing to do when the entry already is as asked, which is also the case when the
    // constructor fills the box.
    if (Utility::hasLaunchOnStartup(appName) == enable)
        return;
    Utility::setLaunchOnStartup(appName, Theme::instance()->appNameGUI(), enable);
    // The result is read back, not assumed. If enabling fails, enable is true but actual is false:
    // false is stored and the box is unchecked again.
    const bool actual = Utility::hasLaunchOnStartup(appName);
    ConfigFile().setLaunchOnSystemStartup(actual);
    // The entry could not be written or removed: show what is really there.
    if (actual != enable) {
        // Without the blocker, correcting the box would send toggled and enter this slot again.
        const QSignalBlocker blocker(_ui->autostartCheckBox);
        _ui->autostartCheckBox->setChecked(actual);
    }
}

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile().setOptionalServerNotifications(enable);
    setDependentNotificationsEnabled(enable);
}

void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    ConfigFile().setShowChatNotifications(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    ConfigFile().setShowCallNotifications(enable);
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    ConfigFile().setShowQuotaWarningNotifications(enable);
}

void GeneralSettings::slotFileProviderSwitchClicked(bool checked)
{
    Q_UNUSED(checked)
}

// Greys out the switches that depend on server notifications. Their checked state and stored
// values stay, so turning server notifications on again brings back the earlier choices.
void GeneralSettings::setDependentNotificationsEnabled(bool enabled)
{
    for (QWidget *widget :
         {static_cast<QWidget *>(_ui->chatNotificationsLabel), static_cast<QWidget *>(_ui->chatNotificationsCheckBox),
          static_cast<QWidget *>(_ui->callNotificationsLabel), static_cast<QWidget *>(_ui->callNotificationsCheckBox),
          static_cast<QWidget *>(_ui->quotaWarningNotificationsLabel),
          static_cast<QWidget *>(_ui->quotaWarningNotificationsCheckBox)})
        widget->setEnabled(enabled);
}

void GeneralSettings::customizeStyle()
{
    SettingsStyle::polishPage(this);
    const QMargins rowMargins = _ui->fileProviderRow->contentsMargins();
    // Takes over only the left margin, so the description starts level with the row.
    _ui->fileProviderDescriptionRow->setContentsMargins(rowMargins.left(), 0, 0, 0);
}

} // namespace HKV
