#include "windowwalker.h"

#include "blankimage.h"
#include "waitfor.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextStream>
#include <QToolButton>

#include <algorithm>
#include <optional>

namespace ParvellTest {

namespace {

// Enough for the largest window; a window whose controls keep coming back new stops here.
constexpr int maxClicksPerWindow = 200;

bool waitUntil(const std::function<bool()> &done)
{
    return QTest::qWaitFor(done, 10000);
}

QList<QWindow *> shownWindows()
{
    QList<QWindow *> shown;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible())
            shown.append(window);
    }
    return shown;
}

// What tells one control from another of its window and stays the same when the window makes
// it anew: its class, name, text and the names of the items around it.
QString controlKey(const QObject *control, const QString &text)
{
    QString key = QString::fromLatin1(control->metaObject()->className()) + QLatin1Char('|') + control->objectName()
            + QLatin1Char('|') + text;
    int depth = 0;
    for (const QObject *parent = control->parent(); parent && depth < 4; parent = parent->parent(), ++depth)
        key += QLatin1Char('/') + parent->objectName();
    return key;
}

void collectQuickControls(QQuickItem *item, QList<QQuickItem *> &found)
{
    if (!item->isVisible() || !item->isEnabled() || qFuzzyIsNull(item->opacity()))
        return;
    // Buttons, drop-down lists, and the controls of our own that are clicked as a whole (a row
    // of choices).
    const bool clickable = item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox")
            || (item->inherits("QQuickControl") && item->metaObject()->indexOfSignal("clicked()") >= 0);
    if (clickable && item->width() > 0 && item->height() > 0)
        found.append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectQuickControls(child, found);
}

QList<QQuickItem *> quickControls(QQuickWindow *window, bool *popupShown = nullptr)
{
    QQuickItem *root = window->contentItem();
    while (root->parentItem())
        root = root->parentItem();
    // While a dialog or menu of the window is open, the user reaches only its controls.
    const auto layers = root->childItems();
    for (QQuickItem *layer : layers) {
        if (!layer->inherits("QQuickOverlay"))
            continue;
        QList<QQuickItem *> inPopup;
        collectQuickControls(layer, inPopup);
        if (!inPopup.isEmpty()) {
            if (popupShown)
                *popupShown = true;
            return inPopup;
        }
    }
    QList<QQuickItem *> controls;
    collectQuickControls(root, controls);
    return controls;
}

// Not in a popup that is still opening or growing: its transitions and animations move the
// control, and a click then lands beside it.
bool atRest(const QQuickItem *item)
{
    for (; item && item->parentItem(); item = item->parentItem()) {
        if (!item->parentItem()->inherits("QQuickOverlay"))
            continue;
        const QObject *popup = item->parent() ? item->parent() : item;
        const auto parts = popup->findChildren<QObject *>();
        for (const QObject *part : parts) {
            if ((part->inherits("QQuickAbstractAnimation") || part->inherits("QQuickTransition"))
                && part->property("running").toBool())
                return false;
        }
        return qFuzzyCompare(item->opacity(), 1.0) && qFuzzyCompare(item->scale(), 1.0);
    }
    return true;
}

// As a user does, the views around the control are scrolled to it first.
void scrollTo(QQuickItem *target)
{
    for (QQuickItem *view = target->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable") || !view->property("interactive").toBool())
            continue;
        auto *content = view->property("contentItem").value<QQuickItem *>();
        if (!content)
            continue;
        const qreal top = target->mapToItem(content, QPointF()).y();
        const qreal range = std::max(0.0, view->property("contentHeight").toReal() - view->height());
        const qreal y = view->property("contentY").toReal();
        if (top < y || top + target->height() > y + view->height())
            view->setProperty("contentY", std::clamp(top - (view->height() - target->height()) / 2, 0.0, range));
    }
}

// The toolbar entries and tabs that show another page of a window.
bool isPageSwitch(const QObject *control)
{
    if (control->inherits("QQuickTabButton"))
        return true;
    const auto *button = qobject_cast<const QToolButton *>(control);
    return button && button->isCheckable();
}

QString quickText(const QQuickItem *item)
{
    return item->property("text").toString();
}

void closeWindow(QWindow *window)
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->windowHandle() != window)
            continue;
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->done(QDialog::Rejected);
        else
            widget->close();
        return;
    }
    window->close();
}

QString menuText(const QAction *action)
{
    return action->text().isEmpty() ? action->toolTip() : action->text();
}

