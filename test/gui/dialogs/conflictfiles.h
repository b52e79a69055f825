#pragma once

#include <QFile>
#include <QString>

namespace ParvellTest {

// A conflict marker as the sync writes it, for names of conflict files.
inline const QString conflictMarker = QStringLiteral(" (conflicted copy 2024-05-06 101500)");

// The file's content; "<missing>" when there is none to read.
inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace ParvellTest
