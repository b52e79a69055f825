/*
 * Wraps a channel number in a small value type that can be compared, converted to text and copied
 * freely. The enum's numbers carry the ranking, and mostStable() and the comparison operators rest
 * on it. The default constructor and failed conversions from text both end in the invalid channel,
 * which isValid() detects.
 */
#pragma once

#include "parvellsynclib.h"

#include <QList>
#include <QString>

#include <compare>

// One update channel; a greater value is a more stable channel.
class PARVELLSYNC_EXPORT UpdateChannel
{
public:
    // The order of the numbers is the ranking, so a new channel must be numbered by its stability;
    // invalid ranks below every real one.
    enum ChannelName { invalid = 0, daily = 1, beta = 2, stable = 3, enterprise = 4 };

    UpdateChannel(ChannelName name = invalid) // NOLINT: implicit on purpose, like the enum
        : _name(name)
    { }

    ChannelName channelName() const { return _name; }
    bool isValid() const { return _name != invalid; }
    QString toString() const;
    static UpdateChannel fromString(const QString &name);

    friend std::strong_ordering operator<=>(const UpdateChannel &a, const UpdateChannel &b)
    {
        return static_cast<int>(a._name) <=> static_cast<int>(b._name);
    }
    // Needed beside the operator above: a hand-written <=> supplies <, >, <= and >=, but not ==.
    friend bool operator==(const UpdateChannel &a, const UpdateChannel &b) { return a._name == b._name; }

    static UpdateChannel mostStable(const UpdateChannel &a, const UpdateChannel &b);

    static QList<UpdateChannel> enterpriseUpdateChannelsList();
    static UpdateChannel defaultUpdateChannel();
    static UpdateChannel defaultEnterpriseChannel();

    static const UpdateChannel Invalid;
    static const UpdateChannel Daily;
    static const UpdateChannel Beta;
    static const UpdateChannel Stable;
    static const UpdateChannel Enterprise;

private:
    ChannelName _name;
};
