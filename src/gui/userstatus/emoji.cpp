/*
 * Streams an emoji as its two strings and works out the custom flag again on reading.
 */
#include "emoji.h"

namespace HKV {

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    return stream << emoji.unicode << emoji.shortname;
}

QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    stream >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"));
    return stream;
}

} // namespace HKV