QAction *menuEntry(QMenu *menu, const QString &text)
{
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (action->isVisible() && action->isEnabled() && !action->isSeparator() && menuText(action) == text)
            return action;
    }
    return nullptr;
}

void collectMenuPaths(QMenu *menu, const QStringList &path, QList<QStringList> &paths)
{
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (!action->isVisible() || !action->isEnabled() || action->isSeparator())
            continue;
        const QStringList entry = path + QStringList{menuText(action)};
        if (action->menu())
            collectMenuPaths(action->menu(), entry, paths);
        else
            paths.append(entry);
    }
}

// Whether Qt draws the text of a control with this format as markup.
bool drawnAsMarkup(int format, const QString &text)
{
    // Qt Quick's StyledText (4) is markup too.
    return format != Qt::PlainText && (format != Qt::AutoText || Qt::mightBeRichText(text));
}

// The links a label shows and the user can click, by their targets.
QStringList labelLinks(const QLabel *label)
{
    if (!(label->textInteractionFlags() & Qt::LinksAccessibleByMouse)
        || !drawnAsMarkup(label->textFormat(), label->text()))
        return {};
    QTextDocument document;
    document.setHtml(label->text());
    QStringList links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QString href = fragment.fragment().charFormat().anchorHref();
            if (!href.isEmpty() && !links.contains(href))
                links.append(href);
        }
    }
    return links;
}

// Where on the label the pointer is over the link: found as the user finds it, by moving over
// the text until the link lights up.
std::optional<QPoint> linkPoint(QLabel *label, const QString &href)
{
    QSignalSpy hovered(label, &QLabel::linkHovered);
    const int step = std::max(2, label->fontMetrics().height() / 3);
    for (int y = step / 2; y < label->height(); y += step) {
        for (int x = 1; x < label->width(); x += 3) {
            QTest::mouseMove(label, QPoint(x, y));
            if (!hovered.isEmpty() && hovered.last().first().toString() == href)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

bool holdsPlantedMarkup(const QString &text)
{
    static const QStringList planted = WindowWalker::plantedMarkup();
    return std::any_of(planted.cbegin(), planted.cend(),
                       [&text](const QString &markup) { return text.contains(markup, Qt::CaseInsensitive); });
}

void collectQuickTexts(QQuickItem *item, QList<QQuickItem *> &found)
{
    // A placeholder goes with its field, hidden or not: the field shows it once it is empty.
    if (item->inherits("QQuickPlaceholderText"))
        return;
    if (!item->isVisible() || qFuzzyIsNull(item->opacity()))
        return;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
        found.append(item);
    const auto children = item->childItems();
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) {
        for (QQuickItem *child : children) {
            if (child->inherits("QQuickPlaceholderText"))
                found.append(child);
        }
    }
    for (QQuickItem *child : children)
        collectQuickTexts(child, found);
}

// The first entry of the exported menu not clicked yet, with the submenus that lead to it.
struct ExportedEntry
{
    QString key;
    int id = 0;
    QList<int> submenus;
};

std::optional<ExportedEntry> nextExportedEntry(const StatusNotifierWatcher::MenuEntry &menu, const QString &path,
                                               const QList<int> &submenus, const QSet<QString> &done,
                                               const QStringList &skipped)
{
    for (const auto &entry : menu.children) {
        if (!entry.visible || !entry.enabled || entry.type == QLatin1String("separator"))
            continue;
        const QString label = QString(entry.label).remove(QLatin1Char('_'));
        const QString key = path + QLatin1Char('/') + label;
        if (!entry.children.isEmpty()) {
            if (auto found = nextExportedEntry(entry, key, submenus + QList<int>{entry.id}, done, skipped))
                return found;
        } else if (!done.contains(key) && !skipped.contains(label)) {
            return ExportedEntry{key, entry.id, submenus};
        }
    }
    return std::nullopt;
}

} // namespace

QStringList WindowWalker::plantedMarkup()
{
    // The sample account's activities, notifications, status, share note and search results;
    // the test server's share permissions; the walk's call and file names. Matched regardless
    // of case, so that names that clash only in case are both found.
    return {QStringLiteral("<b>Ann</b>"),    QStringLiteral("<b>Edit</b>"), QStringLiteral("elsewhere.test/x.png"),
            QStringLiteral("<b>Answer</b>"), QStringLiteral("<b>Lake"),     QStringLiteral("<b>Pond"),
            QStringLiteral("<b>Budget")};
}

WindowWalker::WindowWalker()
{
    qApp->installEventFilter(this);
}

WindowWalker::~WindowWalker()
{
    qApp->removeEventFilter(this);
}

bool WindowWalker::skipped(const QString &text) const
{
    return _skipped.contains(text);
}

int WindowWalker::clickOrder(const QObject *control, const QString &text) const
{
    if (_last.contains(text))
        return 2;
    return isPageSwitch(control) ? 1 : 0;
}

bool WindowWalker::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow())
        return false;
    auto *menu = qobject_cast<QMenu *>(widget);
    // A menu the walk opens itself stays; one a click opens goes.
    if (menu && !_clicking)
        return false;
    if (!menu && !widget->isModal())
        return false;
    if (!menu && QString::fromLatin1(widget->metaObject()->className()) == _kept)
        return false;
    // Closed on the next pass of the loop it shows in: a modal exec() then returns.
    const QPointer<QWidget> shown = widget;
    QMetaObject::invokeMethod(
            widget,
            [this, shown] {
                if (!shown)
                    return;
                checkPlainText(shown);
                checkFitsScreen(shown->windowHandle());
                if (auto *dialog = qobject_cast<QDialog *>(shown.data()))
                    dialog->done(QDialog::Rejected);
                else
                    shown->close();
            },
            Qt::QueuedConnection);
    return false;
}

