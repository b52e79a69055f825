#pragma once

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariant>

namespace ParvellTest {

// The items below root (root included) that pass the test, in tree order.
template<typename Test>
void collectItems(QQuickItem *root, const Test &test, QList<QQuickItem *> &found)
{
    if (test(root))
        found.append(root);
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        collectItems(child, test, found);
}

// The items below root (root included) that carry the object name, in tree order.
inline void collectNamedItems(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
{
    collectItems(
            root, [&name](QQuickItem *item) { return item->objectName() == name; }, found);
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

// The text items below root (root included) whose text holds the fragment and is not drawn as
// plain text: a server's or a user's markup there would be read as tags (and an image tag
// fetched, or in Qt 6.4 crash the renderer). The automatic format counts, since the fragment
// holds the markup it would read.
inline QList<QQuickItem *> markupDrawers(QQuickItem *root, const QString &fragment)
{
    QList<QQuickItem *> found;
    collectItems(
            root,
            [&fragment](QQuickItem *item) {
                const QVariant format = item->property("textFormat");
                // Text.PlainText is Qt::PlainText; every other format reads tags.
                return format.isValid() && format.toInt() != Qt::PlainText
                        && item->property("text").toString().contains(fragment);
            },
            found);
    return found;
}

} // namespace ParvellTest
