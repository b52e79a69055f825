#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace HKV {

// A possible or actual recipient of a share, or one of the two pseudo rows of the recipient
// search (the global search and the marker of its results).
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith MEMBER _shareWith)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type MEMBER _type)

public:
    // The server's share type numbers; the pseudo types are the client's own and never sent.
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    explicit Sharee(const QString &shareWith = {}, const QString &displayName = {}, Type type = Invalid,
                    const QString &iconUrl = {});

    // Whether a share can be made with this type at all: not the pseudo rows, not Invalid.
    static bool isRecipientType(int type);

    QString format() const;
    QString shareWith() const { return _shareWith; }
    QString displayName() const { return _displayName; }
    Type type() const { return _type; }
    QString iconUrl() const { return _iconUrl; }
    QString iconUrlColoured() const { return _iconUrlColoured; }

    void setDisplayName(const QString &displayName);
    void setType(Type type);
    void setIconUrl(const QString &iconUrl);
    void setIconColoured(bool iconColoured);
    // True when the coloured URL changed (the colour scheme switched).
    bool updateIconUrlColoured();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColor;
    Type _type = Invalid;
    QString _iconUrl;
    bool _iconColoured = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace HKV

Q_DECLARE_METATYPE(HKV::ShareePtr)
Q_DECLARE_METATYPE(QList<HKV::ShareePtr>)