void WindowWalker::settle(const QList<QWindow *> &before)
{
    // A few passes: replies of the in-process server and the bindings they change follow one
    // another on the loop.
    for (int pass = 0; pass < 5; ++pass)
        QCoreApplication::processEvents();
    // What the click changed or opened, before the windows it opened go.
    checkPlainText();
    const auto now = shownWindows();
    for (QWindow *window : now)
        checkFitsScreen(window);
    for (QWindow *window : now) {
        if (before.contains(window))
            continue;
        if (qEnvironmentVariableIsSet("PARVELL_WALK_TRACE"))
            QTextStream(stderr) << "  opened " << window->metaObject()->className() << " " << window->title()
                                << Qt::endl;
        closeWindow(window);
    }
    QCoreApplication::processEvents();
}

void WindowWalker::click(const QString &key, const std::function<void()> &act)
{
    // Which click it was, when one crashes: PARVELL_WALK_TRACE=1 prints each before it is made.
    if (qEnvironmentVariableIsSet("PARVELL_WALK_TRACE"))
        QTextStream(stderr) << "click " << key << Qt::endl;
    ++_clicks;
    const auto before = shownWindows();
    _clicking = true;
    act();
    settle(before);
    _clicking = false;
}

void WindowWalker::reportMarkup(const QObject *control, const QString &window, const QString &text)
{
    const QString problem = QStringLiteral("%1: %2 shows \"%3\" as markup (%4 %5)")
                                    .arg(_name, window, text, QString::fromLatin1(control->metaObject()->className()),
                                         control->objectName());
    if (!_problems.contains(problem))
        _problems.append(problem);
}

void WindowWalker::checkPlainText(QWidget *only)
{
    const auto check = [this](const QObject *control, const QString &window, int format, const QString &text) {
        if (holdsPlantedMarkup(text) && drawnAsMarkup(format, text))
            reportMarkup(control, window, text);
    };
    const QList<QWidget *> windows = only ? QList<QWidget *>{only} : QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isVisible() && window != only)
            continue;
        const QString title = window->windowTitle().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                                              : window->windowTitle();
        // A menu that shows its entries' tool tips: those of its submenus' entries too.
        if (auto *menu = qobject_cast<QMenu *>(window); menu && menu->toolTipsVisible()) {
            const auto actions = menu->findChildren<QAction *>() + menu->actions();
            for (const QAction *action : actions)
                check(action, title, Qt::AutoText, action->toolTip());
        }
        const auto widgets = window->findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            if (!widget->isVisibleTo(window))
                continue;
            // Qt shows a tool tip as markup whenever it looks like some.
            check(widget, title, Qt::AutoText, widget->toolTip());
            if (auto *label = qobject_cast<QLabel *>(widget))
                check(label, title, label->textFormat(), label->text());
        }
    }
    if (only)
        return;
    const auto quickWindows = QGuiApplication::topLevelWindows();
    for (QWindow *shown : quickWindows) {
        auto *window = qobject_cast<QQuickWindow *>(shown);
        if (!window || !window->isVisible())
            continue;
        QQuickItem *root = window->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        QList<QQuickItem *> texts;
        collectQuickTexts(root, texts);
        const QString title = window->title().isEmpty() ? window->objectName() : window->title();
        for (const QQuickItem *text : std::as_const(texts))
            check(text, title, text->property("textFormat").toInt(), text->property("text").toString());
    }
}

