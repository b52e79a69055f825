#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace HKV {

// Carries out, on the local disk only, the user's decision about one sync conflict: the local
// version is the conflict file, the remote version the file it belongs to, which holds the
// server's content. The next sync run takes the result to the server.
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY
                       localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY
                       remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)
public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);

    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }
    bool isBulkSolution() const { return _isBulkSolution; }
    bool yesToAllRequested() const { return _yesToAllRequested; }

    // True when the disk now reflects the decision.
    bool solve(Solution solution);

public Q_SLOTS:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

Q_SIGNALS:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

private:
    bool overwriteRemoteVersion();
    bool deleteLocalVersion();
    bool renameLocalVersion();
    bool confirmDeletion();
    void showMoveError(const QString &error);

    QWidget *_parentWidget = nullptr;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
};

} // namespace HKV
