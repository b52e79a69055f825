#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

class QCheckBox;

namespace HKV {

// Lets the user pick which accounts of a legacy configuration to import.
class LegacyAccountSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    // accounts: (account id, label) pairs, shown in this order, all checked.
    explicit LegacyAccountSelectionDialog(const QList<QPair<QString, QString>> &accounts, QWidget *parent = nullptr);

    // The checked ids in ascending id order.
    QStringList selectedAccountIds() const;

private:
    QMap<QString, QCheckBox *> _checkBoxes;
};

} // namespace HKV