void WindowWalker::checkFitsScreen(QWindow *window)
{
    // A popup or tool tip is placed by its owner; a window the user must be able to see whole.
    if (!window || !window->isVisible() || window->type() == Qt::Popup || window->type() == Qt::ToolTip
        || !window->screen())
        return;
    // A widget's window takes its minimum from the widget's layout as it is shown.
    int minimum = window->minimumWidth();
    const auto widgets = QApplication::topLevelWidgets();
    for (const QWidget *widget : widgets) {
        if (widget->windowHandle() == window)
            minimum = std::max(minimum, widget->minimumWidth());
    }
    const int available = window->screen()->availableGeometry().width();
    if (minimum <= available && window->width() <= available)
        return;
    const QString title
            = window->title().isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : window->title();
    const QString problem = QStringLiteral("%1: %2 is %3 wide and cannot be narrower than %4 on a screen of %5")
                                    .arg(_name, title)
                                    .arg(window->width())
                                    .arg(minimum)
                                    .arg(available);
    if (!_problems.contains(problem))
        _problems.append(problem);
}

void WindowWalker::checkDrawn(const QString &name, QWidget *widget)
{
    if (isBlank(widget->grab().toImage()))
        _problems.append(name + QStringLiteral(": the window is blank"));
}

void WindowWalker::checkDrawn(const QString &name, QQuickWindow *window)
{
    if (isBlank(window->grabWindow()))
        _problems.append(name + QStringLiteral(": the window is blank"));
}

bool WindowWalker::clickWidgetControl(QWidget *top, QSet<QString> &done)
{
    struct Control
    {
        QWidget *widget;
        QPoint point;
        QString key;
        // 0: on the page; 1: switches to another page; 2: clicked last.
        int order;
        // The target of a label's link, whose place on the label is looked for when its turn comes.
        QString link;
    };
    QList<Control> controls;
    const auto shown = [top](QWidget *widget) { return widget->isVisibleTo(top) && widget->isEnabled(); };
    const auto buttons = top->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (shown(button) && !button->rect().isEmpty() && !skipped(button->text()))
            controls.append({button,
                             button->rect().center(),
                             controlKey(button, button->text() + button->toolTip()),
                             clickOrder(button, button->text()),
                             {}});
    }
    // The rows a view shows, each clicked on its middle: buttons drawn by a delegate (such as
    // the one that adds a folder) are hit there.
    const auto views = top->findChildren<QAbstractItemView *>();
    for (QAbstractItemView *view : views) {
        if (!shown(view) || !view->model())
            continue;
        const QAbstractItemModel *model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, view->rootIndex());
            const QRect rect = view->visualRect(index).intersected(view->viewport()->rect());
            if (!rect.isEmpty())
                controls.append({view->viewport(),
                                 rect.center(),
                                 controlKey(view, QStringLiteral("row %1 ").arg(row) + index.data().toString()),
                                 0,
                                 {}});
        }
    }
    const auto labels = top->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!shown(label) || label->rect().isEmpty())
            continue;
        const QStringList links = labelLinks(label);
        for (const QString &link : links)
            controls.append({label, {}, controlKey(label, QStringLiteral("link ") + link), 0, link});
    }
    const auto tabBars = top->findChildren<QTabBar *>();
    for (QTabBar *bar : tabBars) {
        for (int tab = 0; shown(bar) && tab < bar->count(); ++tab) {
            if (bar->isTabEnabled(tab) && bar->isTabVisible(tab))
                controls.append({bar,
                                 bar->tabRect(tab).center(),
                                 controlKey(bar, QStringLiteral("tab ") + bar->tabText(tab)),
                                 1,
                                 {}});
        }
    }
    for (const Control &control : std::as_const(controls))
        _seen.insert(control.key);
    // What a page holds before what switches to the next page, so that each page is walked
    // while it is shown.
    QWidget *target = nullptr;
    QPoint point;
    QString key;
    QString link;
    int order = 0;
    for (const int next : {0, 1, 2}) {
        for (const Control &control : std::as_const(controls)) {
            if (!target && control.order == next && !done.contains(control.key)) {
                target = control.widget;
                point = control.point;
                key = control.key;
                link = control.link;
                order = next;
            }
        }
    }
    if (!target)
        return false;
    done.insert(key);
    // The click may close the window, which then is gone.
    const QPointer<QWidget> window(top);
    if (!link.isEmpty()) {
        const auto over = linkPoint(static_cast<QLabel *>(target), link);
        if (!over) {
            _problems.append(key + QStringLiteral(": the link is nowhere on its label"));
            return true;
        }
        point = *over;
    }
    click(key, [target, point] {
        // Where the pointer is, too: some handlers ask the cursor rather than the event.
        QCursor::setPos(target->mapToGlobal(point));
        QTest::mouseMove(target, point);
        QTest::mouseClick(target, Qt::LeftButton, {}, point);
    });
    // What ends the dialog's work (a rename on the server, say) closes it once done: the user
    // waits for that.
    if (order == 2 && qobject_cast<QDialog *>(window)) {
        if (!QTest::qWaitFor([&window] { return !window || !window->isVisible(); }, waitTimeoutMs))
            _problems.append(key + QStringLiteral(": the dialog stayed open"));
    }
    return true;
}

