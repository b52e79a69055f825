/*
 * Fills the page's controls from ConfigFile and writes changes straight back, with no apply step.
 * loadMiscSettings runs at construction and again whenever an account is added; saveMiscSettings
 * reads the checkboxes and the size limit as one group and stores what differs. The two meet at
 * _currentlyLoading, which keeps signals raised by loading from being taken for user edits.
 * Account and folder state decide whether the poll interval row and the trash warning are visible.
 * The ignore editor and the debug archive open from buttons, the latter through a replaceable path
 * chooser.
 */
#include "advancedsettings.h"
#include "ui_advancedsettings.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "capabilities.h"
#include "configfile.h"
#include "debugarchive.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "ignorelisteditor.h"
#include "settingsstyle.h"
#include "theme.h"
#include "vfs.h"

#include <QScopedValueRollback>
#include <QStyle>

#include <chrono>

namespace HKV {

using namespace std::chrono_literals;

// Connects the controls before the first loadMiscSettings, so they already react while values are
// filled in; the guarded save slots return early during that phase.
AdvancedSettings::AdvancedSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::AdvancedSettings)
    , _debugArchivePathChooser([this](const auto &continuation) { chooseDebugArchivePath(this, continuation); })
{
    _ui->setupUi(this);

    for (QLabel *label : {_ui->newFolderLimitLabel, _ui->existingFolderLimitLabel,
                          _ui->stopExistingFolderNowBigSyncLabel, _ui->labelInterval, _ui->newExternalStorageLabel,
                          _ui->moveFilesToTrashLabel, _ui->showInExplorerNavigationPaneLabel})
        label->setWordWrap(true);
    // Stretch 1 on item 0 lets it take the row's spare width ahead of items with stretch 0. The
    // poll interval row does the same with its item 2.
    for (QBoxLayout *row : {_ui->newFolderLimitRow, _ui->existingFolderLimitRow, _ui->stopExistingFolderNowBigSyncRow,
                            _ui->newExternalStorageRow, _ui->moveFilesToTrashRow, _ui->showInExplorerNavigationPaneRow})
        row->setStretch(0, 1);
    _ui->remotePollIntervalRow->setStretch(2, 1);

    auto *actionsLabel = new QLabel(tr("Advanced"), this);
    actionsLabel->setObjectName(QStringLiteral("advancedActionsLabel"));
    _ui->advancedActionsLayout->insertWidget(0, actionsLabel);

    // The loop needs one element type for its braced list, hence the casts to the common base
    // class. One slot serves the whole group because the limit, notify and stop values depend on
    // each other and are worked out together.
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(_ui->newFolderLimitCheckBox),
                                    static_cast<QAbstractButton *>(_ui->existingFolderLimitCheckBox),
                                    static_cast<QAbstractButton *>(_ui->stopExistingFolderNowBigSyncCheckBox),
                                    static_cast<QAbstractButton *>(_ui->newExternalStorage),
                                    static_cast<QAbstractButton *>(_ui->moveFilesToTrashCheckBox)})
        connect(button, &QAbstractButton::toggled, this, &AdvancedSettings::saveMiscSettings);
    connect(_ui->newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &AdvancedSettings::saveMiscSettings);
    // This is the second slot on the same signal. Qt runs slots in connection order, so the value
    // is stored before the warning is worked out; the warning reads the checkbox itself, not the
    // config.
    connect(_ui->moveFilesToTrashCheckBox, &QAbstractButton::toggled, this,
            &AdvancedSettings::updateMoveToTrashVfsWarningVisibility);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this,
            &AdvancedSettings::updateMoveToTrashVfsWarningVisibility);
    connect(_ui->showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this,
            &AdvancedSettings::slotShowInExplorerNavigationPane);
    connect(_ui->remotePollIntervalSpinBox, &QSpinBox::valueChanged, this,
            &AdvancedSettings::slotRemotePollIntervalChanged);
    connect(_ui->ignoredFilesButton, &QPushButton::clicked, this, &AdvancedSettings::slotIgnoreFilesEditor);
    connect(_ui->debugArchiveButton, &QPushButton::clicked, this, &AdvancedSettings::slotCreateDebugArchive);

    // There is no file manager navigation pane to show the folders in on this platform.
    _ui->showInExplorerNavigationPaneCheckBox->hide();
    _ui->showInExplorerNavigationPaneLabel->hide();
    _ui->showInExplorerNavigationPaneRowWidget->hide();
    _ui->showInExplorerNavigationPaneSeparator->hide();

    loadMiscSettings();

    // A new account can bring settings its server manages, and push notifications.
    auto *accounts = AccountManager::instance();
    connect(accounts, &AccountManager::accountAdded, this, &AdvancedSettings::loadMiscSettings);
    connect(accounts, &AccountManager::accountAdded, this, &AdvancedSettings::updatePollIntervalVisibility);
    connect(accounts, &AccountManager::accountRemoved, this, &AdvancedSettings::updatePollIntervalVisibility);
    // Capabilities can change while an account stays in place, so the poll interval row has to
    // follow them as well as the account list.
    connect(accounts, &AccountManager::capabilitiesChanged, this, &AdvancedSettings::updatePollIntervalVisibility);

    // Comes after loading because the warning banner's state, which decides whether its icon is
    // drawn here, is known only then.
    customizeStyle();
}

