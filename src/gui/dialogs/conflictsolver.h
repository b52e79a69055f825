#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace HKV {

// Settles a conflict on the local side. Only keeping the remote version has work to do here:
// the local version goes, after the user confirmed it (Utility::showMessageBox).
class ConflictSolver : public QObject
{
    Q_OBJECT
public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);

    QString localVersionFilename() const { return _localVersionFilename; }
    void setLocalVersionFilename(const QString &path) { _localVersionFilename = path; }

    // True when the solution was carried out.
    bool solve(Solution solution);

private:
    bool deleteLocalVersion();

    QWidget *_parentWidget = nullptr;
    QString _localVersionFilename;
};

} // namespace HKV
