#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QAbstractButton;

namespace HKV {

namespace Ui {
class IgnoreListEditor;
}

// The "Ignored Files Editor": the user's global exclude file and the switch that makes every sync
// folder take hidden files or leave them out. OK writes both; Cancel writes nothing.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    bool ignoreHiddenFiles() const;

private Q_SLOTS:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    // The journal's own files, always excluded: shown so the user knows, never written.
    void setupTableReadOnlyItems();

    QString readOnlyTooltip;
    std::unique_ptr<Ui::IgnoreListEditor> ui;
};

} // namespace HKV
