#pragma once

#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace HKV {

// The types the database's default match gives files by their names alone, for the many names
// of a sync run. Asking the database costs a pass over its patterns per name; here a name that
// no pattern but a plain "*.ext" can match takes the answer its extension got before.
class FileNameMimeTypes
{
public:
    // Learning the patterns costs about as much as asking the database about a thousand names:
    // the first directAnswers names of a run are asked about directly.
    explicit FileNameMimeTypes(int directAnswers = 1000)
        : _directAnswers(directAnswers)
    { }

    // The type of the file at path when its name settles it, found without opening the file;
    // an invalid type when only the content can tell.
    QMimeType typeOf(const QString &path);
    // Forgets what was learnt, for a database that may have changed since.
    void clear();

private:
    QMimeType askDatabase(const QString &path) const;

    QMimeDatabase _database;
    int _directAnswers;
    int _answered = 0;
    // Every pattern of the database that is not a plain "*.ext", as one case-insensitive
    // expression: it matches at least the names those patterns match.
    QRegularExpression _otherPatterns;
    bool _otherPatternsBuilt = false;
    QHash<QString, QMimeType> _byExtension;
};

} // namespace HKV
