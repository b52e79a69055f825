/*
 * Sizes and draws the rows of the folder list: sync folders with status, progress and message
 * boxes, their subfolders, and the button that adds a folder. sizeHint reserves the space that
 * paint fills, so the two must use the same margins, fonts and wrap widths, or text is cut off or
 * gaps appear. The static rectangle functions give button positions from a row's area alone, so
 * drawing and hit testing can share them. editorEvent records the pressed row, which paint reads
 * to draw the add button sunken. A cache of subfolder measures lasts until the style changes.
 */
#include "folderstatusdelegate.h"

#include "folderstatusmodel.h"
#include "theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace HKV {

namespace {

// Fonts and distances for one row, derived from the view's font. Members are initialised in
// declaration order and later ones use earlier ones, so the order must stay. A text height of 16
// and a header height of 20 give a margin of 4 and a header margin of 10; the examples below use
// these numbers.
struct Metrics
{
    explicit Metrics(const QFont &font)
        : subFont(font)
        , header(FolderStatusDelegate::headerFont(font))
        , fm(subFont)
        , headerFm(header)
        , headerMargin(headerFm.height() / 2)
        , margin(fm.height() / 4)
    { }
    QFont subFont;
    QFont header;
    QFontMetrics fm;
    QFontMetrics headerFm;
    int headerMargin;
    int margin;
};

// Lets each message wrap inside the given width and adds up the heights. The rectangle's height of
// 0 is no limit, as boundingRect returns what the text needs. The callers keep the width at 1 or
// more.
int messagesHeight(const QFontMetrics &fm, const QStringList &messages, int width)
{
    int height = 0;
    for (const QString &message : messages)
        height += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, message).height();
    return height;
}

// Measures with the application's font for push buttons, not the row's font. paint sets the same
// font before drawing, otherwise the label would not fit the computed size.
QSize addButtonSize(const QStyleOptionViewItem *itemOption)
{
    const QFontMetrics fm(QApplication::font("QPushButton"));
    QStyleOptionButton button;
    // A caller may fill its option without a widget (a click's hit test does).
    if (itemOption && itemOption->widget)
        button.initFrom(itemOption->widget);
    const QSize textSize = fm.size(Qt::TextSingleLine, FolderStatusDelegate::addFolderText());
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &button, textSize);
}

} // namespace

FolderStatusDelegate::FolderStatusDelegate()
{
    updateIcons();
}

QString FolderStatusDelegate::addFolderText()
{
    return tr("Add Folder Sync Connection");
}

QFont FolderStatusDelegate::headerFont(const QFont &font)
{
    QFont header = font;
    header.setWeight(QFont::Bold);
    header.setPointSize(font.pointSize() + 2);
    return header;
}

// Height of a sync folder row without message boxes: the header margin, the header line, two text
// lines and three margins. With the example sizes that is 10 + 20 + 16 + 16 + 12 = 74.
int FolderStatusDelegate::folderRowBaseHeight(const QFontMetrics &fm, const QFontMetrics &headerFm)
{
    const int headerMargin = headerFm.height() / 2;
    const int margin = fm.height() / 4;
    return headerMargin + headerFm.height() + fm.height() + fm.height() + 3 * margin;
}

// Callers pass only a rectangle, so the default application font stands in for the row's font.
QRect FolderStatusDelegate::optionsButtonRect(QRect area, Qt::LayoutDirection direction)
{
    const QFont font;
    const QFontMetrics fm(font);
    const QFontMetrics headerFm(headerFont(font));
    // Cut to the base height so the button stays beside the header and text lines however many
    // message boxes make the row taller. In a base height of 74, a button 22 high starts at 37 -
    // 11 = 26.
    area.setHeight(folderRowBaseHeight(fm, headerFm));

    QStyleOptionToolButton button;
    const int iconSize = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    const QSize buttonSize
            = QApplication::style()->sizeFromContents(QStyle::CT_ToolButton, &button, QSize(iconSize, iconSize));
    const int spacing = QApplication::style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    const QRect rect(QPoint(area.right() - buttonSize.width() - spacing,
                            area.top() + area.height() / 2 - buttonSize.height() / 2),
                     buttonSize);
    // The position is worked out for left to right and then mirrored within the area. For an area
    // from 0 to 199, a button 24 wide and a spacing of 6, the left edge is 169, or 7 when
    // mirrored.
    return QStyle::visualRect(direction, area, rect);
}

