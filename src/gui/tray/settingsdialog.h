/*
 * Declares a dialog in which a toolbar of actions selects the page shown in a stacked widget. Two
 * hashes tie the parts together: one leads from an account to its action, the other from an action
 * to its page, so code that adds or drops an account has to keep both in step. Callers steer the
 * window through slots that take an AccountState, and can follow the shown page through the
 * currentPage property and its change signal.
 */
#pragma once

#include "syncfwd.h"

#include <QDialog>
#include <QHash>

class QAction;
class QActionGroup;
class QToolBar;

namespace HKV {

class Account;
class AccountState;
class CurrentPageSizeStackedWidget;
class quenmarkGui;

// The settings window: a navigation bar with one entry per account, "Add account" and the
// General, Advanced and Info pages, and the chosen page beside it. Accounts that come and go
// while it is open gain and lose their entry.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)

public:
    SettingsDialog(HKV::quenmarkGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    QWidget *currentPage() const;

Q_SIGNALS:
    void styleChanged();
    // A signal in spite of its name: moc generates the body, so it is emitted and connected to,
    // not implemented by hand.
    void onActivate();
    void currentPageChanged();

public Q_SLOTS:
    void showFirstPage();
    void showAccount(HKV::AccountState *account);
    void setInitialAccount(HKV::AccountState *account);
    void showIssuesList(HKV::AccountState *account);
    void showUserStatus(HKV::AccountState *account);
    void showAssistant(HKV::AccountState *account);
    void showSearch(HKV::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();
    void accountAdded(HKV::AccountState *state);
    void accountRemoved(HKV::AccountState *state);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void accept() override;
    // QDialog calls this for the Escape key, and its default close handling goes through it as
    // well.
    void reject() override;

private:
    void buildLayout();
    void addSettingsPage(const QString &iconPath, const QString &title, QWidget *page);
    QAction *createThemedAction(const QString &iconPath, const QString &text);
    QAction *createNavigationAction(const QIcon &icon, const QString &text, const QString &iconPath);
    QString accountButtonLabel(const Account &account, int width) const;
    int accountLabelWidth() const;
    void refreshAccountIcon(Account *account);
    void refreshAddAccountVisibility();
    void refreshStyle();

    QActionGroup *navigationGroup = nullptr;
    QHash<QAction *, QWidget *> pagesByAction;
    // The keys are bare pointers: the hash neither keeps an Account alive nor notices its end, so
    // an entry has to go before its account is destroyed.
    QHash<Account *, QAction *> actionsByAccount;
    QToolBar *navigationBar = nullptr;
    CurrentPageSizeStackedWidget *pageStack = nullptr;
    QAction *addAccountEntry = nullptr;
    QAction *accountInsertBefore = nullptr;
    quenmarkGui *ownerGui = nullptr;
    bool styleUpdateInProgress = false;
    AccountState *pendingInitialAccount = nullptr;
};

} // namespace HKV
