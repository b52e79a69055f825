#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>

namespace HKV {

// One emoji of the picker: its text (or the image URL of a custom one) and its short name.
class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(const QString &unicode, const QString &shortname, bool isCustom = false)
        : unicode(unicode)
        , shortname(shortname)
        , isCustom(isCustom)
    { }

    QString unicode;
    QString shortname;
    bool isCustom = false;
};

// The stored form keeps the two strings only; a custom emoji is told by its image URL.
QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

} // namespace HKV

Q_DECLARE_METATYPE(HKV::Emoji)