bool WindowWalker::clickQuickControl(QQuickWindow *window, QSet<QString> &done)
{
    bool inPopup = false;
    const QList<QQuickItem *> controls = quickControls(window, &inPopup);
    if (inPopup) {
        for (QQuickItem *control : controls)
            _popupControls.insert(controlKey(control, quickText(control)));
    } else if (!_popupOpener.isEmpty()) {
        // The dialog closed with controls left: the click that opened it opens it again.
        const bool left = std::any_of(_popupControls.cbegin(), _popupControls.cend(),
                                      [&done](const QString &key) { return !done.contains(key); });
        if (left)
            done.remove(_popupOpener);
        _popupOpener.clear();
    }
    for (QQuickItem *control : controls) {
        if (!skipped(quickText(control)))
            _seen.insert(controlKey(control, quickText(control)));
    }
    QQuickItem *target = nullptr;
    QString key;
    for (const int order : {0, 1, 2}) {
        for (QQuickItem *control : controls) {
            if (skipped(quickText(control)) || order != clickOrder(control, quickText(control)))
                continue;
            key = controlKey(control, quickText(control));
            if (!done.contains(key)) {
                target = control;
                break;
            }
        }
        if (target)
            break;
    }
    if (!target)
        return false;
    done.insert(key);
    QPointer<QQuickItem> guarded(target);
    if (!waitUntil([&guarded] { return !guarded || atRest(guarded); }) || !guarded) {
        _problems.append(key + QStringLiteral(": the control did not come to rest"));
        return true;
    }
    scrollTo(target);
    const QPointer<QQuickWindow> shownWindow(window);
    click(key, [window, target] {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        if (QRectF(0, 0, window->width(), window->height()).contains(centre)) {
            QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
            return;
        }
        // Scrolled out of sight: what a click would make the control do.
        if (target->property("checkable").toBool())
            QMetaObject::invokeMethod(target, "toggle");
        QMetaObject::invokeMethod(target, "clicked");
    });
    // The click may have closed the window, which then is gone.
    bool opensPopup = false;
    if (!inPopup && shownWindow && (quickControls(shownWindow, &opensPopup), opensPopup)) {
        if (key != _popupOpener)
            _popupControls.clear();
        _popupOpener = key;
    }
    return true;
}

void WindowWalker::walkWindow(const QString &name, const std::function<QWindow *()> &open,
                              const std::function<bool()> &ready, const std::function<bool(QSet<QString> &)> &clickNext)
{
    const auto shown = [&open]() -> QWindow * {
        QPointer<QWindow> window = open();
        if (!window || !waitUntil([&window] { return !window || window->isVisible(); }))
            return nullptr;
        return window;
    };
    _name = name;
    QPointer<QWindow> window = shown();
    if (!window || !ready()) {
        _problems.append(name + QStringLiteral(": the window did not open"));
        return;
    }
    checkPlainText();
    checkFitsScreen(window);
    QSet<QString> done;
    _popupOpener.clear();
    _popupControls.clear();
    _seen.clear();
    for (int count = 0; count < maxClicksPerWindow; ++count) {
        if (window && window->isVisible() && _onPage && !_onPage()) {
            closeWindow(window);
            QCoreApplication::processEvents();
        }
        if (!window || !window->isVisible()) {
            // A click closed it or left its page: the user opens it again for the controls left.
            if (std::all_of(_seen.cbegin(), _seen.cend(), [&done](const QString &key) { return done.contains(key); }))
                break;
            window = shown();
            if (!window || !ready()) {
                _problems.append(name + QStringLiteral(": the window did not open again for the controls left"));
                return;
            }
        }
        if (!clickNext(done))
            break;
    }
    if (window)
        closeWindow(window);
    QCoreApplication::processEvents();
}

