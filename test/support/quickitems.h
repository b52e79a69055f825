#pragma once

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace ParvellTest {

// The items below root (root included) that carry the object name, in tree order.
inline void collectNamedItems(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
{
    if (root->objectName() == name)
        found.append(root);
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        collectNamedItems(child, name, found);
}

inline QList<QQuickItem *> namedItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collectNamedItems(root, name, found);
    return found;
}

// The items of a name below root that are drawn: visible themselves and in all their parents.
inline QList<QQuickItem *> shown(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found = namedItems(root, name);
    found.removeIf([](QQuickItem *item) {
        for (; item; item = item->parentItem()) {
            if (!item->isVisible())
                return true;
        }
        return false;
    });
    return found;
}

// The items of a name that a window draws. The search starts at the scene's root, so that
// popups on the window's overlay are found too.
inline QList<QQuickItem *> drawnItems(QQuickWindow *window, const QString &name)
{
    QQuickItem *root = window->contentItem();
    while (root->parentItem())
        root = root->parentItem();
    return shown(root, name);
}

} // namespace ParvellTest
