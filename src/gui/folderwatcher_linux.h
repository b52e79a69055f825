/*
 * Declares a watcher that ties directories to inotify watch descriptors, with a lookup table for
 * either direction.
 */
#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace HKV {

class FolderWatcher;

// The inotify back end: one watch per directory of the tree.
class FolderWatcherPrivate : public QObject
{
    Q_OBJECT
public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate() override;

    bool ready = true;
    int watchCount() const { return int(descriptorToPath.size()); }

public Q_SLOTS:
    void slotReceivedNotification(int fd);
    void slotAddFolderRecursive(const QString &path);

private:
    bool findFoldersBelow(const QString &dir, QStringList &fullList);
    void addWatch(const QString &path);
    void removeFoldersBelow(const QString &path);

    FolderWatcher *parent;
    QString rootPath;
    // Holds the same pairs as pathToDescriptor, keyed the other way, so a watch added or removed
    // has to change both.
    QHash<int, QString> descriptorToPath;
    // Sorted by path, so entries that share a prefix lie next to each other.
    QMap<QString, int> pathToDescriptor;
    std::unique_ptr<QSocketNotifier> notifier;
    // -1 is never a valid descriptor and stands for none.
    int fd = -1;
};

} // namespace HKV
