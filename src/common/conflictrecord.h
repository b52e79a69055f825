#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QMetaType>

namespace HKV {

// A conflict (or case-clash) copy and the base file it was split from.
class VAZER_EXPORT ConflictRecord
{
public:
    bool isValid() const { return !path.isEmpty(); }
    // Whether the record knows the case-clash copy as the client wrote it.
    bool knowsCopy() const { return copySize >= 0 && copyModtime >= 0; }

    QByteArray path;
    QByteArray baseFileId;
    // -1 when unknown.
    qint64 baseModtime = -1;
    QByteArray baseEtag;
    QByteArray initialBasePath;
    // A case-clash copy as the client wrote it, to tell whether the user changed it since; -1
    // when unknown (a record of an older journal, or an ordinary conflict copy).
    qint64 copySize = -1;
    qint64 copyModtime = -1;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::ConflictRecord)