void WindowWalker::walk(const QString &name, const WidgetOpener &open)
{
    QPointer<QWidget> top;
    bool drawn = false;
    walkWindow(
            name,
            [&]() -> QWindow * {
                top = open();
                return top ? top->windowHandle() : nullptr;
            },
            [&] {
                if (!top)
                    return false;
                if (!std::exchange(drawn, true))
                    checkDrawn(name, top);
                return true;
            },
            [&](QSet<QString> &done) { return top && clickWidgetControl(top, done); });
}

void WindowWalker::walk(const QString &name, const QuickOpener &open)
{
    QPointer<QQuickWindow> window;
    bool drawn = false;
    walkWindow(
            name,
            [&]() -> QWindow * {
                window = open();
                return window;
            },
            [&] {
                // A window that loads what it shows keeps its controls disabled until then.
                if (!window || !waitUntil([&window] { return !window || !quickControls(window).isEmpty(); }) || !window)
                    return false;
                if (!std::exchange(drawn, true))
                    checkDrawn(name, window);
                return true;
            },
            [&](QSet<QString> &done) { return window && clickQuickControl(window, done); });
}

void WindowWalker::walkExportedMenu(const QString &name, StatusNotifierWatcher &host,
                                    const StatusNotifierWatcher::Item &item)
{
    _name = name;
    QSet<QString> done;
    for (int count = 0; count < maxClicksPerWindow; ++count) {
        // As a host shows the menu: "opened" first, which lets the program bring it up to date.
        const auto layout = host.openMenu(item) ? host.menuLayout(item) : std::nullopt;
        if (!layout) {
            _problems.append(name + QStringLiteral(": the menu could not be read: ") + host.errorString());
            return;
        }
        const auto entry = nextExportedEntry(*layout, name, {}, done, _skipped);
        if (!entry)
            break;
        done.insert(entry->key);
        click(entry->key, [&] {
            for (const int submenu : entry->submenus)
                host.openMenu(item, submenu);
            if (!host.clickMenuEntry(item, entry->id))
                _problems.append(entry->key + QStringLiteral(": ") + host.errorString());
        });
    }
    if (done.isEmpty())
        _problems.append(name + QStringLiteral(": the menu has no entry to click"));
}

void WindowWalker::walkMenu(const QString &name, const std::function<QMenu *()> &open)
{
    const auto closePopups = [] {
        while (auto *popup = QApplication::activePopupWidget())
            popup->close();
    };
    _name = name;
    QSet<QString> done;
    for (int count = 0; count < maxClicksPerWindow; ++count) {
        QPointer<QMenu> menu = open();
        if (!menu || !waitUntil([&menu] { return !menu || menu->isVisible(); }) || !menu) {
            _problems.append(name + QStringLiteral(": the menu did not open"));
            return;
        }
        if (count == 0)
            checkDrawn(name, menu);
        checkPlainText(menu);
        // Read afresh each time: a click may add entries (resume after pause) or remove them.
        QList<QStringList> paths;
        collectMenuPaths(menu, {}, paths);
        const auto next = std::find_if(paths.cbegin(), paths.cend(), [&](const QStringList &path) {
            return !skipped(path.constLast()) && !done.contains(path.join(QLatin1Char('/')));
        });
        if (next == paths.cend()) {
            closePopups();
            break;
        }
        const QStringList path = *next;
        done.insert(path.join(QLatin1Char('/')));
        // Down the submenus as the user goes, each opened by a click on its entry.
        QAction *entry = nullptr;
        for (int step = 0; step < path.size() && menu; ++step) {
            entry = menuEntry(menu, path.at(step));
            if (!entry || step == path.size() - 1)
                break;
            QMenu *submenu = entry->menu();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
            if (!submenu || !waitUntil([submenu] { return submenu->isVisible(); }))
                entry = nullptr;
            menu = submenu;
        }
        if (!entry || !menu) {
            _problems.append(path.join(QLatin1Char('/')) + QStringLiteral(": the entry could not be reached"));
            closePopups();
            continue;
        }
        click(path.join(QLatin1Char('/')),
              [menu, entry] { QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center()); });
        closePopups();
    }
}

} // namespace ParvellTest
