/*
 * Stands in for a browser re-login that has no window: the first show() is answered with
 * cancelled() from the event loop, after which the object deletes itself.
 */
#include "browserreauthwindow.h"

#include "account.h"

#include <QLoggingCategory>
#include <QTimer>

namespace HKV {

Q_LOGGING_CATEGORY(lcBrowserReAuth, "brackwind.gui.wizard.browserreauth", QtInfoMsg)

BrowserReAuthWindow::BrowserReAuthWindow(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{ }

void BrowserReAuthWindow::setInfoText(const QString &text)
{
    _infoText = text;
}

void BrowserReAuthWindow::show()
{
    if (_ended)
        return;
    // Set before the timer fires, so a second show() in between does not report again.
    _ended = true;
    // The account may be gone by now; the log then shows an empty name.
    const auto account = _account.toStrongRef();
    qCInfo(lcBrowserReAuth) << "No re-login window available for" << (account ? account->displayName() : QString());
    // The caller connects after show() returns: report from the event loop.
    QTimer::singleShot(0, this, [this] {
        Q_EMIT cancelled();
        deleteLater();
    });
}

} // namespace HKV
