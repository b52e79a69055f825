#pragma once

#include <QFontMetrics>
#include <QHash>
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

    QSize subFolderSizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    QPersistentModelIndex _pressedIndex;
    QIcon _moreIcon;
    // A sub-folder row is one line: its height, and its width beside the text, depend on the
    // font, style and row flags alone, so they are measured once per kind of row. An expanded
    // folder of 10 000 sub-folders otherwise laid out every name's text to size the view.
    struct RowMeasure
    {
        QFontMetrics fm;
        int height = 0;
        int widthBesideText = 0;
    };
    mutable QHash<size_t, RowMeasure> _subFolderMeasures;
};

} // namespace HKV
