#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>

#include <algorithm>

namespace ParvellTest {

// The items below root (itself included) with that object name, in tree order.
inline void collectNamed(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectNamed(child, name, found);
}

// The items of a name that are drawn: visible themselves and in all their parents.
inline QList<QQuickItem *> shown(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collectNamed(root, name, found);
    found.erase(std::remove_if(found.begin(), found.end(), [](QQuickItem *item) { return !item->isVisible(); }),
                found.end());
    return found;
}

} // namespace ParvellTest
