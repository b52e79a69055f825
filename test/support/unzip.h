#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ParvellTest {

// Debian's unzip and zipinfo, the readers the program's zip archives must satisfy.

// True when "unzip -t" finds every entry sound.
bool testedByUnzip(const QString &archive);
// The entry names in archive order.
QStringList entryNames(const QString &archive);
// One entry's bytes; "unzip failed" when it cannot be extracted.
QByteArray entryContent(const QString &archive, const QString &name);
// Every entry's bytes one after the other.
QByteArray allEntriesContent(const QString &archive);
// zipinfo's line for one entry: permissions, version, system, size, type, method, date, time, name.
QStringList zipinfoLine(const QString &archive, const QString &name);

} // namespace ParvellTest
