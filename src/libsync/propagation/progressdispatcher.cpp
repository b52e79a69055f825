#include "progressdispatcher.h"

#include "progressinfo.h"

namespace HKV {

ProgressDispatcher *ProgressDispatcher::instance()
{
    // Lives for the whole process, like the views that listen to it.
    static ProgressDispatcher *dispatcher = new ProgressDispatcher;
    return dispatcher;
}

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty())
        return;
    Q_EMIT progressInfo(folder, progress);
}

} // namespace HKV
