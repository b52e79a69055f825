#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class QWidget;
class QWindow;

namespace HKV {

class AccountWizardController;

// The entry of the account setup wizard: at most one runs in the process, sync scheduling is
// paused while it runs, its QML window lives in the tray's engine, and the caller is told once
// through quenmarkWizardDone() whether an account was set up (1) or not (0).
class QuenmarkSetupWizard : public QObject
{
    Q_OBJECT
public:
    ~QuenmarkSetupWizard() override;

    // The slot is given as SLOT() makes it. With reopen set a running wizard ends (with 0) and a
    // new one opens; with it clear the running one is only brought to the front.
    static void runWizard(QObject *receiver, const char *slot, QWidget *parent = nullptr, bool reopen = false);
    // For a login link: any running wizard ends and a new one starts with the link's server
    // already submitted.
    static void runWizardForLoginFlow(QObject *receiver, const char *slot, const QUrl &serverUrl,
                                      QWidget *parent = nullptr);
    // True when a running wizard's window was brought to the front; a hidden one ends the run.
    static bool bringWizardToFrontIfVisible();

    bool startQmlWizard();
    bool startQmlWizardForLoginFlow(const QUrl &serverUrl);

    AccountWizardController *controller() const { return _controller; }
    QWindow *window() const;

    // The running wizard, if any.
    static QuenmarkSetupWizard *running();

public Q_SLOTS:
    void finishWizard(int result);
    void finishWithWindowResult();

Q_SIGNALS:
    void quenmarkWizardDone(int result);

private:
    explicit QuenmarkSetupWizard(QObject *parent = nullptr);

    static QuenmarkSetupWizard *begin(QObject *receiver, const char *slot, QWidget *parent);
    static void startOrGiveUp(QuenmarkSetupWizard *wizard, bool started);
    bool showWindow();

    AccountWizardController *_controller = nullptr;
    QPointer<QWindow> _window;
    bool _wizardDone = false;
};

} // namespace HKV
