/*
 * Edits an account's proxy and bandwidth limits and stores each change at once. The constructor
 * fills the controls first and connects the saving slots afterwards, and that order keeps a
 * half-filled form from overwriting the account. Each save collects the state of all its controls,
 * not just the one that changed. Proxy changes also restart the connection check, while limits are
 * passed on to FolderMan. The empty-host mark and the localhost notice are worked out separately
 * from saving.
 */
#include "networksettings.h"
#include "ui_networksettings.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folderman.h"
#include "settingsstyle.h"
#include "theme.h"

#include <QNetworkProxy>
#include <QShowEvent>

namespace HKV {

namespace {

bool isLoopbackHost(const QString &host)
{
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

} // namespace

NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::NetworkSettings)
    , account(account)
{
    ui->setupUi(this);
    setAutoFillBackground(false);

    // toggled is sent only on a change, so the first state has to be set by hand.
    ui->manualSettings->setVisible(ui->manualProxyRadioButton->isChecked());

    ui->hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    ui->userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    ui->passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    ui->typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    ui->typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    ui->authRequiredcheckBox->setEnabled(true);
    // The fields themselves stay enabled. Their container authWidgets is what the check box
    // switches on and off.
    ui->userLineEdit->setEnabled(true);
    ui->passwordLineEdit->setEnabled(true);
    ui->authWidgets->setEnabled(ui->authRequiredcheckBox->isChecked());
    connect(ui->authRequiredcheckBox, &QAbstractButton::toggled, ui->authWidgets, &QWidget::setEnabled);

    connect(ui->manualProxyRadioButton, &QAbstractButton::toggled, ui->manualSettings, &QWidget::setVisible);
    connect(ui->manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    // Runs after the connections above, so the panels follow the loaded values, but before any
    // saving slot is connected.
    readProxySettings();

    const ManagedProxySettings managed = account ? account->managedProxySettings() : ManagedProxySettings();
    // Type, host and port are locked one by one. An enforced host, for example, still leaves the
    // port and the log-in fields open.
    if (managed.typeEnforced) {
        ui->noProxyRadioButton->setEnabled(false);
        ui->systemProxyRadioButton->setEnabled(false);
        ui->manualProxyRadioButton->setEnabled(false);
        ui->typeComboBox->setEnabled(false);
    }
    if (managed.hostEnforced)
        ui->hostLineEdit->setEnabled(false);
    if (managed.portEnforced)
        ui->portSpinBox->setEnabled(false);
    const bool anyEnforced = managed.typeEnforced || managed.hostEnforced || managed.portEnforced;
    if (anyEnforced) {
        SettingsStyle::styleHintLabel(ui->proxyEnforcedLabel);
        ui->proxyEnforcedLabel->setText(ConfigFile().sourceLabel(QStringLiteral("proxyType")));
    }
    ui->proxyEnforcedLabel->setVisible(anyEnforced);

    // Made after the controls are filled, so that filling them writes nothing back.
    connect(ui->typeComboBox, &QComboBox::currentIndexChanged, this, &NetworkSettings::saveProxySettings);
    // buttonClicked comes from the user only. Code that checks a radio button itself has to call
    // saveProxySettings, as showEvent does.
    connect(ui->proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
    connect(ui->hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(ui->userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(ui->passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(ui->portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(ui->authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
    // The mark follows every keystroke, while saving waits until editing is finished.
    connect(ui->hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

    checkEmptyProxyHost();
    checkAccountLocalhost();

    // Must come before the spin boxes are connected: valueChanged also fires for setValue, and
    // would save the limits while they are only partly loaded.
    readLimitSettings();
    ui->downloadSpinBox->setVisible(ui->downloadLimitRadioButton->isChecked());
    ui->downloadSpinBoxLabel->setVisible(ui->downloadLimitRadioButton->isChecked());
    ui->uploadSpinBox->setVisible(ui->uploadLimitRadioButton->isChecked());
    ui->uploadSpinBoxLabel->setVisible(ui->uploadLimitRadioButton->isChecked());

    for (auto *button : {ui->noDownloadLimitRadioButton, ui->downloadLimitRadioButton, ui->noUploadLimitRadioButton,
                         ui->uploadLimitRadioButton})
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    connect(ui->downloadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(ui->uploadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings()
{
    delete ui;
}

QSize NetworkSettings::sizeHint() const
{
    return QSize(720, QWidget::sizeHint().height());
}

void NetworkSettings::readProxySettings()
{
    // A forced system proxy takes precedence over the account, whose own values are then not even
    // read.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        ui->systemProxyRadioButton->setChecked(true);
        ui->proxyGroupBox->setEnabled(false);
        return;
    }
    if (!account)
        return;

    const auto type = account->proxyType();
    const int port = account->proxyPort();
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        ui->systemProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::NoProxy:
        ui->noProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy:
        // The combo box carries the proxy type as item data, so the row is found by type and not
        // by position.
        ui->typeComboBox->setCurrentIndex(ui->typeComboBox->findData(type));
        ui->manualProxyRadioButton->setChecked(true);
        break;
    default:
        break;
    }
    ui->hostLineEdit->setText(account->proxyHostName());
    // Port 0 means none is set and is shown as 8080. Any other port, such as 3128, is shown as it
    // is.
    ui->portSpinBox->setValue(port == 0 ? 8080 : port);
    ui->authRequiredcheckBox->setChecked(account->proxyNeedsAuth());
    ui->userLineEdit->setText(account->proxyUser());
    ui->passwordLineEdit->setText(account->proxyPassword());
}

void NetworkSettings::readLimitSettings()
{
    if (!account)
        return;
    // Any setting above zero counts as limited.
    const bool downloadLimited = int(account->downloadLimitSetting()) > 0;
    ui->downloadLimitRadioButton->setChecked(downloadLimited);
    ui->noDownloadLimitRadioButton->setChecked(!downloadLimited);
    // A limit of 0 is none: an account that never had one is offered the form's value.
    if (account->downloadLimit() > 0)
        ui->downloadSpinBox->setValue(int(account->downloadLimit()));

    const bool uploadLimited = int(account->uploadLimitSetting()) > 0;
    ui->uploadLimitRadioButton->setChecked(uploadLimited);
    ui->noUploadLimitRadioButton->setChecked(!uploadLimited);
    if (account->uploadLimit() > 0)
        ui->uploadSpinBox->setValue(int(account->uploadLimit()));
}

void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();

    const QString user = ui->userLineEdit->text();
    const QString password = ui->passwordLineEdit->text();
    const QString host = ui->hostLineEdit->text();
    const int port = ui->portSpinBox->value();
    const bool needsAuth = ui->authRequiredcheckBox->isChecked();

    // Stays NoProxy unless the choice is complete. Manual with an empty host is therefore stored
    // as no proxy, though the port, user and password are still saved with it.
    auto type = QNetworkProxy::NoProxy;
    if (ui->systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (ui->manualProxyRadioButton->isChecked() && !host.isEmpty()) {
        type = QNetworkProxy::ProxyType(ui->typeComboBox->currentData().toInt());
    }

    if (!account)
        return;
    account->setProxySettings(type, host, port, needsAuth, user, password);
    // The lookup may find no state, and then there is no connection to check again. The account is
    // saved either way.
    if (const auto state = AccountManager::instance()->accountFromUserId(account->userIdAtHostWithPort()))
        state->restartConnectionCheck();
    AccountManager::instance()->saveAccount(account);
}

void NetworkSettings::saveBWLimitSettings()
{
    const int download = ui->downloadSpinBox->value();
    const int upload = ui->uploadSpinBox->value();
    const auto downloadSetting
            = ui->downloadLimitRadioButton->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit;
    const auto uploadSetting
            = ui->uploadLimitRadioButton->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit;
    if (account) {
        account->setDownloadLimitSetting(downloadSetting);
        // The number is stored even when the limit is off: with 80 in the box and no limit chosen,
        // the account keeps 80 for the day the limit is turned on.
        account->setDownloadLimit(download);
        account->setUploadLimitSetting(uploadSetting);
        account->setUploadLimit(upload);
        AccountManager::instance()->saveAccount(account);
    }
    FolderMan::instance()->applyNetworkLimits(account);
}

void NetworkSettings::checkEmptyProxyHost()
{
    // A host field that is disabled because its value is enforced is not marked, since the user
    // couldn't fill it in.
    if (ui->hostLineEdit->isEnabled() && ui->hostLineEdit->text().isEmpty())
        ui->hostLineEdit->setStyleSheet(QStringLiteral("border: 1px solid red"));
    else
        ui->hostLineEdit->setStyleSheet(QString());
}

void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (ui->manualProxyRadioButton->isChecked()) {
        const auto states = AccountManager::instance()->accounts();
        // Looks at all accounts, not just the one this page edits. One on a loopback address is
        // enough to show the notice.
        visible = std::any_of(states.cbegin(), states.cend(), [](const AccountStatePtr &state) {
            return state && state->account() && isLoopbackHost(state->account()->url().host());
        });
    }
    ui->labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, such as restoring a minimized window, and
    // must not change the choice. When the program shows the page and manual is chosen without a
    // host, it falls back to no proxy.
    if (!event->spontaneous() && ui->manualProxyRadioButton->isChecked() && ui->hostLineEdit->text().isEmpty()) {
        ui->noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        // setChecked doesn't send buttonClicked, so the fallback is saved explicitly.
        saveProxySettings();
    }
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace HKV
