#pragma once

#include "parvellsynclib.h"
#include "result.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

namespace HKV {

enum class ClearAtType { Period = 0, EndOf = 1, Timestamp = 2 };

// When a status message is cleared: after a period, at the end of the day or week, or at a time.
struct PARVELLSYNC_EXPORT ClearAt
{
    ClearAtType type = ClearAtType::Period;
    // Seconds since the epoch, 64 bits wide so that times after January 2038 survive.
    quint64 timestamp = 0;
    int period = 0; // seconds from now
    QString endof; // "day" or "week"
};

// The online state of a user with an optional message, as the server keeps it.
class PARVELLSYNC_EXPORT UserStatus
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    enum class OnlineStatus : quint8 { Online = 0, DoNotDisturb = 1, Away = 2, Busy = 3, Offline = 4, Invisible = 5 };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
               bool messagePredefined, const Optional<ClearAt> &clearAt = {});

    QString id() const { return _id; }
    QString message() const { return _message; }
    QString icon() const { return _icon; }
    OnlineStatus state() const { return _state; }
    bool messagePredefined() const { return _messagePredefined; }
    Optional<ClearAt> clearAt() const;

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    void setClearAt(const Optional<ClearAt> &clearAt);

    // The theme image of the state.
    QUrl stateIcon() const;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    // Held as std::optional: copies of Optional's union trip compilers' uninitialised-use checks.
    std::optional<ClearAt> _clearAt;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::UserStatus)
