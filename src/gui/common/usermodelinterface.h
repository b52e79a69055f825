#pragma once

#include <QSharedPointer>

namespace HKV {

class AccountState;
class UserStatusConnector;

// What the windows below the tray ask of its users, one per account, each known by its row in
// the tray's user model. The model derives from this and registers itself; until then, and once
// it is gone, instance() is null.
class UserModelInterface
{
public:
    static UserModelInterface *instance() { return _instance; }
    static void setInstance(UserModelInterface *model) { _instance = model; }

    // The account of the user; null for no such user.
    virtual HKV::AccountState *accountStateOfUser(int id) const = 0;
    // -1 when the account has no user.
    virtual int findUserIdForAccount(HKV::AccountState *state) const = 0;
    virtual QSharedPointer<HKV::UserStatusConnector> userStatusConnector(int id) const = 0;
    // Asks the user to confirm, then removes the user's account.
    virtual void removeAccount(int id) = 0;

protected:
    ~UserModelInterface() = default;

private:
    static inline UserModelInterface *_instance = nullptr;
};

} // namespace HKV
