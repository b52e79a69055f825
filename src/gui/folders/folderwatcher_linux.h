#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>

struct inotify_event;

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
    static bool listSubfolders(const QString &dir, QStringList &subfolders);
    void addWatch(const QString &path);
    void removeFoldersBelow(const QString &path);
    // After an overflow the watches follow the tree as it is now, a slice of it per event-loop
    // turn: a walk of a large tree at once would stall the program.
    void watchTreeAgain();
    void walkSlice();
    // The root went (deleted, moved away or unmounted): its watches go, and the nearest
    // existing directory above it is watched until the root is back.
    void rootLost();
    void waitForRoot();
    void rootEvent(const inotify_event &event);

    FolderWatcher *parent;
    QString rootPath;
    QString rootDir; // rootPath as the watch maps hold it
    QString ancestorPath; // watched while the root is missing
    int ancestorWd = -1;
    QHash<int, QString> descriptorToPath;
    QMap<QString, int> pathToDescriptor;
    std::unique_ptr<QSocketNotifier> notifier;
    int fd = -1;
    std::deque<QString> walkQueue; // directories the walk still has to visit
    QSet<QString> walked;
    bool walkAgain = false; // another overflow came during the walk
    QTimer walkTimer;
};

} // namespace HKV
