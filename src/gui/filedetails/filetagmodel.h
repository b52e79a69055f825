/*
 * Declares a list model whose inputs are a server path, an account and a row cap, and whose rows
 * come from the server's reply. A new path or account clears the rows and starts another request;
 * a new cap works on the tags already held. The reply comes in through the private slots, so a
 * view sees an empty list until the server has answered.
 */
#pragma once

#include "account.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantMap>

namespace HKV {

// The tags the server keeps for one file, the user's own then the system tags, with a cap on
// the rows for views that show only a few and the rest as one text.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY
                       serverRelativePathChanged)
    Q_PROPERTY(HKV::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)
public:
    // Sends the first request itself when account and path are set; otherwise the model stays
    // empty until the setters have supplied them.
    FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    QString serverRelativePath() const { return _serverRelativePath; }
    AccountPtr account() const { return _account; }
    int maxTags() const { return _maxTags; }
    // Counts the whole list, not the capped rows, so it can be larger than rowCount().
    int totalTags() const { return int(_tags.size()); }
    QString overflowTagsString() const { return _overflowTagsString; }

Q_SIGNALS:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

public Q_SLOTS:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const HKV::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    void resetForNewFile();

private Q_SLOTS:
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

private:
    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    // Zero or less leaves the rows uncapped.
    int _maxTags = 0;
    QString _overflowTagsString;
};

} // namespace HKV
