#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QObject>

namespace HKV {

// Lets low-level code compute a checksum header of the same type as one it already has.
class VAZER_EXPORT VAzerChecksumHook : public QObject
{
    Q_OBJECT
public:
    explicit VAzerChecksumHook(QObject *parent = nullptr);

    // The path is UTF-8; the context is unused. Null when the other header names no type or the
    // file could not be read.
    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *context);
};

} // namespace HKV
