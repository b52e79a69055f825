/*
 * Declares the page that couples a path entry with a folder tree, and the state it keeps between
 * network answers.
 */
#pragma once

#include "formatwarningswizardpage.h"
#include "syncfwd.h"

#include <QMap>
#include <QTimer>

#include <memory>

class QNetworkReply;
class QTreeWidgetItem;

namespace Ui {
class FolderWizardTargetPage;
}

namespace HKV {

class LsColJob;

// The second page of the folder wizard: the remote folder, picked from a lazily listed tree,
// typed, or made on the server. The choice goes to the wizard as "targetPath".
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(const AccountPtr &account);
    ~FolderWizardRemotePath() override;

    bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

protected Q_SLOTS:
    // Const so that isComplete() can call it; it changes widgets, not members. Without text it
    // hides the message.
    void showWarn(const QString &text = {}) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);
    void changeStyle();

protected:
    void changeEvent(QEvent *event) override;

private:
    QTreeWidgetItem *findFirstChild(QTreeWidgetItem *parent, const QString &text);
    // Adds the folders named in pathTrail below parent, one level per call, reusing those already
    // there.
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path);
    // Searches only what has been loaded; false means that the path may still exist on the server.
    bool selectByPath(QString path);
    LsColJob *runLsColJob(const QString &path);
    QString davRootPath() const;

    std::unique_ptr<::Ui::FolderWizardTargetPage> ui;
    AccountPtr account;
    // Delays the lookup of a typed path until typing pauses.
    QTimer lscolTimer;
    // Relative to the DAV root, without a trailing slash, as found by the listings since the last
    // refresh.
    QStringList encryptedPaths;
};

} // namespace HKV
