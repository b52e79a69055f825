#pragma once

#include "activitylistmodel.h"

namespace HKV {

// The activities of one local file, asked of the server's activity app by the file's id.
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    QString localPath() const { return _localPath; }
    qint64 fileId() const { return _fileId; }

Q_SIGNALS:
    void localPathChanged();

public Q_SLOTS:
    void setLocalPath(const QString &localPath);
    void load();

protected Q_SLOTS:
    void startFetchJob() override;

private:
    qint64 _fileId = -1;
    QString _localPath;
};

} // namespace HKV
