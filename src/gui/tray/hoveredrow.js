.pragma library

// Makes the row under the pointer the current one of its list, without scrolling the list, and
// gives it the focus when asked. A row's hover handler calls it as its last act: laying the
// list out first applies the model changes not laid out yet, which may release that row and
// clear its context (a row whose model row went is marked by nothing; the row that comes under
// the pointer instead is, when the pointer's hover reaches it). The list's highlight range
// widens while its `markingHoveredRow` is true, so that the new current row is never scrolled
// into it.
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
