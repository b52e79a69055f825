#pragma once

#include "abstractnetworkjob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <optional>

namespace HKV {

// Base of the program's OCS requests: a verb, parameters (the query of a GET or DELETE, a form
// body otherwise), raw headers and an optional JSON body; the answer's OCS status decides between
// jobFinished() and ocsError().
class PARVELLSYNC_EXPORT OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    void setVerb(const QByteArray &verb) { _verb = verb; }
    void addParam(const QString &name, const QString &value) { _params.append({name, value}); }
    // Sent instead of the parameters by POST and PUT.
    void setBody(const QJsonObject &body);
    void addRawHeader(const QByteArray &name, const QByteArray &value) { _request.setRawHeader(name, value); }
    void appendPath(const QString &id);
    void addPassStatusCode(int code) { _passStatusCodes.append(code); }
    void setPassStatusCodes(const QList<int> &codes) { _passStatusCodes = codes; }
    QString getParamValue(const QString &key) const;

    void start() override;

    // The "statuscode" of the envelope's "meta" (0 without one) and its "message".
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

Q_SIGNALS:
    // statusCode: the OCS status code, or the HTTP status of an answer without a body (304).
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    // Before jobFinished(), when the answer carries an ETag.
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    explicit OcsJob(AccountPtr account, QObject *parent = nullptr);

    bool finished() override;

private:
    // The parameters for a log line; passwords never appear in it.
    QString loggableParams() const;

    QByteArray _verb = QByteArrayLiteral("GET");
    QList<QPair<QString, QString>> _params;
    std::optional<QByteArray> _body;
    QList<int> _passStatusCodes{100, 200, 304};
    QNetworkRequest _request;
};

} // namespace HKV
