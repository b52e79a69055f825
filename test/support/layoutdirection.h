#pragma once

#include <QGuiApplication>
#include <QTest>

namespace ParvellTest {

// The rows of a test that runs in both reading directions, in a column "direction".
inline void addLayoutDirectionRows()
{
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("left to right") << Qt::LeftToRight;
    QTest::newRow("right to left") << Qt::RightToLeft;
}

// The application's layout direction for the rest of a scope, and left to right after it, as
// every other test expects.
class LayoutDirectionGuard
{
public:
    explicit LayoutDirectionGuard(Qt::LayoutDirection direction) { QGuiApplication::setLayoutDirection(direction); }
    ~LayoutDirectionGuard() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    Q_DISABLE_COPY_MOVE(LayoutDirectionGuard)
};

} // namespace ParvellTest
