#pragma once

#include "parvellsynclib.h"
#include "syncfwd.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

class QHttpMultiPart;
class QIODevice;

namespace HKV {

// Base of every HTTP job: owns one live reply at a time and turns its end into one decision
// (resend, retry, follow a redirect, or hand the reply to the subclass). Jobs are single-use
// and delete themselves when finished() returns true.
class PARVELLSYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    explicit AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    virtual void start();

    AccountPtr account() const { return _account; }

    void setPath(const QString &path) { _path = path; }
    QString path() const { return _path; }
    // A one-time token the path carries: log lines of the job and of its requests show
    // "[redacted]" in its place.
    void setRedactedSecret(const QString &secret) { _redactedSecret = secret; }
    // For requests whose bodies, or whose replies' bodies, carry passwords, tokens or keys: the
    // HTTP log shows their sizes only.
    void setBodyRedacted(bool redacted) { _bodyRedacted = redacted; }
    // The path as log lines show it.
    QString loggedPath() const;

    void setReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore) { _ignoreCredentialFailure = ignore; }
    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }

    void setFollowRedirects(bool follow) { _followRedirects = follow; }
    bool followRedirects() const { return _followRedirects; }

    // Replies whose body grows beyond this many bytes are aborted (-1: no limit). Bodies that are
    // read into memory whole carry a limit, so a hostile or broken server cannot exhaust memory.
    void setMaxReplySize(qint64 bytes) { _maxReplySize = bytes; }
    qint64 maxReplySize() const { return _maxReplySize; }
    bool replyTooLarge() const { return _replyTooLarge; }

    QByteArray responseTimestamp() const { return _responseTimestamp; }
    QByteArray requestId() const;

    qint64 timeoutMsec() const { return _timeoutMsec; }
    bool timedOut() const { return _timedout; }

    // Status text for log lines: the error name and text, or "OK".
    QString replyStatusString() const;

    virtual QString errorString() const;

    // The server's error message from the remaining body, or errorString(); reads the reply.
    QString errorStringParsingBody(QByteArray *body = nullptr);
    QString errorStringParsingBodyException(const QByteArray &body) const;

    static std::optional<QString> hstsErrorStringFromReply(QNetworkReply *reply);

    // Milliseconds; 0 until set from "QUENMARK_TIMEOUT" or by the program at start-up.
    static int httpTimeout;
    static bool enableTimeout;
    static constexpr int maxRedirects() { return 10; }

public Q_SLOTS:
    void setTimeout(qint64 msec);
    void retry();

Q_SIGNALS:
    void networkError(QNetworkReply *reply);
    void networkActivity();
    // Emitted before a redirect is followed; a slot may switch following off.
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = {},
                               QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                               const QByteArray &requestBody);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                               QHttpMultiPart *requestBody);

    QUrl makeAccountUrl(const QString &relativePath) const;
    // As makeAccountUrl for a percent-encoded path, whose segments may then carry reserved
    // characters (a user id with "/" in it stays one segment).
    QUrl makeAccountUrlFromEncodedPath(const QString &encodedPath) const;
    QUrl makeDavUrl(const QString &relativePath) const;

    void setupConnections(QNetworkReply *reply);
    virtual void newReplyHook(QNetworkReply *) { }

    // Handles the finished reply; true lets the base delete the job.
    virtual bool finished() = 0;

    virtual void onTimedOut();
    void timerEvent(QTimerEvent *event) override;

    AccountPtr _account;

protected Q_SLOTS:
    void slotFinished();
    void maybeTimedOut(QNetworkReply::NetworkError error);

private:
    void adoptReply(QNetworkReply *reply);
    void prepareRequest(QNetworkRequest &req) const;
    // Null when the request can be sent; otherwise a reply that fails with the reason.
    QNetworkReply *unsentReply(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req) const;
    void checkReplySize(qint64 size);
    void markTimedOut();
    // True when the redirect was followed with a new request.
    bool followRedirect(QNetworkReply *reply, const QByteArray &verb, const QUrl &requestedUrl, QUrl redirectUrl);
    void rewindBody();
    bool hasRequestBody() const { return _requestBody || _requestData; }
    // Sends again with the body of the last request, device or in-memory.
    void resend(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req);

    QByteArray _responseTimestamp;
    bool _followRedirects = true;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    bool _retryOnClosedConnectionUsed = false;
    QString _path;
    QString _redactedSecret;
    bool _bodyRedacted = false;
    int _redirectCount = 0;
    int _http2ResendCount = 0;
    qint64 _timeoutMsec;
    bool _timedout = false;
    QPointer<QIODevice> _requestBody;
    // In-memory body of the last request, kept so that a resend carries it as well.
    std::optional<QByteArray> _requestData;
    qint64 _maxReplySize = -1;
    bool _replyTooLarge = false;
    // The inactivity limit: armed once per reply; activity only notes the time, and the timer,
    // when it fires early, waits out the rest (a restart per progress signal cost a timer
    // registration each).
    QBasicTimer _transferTimer;
    QElapsedTimer _lastActivity;
};

// The user-facing text for a failed reply, by HTTP status.
PARVELLSYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);

// The "message" (else the "exception") of a server XML error document; empty for other bodies.
PARVELLSYNC_EXPORT QString extractErrorMessage(const QByteArray &errorResponse);
PARVELLSYNC_EXPORT QString extractException(const QByteArray &errorResponse);
// baseError, followed by the server's message in parentheses when the body has one.
PARVELLSYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);

} // namespace HKV
