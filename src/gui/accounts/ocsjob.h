#pragma once

#include "abstractnetworkjob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <optional>

namespace HKV {

// Base of the program's OCS requests: a verb, parameters (the query of a GET, a form body
// otherwise) and raw headers; the answer's OCS status decides between jobFinished() and
// ocsError().
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    void setVerb(const QByteArray &verb) { _verb = verb; }
    void addParam(const QString &name, const QString &value) { _params.append({name, value}); }
    void addRawHeader(const QByteArray &name, const QByteArray &value) { _request.setRawHeader(name, value); }
    // A POST or PUT with a JSON body sends it instead of the parameters.
    void setBody(const QJsonObject &body) { _jsonBody = QJsonDocument(body).toJson(QJsonDocument::Compact); }
    void addPassStatusCode(int code) { _passStatusCodes.append(code); }
    void setPassStatusCodes(const QList<int> &codes) { _passStatusCodes = codes; }

    void start() override;

Q_SIGNALS:
    // statusCode: the OCS status code, or the HTTP status when the body is no OCS document
    // (an empty 304 answer).
    void jobFinished(const QJsonDocument &reply, int statusCode);
    // Before jobFinished(), when the answer carries an ETag.
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void ocsError(int statusCode, const QString &message);

protected:
    explicit OcsJob(AccountPtr account, QObject *parent = nullptr);

    bool finished() override;

private:
    QByteArray _verb = QByteArrayLiteral("GET");
    QList<QPair<QString, QString>> _params;
    std::optional<QByteArray> _jsonBody;
    QList<int> _passStatusCodes{100, 200, 304};
    QNetworkRequest _request;
};

} // namespace HKV
