#pragma once

#include "syncfwd.h"

#include <QJsonDocument>
#include <QObject>

namespace HKV {

// Asks the server's terms-of-service app whether the user has signed the terms.
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged)
public:
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    bool needToSign() const { return _needToSign; }

public Q_SLOTS:
    void start();
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

Q_SIGNALS:
    void needToSignChanged();
    void done();

private:
    AccountPtr _account;
    bool _needToSign = false;
};

} // namespace HKV
