/*
 * Translates update channels to and from their names and picks between them. One table lists the
 * names, and the reverse lookup is built from it, so a new channel needs an entry there alone to
 * convert both ways. Both tables are created on first use, which lets the constants below call
 * fromString() during static initialisation.
 */
#include "updatechannel.h"

#include <QHash>
#include <QMap>

namespace {

const QMap<UpdateChannel::ChannelName, QString> &channelNames()
{
    static const QMap<UpdateChannel::ChannelName, QString> names = {
            {UpdateChannel::invalid, QStringLiteral("invalid")},
            {UpdateChannel::daily, QStringLiteral("daily")},
            {UpdateChannel::beta, QStringLiteral("beta")},
            {UpdateChannel::stable, QStringLiteral("stable")},
            {UpdateChannel::enterprise, QStringLiteral("enterprise")},
    };
    return names;
}

// Derived from channelNames() instead of being written out, so the two directions cannot drift
// apart. The names must stay distinct, since a repeated one would overwrite the earlier entry.
const QHash<QString, UpdateChannel::ChannelName> &channelValues()
{
    static const auto values = [] {
        QHash<QString, UpdateChannel::ChannelName> reverse;
        for (auto it = channelNames().cbegin(); it != channelNames().cend(); ++it)
            reverse.insert(it.value(), it.key());
        return reverse;
    }();
    return values;
}

} // namespace

const UpdateChannel UpdateChannel::Invalid = UpdateChannel::fromString(QStringLiteral("invalid"));
const UpdateChannel UpdateChannel::Daily = UpdateChannel::fromString(QStringLiteral("daily"));
const UpdateChannel UpdateChannel::Beta = UpdateChannel::fromString(QStringLiteral("beta"));
const UpdateChannel UpdateChannel::Stable = UpdateChannel::fromString(QStringLiteral("stable"));
const UpdateChannel UpdateChannel::Enterprise = UpdateChannel::fromString(QStringLiteral("enterprise"));

// A value without a table entry gives an empty string.
QString UpdateChannel::toString() const
{
    return channelNames().value(_name);
}

// The match is exact: "beta" gives Beta, while "Beta", an empty string or an unknown name gives an
// invalid channel.
UpdateChannel UpdateChannel::fromString(const QString &name)
{
    return UpdateChannel(channelValues().value(name, invalid));
}

// Beta (2) and Stable (3) give Stable in either order; equal channels return a.
UpdateChannel UpdateChannel::mostStable(const UpdateChannel &a, const UpdateChannel &b)
{
    return b > a ? b : a;
}

QList<UpdateChannel> UpdateChannel::enterpriseUpdateChannelsList()
{
    static const QList<UpdateChannel> list = {Stable, Enterprise};
    return list;
}

UpdateChannel UpdateChannel::defaultUpdateChannel()
{
    static const UpdateChannel channel = Stable;
    return channel;
}

UpdateChannel UpdateChannel::defaultEnterpriseChannel()
{
    static const UpdateChannel channel = Enterprise;
    return channel;
}
