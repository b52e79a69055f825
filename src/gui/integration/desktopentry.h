#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace HKV {

// The main group of a freedesktop desktop entry file, read by the desktop-entry rules rather
// than as an INI file: values keep their commas, quotes and semicolons, and their escapes
// (\s, \n, \t, \r, \\) are resolved.
class DesktopEntry
{
public:
    // An empty entry when the file cannot be read.
    explicit DesktopEntry(const QString &fileName);

    // The value of a key of the "Desktop Entry" group ("Exec", "Name[de]"); empty when absent.
    QString value(const QString &key) const;

    // An Exec value split into program and arguments by its quoting rules: blanks separate,
    // double quotes group, and inside them a backslash escapes '"', '`', '$' and '\'. Field
    // codes and "%%" are left for the caller. Empty when the quoting is broken.
    static QStringList splitExec(const QString &exec);

private:
    QHash<QString, QString> _values;
};

} // namespace HKV
