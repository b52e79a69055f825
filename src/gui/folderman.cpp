/*
 * Converts a sync folder's alias to a settings group name and back. An alias without a double
 * underscore takes the token form, in which a reserved character becomes a readable word; one with
 * a double underscore takes a hex form behind a marker. The reader chooses its decoder by that
 * marker alone, so the marker and the token table must keep their texts for stored entries to be
 * found again.
 */
#include "folderman.h"

#include <array>
#include <utility>

namespace HKV {

namespace {

// One reserved character and the text that stands for it; the table is read in both directions.
struct Token
{
    QChar character;
    QLatin1String text;
};

const std::array<Token, 12> &tokens()
{
    static const std::array<Token, 12> table{{
            {QLatin1Char('/'), QLatin1String("__SLASH__")},
            {QLatin1Char('\\'), QLatin1String("__BSLASH__")},
            {QLatin1Char('?'), QLatin1String("__QMARK__")},
            {QLatin1Char('%'), QLatin1String("__PERCENT__")},
            {QLatin1Char('*'), QLatin1String("__STAR__")},
            {QLatin1Char(':'), QLatin1String("__COLON__")},
            {QLatin1Char('|'), QLatin1String("__PIPE__")},
            {QLatin1Char('"'), QLatin1String("__QUOTE__")},
            {QLatin1Char('<'), QLatin1String("__LESS_THAN__")},
            {QLatin1Char('>'), QLatin1String("__GREATER_THAN__")},
            {QLatin1Char('['), QLatin1String("__PAR_OPEN__")},
            {QLatin1Char(']'), QLatin1String("__PAR_CLOSE__")},
    }};
    return table;
}

// An alias holding "__" could hold a token's text, which the token escaping reads back as the
// character. Such aliases are written as this marker followed by "_" and two hex digits for
// each token character and each underscore.
const QLatin1String losslessMarker("__ESC__");

bool needsLosslessForm(const QString &alias)
{
    return alias.contains(QLatin1String("__"));
}

bool isEscapedCharacter(QChar c)
{
    if (c == QLatin1Char('_'))
        return true;
    for (const Token &token : tokens()) {
        if (token.character == c)
            return true;
    }
    return false;
}

QString tokenEscaped(const QString &alias)
{
    // The order of the replacements does not matter, because no token text contains a character of
    // the table.
    QString key = alias;
    for (const Token &token : tokens())
        key.replace(token.character, token.text);
    return key;
}

} // namespace

QString FolderMan::aliasToSettingsKey(const QString &alias)
{
    // "a/b" takes the token form "a__SLASH__b", while "a__b/c" becomes "__ESC__a_5F_5Fb_2Fc".
    if (needsLosslessForm(alias)) {
        QString key = losslessMarker;
        for (const QChar c : alias) {
            if (isEscapedCharacter(c))
                key += QLatin1Char('_')
                        + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            else
                key += c;
        }
        return key;
    }
    return tokenEscaped(alias);
}

QStringList FolderMan::settingsKeysOfAlias(const QString &alias)
{
    QStringList keys{aliasToSettingsKey(alias)};
    if (needsLosslessForm(alias))
        keys.append(tokenEscaped(alias));
    return keys;
}

QString FolderMan::settingsKeyToAlias(const QString &key)
{
    if (key.startsWith(losslessMarker)) {
        QString alias;
        for (qsizetype i = losslessMarker.size(); i < key.size(); ++i) {
            bool ok = false;
            ushort code = 0;
            // Two characters must follow the underscore. If they are not hex digits, or name a
            // character that is not escaped, the underscore is kept as it stands.
            if (key.at(i) == QLatin1Char('_') && i + 2 < key.size())
                code = QStringView(key).mid(i + 1, 2).toUShort(&ok, 16);
            if (ok && isEscapedCharacter(QChar(code))) {
                alias += QChar(code);
                i += 2;
            } else {
                alias += key.at(i);
            }
        }
        return alias;
    }
    QString alias = key;
    for (const Token &token : tokens())
        alias.replace(token.text, QString(token.character));
    return alias;
}

} // namespace HKV