AdvancedSettings::~AdvancedSettings()
{
    // Frees only the holder of widget pointers. The widgets are children of this page and are
    // deleted later by the QWidget destructor.
    delete _ui;
}

QSize AdvancedSettings::sizeHint() const
{
    // The preferred width is fixed, and only the height follows the layout. Word-wrapped labels
    // have no single natural width, so a layout-driven width could vary with the translated text.
    return QSize(720, QWidget::sizeHint().height());
}

// The chooser is read at the click, so a new one counts from the next click on. It must not be
// empty: calling an empty std::function throws std::bad_function_call.
void AdvancedSettings::setDebugArchivePathChooser(const DebugArchivePathChooser &chooser)
{
    _debugArchivePathChooser = chooser;
}

void AdvancedSettings::slotStyleChanged()
{
    customizeStyle();
}

// Can run again on a page already in use, so it sets each control's enabled state afresh instead
// of relying on what the last run left. The order matters: values first, then the dependent boxes,
// then enforcement, then the labels that copy the final state.
void AdvancedSettings::loadMiscSettings()
{
    // Restores the earlier value when the function returns, whichever way it leaves. Without it
    // the first setChecked that changes a box would call saveMiscSettings while the other controls
    // still held old values, and those would be stored.
    QScopedValueRollback<bool> loading(_currentlyLoading, true);
    ConfigFile cfg;

    _ui->newExternalStorage->setChecked(cfg.confirmExternalStorage());
    _ui->moveFilesToTrashCheckBox->setChecked(cfg.moveToTrash());
    updateMoveToTrashVfsWarningVisibility();
    _ui->showInExplorerNavigationPaneCheckBox->setChecked(cfg.showInExplorerNavigationPane());

    const auto [limitEnabled, megabytes] = cfg.newBigFolderSizeLimit();
    _ui->newFolderLimitCheckBox->setChecked(limitEnabled);
    _ui->newFolderLimitSpinBox->setValue(int(megabytes));

    // A control disabled by an earlier run because its key was enforced must become usable again
    // once the key is not. The loop over the enforceable settings disables it anew where needed.
    _ui->newExternalStorage->setEnabled(true);
    _ui->newFolderLimitCheckBox->setEnabled(true);
    _ui->newFolderLimitSpinBox->setEnabled(true);

    // Each dependent box is enabled and ticked only if the one above it is ticked. With the limit
    // off and a stored notify value of true, the notify box shows unticked and disabled, and the
    // stop box follows it.
    const bool limitOn = _ui->newFolderLimitCheckBox->isChecked();
    _ui->existingFolderLimitCheckBox->setEnabled(limitOn);
    _ui->existingFolderLimitCheckBox->setChecked(limitOn && cfg.notifyExistingFoldersOverLimit());
    const bool notifyOn = _ui->existingFolderLimitCheckBox->isChecked();
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(notifyOn);
    _ui->stopExistingFolderNowBigSyncCheckBox->setChecked(notifyOn && cfg.stopSyncingExistingFoldersOverLimit());

    // Name the first enforced key for each of the two hints; an empty string means that nothing in
    // the group is enforced and the hint stays hidden.
    QString externalSource;
    QString limitSource;
    // Ties each control to its config key and to the hint it reports to. Four settings share
    // limitSource, so the table order decides which key names the source: if both the size and the
    // notify key are enforced, the size key wins because it comes first.
    const struct
    {
        QWidget *control;
        const char *key;
        QString *source;
    } enforceable[] = {
            {_ui->newExternalStorage, ConfigFile::confirmExternalStorageC, &externalSource},
            {_ui->newFolderLimitCheckBox, ConfigFile::useNewBigFolderSizeLimitC, &limitSource},
            {_ui->newFolderLimitSpinBox, ConfigFile::newBigFolderSizeLimitC, &limitSource},
            {_ui->existingFolderLimitCheckBox, ConfigFile::notifyExistingFoldersOverLimitC, &limitSource},
            {_ui->stopExistingFolderNowBigSyncCheckBox, ConfigFile::stopSyncingExistingFoldersOverLimitC, &limitSource},
    };
    for (const auto &setting : enforceable) {
        const QString key = QLatin1String(setting.key);
        if (!cfg.isEnforced(key))
            continue;
        setting.control->setEnabled(false);
        if (setting.source->isEmpty())
            *setting.source = key;
    }
    for (const auto &[label, source] : {std::pair{_ui->folderLimitEnforcedLabel, limitSource},
                                        std::pair{_ui->externalStorageEnforcedLabel, externalSource}}) {
        label->setVisible(!source.isEmpty());
        if (!source.isEmpty()) {
            SettingsStyle::styleHintLabel(label);
            label->setText(cfg.sourceLabel(source));
        }
    }

    // Copied after the enforcement loop, so the labels also grey out when a policy rather than an
    // unticked parent box disabled the control.
    _ui->existingFolderLimitLabel->setEnabled(_ui->existingFolderLimitCheckBox->isEnabled());
    _ui->stopExistingFolderNowBigSyncLabel->setEnabled(_ui->stopExistingFolderNowBigSyncCheckBox->isEnabled());

    // The count is divided by 1000 with integer division, so 30500 is shown as 30.
    // slotRemotePollIntervalChanged ignores the resulting signal, otherwise the shortened value
    // would be written back.
    _ui->remotePollIntervalSpinBox->setValue(int(cfg.remotePollInterval().count() / 1000));
    updatePollIntervalVisibility();
}

