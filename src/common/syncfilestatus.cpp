/*
 * Turns a status tag and its shared flag into the word sent to file managers, and into a readable
 * form for debug output.
 */
#include "syncfilestatus.h"

#include <QDebug>

namespace HKV {

QString SyncFileStatus::toSocketAPIString() const
{
    QString word;
    switch (_tag) {
    case StatusNone:
        return QStringLiteral("NOP");
    case StatusSync:
        word = QStringLiteral("SYNC");
        break;
    case StatusWarning:
    case StatusExcluded:
        // File managers know no separate word for these two.
        word = QStringLiteral("IGNORE");
        break;
    case StatusUpToDate:
        word = QStringLiteral("OK");
        break;
    case StatusError:
        word = QStringLiteral("ERROR");
        break;
    }
    // The suffix joins whichever word was chosen, so a shared up-to-date path gives "OK+SWM".
    // StatusNone has returned already and stays "NOP" even when shared.
    if (_shared)
        word += QStringLiteral("+SWM");
    return word;
}

} // namespace HKV

QDebug &operator<<(QDebug &debug, const HKV::SyncFileStatus &status)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << "HKV::SyncFileStatus(shared=" << (status.shared() ? "true" : "false")
                    << ", tag=" << static_cast<int>(status.tag()) << ")";
    return debug;
}

#include "moc_syncfilestatus.cpp"
