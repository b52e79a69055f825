#pragma once

#include "statusnotifierwatcher.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

class QMenu;
class QQuickItem;
class QQuickWindow;
class QWidget;
class QWindow;

namespace ParvellTest {

// Activates each enabled control of a window once, as a user would: a mouse click on every
// button, check box, radio button, tab, item-view row and label link of a widget window, on every
// button, switch, check box, drop-down list, tab and menu entry of a Qt Quick window; the
// clicked signal where a control lies outside the window. A dialog or menu that a click opens modally is closed as
// it shows, unless it is the one to be walked; windows a click opens are closed after it.
// Every text shown as markup that holds one of plantedMarkup() is a problem too: outside text
// drawn as rich text, and so is every window wider than its screen can show or that cannot be
// narrowed to fit it. What went wrong is collected in problems().
class WindowWalker : public QObject
{
    Q_OBJECT
public:
    // Opens the window to walk and returns it; null when it did not open.
    using WidgetOpener = std::function<QWidget *()>;
    using QuickOpener = std::function<QQuickWindow *()>;

    WindowWalker();
    ~WindowWalker() override;

    // Controls with one of these texts are left alone (they end the program, say).
    void setSkippedTexts(const QStringList &texts) { _skipped = texts; }
    // Controls with one of these texts are clicked after all others of their window: they end
    // what the window is there for, which cannot be opened again afterwards.
    void setLastTexts(const QStringList &texts) { _last = texts; }
    // A modal dialog of this class is kept open when shown, for a walk of its own.
    void setKeptDialogClass(const QString &className) { _kept = className; }
    // For one page of a window that shows several: whether the window still shows it. When a
    // click leaves the page, the window is closed and opened again for the controls left.
    void setOnPage(const std::function<bool()> &onPage) { _onPage = onPage; }

    void walk(const QString &name, const WidgetOpener &open);
    void walk(const QString &name, const QuickOpener &open);
    // Each entry of the menu and of its submenus, on a menu opened afresh for each.
    void walkMenu(const QString &name, const std::function<QMenu *()> &open);

    // Each entry of the menu a tray icon exports over D-Bus, clicked once as the desktop's tray
    // host does it: the menu read afresh and its submenus on the way opened before each click.
    void walkExportedMenu(const QString &name, StatusNotifierWatcher &host, const StatusNotifierWatcher::Item &item);

    // The server texts and file names with markup the walk plants; none may show as markup.
    static QStringList plantedMarkup();

    QStringList problems() const { return _problems; }
    int clicks() const { return _clicks; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool skipped(const QString &text) const;
    // Which controls go first: those on the page, then what switches pages, then the last ones.
    int clickOrder(const QObject *control, const QString &text) const;
    void checkDrawn(const QString &name, QWidget *widget);
    void checkDrawn(const QString &name, QQuickWindow *window);
    // Reports each control of the shown windows (or of the one given) that draws planted markup
    // as rich text.
    void checkPlainText(QWidget *only = nullptr);
    // Reports the window when it is wider than its screen's free width or cannot be made as
    // narrow: outside text (a name, a path) that widened it.
    void checkFitsScreen(QWindow *window);
    void reportMarkup(const QObject *control, const QString &window, const QString &text);
    // Opens the window, waits until it is ready, then clicks one control after another until
    // none is left, opening it again when a click closed it.
    void walkWindow(const QString &name, const std::function<QWindow *()> &open, const std::function<bool()> &ready,
                    const std::function<bool(QSet<QString> &)> &clickNext);
    // Clicks the first control not done yet; false when none is left.
    bool clickWidgetControl(QWidget *top, QSet<QString> &done);
    bool clickQuickControl(QQuickWindow *window, QSet<QString> &done);
    // One click, named by key: acts, lets what it started happen, closes the windows it opened.
    void click(const QString &key, const std::function<void()> &act);
    // Lets what the click started happen, then closes the windows it opened.
    void settle(const QList<QWindow *> &before);

    QStringList _skipped;
    QStringList _last;
    QString _kept;
    std::function<bool()> _onPage;
    // The click that opened the dialog of a Qt Quick window shown now or last, and the controls
    // seen in that dialog.
    QString _popupOpener;
    QSet<QString> _popupControls;
    // Every control the walk of a window has seen: once all are clicked, it is not opened again.
    QSet<QString> _seen;
    QStringList _problems;
    // The walk under way, which names the problems found.
    QString _name;
    int _clicks = 0;
    // Menus and modal dialogs shown while this holds were opened by a click of the walk.
    bool _clicking = false;
};

} // namespace ParvellTest
