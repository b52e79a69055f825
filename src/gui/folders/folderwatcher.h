#pragma once

#include "syncfwd.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace HKV {

class FolderWatcherPrivate;

// Watches one sync folder's local tree: one report per changed path, repeats dropped, and
// debounced reports of documents whose office lock file appeared or went away. Also runs the
// self-tests of change notifications and of permission changes.
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    // The kernel call that adds one watch; replaceable so that tests can exhaust it.
    using AddWatchCall = std::function<int(int fd, const char *path, uint32_t mask)>;

    explicit FolderWatcher(QObject *folder = nullptr);
    ~FolderWatcher() override;

    // Follows the server's file-locking capability, now and whenever it changes.
    void setAccount(const AccountPtr &account);
    // Registers the whole tree before it returns.
    void startWatching(const QString &root);
    bool isPathIgnored(const QString &path) const;
    bool isReliable() const { return reliable; }
    bool arePermissionsReliable() const { return permissionsReliable; }
    void startNotificationTest(const QString &path);
    void performSetPermissionsTest(const QString &path);
    // Lock files that arrive by download are handled like local ones.
    void slotLockFileDetectedExternally(const QString &path);

    void setAddWatchCall(AddWatchCall call) { addWatchCall = std::move(call); }
    // Milliseconds of a monotonic clock, for the window in which a repeated report is dropped;
    // tests move a clock of their own.
    static qint64 (*repeatClockMs)();
    // Number of directories watched now.
    int testWatchCount() const;

Q_SIGNALS:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    // Changes may have been missed (the kernel's queue overflowed): a full discovery follows.
    void lostChanges();
    void becameUnreliable(const QString &message);

public Q_SLOTS:
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);
    void folderAccountCapabilitiesChanged();
    void startNotificationTestWhenReady();
    void lockChangeDebouncingTimerTimedOut();

private:
    friend class FolderWatcherPrivate;

    std::unique_ptr<FolderWatcherPrivate> backend;
    static constexpr qint64 repeatWindowMs = 999;
    qint64 lastReportMs = 0;
    QSet<QString> lastReportedPaths;
    QTimer forgetLastReportTimer;
    AccountPtr account;
    bool reliable = true;
    bool permissionsReliable = true;
    bool trackLockReleases = false;
    QString testNotificationPath;
    QSet<QString> releasedLocks;
    QSet<QString> imposedLocks;
    QTimer lockChangeDebounceTimer;
    AddWatchCall addWatchCall;
};

} // namespace HKV
