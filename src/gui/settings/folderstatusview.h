#pragma once

#include <QTreeView>

namespace HKV {

// The folder tree of an account page. It asks for the height of its expanded content, so that
// the page grows with the tree instead of scrolling it; only the button of the add-folder row
// is that row's item.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    int contentHeight(const QModelIndex &parent) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
};

} // namespace HKV