void AdvancedSettings::saveMiscSettings()
{
    if (_currentlyLoading)
        return;
    ConfigFile cfg;

    // A child setting counts only while its parent is on. With the limit unticked, notify and stop
    // come out false even if their boxes are still ticked, and false is what gets stored for both.
    const bool limit = _ui->newFolderLimitCheckBox->isChecked();
    const bool notify = limit && _ui->existingFolderLimitCheckBox->isChecked();
    const bool stop = notify && _ui->stopExistingFolderNowBigSyncCheckBox->isChecked();

    const bool moveToTrash = _ui->moveFilesToTrashCheckBox->isChecked();
    // Each setter is called only when the config reports a different value, so changing one
    // control does not rewrite the other settings of the group.
    if (cfg.moveToTrash() != moveToTrash)
        cfg.setMoveToTrash(moveToTrash);
    // Compared and stored as a pair: going from 500 to 600 with the limit still on differs in the
    // second half and writes both.
    const QPair<bool, qint64> bigFolderLimit(limit, _ui->newFolderLimitSpinBox->value());
    if (cfg.newBigFolderSizeLimit() != bigFolderLimit)
        cfg.setNewBigFolderSizeLimit(bigFolderLimit.first, bigFolderLimit.second);
    const bool confirmExternal = _ui->newExternalStorage->isChecked();
    if (cfg.confirmExternalStorage() != confirmExternal)
        cfg.setConfirmExternalStorage(confirmExternal);
    if (cfg.notifyExistingFoldersOverLimit() != notify)
        cfg.setNotifyExistingFoldersOverLimit(notify);
    if (cfg.stopSyncingExistingFoldersOverLimit() != stop)
        cfg.setStopSyncingExistingFoldersOverLimit(stop);

    // Applies the same enabling rule as loading, parent on and key not enforced. The ticks are
    // left alone: a notify box that was ticked when the limit went off is still ticked when the
    // limit comes back, and is then stored as true again.
    const bool notifyEditable = limit && !cfg.isEnforced(QLatin1String(ConfigFile::notifyExistingFoldersOverLimitC));
    _ui->existingFolderLimitCheckBox->setEnabled(notifyEditable);
    _ui->existingFolderLimitLabel->setEnabled(notifyEditable);
    const bool stopEditable
            = notify && !cfg.isEnforced(QLatin1String(ConfigFile::stopSyncingExistingFoldersOverLimitC));
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(stopEditable);
    _ui->stopExistingFolderNowBigSyncLabel->setEnabled(stopEditable);
}

