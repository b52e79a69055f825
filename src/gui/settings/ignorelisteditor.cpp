/*
 * Lets the user edit the global exclude file and the choice about hidden files in one dialog. The
 * table widget does the reading and writing of patterns, while this class decides which files it
 * works on and when. Rows are filled in order, first the fixed read-only patterns and then the
 * user's file, and nothing is stored until the dialog is accepted.
 */
#include "ignorelisteditor.h"
#include "ui_ignorelisteditor.h"

#include "configfile.h"
#include "folderman.h"

#include <QDir>
#include <QPushButton>

namespace HKV {

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::IgnoreListEditor>())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->setupUi(this);
    setStyleSheet(QStringLiteral("#globalIgnoreSettingsPanel, #ignoredPatternsPanel {"
                                 " background-color: palette(light); border: none; border-radius: 12px;"
                                 " margin: 0px; padding: 6px; }"
                                 "#globalIgnoreSettingsPanelContents, #ignoredPatternsPanelContents {"
                                 " background: transparent; }"));
    for (QWidget *panel : {ui->globalIgnoreSettingsPanel, ui->ignoredPatternsPanel}) {
        panel->setAutoFillBackground(true);
        // Makes a plain widget paint the background that the style sheet gives it.
        panel->setAttribute(Qt::WA_StyledBackground, true);
    }
    for (QWidget *contents : {ui->globalIgnoreSettingsPanelContents, ui->ignoredPatternsPanelContents}) {
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }

    ConfigFile cfgFile;
    readOnlyTooltip = tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                              .arg(QDir::toNativeSeparators(cfgFile.excludeFile(ConfigFile::SystemScope)));
    // Has to come before the first read-only row, because addPattern copies the tooltip into the
    // item as it makes it.
    ui->ignoreTableWidget->setReadOnlyTooltip(readOnlyTooltip);

    setupTableReadOnlyItems();
    const QString userExclude = cfgFile.excludeFile(ConfigFile::UserScope);
    ui->ignoreTableWidget->readIgnoreFile(userExclude, false);

    // The path is captured by value, since the lambda runs long after the constructor has
    // returned.
    connect(this, &QDialog::accepted, this, [this, userExclude] {
        ui->ignoreTableWidget->slotWriteIgnoreFile(userExclude);
        FolderMan::instance()->setIgnoreHiddenFiles(ignoreHiddenFiles());
    });
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The box says "sync" where FolderMan says "ignore", so the value is inverted here and again
    // in ignoreHiddenFiles().
    ui->syncHiddenFilesCheckBox->setChecked(!FolderMan::instance()->ignoreHiddenFiles());
}

IgnoreListEditor::~IgnoreListEditor() = default;

void IgnoreListEditor::setupTableReadOnlyItems()
{
    for (const QString &pattern :
         {QStringLiteral(".vazer_journal.db*"), QStringLiteral("._sync_*.db*"), QStringLiteral(".sync_*.db*")})
        ui->ignoreTableWidget->addPattern(pattern, false, true);
}

bool IgnoreListEditor::ignoreHiddenFiles() const
{
    return !ui->syncHiddenFilesCheckBox->isChecked();
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    // clicked arrives for every button of the box, OK and Cancel included. Only the one with the
    // reset role may empty the table.
    if (ui->buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole)
        return;
    ui->ignoreTableWidget->slotRemoveAllItems();
    setupTableReadOnlyItems();
    // The system's patterns come in as editable rows, so OK writes them to the user's file. Cancel
    // leaves that file as it was.
    ui->ignoreTableWidget->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
}

} // namespace HKV
