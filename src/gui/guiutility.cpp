#include "guiutility.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>

namespace HKV {

Q_LOGGING_CATEGORY(lcGuiUtility, "brackwind.gui.utility", QtInfoMsg)

namespace {
Utility::BrowserOpener &browserOpener()
{
    static Utility::BrowserOpener opener;
    return opener;
}
} // namespace

void Utility::setBrowserOpener(BrowserOpener opener)
{
    browserOpener() = std::move(opener);
}

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCWarning(lcGuiUtility) << "Refusing to open an URL that is not http or https:" << url.scheme();
        return false;
    }
    const auto &opener = browserOpener();
    const bool opened = opener ? opener(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
        if (parent) {
            QMessageBox::warning(parent, QCoreApplication::translate("utility", "Could not open browser"),
                                 QCoreApplication::translate("utility",
                                                             "There was an error when launching the browser to go to "
                                                             "URL %1. Maybe no default browser is configured?")
                                         .arg(url.toString()));
        }
        return false;
    }
    return true;
}

} // namespace HKV
