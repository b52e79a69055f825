/*
 * Starts the GUI program: process-wide Qt settings first, then the Application object, then either
 * a printed answer or the event loop. Requests for help or version leave before the core-dump and
 * tray steps. The order matters, because the surface format and the choice of platform plugin are
 * read while the application object is constructed. When no system tray is found the start is
 * delayed, for longer on XFCE, but it still goes on to the event loop.
 */
#include "application.h"
#include "kdbusservice.h"
#include "logger.h"
#include "theme.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlEngineExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcMain, "brackwind.gui.main", QtInfoMsg)

namespace {

// Counts the one-second sleeps in runApplication, including the one made before the desktop is
// known.
constexpr int trayWaitSeconds = 30;
const auto xfceTrayHelpUrl = QStringLiteral("https://docs.xfce.org/xfce/xfce4-panel/systray");

// Modal: the start goes on only once the user has closed the box.
void warnSystray()
{
    QMessageBox::critical(nullptr, QCoreApplication::translate("main.cpp", "System Tray not available"),
                          QCoreApplication::translate("main.cpp",
                                                      "%1 requires on a working system tray. If you are running XFCE, "
                                                      "please follow <a href=\"%2\">these instructions</a>. Otherwise, "
                                                      "please install a system tray application such as \"trayer\" and "
                                                      "try again.")
                                  .arg(Theme::instance()->appNameGUI(), xfceTrayHelpUrl));
}

} // namespace

int runApplication(int argc, char **argv)
{
    auto format = QSurfaceFormat::defaultFormat();
    // Asks for contexts that report a graphics reset, so that a loss of the GPU state can be
    // noticed and handled. It has to be part of the default format before windows are created from
    // it.
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    QCoreApplication::setOrganizationDomain(QStringLiteral("parvell.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Parvell"));

    // Help and version need no display: without one the windowing platform would abort the
    // program before it could print them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        // The variable must be set before Application is constructed, since that is when Qt loads
        // the platform plugin. Other command lines keep the normal choice of platform.
        if (Application::mayOnlyPrint(arguments))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    Application app(argc, argv);
    // Writing to a pipe or socket whose other end has closed would otherwise end the process; with
    // the signal ignored, the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    if (app.helpOnly()) {
        app.showHelp();
        KDBusService::finishWithoutEventLoop();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        KDBusService::finishWithoutEventLoop();
        return 0;
    }

    if (!qEnvironmentVariableIsEmpty("QUENMARK_CORE_DUMP")) {
        // Sets the soft and the hard limit. Raising a lower hard limit needs privileges, so the
        // call can fail for a normal user; the start then continues with the old limit.
        const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &unlimited) < 0)
            std::fputs("Unable to set core dump limit\n", stderr);
        else
            qCInfo(lcMain) << "Core dumps enabled";
    }

    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") != QLatin1String("appmenu-qt5")
        && !QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcMain) << "System tray is not available, waiting...";
        Utility::sleep(1);
        QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
        if (desktop.isEmpty())
            desktop = qEnvironmentVariable("DESKTOP_SESSION").toLower();
        if (desktop == QLatin1String("xfce")) {
            // Starts at 1 for the sleep already made. The check that fails for the 30th time
            // raises the counter to 31 and shows the warning, after 30 sleeps in total.
            int attempts = 1;
            while (!QSystemTrayIcon::isSystemTrayAvailable()) {
                if (++attempts > trayWaitSeconds) {
                    qCWarning(lcMain) << "System tray unavailable (xfce)";
                    warnSystray();
                    break;
                }
                Utility::sleep(1);
            }
        }
        // The tray GUI, which would show the main window and retry, is not part of the program
        // yet; it runs on without a tray icon.
    }

    return app.exec();
}

} // namespace HKV

// The QML modules compiled into the program, found by their URIs with no file on disk.
Q_IMPORT_QML_PLUGIN(brackwind_desktopclient_searchPlugin)

int main(int argc, char **argv)
{
    return HKV::runApplication(argc, argv);
}
