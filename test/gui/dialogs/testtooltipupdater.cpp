#include "tooltipupdater.h"
#include "waitfor.h"

#include <QHelpEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

using namespace HKV;

// An open tooltip of a row follows that row's tooltip text, and nothing else.
class TestToolTipUpdater : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        QStandardItemModel model;
        QTreeView view;
        Fixture()
        {
            for (const char *name : {"first", "second"}) {
                auto *item = new QStandardItem(QString::fromLatin1(name));
                item->setToolTip(QStringLiteral("%1 waiting").arg(item->text()));
                model.appendRow(item);
            }
            view.setModel(&model);
            new ToolTipUpdater(&view);
            view.resize(300, 200);
            view.show();
        }
        QStandardItem *item(int row) { return model.item(row); }
        // What the mouse resting on a row asks for.
        void hover(int row)
        {
            const QPoint at = view.visualRect(model.index(row, 0)).center();
            QHelpEvent event(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(view.viewport(), &event);
        }
    };

private Q_SLOTS:
    void cleanup() { QToolTip::hideText(); }

    void followsTheRowUnderIt()
    {
        Fixture f;
        QVERIFY(ParvellTest::waitForWindowExposed(&f.view));
        f.hover(0);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("first waiting"));

        f.item(0)->setToolTip(QStringLiteral("first 10 %"));
        QCOMPARE(QToolTip::text(), QStringLiteral("first 10 %"));
        // Another row's tooltip, and a change that says nothing of tooltips, leave it alone.
        f.item(1)->setToolTip(QStringLiteral("second 20 %"));
        QCOMPARE(QToolTip::text(), QStringLiteral("first 10 %"));
        const QModelIndex first = f.model.index(0, 0);
        f.model.blockSignals(true);
        f.item(0)->setToolTip(QStringLiteral("first 40 %"));
        f.model.blockSignals(false);
        Q_EMIT f.model.dataChanged(first, first, {Qt::DisplayRole});
        Q_EMIT f.model.dataChanged(first, first, {});
        QCOMPARE(QToolTip::text(), QStringLiteral("first 10 %"));
        // A change over a range that holds the row counts as well.
        Q_EMIT f.model.dataChanged(first, f.model.index(1, 0), {Qt::ToolTipRole});
        QCOMPARE(QToolTip::text(), QStringLiteral("first 40 %"));
    }

    // Without a tooltip asked for, a change shows none.
    void noTooltipWithoutHover()
    {
        Fixture f;
        QVERIFY(ParvellTest::waitForWindowExposed(&f.view));
        f.item(0)->setToolTip(QStringLiteral("first 10 %"));
        QVERIFY(!QToolTip::isVisible());
    }
};

QTEST_MAIN(TestToolTipUpdater)
#include "testtooltipupdater.moc"
