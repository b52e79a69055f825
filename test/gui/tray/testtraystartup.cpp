#include "parvellprocess.h"
#include "traytestutil.h"
#include "xserver.h"

#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace ParvellTest;

// The program shows its tray icon when it starts, on a desktop that hosts StatusNotifierItems.
class TestTrayStartup : public QObject
{
    Q_OBJECT

    std::unique_ptr<TrayDesktop> _desktop;
    std::unique_ptr<XServer> _x;

private Q_SLOTS:
    void initTestCase()
    {
        _desktop = std::make_unique<TrayDesktop>();
        QString error;
        QVERIFY2(_desktop->start(&error), qPrintable(error));
        _x = std::make_unique<XServer>();
        QVERIFY2(_x->isReady(), qPrintable(_x->errorString()));
    }

    // Without an account the icon's menu offers to add one, and its exit entry, picked over
    // D-Bus as a desktop's panel would, ends the program.
    void iconAtStartUpWithoutAccount()
    {
        ParvellProcess parvell;
        parvell.setEnvironmentValue(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        parvell.setEnvironmentValue(QStringLiteral("DISPLAY"), _x->display());
        QVERIFY(parvell.startInstance({QStringLiteral("--background")}));

        auto &watcher = _desktop->watcher;
        const auto item = watcher.waitForItem();
        QVERIFY2(item, "the program registered no tray item");
        const auto layout = watcher.menuLayout(*item);
        QVERIFY2(layout, qPrintable(watcher.errorString()));
        QVERIFY(StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Add account")));
        const auto exit = StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Exit Parvell"));
        QVERIFY(exit);

        QVERIFY2(watcher.clickMenuEntry(*item, exit->id), qPrintable(watcher.errorString()));
        QVERIFY(parvell.instance().waitForFinished(30000));
        QCOMPARE(parvell.instance().exitStatus(), QProcess::NormalExit);
        QCOMPARE(parvell.instance().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTrayStartup)
#include "testtraystartup.moc"
