#pragma once

#include "excludedfiles.h"
#include "syncfwd.h"

#include <QTreeWidgetItem>
#include <QWidget>

class QLabel;
class QNetworkReply;
class QTreeWidget;

namespace HKV {

// A tree item of the selective-sync tree that sorts by bytes in the size column.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    explicit SelectiveSyncTreeViewItem(int type = QTreeWidgetItem::Type);
    explicit SelectiveSyncTreeViewItem(QTreeWidget *view, int type = QTreeWidgetItem::Type);
    explicit SelectiveSyncTreeViewItem(QTreeWidgetItem *parent, int type = QTreeWidgetItem::Type);

    bool operator<(const QTreeWidgetItem &other) const override;
};

// The server's folders below one remote folder as a tree with check boxes, listed level by
// level; the unticked folders become the block list.
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // The folder is relative to the account's WebDAV root.
    void setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList = {});
    // Remote paths (each ending in "/") that the choice leaves out, below the item (the root by default).
    QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    QStringList oldBlackList() const { return _oldBlackList; }
    // Bytes the choice will sync; -1 when that cannot be told.
    qint64 estimatedSize(QTreeWidgetItem *root = nullptr) const;

    QTreeWidget *folderTree() const { return _folderTree; }
    QLabel *loadingLabel() const { return _loadingLabel; }

public Q_SLOTS:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void refreshFolders();
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size);
    qint64 estimatedSize(QTreeWidgetItem *item, bool isRoot) const;

    AccountPtr _account;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loadingLabel;
    QTreeWidget *_folderTree;
    ExcludedFiles _excludedFiles;
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
};

} // namespace HKV
