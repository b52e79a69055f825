#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace HKV {

namespace Ui {
class IgnoreListTableWidget;
}

// The patterns of one exclude file as a table of pattern and "Allow Deletion", which the user
// edits and which is written back to a file in table order. Read-only rows are shown greyed
// and never written. The comments and empty lines of an editable file go back into that file,
// each before the pattern it stood before.
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    void readIgnoreFile(const QString &file, bool readOnly = false);
    int addPattern(const QString &pattern, bool deletable, bool readOnly);
    void setReadOnlyTooltip(const QString &tooltip) { readOnlyTooltip = tooltip; }

public Q_SLOTS:
    void slotRemoveAllItems();
    // Replaces the file whole (or leaves it as it was), then has every sync folder discover again.
    void slotWriteIgnoreFile(const QString &file);

private Q_SLOTS:
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    QString readOnlyTooltip;
    std::unique_ptr<Ui::IgnoreListTableWidget> ui;
    // By file: the comment and empty lines after its last pattern.
    QHash<QString, QStringList> _trailingComments;
};

} // namespace HKV
