#include "desktopentry.h"

#include <QFile>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcDesktopEntry, "brackwind.gui.desktopentry", QtInfoMsg)

namespace {

QString unescapedValue(QStringView raw)
{
    QString value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != u'\\' || i + 1 == raw.size()) {
            value += c;
            continue;
        }
        switch (raw.at(++i).unicode()) {
        case u's':
            value += u' ';
            break;
        case u'n':
            value += u'\n';
            break;
        case u't':
            value += u'\t';
            break;
        case u'r':
            value += u'\r';
            break;
        case u'\\':
            value += u'\\';
            break;
        default:
            // Not an escape of a string value: kept for the Exec rules, which have their own.
            value += c;
            value += raw.at(i);
        }
    }
    return value;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

} // namespace

DesktopEntry::DesktopEntry(const QString &fileName)
{
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inMainGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first occurrence counts, as for the desktop.
        if (!_values.contains(key))
            _values.insert(key, unescapedValue(QStringView(line).mid(equals + 1).trimmed()));
    }
}

QString DesktopEntry::value(const QString &key) const
{
    return _values.value(key);
}

QStringList DesktopEntry::splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else {
                current += c;
            }
        } else if (isBlank(c)) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) {
        qCWarning(lcDesktopEntry) << "Exec line with an unterminated quote:" << exec;
        return {};
    }
    if (inArgument)
        arguments.append(current);
    return arguments;
}

} // namespace HKV
