#include "filenamemimetypes.h"

#include <QIODevice>

namespace HKV {

namespace {

// A device without content that notes whether the database asked it for some.
class NameOnlyDevice : public QIODevice
{
public:
    bool contentWanted = false;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override
    {
        contentWanted = true;
        return -1;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
};

bool isPlainExtensionPattern(const QString &pattern)
{
    if (!pattern.startsWith(QLatin1String("*.")) || pattern.size() == 2)
        return false;
    for (qsizetype i = 2; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('.'))
            return false;
    }
    return true;
}

// Bounds what an unusual tree of many extensions keeps.
constexpr qsizetype maxExtensions = 4096;

} // namespace

QMimeType FileNameMimeTypes::typeOf(const QString &path)
{
    if (_answered < _directAnswers) {
        ++_answered;
        return askDatabase(path);
    }
    if (!_otherPatternsBuilt) {
        _otherPatternsBuilt = true;
        QStringList others;
        const QList<QMimeType> types = _database.allMimeTypes();
        for (const QMimeType &type : types) {
            for (const QString &pattern : type.globPatterns()) {
                if (!isPlainExtensionPattern(pattern))
                    others.append(QRegularExpression::wildcardToRegularExpression(pattern));
            }
        }
        // Without such patterns the expression must match nothing.
        _otherPatterns.setPattern(others.isEmpty()
                                          ? QStringLiteral("(?!)")
                                          : QLatin1String("(?:") + others.join(QLatin1Char('|')) + QLatin1Char(')'));
        _otherPatterns.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
        _otherPatterns.optimize();
    }

    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (!_otherPatterns.isValid() || _otherPatterns.match(name).hasMatch())
        return askDatabase(path);
    // Only "*.ext" patterns can match: names with the same extension, letter case and all, get
    // the same answer. A name without a dot matches none.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    const auto known = _byExtension.constFind(extension);
    if (known != _byExtension.cend())
        return known.value();
    if (_byExtension.size() >= maxExtensions)
        _byExtension.clear();
    return _byExtension.insert(extension, askDatabase(path)).value();
}

void FileNameMimeTypes::clear()
{
    _answered = 0;
    _otherPatternsBuilt = false;
    _otherPatterns = QRegularExpression();
    _byExtension.clear();
}

QMimeType FileNameMimeTypes::askDatabase(const QString &path) const
{
    NameOnlyDevice device;
    device.open(QIODevice::ReadOnly);
    const QMimeType type = _database.mimeTypeForFileNameAndData(path, &device);
    return device.contentWanted ? QMimeType() : type;
}

} // namespace HKV