QRect FolderStatusDelegate::addButtonRect(QRect area, Qt::LayoutDirection direction)
{
    const QSize size = addButtonSize(nullptr);
    const QRect rect(QPoint(area.left(), area.top() + area.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, area, rect);
}

QRect FolderStatusDelegate::errorsListRect(QRect area)
{
    const QFont font;
    const QFontMetrics fm(font);
    const QFontMetrics headerFm(headerFont(font));
    // setTop moves only the upper edge and keeps the bottom, so what remains is the part below the
    // base height. A row starting at 100 with a base height of 74 gives an area starting at 174.
    area.setTop(area.top() + folderRowBaseHeight(fm, headerFm));
    return area;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Metrics m(option.font);
    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    // An index from another kind of model has no item kind here and is measured as a subfolder.
    const FolderStatusModel::ItemKind kind = model ? model->itemKind(index) : FolderStatusModel::SubFolderItem;
    switch (kind) {
    case FolderStatusModel::AddButtonItem: {
        QSize size = addButtonSize(&option);
        size.setHeight(std::max(size.height(), m.headerFm.height()));
        return size;
    }
    case FolderStatusModel::SubFolderItem:
        return subFolderSizeHint(option, index);
    case FolderStatusModel::FetchLabelItem:
        return QStyledItemDelegate::sizeHint(option, index);
    case FolderStatusModel::SyncFolderItem:
        break;
    }

    int height = folderRowBaseHeight(m.fm, m.headerFm);
    const int fullWidth = option.widget ? option.widget->width() : option.rect.width();
    // Must equal the wrap width in drawBox: the box starts one header margin in, ends one margin
    // before the right edge and pads its text by a margin on each side. A width of 400 leaves 400
    // - 10 - 12 = 378.
    const int wrapWidth = std::max(1, fullWidth - m.headerMargin - 3 * m.margin);
    for (int role : {FolderStatusModel::ConflictMessagesRole, FolderStatusModel::ErrorMessagesRole,
                     FolderStatusModel::InfoMessagesRole}) {
        const QStringList messages = index.data(role).toStringList();
        // Three margins for each box: its padding above and below the text, and the gap to the
        // next one. Two lines of 16 add 12 + 32 = 44, which makes a row of 74 into one of 118.
        if (!messages.isEmpty())
            height += 3 * m.margin + messagesHeight(m.fm, messages, wrapWidth);
    }
    // Width 0 makes no demand on the column, as the header and text lines are elided to the width
    // they get.
    return {0, height};
}

QSize FolderStatusDelegate::subFolderSizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // The cached height is that of a single line, so a name with a line break is measured in full.
    if (text.contains(QLatin1Char('\n')))
        return QStyledItemDelegate::sizeHint(option, index);
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    // The key combines what affects a row's height or the width beside its text: font, style, icon
    // size, flags and whether there is a checkbox. The name itself is left out, so rows that
    // differ only in name share one entry.
    const size_t key
            = qHashMulti(0, option.font, quintptr(style), option.decorationSize.width(), option.decorationSize.height(),
                         int(index.flags()), index.data(Qt::CheckStateRole).isValid());
    auto it = _subFolderMeasures.find(key);
    if (it == _subFolderMeasures.end()) {
        // The first row of a kind is measured exactly, and its text width is subtracted to leave
        // the space taken by everything else. A width of 150 with 100 of text stores 50; a later
        // name of 12 characters averaging 7 then gets 50 + 84 = 134.
        const QFontMetrics fm(option.font);
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        it = _subFolderMeasures.insert(key, {fm, size.height(), size.width() - fm.horizontalAdvance(text)});
    }
    // The view needs the height of every row of an expanded folder; shaping each name for its
    // exact width cost more than all else, so the width is the font's average per character.
    return {it->widthBesideText + int(text.size()) * it->fm.averageCharWidth(), it->height};
}

