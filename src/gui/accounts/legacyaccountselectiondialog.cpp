/*
 * Builds a dialog with one check box per account and maps account ids to the boxes, from which the
 * selection is read back on demand.
 */
#include "legacyaccountselectiondialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace HKV {

LegacyAccountSelectionDialog::LegacyAccountSelectionDialog(const QList<QPair<QString, QString>> &accounts,
                                                           QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Legacy import"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select the accounts to import from the legacy configuration:"), this));
    for (const auto &[id, label] : accounts) {
        auto *checkBox = new QCheckBox(label, this);
        checkBox->setChecked(true);
        layout->addWidget(checkBox);
        // The ids must be unique: a repeated id would replace the earlier entry, and that box
        // would still be shown but no longer read.
        _checkBoxes.insert(id, checkBox);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Reads the boxes as they stand, also after Cancel, so the caller must check the dialog's result
// first. With none checked the list is empty.
QStringList LegacyAccountSelectionDialog::selectedAccountIds() const
{
    QStringList ids;
    for (auto it = _checkBoxes.cbegin(); it != _checkBoxes.cend(); ++it) {
        if (it.value()->isChecked())
            ids.append(it.key());
    }
    return ids;
}

} // namespace HKV
