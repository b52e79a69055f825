/*
 * Fills in the credentials interface with answers that are ready from the start and accept every
 * reply. Persisting and forgetting do nothing, as there is no secret to handle.
 */
#pragma once

#include "abstractcredentials.h"

namespace HKV {

// Credentials that authenticate nothing: for servers or tests without login.
class PARVELLSYNC_EXPORT DummyCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    QString authType() const override { return QStringLiteral("dummy"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override { return true; }
    void fetchFromKeychain(const QString &appName = {}) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *) override { return true; }
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }

private:
    // Nothing in the class assigns these two, so user() and password() return empty strings.
    QString _user;
    QString _password;
};

} // namespace HKV
