#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace HKV {

// Draws a sync-folder row of the folder tree as one block (status icon, header, sync text or
// progress, message boxes, options button) and the add-folder row as a push button; sub-folder
// and label rows are drawn as usual. Its geometry functions tell the account page which part of
// a row was hit.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FolderStatusDelegate();

    static QString addFolderText();
    static QFont headerFont(const QFont &font);
    static int folderRowBaseHeight(const QFontMetrics &fm, const QFontMetrics &headerFm);
    static QRect optionsButtonRect(QRect area, Qt::LayoutDirection direction);
    static QRect addButtonRect(QRect area, Qt::LayoutDirection direction);
    static QRect errorsListRect(QRect area);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

public Q_SLOTS:
    void slotStyleChanged();

private:
    void updateIcons();

    QPersistentModelIndex _pressedIndex;
    QIcon _moreIcon;
};

} // namespace HKV
