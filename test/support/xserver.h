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