void AdvancedSettings::slotShowInExplorerNavigationPane(bool checked)
{
    ConfigFile().setShowInExplorerNavigationPane(checked);
}

void AdvancedSettings::slotRemotePollIntervalChanged(int seconds)
{
    if (_currentlyLoading)
        return;
    ConfigFile().setRemotePollInterval(std::chrono::seconds(seconds));
}

// One account that offers push notifications for files is enough to hide the row and its
// separator. With no accounts the row is shown.
void AdvancedSettings::updatePollIntervalVisibility()
{
    const auto states = AccountManager::instance()->accounts();
    const bool pushAvailable = std::any_of(states.cbegin(), states.cend(), [](const AccountStatePtr &state) {
        return state && state->account()
                && state->account()->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files);
    });
    _ui->horizontalLayoutWidget_remotePollInterval->setVisible(!pushAvailable);
    _ui->remotePollIntervalSeparator->setVisible(!pushAvailable);
}

// The warning needs both a ticked trash box and at least one folder using virtual files in one of
// the two modes tested. It therefore runs on loading, on toggling the box and on changes to the
// folder list.
void AdvancedSettings::updateMoveToTrashVfsWarningVisibility()
{
    const auto folders = FolderMan::instance()->map();
    const bool placeholders = std::any_of(folders.cbegin(), folders.cend(), [](Folder *folder) {
        // The mode is asked for only after virtual files are known to be enabled; folders without
        // them do not count.
        if (!folder || !folder->virtualFilesEnabled())
            return false;
        const auto mode = folder->vfs().mode();
        return mode == Vfs::WindowsCfApi || mode == Vfs::Drasnel;
    });
    const bool shown = _ui->moveFilesToTrashCheckBox->isChecked() && placeholders;
    _ui->moveFilesToTrashVfsWarningBanner->setVisible(shown);
    if (shown)
        updateMoveToTrashVfsWarningIcon();
}

void AdvancedSettings::updateMoveToTrashVfsWarningIcon()
{
    // A pixmap is a finished image that follows neither the palette nor the style, so it is
    // rendered anew when the banner appears and when the style changes.
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const QIcon icon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/warning.svg"));
    _ui->moveFilesToTrashVfsWarningIcon->setPixmap(icon.pixmap(size, size, QIcon::Normal, QIcon::Off));
}

void AdvancedSettings::customizeStyle()
{
    SettingsStyle::polishPage(this);
    // isHidden() tests the banner's own flag. isVisible() would be false while the page itself is
    // not on screen, and the icon would then miss a style change.
    if (!_ui->moveFilesToTrashVfsWarningBanner->isHidden())
        updateMoveToTrashVfsWarningIcon();
}

void AdvancedSettings::slotIgnoreFilesEditor()
{
    // _ignoreEditor is a QPointer, and WA_DeleteOnClose deletes the dialog when it closes, which
    // resets the pointer to null. A click while the editor is open raises it; a click after
    // closing builds a new one.
    if (_ignoreEditor) {
        Utility::raiseDialog(_ignoreEditor);
        return;
    }
    _ignoreEditor = new IgnoreListEditor(this);
    _ignoreEditor->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and leaves the dialog window-modal, so the dialog has to live on the
    // heap beyond this function.
    _ignoreEditor->open();
}

void AdvancedSettings::slotCreateDebugArchive()
{
    createDebugArchiveFromPage(this, _debugArchivePathChooser);
}

} // namespace HKV
