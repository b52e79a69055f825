.pragma library

// Makes the row under the pointer the current one of its list, without scrolling the list,
// and gives it the focus when asked. A row's hover handler calls it as its last act: the list
// is laid out first, and the model changes that applies may release the row, clearing its
// context, or move it. A released row is not marked; the row that comes under the pointer
// instead is, when the pointer's hover reaches it. While its `markingHoveredRow` is true, the
// list's highlight range takes in all its content, so that it never scrolls to the new row.
function mark(view, row, takeFocus) {
    view.forceLayout();
    const index = view.indexAt(row.x + row.width / 2, row.y + row.height / 2);
    if (index < 0 || view.itemAtIndex(index) !== row)
        return;
    view.markingHoveredRow = true;
    view.currentIndex = index;
    view.markingHoveredRow = false;
    if (takeFocus)
        row.forceActiveFocus();
}
