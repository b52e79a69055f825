#pragma once

#include "syncfwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWindow;

namespace HKV {

class BrowserReAuthController;

// The window in which the user logs in again in the browser after the server refused the
// account's app password. It reports the new login once with credentialsReady() or cancelled(),
// then closes and deletes itself. When the window cannot be made (no tray, no QML engine),
// show() reports cancelled() from the event loop.
class BrowserReAuthWindow : public QObject
{
    Q_OBJECT
public:
    explicit BrowserReAuthWindow(const AccountPtr &account, QObject *parent = nullptr);
    ~BrowserReAuthWindow() override;

    QString infoText() const;
    void setInfoText(const QString &text);

    BrowserReAuthController *controller() const { return _controller; }
    QWindow *window() const;

public Q_SLOTS:
    // Brings the window to the front and starts the login flow (once).
    void show();
    // Puts the window back in front of the settings dialog that has just been shown.
    void slotShowSettingsDialog();

Q_SIGNALS:
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private:
    BrowserReAuthController *_controller;
    QPointer<QWindow> _window;
    bool _loadFailed = false;
    bool _cancelQueued = false;
};

} // namespace HKV
