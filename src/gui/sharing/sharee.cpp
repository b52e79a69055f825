/*
 * Describes a share recipient by identifier, display text and type, with an icon URL that can
 * follow the colour scheme. updateIconUrlColoured() derives the coloured URL from the plain one
 * and the theme; setIconColoured() triggers it, and it has to be called again when dark mode
 * switches.
 */
#include "sharee.h"

#include "theme.h"

namespace HKV {

namespace {
QString themeIconColor()
{
    return Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
}
} // namespace

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (!_iconUrl.isEmpty()) {
        // Takes out a fixed colour segment, so "theme/white/mail.svg" becomes "theme/mail.svg" and
        // one URL can serve both schemes.
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColor = themeIconColor();
    }
    updateIconUrlColoured();
}

bool Sharee::isRecipientType(int type)
{
    switch (type) {
    case User:
    case Group:
    case Email:
    case Federated:
    case Team:
    case Room:
        return true;
    default:
        return false;
    }
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    default:
        return _displayName;
    }
}

void Sharee::setDisplayName(const QString &displayName)
{
    if (_displayName != displayName)
        _displayName = displayName;
}

void Sharee::setType(Type type)
{
    if (_type != type)
        _type = type;
}

void Sharee::setIconUrl(const QString &iconUrl)
{
    if (_iconUrl != iconUrl)
        _iconUrl = iconUrl;
}

void Sharee::setIconColoured(bool iconColoured)
{
    if (_iconColoured == iconColoured)
        return;
    _iconColoured = iconColoured;
    updateIconUrlColoured();
}

bool Sharee::updateIconUrlColoured()
{
    // Until colouring is turned on, the coloured URL stays as it is.
    if (_iconUrl.isEmpty() || !_iconColoured)
        return false;
    const QString previous = _iconUrlColoured;
    _iconColor = themeIconColor();
    _iconUrlColoured = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColor;
    // Comparing with the earlier URL lets a caller announce only the rows that changed.
    return _iconUrlColoured != previous;
}

} // namespace HKV
