#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QObject>
#include <QStringList>

namespace HKV {

class ProgressInfo;

// The process-wide relay through which the folders publish their progress and per-item results
// to the views. `folder` is always the folder's alias.
class PARVELLSYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT
public:
    static ProgressDispatcher *instance();

    // Emits progressInfo unless the alias is empty.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

Q_SIGNALS:
    void progressInfo(const QString &folder, const HKV::ProgressInfo &progress);
    void itemCompleted(const QString &folder, const HKV::SyncFileItemPtr &item, HKV::ErrorCategory category);
    void syncError(const QString &folder, const QString &message, HKV::ErrorCategory category);
    void addErrorToGui(const QString &folder, HKV::SyncFileItem::Status status, const QString &errorMessage,
                       const QString &subject, HKV::ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

private:
    ProgressDispatcher() = default;
};

} // namespace HKV
