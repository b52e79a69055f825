/*
 * Exposes the state of one file-actions window to QML as a list model with extra properties. The
 * account and the file's paths and id enter through the property setters, and the actions are held
 * as a list of FileAction whose fields are named by the data roles. createRequest takes the row of
 * a chosen action, and processRequest takes a JSON answer with its status code. The model holds
 * one response, a label and a link, for all rows together.
 */
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QPair>
#include <QPointer>

class QJsonDocument;

namespace HKV {

class AccountState;

// The actions the server declares for one file's type, the request of a chosen one and the
// line its answer leaves in the file-actions window.
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(HKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)
public:
    using QueryList = QList<QPair<QString, QByteArray>>;

    // The values run on from Qt::UserRole + 1, which keeps them clear of Qt's own roles such as
    // Qt::DisplayRole. A role added in the middle shifts the number of each one after it.
    enum DataRole {
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    Q_ENUM(DataRole)

    struct FileAction
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        // A list of pairs rather than a map, so the parameters keep their order and a name may
        // occur twice.
        QueryList params;
    };

    explicit FileActionsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const { return _accountState; }
    void setAccountState(AccountState *accountState);
    QString localPath() const { return _localPath; }
    void setLocalPath(const QString &localPath);
    QByteArray fileId() const { return _fileId; }
    void setFileId(const QByteArray &fileId);
    QString remoteItemPath() const { return _remoteItemPath; }
    void setRemoteItemPath(const QString &remoteItemPath);
    QString fileIcon() const { return _fileIcon; }
    QString responseLabel() const { return _response.label; }
    void setResponseLabel(const QString &label) { _response.label = label; }
    QString responseUrl() const { return _response.url; }
    void setResponseUrl(const QString &url) { _response.url = url; }

    // Opens the response's link in the browser: http and https only, a server may name any.
    Q_INVOKABLE bool openResponseUrl() const;

public Q_SLOTS:
    void createRequest(int row);
    void processRequest(const QJsonDocument &json, int statusCode);

Q_SIGNALS:
    void accountStateChanged();
    // Shared by localPath, fileId, remoteItemPath and fileIcon: one emission makes QML bindings
    // read all four again.
    void fileChanged();
    void responseChanged();
    void fileActionModelChanged();

private:
    struct FileActionResponse
    {
        QString label;
        QString url;
    };

    void setupFileProperties();
    void parseEndpoints();
    void setResponse(const QString &label, const QString &url);
    void setFileActions(const QList<FileAction> &actions);

    FileActionResponse _response;
    QList<FileAction> _fileActions;
    // QPointer does not own the account state and turns null when that object is destroyed, so
    // accountState() can return null even after a non-null one was set.
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    QString _remoteItemPath;
    QMimeType _mimeType;
    QString _filePath;
    QString _accountUrl;
    QString _fileIcon;
};

} // namespace HKV

// Lets a QueryList travel inside a QVariant. The macro specialises a Qt template, so it has to
// stand outside namespace HKV and name the type in full.
Q_DECLARE_METATYPE(HKV::FileActionsModel::QueryList)
