#pragma once

#include <QProcess>
#include <QString>

namespace ParvellTest {

// A virtual X server (Xvfb) for tests where a real X server matters: the tray icon and its
// menu on the xcb platform, window placement, screenshots. Tests run offscreen; a test case
// that needs X runs in a process of its own with QT_QPA_PLATFORM=xcb and DISPLAY=display().
class XServer
{
public:
    explicit XServer(const QString &screen = QStringLiteral("1280x800x24"));
    ~XServer();
    Q_DISABLE_COPY_MOVE(XServer)

    bool isReady() const { return !_display.isEmpty(); }
    QString errorString() const { return _errorString; }
    // ":N"
    QString display() const { return _display; }

private:
    QProcess _server;
    QString _display;
    QString _errorString;
};

} // namespace ParvellTest

#include "ownprocess.h"

#include <QTest>

#include <memory>

// In the parent: start a virtual X server, run the current test case in a child on the xcb
// platform on it, fail on its failure, and return. The child goes on with the test case.
#define PARVELL_IN_X_PROCESS()                                                                                         \
    std::unique_ptr<ParvellTest::XServer> parvellXServer;                                                              \
    if (!ParvellTest::inOwnProcess()) {                                                                                \
        parvellXServer = std::make_unique<ParvellTest::XServer>();                                                     \
        QVERIFY2(parvellXServer->isReady(), qPrintable(parvellXServer->errorString()));                                \
    }                                                                                                                  \
    PARVELL_IN_OWN_PROCESS({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", parvellXServer->display().toUtf8()}})