// The base class draws first, and the parts specific to a row go on top of it. Subfolder and fetch
// rows are finished after that, the add button returns early, and sync folder rows run through to
// the end.
void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool isAddButton = index.data(FolderStatusModel::AddButtonRole).toBool();
    QStyleOptionViewItem baseOption = option;
    if (isAddButton)
        baseOption.showDecorationSelected = false;
    QStyledItemDelegate::paint(painter, baseOption, index);

    if (isAddButton) {
        QStyleOptionButton button;
        button.initFrom(option.widget);
        button.state = option.state;
        button.direction = option.direction;
        button.palette = option.palette;
        button.fontMetrics = QFontMetrics(QApplication::font("QPushButton"));
        // The button looks pressed only while the pointer is over it and editorEvent has recorded
        // this row as pressed, so moving off the row releases the look.
        if ((option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver)
            && index == _pressedIndex)
            button.state |= QStyle::State_Sunken;
        else
            button.state |= QStyle::State_Raised;
        button.text = addFolderText();
        QRect rect = option.rect;
        const QWidget *widget = option.widget;
        const auto *view = qobject_cast<const QAbstractItemView *>(widget);
        if (!view && widget)
            view = qobject_cast<const QAbstractItemView *>(widget->parentWidget());
        // The row's rectangle is indented by the tree, so its horizontal extent is replaced with
        // that of the viewport. The button then starts at the viewport's edge, while the vertical
        // position stays the row's.
        if (view) {
            rect.setLeft(view->viewport()->rect().left());
            rect.setWidth(view->viewport()->width());
        }
        button.rect = addButtonRect(rect, option.direction);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
        painter->restore();
        return;
    }

    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->itemKind(index) != FolderStatusModel::SyncFolderItem)
        return;

    painter->save();
    const Metrics m(option.font);
    const QRect r = option.rect;

    // Worked out for left to right and mirrored only when drawn. With the example sizes and a row
    // at 0,0 the icon covers 14 to 37 vertically and text starts at x 43; the three lines span 10
    // to 29, 33 to 48 and 52 to 67.
    QRect iconRect(r.left() + m.headerMargin, r.top() + m.headerMargin, 24, 24);
    iconRect.translate(0, 4);
    const int textLeft = iconRect.right() + m.headerMargin;
    QRect headerRect(textLeft, r.top() + m.headerMargin, 0, m.headerFm.height());
    headerRect.setRight(r.right() - m.headerMargin);
    QRect secondRect = headerRect;
    secondRect.setTop(headerRect.bottom() + m.margin);
    secondRect.setHeight(m.fm.height());
    QRect thirdRect = secondRect;
    thirdRect.setTop(secondRect.bottom() + m.margin);
    thirdRect.setHeight(m.fm.height());
    const QRect optionsRect = optionsButtonRect(r, option.direction);

    const bool connected = index.data(FolderStatusModel::AccountConnectedRole).toBool();
    const auto statusIcon = qvariant_cast<QIcon>(index.data(FolderStatusModel::StatusIconRole));
    statusIcon.paint(painter, QStyle::visualRect(option.direction, r, iconRect), Qt::AlignCenter,
                     connected ? QIcon::Normal : QIcon::Disabled);

    // Picks the palette group as the style does: disabled, or else normal in an active window and
    // inactive otherwise. Selected rows need the highlighted text colour to stay readable on the
    // selection.
    QPalette::ColorGroup group = QPalette::Disabled;
    if (option.state & QStyle::State_Enabled)
        group = (option.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
    const QPalette::ColorRole textRole
            = (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(group, textRole));

    const QString header = m.headerFm.elidedText(index.data(FolderStatusModel::HeaderTextRole).toString(),
                                                 Qt::ElideRight, headerRect.width());
    painter->setFont(m.header);
    painter->drawText(QStyle::visualRect(option.direction, r, headerRect), Qt::AlignLeft, header);

    const QString overallText = index.data(FolderStatusModel::OverallTextRole).toString();
    const QString itemText = index.data(FolderStatusModel::ItemTextRole).toString();
    const QString syncText = index.data(FolderStatusModel::SyncTextRole).toString();
    // Either progress text switches the row to progress mode, in which the bar and one line of
    // text replace the sync text and the local path.
    const bool showProgress = !overallText.isEmpty() || !itemText.isEmpty();

    painter->setFont(m.subFont);
    if (!showProgress) {
        painter->drawText(QStyle::visualRect(option.direction, r, secondRect), Qt::AlignLeft,
                          m.fm.elidedText(syncText, Qt::ElideRight, secondRect.width()));
        // Elided in the middle so that both the start of the path and the last folder's name stay
        // visible.
        painter->drawText(QStyle::visualRect(option.direction, r, thirdRect), Qt::AlignLeft,
                          m.fm.elidedText(index.data(FolderStatusModel::LocalPathRole).toString(), Qt::ElideMiddle,
                                          thirdRect.width()));
    }

    // Top of the next message box. drawBox captures it by reference and moves it on after each
    // box, while an empty list leaves it alone and takes no space. In the example it starts at 71;
    // a box with one line of 16 is 24 high, ends at 94 and puts the next at 98.
    int y = thirdRect.bottom() + m.margin;
    const auto drawBox = [&](const QStringList &messages, const QColor &fill) {
        if (messages.isEmpty())
            return;
        QRect box(iconRect.left(), y, 0, 0);
        box.setRight(r.right() - m.margin);
        const int wrapWidth = std::max(1, box.width() - 2 * m.margin);
        box.setHeight(2 * m.margin + messagesHeight(m.fm, messages, wrapWidth));
        painter->save();
        painter->setBrush(fill);
        painter->setPen(QColor(170, 170, 170));
        painter->drawRoundedRect(QStyle::visualRect(option.direction, r, box), 4, 4, Qt::AbsoluteSize);
        painter->setPen(Qt::white);
        painter->setFont(m.subFont);
        int textTop = box.top() + m.margin;
        for (const QString &message : messages) {
            // Measured the same way as in messagesHeight, so these heights add up to exactly the
            // space the box reserved between its paddings.
            const int height = m.fm.boundingRect(QRect(0, 0, wrapWidth, 0), Qt::TextWordWrap, message).height();
            const QRect textRect(box.left() + m.margin, textTop, wrapWidth, height);
            painter->drawText(QStyle::visualRect(option.direction, r, textRect), Qt::AlignLeft | Qt::TextWordWrap,
                              message);
            textTop += height;
        }
        painter->restore();
        y = box.bottom() + m.margin;
    };
    // These are the three roles that sizeHint counts. A role added or removed in one place must
    // change in the other too, or the boxes no longer fit the row.
    drawBox(index.data(FolderStatusModel::ConflictMessagesRole).toStringList(), QColor(186, 186, 77));
    drawBox(index.data(FolderStatusModel::ErrorMessagesRole).toStringList(), QColor(187, 77, 77));
    drawBox(index.data(FolderStatusModel::InfoMessagesRole).toStringList(), QColor(77, 77, 186));

    if (showProgress) {
        painter->save();
        QRect barRect(textLeft, secondRect.top(), 0, 7);
        // Ends before the options button, which lies on the same stretch of the row, with two
        // margins between them.
        barRect.setWidth(r.right() - m.headerMargin - optionsRect.width() - textLeft - 2 * m.margin);
        QStyleOptionProgressBar bar;
        // The style decides the bar's direction from this flag; without it the bar would be drawn
        // as a vertical one.
        bar.state = QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = index.data(FolderStatusModel::OverallPercentRole).toInt();
        bar.textVisible = false;
        bar.rect = QStyle::visualRect(option.direction, r, barRect);
        bar.palette = option.palette;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);

        QFont progressFont = m.subFont;
        progressFont.setPointSize(m.subFont.pointSize() - 2);
        const QRect textRect(barRect.left(), barRect.bottom() + m.margin, barRect.width(),
                             m.fm.boundingRect(tr("File")).height());
        painter->setFont(progressFont);
        // Without a text for the current item, the general sync text fills the line under the bar.
        painter->drawText(QStyle::visualRect(option.direction, r, textRect), Qt::AlignLeft | Qt::AlignVCenter,
                          itemText.isEmpty() ? syncText : itemText);
        painter->restore();
    }

    // Clears the pen and fonts set above before the options button is drawn, so the style starts
    // from the painter's original state.
    painter->restore();

    QStyleOptionToolButton button;
    // Selection and focus belong to the row. Without removing them the button would change its
    // look whenever its row is selected.
    button.state = (option.state & ~(QStyle::State_Selected | QStyle::State_HasFocus)) | QStyle::State_Raised;
    button.arrowType = Qt::NoArrow;
    button.subControls = QStyle::SC_ToolButton;
    button.rect = optionsRect;
    button.icon = _moreIcon;
    const int iconSize = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    button.iconSize = QSize(iconSize, iconSize);
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &button, painter, nullptr);
}

// Only watches the mouse to keep _pressedIndex current; the base class still handles each event
// and supplies the result.
bool FolderStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const auto *mouseEvent = static_cast<QMouseEvent *>(event);
            QModelIndex pressed;
            // A move with no button held leaves pressed invalid, which clears a stale press. With
            // a button held, the index follows the pointer from row to row.
            if (mouseEvent->buttons())
                pressed = view->indexAt(mouseEvent->position().toPoint());
            // Repaints only when the pressed row changes, not on every mouse move. The whole
            // viewport is updated because both the old and the new row may look different.
            if (_pressedIndex != pressed) {
                _pressedIndex = pressed;
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        _pressedIndex = QModelIndex();
        break;
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void FolderStatusDelegate::slotStyleChanged()
{
    // Cached sizes come from the old style and would give wrong row heights under the new one. The
    // icon is built again as well, since its colours depend on the theme.
    _subFolderMeasures.clear();
    updateIcons();
}

void FolderStatusDelegate::updateIcons()
{
    _moreIcon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg"));
}

} // namespace HKV
