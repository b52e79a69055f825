#pragma once

#include "accountstate.h"

#include <QVariantMap>

class QQmlEngine;
class QQuickWindow;

namespace HKV::Assistant {

// The account as the window's header shows it: "name", "server" (the URL without its scheme)
// and "avatar" (an image provider URL, empty without an avatar).
QVariantMap accountDisplayData(const AccountPtr &account);

// A new assistant window with its own controller, not yet shown; null when it cannot be made.
QQuickWindow *createWindow(QQmlEngine *engine, const AccountStatePtr &accountState);

} // namespace HKV::Assistant
