#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

namespace HKV {

// Files another application keeps locked, polled until the lock is gone; each release is
// reported once, then the file is forgotten.
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    using LockTest = std::function<bool(const QString &path)>;

    explicit LockWatcher(QObject *parent = nullptr);

    void addFile(const QString &path);
    // Replaces the file system's lock test, for tests.
    void setLockTest(LockTest test) { _lockTest = std::move(test); }

    static constexpr int pollIntervalMsec = 20000;

Q_SIGNALS:
    void fileUnlocked(const QString &path);

public Q_SLOTS:
    void checkFiles();

private:
    QSet<QString> watchedFiles;
    QTimer pollTimer;
    LockTest _lockTest;
};

} // namespace HKV
