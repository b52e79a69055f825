#pragma once

#include "server.h"

#include <QTemporaryDir>

#include <functional>

namespace HKV {
class AccountState;
class Folder;
} // namespace HKV

namespace ParvellTest {

// Runs the event loop until done() holds or the time is up; whether it holds.
bool waitFor(const std::function<bool()> &done, int milliseconds = 20000);

// The account the pictures and the window walk show: an in-process test server with files,
// activities, notifications, shares, search results, a user status and an assistant
// conversation; a connected account of the account manager on it, with one sync folder that
// holds a conflict after its first sync; and the tray's engine with the activities fetched.
struct SampleAccount
{
    // Empty, or why the account could not be set up.
    QString setUp();
    // Server texts that look like markup (an image, a link, bold), in every place a window
    // shows one: they must be drawn as the characters they are.
    void addMarkupTexts();
    // Server texts wider than any screen as one line (governance labels, assigned to
    // "Documents/Plan.odt" and many ticked at once): no window may grow wider than its screen
    // for them.
    void addLongTexts();

    HKV::TestServer::Server server;
    QTemporaryDir local;
    HKV::AccountState *state = nullptr;
    HKV::Folder *folder = nullptr;
};

} // namespace ParvellTest
