#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace HKV {

class AccountState;
class JsonApiJob;

// Keeps one account's user information fresh: id and display name go into the account, quota
// changes are reported, the avatar is fetched. While active it asks at most every 30 seconds.
class UserInfo : public QObject
{
    Q_OBJECT
public:
    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
             QObject *parent = nullptr);

    qint64 lastQuotaTotalBytes() const { return _quotaTotal; }
    qint64 lastQuotaUsedBytes() const { return _quotaUsed; }

    // Inactive objects never ask the server.
    void setActive(bool active);

    static constexpr int refreshIntervalMs = 30000;
    static constexpr int failureRetryMs = 5000;

public Q_SLOTS:
    void slotFetchInfo();
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

Q_SIGNALS:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(HKV::UserInfo *userInfo);

private:
    bool canGetInfo() const;

    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _quotaTotal = 0;
    qint64 _quotaUsed = 0;
    QTimer _refreshTimer;
    QDateTime _lastFetchTime;
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

} // namespace HKV
