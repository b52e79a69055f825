/*
 * Starts Xvfb and learns from its standard output which display it took; when that fails, the
 * display stays empty and the error string holds the reason.
 */
#include "xserver.h"

#include "sessionbus.h"

namespace ParvellTest {

namespace {
constexpr int startTimeoutMs = 20000;
}

XServer::XServer(const QString &screen)
{
    // Has to be set before start(), since it runs in the child before Xvfb does.
    _server.setChildProcessModifier(endWithParent);
    _server.setProcessChannelMode(QProcess::SeparateChannels);
    // The server picks a free display and writes its number to the given descriptor.
    _server.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                   screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!_server.waitForStarted(startTimeoutMs)) {
        _errorString = QStringLiteral("Xvfb did not start: ") + _server.errorString();
        return;
    }
    // The number may arrive in pieces, so the loop goes on until a whole line is there; each wait
    // has its own 20 s.
    while (!_server.canReadLine()) {
        if (!_server.waitForReadyRead(startTimeoutMs)) {
            _errorString = QStringLiteral("Xvfb printed no display: ")
                    + QString::fromLocal8Bit(_server.readAllStandardError());
            return;
        }
    }
    // A printed "99" with its line break becomes ":99".
    _display = QLatin1Char(':') + QString::fromLatin1(_server.readLine().trimmed());
}

XServer::~XServer()
{
    stopProcess(_server);
}

} // namespace ParvellTest
