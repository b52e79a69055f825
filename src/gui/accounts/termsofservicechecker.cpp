/*
 * Fetches the terms-of-service status and reduces it to the needToSign flag.
 * slotServerTermsOfServiceRecieved() emits needToSignChanged() where the flag changes and done()
 * after it, so a listener to done() reads the new value.
 */
#include "termsofservicechecker.h"

#include "account.h"
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcTermsOfService, "brackwind.sync.connectionvalidator.termsofservice", QtInfoMsg)

namespace {
constexpr int requestTimeoutMs = 57000;
}

TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{ }

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{ }

void TermsOfServiceChecker::start()
{
    // The constructor without an account leaves this null. done() is then emitted within the call,
    // so it has to be connected before start().
    if (!_account) {
        qCInfo(lcTermsOfService) << "done";
        Q_EMIT done();
        return;
    }
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(requestTimeoutMs);
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    connect(job, &AbstractNetworkJob::networkError, this,
            [](QNetworkReply *reply) { qCInfo(lcTermsOfService) << "network error" << reply->error(); });
    job->start();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCInfo(lcTermsOfService) << "Terms of service status" << reply;
    // The flag starts as false, so a first answer saying that the user has signed emits done()
    // alone.
    const auto setNeedToSign = [this](bool needToSign) {
        if (needToSign == _needToSign)
            return;
        _needToSign = needToSign;
        qCInfo(lcTermsOfService) << "_needToSign" << (_needToSign ? "need to sign" : "no need to sign");
        Q_EMIT needToSignChanged();
    };
    if (reply.object().contains(QLatin1String("ocs"))) {
        // A missing field means that the user has not signed.
        const auto data = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        // An ocs member without data gives an empty object here and so ends as true, need to sign.
        setNeedToSign(!data.value(QLatin1String("hasSigned")).toBool(false));
    } else {
        // An answer without an ocs member, an empty document for one, counts as having no terms to
        // sign.
        setNeedToSign(false);
    }
    qCInfo(lcTermsOfService) << "done";
    Q_EMIT done();
}

} // namespace HKV
