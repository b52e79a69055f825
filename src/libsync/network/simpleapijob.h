#pragma once

#include "abstractnetworkjob.h"

#include <QUrlQuery>

namespace HKV {

// One OCS request below the server URL; reports the HTTP status only.
class PARVELLSYNC_EXPORT SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum Verb { Get = 0, Post = 1, Put = 2, Delete = 3 };

    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setBody(const QByteArray &body);
    const QByteArray &body() const { return _body; }

    void setVerb(Verb verb) { _verb = verb; }
    Verb verb() const { return _verb; }
    QByteArray verbToString() const;
    static Verb stringToVerb(const QString &verb);

    // The request template; headers and attributes added here go out with the request.
    QNetworkRequest &request() { return _request; }
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    // The path is percent-encoded, for segments with reserved characters such as a user id;
    // plain text by default.
    void setPathEncoded(bool encoded) { _pathEncoded = encoded; }

    QUrlQuery &additionalParams() { return _additionalParams; }
    // Replaces the held query parameters.
    void addQueryParams(const QUrlQuery &params) { _additionalParams = params; }

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void resultReceived(int statusCode);

protected:
    bool finished() override;

private:
    QByteArray _body;
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Verb::Get;
    bool _pathEncoded = false;
};

} // namespace HKV
