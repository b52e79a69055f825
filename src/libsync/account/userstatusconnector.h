/*
 * Declares the interface between the program and whatever keeps the user's status on the server.
 * Apart from setUserStatus(), which tells whether anything was sent, the requests return nothing:
 * results are announced by the signals, and failures by error() with one of the codes below.
 * userStatus() and supportsBusyStatus() answer directly.
 */
#pragma once

#include "parvellsynclib.h"
#include "userstatus.h"

#include <QList>
#include <QObject>

namespace HKV {

// How the program reads and sets the user's status, whatever the server interface behind it.
class PARVELLSYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus = 0,
        CouldNotFetchPredefinedUserStatuses = 1,
        UserStatusNotSupported = 2,
        EmojisNotSupported = 3,
        CouldNotSetUserStatus = 4,
        CouldNotClearMessage = 5
    };
    // Makes the codes known to the meta-object system, so they can be printed by name.
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedStatuses() = 0;
    // False when nothing was sent.
    virtual bool setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    virtual UserStatus userStatus() const = 0;
    virtual bool supportsBusyStatus() const = 0;

Q_SIGNALS:
    void userStatusFetched(const HKV::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<HKV::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(HKV::UserStatusConnector::Error error);
};

} // namespace HKV
