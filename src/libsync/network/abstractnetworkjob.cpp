/*
 * Sends an account's HTTP requests and follows them to a result, with an inactivity time-out, a
 * size limit, resends, redirects and readable error texts. A sendRequest overload prepares the
 * request, gets a reply and passes it to adoptReply, which connects its signals. slotFinished then
 * decides: it puts a new reply in place through resend or retry and returns, or it calls
 * finished() and deletes the job when that gives true. What _requestBody or _requestData holds is
 * what a resend sends. The time-out and size checks set their flag before aborting, so that
 * errorString can name the real cause.
 */
#include "abstractnetworkjob.h"

#include "abstractcredentials.h"
#include "account.h"
#include "asserts.h"
#include "httpcredentials.h"
#include "httplogger.h"
#include "serverxml.h"
#include "utility.h"

#include <QHstsPolicy>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QTimerEvent>
#include <QXmlStreamReader>

namespace HKV {

// Debug messages of this category are off by default, so the qCDebug lines below show up only once
// Qt's logging rules switch them on.
Q_LOGGING_CATEGORY(lcNetworkJob, "brackwind.sync.networkjob", QtInfoMsg)

int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("QUENMARK_TIMEOUT") * 1000;
// Shared by all jobs and read when a new reply is connected. Switching it off does not stop a
// timer that already runs for a current reply.
bool AbstractNetworkJob::enableTimeout = true;

namespace {
// Five minutes, taken when httpTimeout is 0, which is the case when QUENMARK_TIMEOUT is unset or
// not an integer. The variable counts seconds: 30 gives 30000 here. A negative one gives a
// time-out below 0, for which setupConnections starts no timer.
constexpr qint64 defaultTimeoutMsec = 300000;

// port(-1) gives -1 for a URL that names no port, so a host without a port and the same host with
// an explicit 443 count as two origins.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.host(QUrl::FullyDecoded) == b.host(QUrl::FullyDecoded) && a.port(-1) == b.port(-1);
}

QString unexpectedErrorText()
{
    return AbstractNetworkJob::tr("An unexpected error occurred. Please try syncing again or contact your "
                                  "server administrator if the issue continues.");
}

// The comparison is case-sensitive. WebDAV verbs such as PROPFIND come out as CustomOperation,
// which no longer tells which verb it was; the caller has to keep that itself.
QNetworkAccessManager::Operation operationForVerb(const QByteArray &verb)
{
    if (verb == "HEAD")
        return QNetworkAccessManager::HeadOperation;
    if (verb == "GET")
        return QNetworkAccessManager::GetOperation;
    if (verb == "PUT")
        return QNetworkAccessManager::PutOperation;
    if (verb == "POST")
        return QNetworkAccessManager::PostOperation;
    if (verb == "DELETE")
        return QNetworkAccessManager::DeleteOperation;
    return QNetworkAccessManager::CustomOperation;
}

// Stands in for a request that could not be sent, so that the job ends through its usual
// path: it fails on the next pass of the event loop, as a real reply would.
class UnsentReply : public QNetworkReply
{
public:
    UnsentReply(const QByteArray &verb, const QUrl &url, QNetworkRequest request, const QString &reason)
    {
        // The address travels as a separate argument, while slotFinished and retry read it back
        // through request().url(), so it has to be put into the request here.
        request.setUrl(url);
        const auto operation = operationForVerb(verb);
        // operation() alone would only say "custom"; the attribute keeps the verb with the
        // request.
        if (operation == QNetworkAccessManager::CustomOperation)
            request.setAttribute(QNetworkRequest::CustomVerbAttribute, verb);
        setRequest(request);
        setUrl(url);
        setOperation(operation);
        // This reason reaches the log only: the reply has no HTTP status, so
        // networkReplyErrorString logs it and returns the general text.
        setError(OperationCanceledError, reason);
        open(QIODevice::ReadOnly);
        // Queued because the job connects to the signals only after this constructor has returned.
        // Emitted right here they would reach nobody, and the job would never end. If the reply is
        // destroyed first, Qt drops the pending call.
        QMetaObject::invokeMethod(this, &UnsentReply::finish, Qt::QueuedConnection);
    }

    // Ends the reply within the call. The queued finish() that may still be pending then finds
    // isFinished() set and emits nothing.
    void abort() override { finish(); }

protected:
    // There is never a body, so readAll() gives an empty array and the functions that parse an
    // error body fall back to the base text.
    qint64 readData(char *, qint64) override { return -1; }

private:
    void finish()
    {
        if (isFinished())
            return;
        // Set before the signals go out, so that a handler of errorOccurred calling abort() does
        // not have them emitted a second time.
        setFinished(true);
        Q_EMIT errorOccurred(error());
        Q_EMIT finished();
    }
};
} // namespace

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
    , _timeoutMsec(httpTimeout ? httpTimeout : defaultTimeoutMsec)
{
    {
        // A job parented to its account would outlive the reply handling of a removed account.
        const QObject *account = _account.data();
        HKV_ASSERT(account != parent);
    }
}

// Data arriving only renews _lastActivity, so a firing timer does not yet mean a time-out. With
// 300000 ms and the last data at 200 s, the timer fires at 300 s, finds 100000 ms idle and starts
// again for the remaining 200000 ms. If nothing comes in until 500 s, the job is marked as timed
// out.
void AbstractNetworkJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != _transferTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    _transferTimer.stop();
    if (!_reply || !_reply->isRunning())
        return;
    const qint64 idle = _lastActivity.elapsed();
    if (idle < _timeoutMsec) {
        _transferTimer.start(int(_timeoutMsec - idle), this);
        return;
    }
    markTimedOut();
}

// Cuts the reply's connections to this job and leaves the reply to deleteLater, which also covers
// a job destroyed from within one of the reply's signals.
AbstractNetworkJob::~AbstractNetworkJob()
{
    setReply(nullptr);
}

// The timer length is taken from this when the next reply is connected. A timer already running
// keeps its length, but timerEvent compares against the new value when it fires. With 0 or less,
// later replies get no timer.
void AbstractNetworkJob::setTimeout(qint64 msec)
{
    _timeoutMsec = msec;
}

void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    // Setting the same reply again must do nothing; going on would disconnect and delete the reply
    // still in use.
    if (_reply == reply)
        return;
    if (_reply) {
        // The previous reply may still be delivering its finished() notification.
        disconnect(_reply, nullptr, this, nullptr);
        _reply->deleteLater();
    }
    _reply = reply;
}

void AbstractNetworkJob::prepareRequest(QNetworkRequest &req) const
{
    // A header value made of a local name (a conflict's base path, say) must not end its line:
    // the rest would go out as headers of the name's making.
    const QList<QByteArray> names = req.rawHeaderList();
    for (const QByteArray &name : names) {
        const QByteArray value = req.rawHeader(name);
        if (value.contains('\n') || value.contains('\r')) {
            qCWarning(lcNetworkJob) << "Not sending the header" << name << "holding a line break";
            // A null value removes the header from the request altogether. names is a list of its
            // own, so the removal does not disturb the loop.
            req.setRawHeader(name, QByteArray());
        }
    }
    // HttpLogger is handed the request and not the job, so what must be blanked in the log has to
    // travel as an attribute of the request.
    if (!_redactedSecret.isEmpty())
        req.setAttribute(HttpLogger::RedactedSecretAttribute, _redactedSecret);
    if (_bodyRedacted)
        req.setAttribute(HttpLogger::RedactBodyAttribute, true);
    if (enableTimeout)
        qCDebug(lcNetworkJob) << "set transfer timeout" << _timeoutMsec;
}

// Null means that a manager exists and the caller has to send the request itself. Otherwise the
// caller gets a reply that fails by itself and treats it like one from the network, so the
// sendRequest overloads need no error path of their own.
QNetworkReply *AbstractNetworkJob::unsentReply(const QByteArray &verb, const QUrl &url,
                                               const QNetworkRequest &req) const
{
    // The access manager comes with the credentials; before them nothing can be sent.
    if (_account->networkAccessManager())
        return nullptr;
    qCWarning(lcNetworkJob) << "Cannot send" << verb << HttpLogger::loggedUrl(req, url)
                            << ": the account has no credentials yet";
    return new UnsentReply(verb, url, req, tr("The account has no credentials yet."));
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                               QIODevice *requestBody)
{
    prepareRequest(req);
    QNetworkReply *reply = unsentReply(verb, url, req);
    if (!reply)
        reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = requestBody;
    _requestData.reset();
    // The body lives as long as its reply. On a resend it is still a child of the old reply, which
    // adoptReply is about to hand to deleteLater; without the move to the new parent it would be
    // deleted along with it.
    if (_requestBody)
        _requestBody->setParent(reply);
    adoptReply(reply);
    return reply;
}

// The bytes are kept so that resend can send them again, with no device to rewind. An empty array
// is kept too, so a resend of such a request comes back to this overload and not to the device
// one.
QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                               const QByteArray &requestBody)
{
    prepareRequest(req);
    QNetworkReply *reply = unsentReply(verb, url, req);
    if (!reply)
        reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = nullptr;
    _requestData = requestBody;
    adoptReply(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                               QHttpMultiPart *requestBody)
{
    prepareRequest(req);
    QNetworkReply *reply = unsentReply(verb, url, req);
    if (!reply)
        reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = nullptr;
    _requestData.reset();
    adoptReply(reply);
    return reply;
}

// setReply comes first because it cuts the old reply's connections, so a late finished() of it no
// longer arrives. The hook runs last, when the new reply is already _reply and its signals are
// connected.
void AbstractNetworkJob::adoptReply(QNetworkReply *reply)
{
    setReply(reply);
    setupConnections(reply);
    newReplyHook(reply);
}

void AbstractNetworkJob::setupConnections(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &AbstractNetworkJob::maybeTimedOut);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    // An UnsentReply was not made by an access manager, so it has none.
    if (reply->manager()) {
        connect(reply->manager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &AbstractNetworkJob::networkActivity);
    }
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::redirected, this,
            [reply, this](const QUrl &target) { Q_EMIT redirected(reply, target, 0); });

    // Qt 6.4 reports its own transfer time-out as a plain cancellation, indistinguishable from
    // an abort, so the job keeps the inactivity timer itself and knows why the reply ended.
    _lastActivity.start();
    // Only headers and progress in either direction count as activity for the timer. The
    // networkActivity signal connected above has further sources, which do not extend the
    // time-out.
    if (enableTimeout && _timeoutMsec > 0) {
        _transferTimer.start(int(_timeoutMsec), this);
        const auto activity = [this] { _lastActivity.start(); };
        connect(reply, &QNetworkReply::metaDataChanged, this, activity);
        connect(reply, &QNetworkReply::uploadProgress, this, activity);
        connect(reply, &QNetworkReply::downloadProgress, this, activity);
    } else {
        // A timer started for an earlier reply of this job would otherwise go on and hit the new
        // one.
        _transferTimer.stop();
    }
    // A negative limit means no limit; 0 accepts only an empty body.
    if (_maxReplySize >= 0) {
        // Qt stops reading from the socket once this much waits unread, so an oversized body
        // is noticed before more than the limit sits in memory.
        reply->setReadBufferSize(_maxReplySize + 1);
        // An announced length ends the transfer before the body is read. Without a Content-Length
        // header the value is 0 and passes, so the check of the bytes that really arrive is needed
        // as well.
        connect(reply, &QNetworkReply::metaDataChanged, this,
                [this, reply] { checkReplySize(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] { checkReplySize(reply->bytesAvailable()); });
    }
}

void AbstractNetworkJob::checkReplySize(qint64 size)
{
    // Several signals lead here; the flag sees to it that the reply is aborted and logged only
    // once.
    if (_maxReplySize < 0 || _replyTooLarge || !_reply)
        return;
    // With a limit of 1000 the read buffer holds 1001 bytes: 1000 waiting bytes pass, and the one
    // byte more is what makes the excess visible. A buffer of exactly 1000 would stay full without
    // ever exceeding the limit.
    if (size > _maxReplySize) {
        // Must be set before abort(), which makes the reply finish: errorString then reports the
        // size and not a mere cancellation.
        _replyTooLarge = true;
        qCWarning(lcNetworkJob) << "Reply of" << HttpLogger::loggedUrl(_reply->request(), _reply->url()) << "exceeds"
                                << _maxReplySize << "bytes, aborting";
        _reply->abort();
    }
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeAccountUrlFromEncodedPath(const QString &encodedPath) const
{
    return Utility::concatEncodedUrlPath(_account->url(), encodedPath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

// Acts once per job, although the job's own timer, errorOccurred and slotFinished can each report
// a time-out.
void AbstractNetworkJob::markTimedOut()
{
    if (_timedout)
        return;
    // Set before the log line and onTimedOut, since errorString reads it: an aborted reply carries
    // only a cancellation error, from which the cause can't be told.
    _timedout = true;
    qCWarning(lcNetworkJob) << "TimeoutError" << errorString();
    onTimedOut();
}

void AbstractNetworkJob::maybeTimedOut(QNetworkReply::NetworkError error)
{
    qCDebug(lcNetworkJob) << "maybeTimedOut";
    if (error == QNetworkReply::TimeoutError)
        markTimedOut();
}

// Aborting makes the reply emit finished(), so the job ends through slotFinished like any other.
// Without a reply that signal never comes, and the job has to delete itself.
void AbstractNetworkJob::onTimedOut()
{
    if (_reply)
        _reply->abort();
    else
        deleteLater();
}

void AbstractNetworkJob::slotFinished()
{
    QNetworkReply *reply = _reply.data();
    // Relies on being called through the signal: sender() must be the current reply, so a direct
    // call or a signal from another reply does nothing.
    if (!reply || sender() != reply)
        return;
    _transferTimer.stop();

    if (reply->error() == QNetworkReply::TimeoutError && !_timedout)
        markTimedOut();
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    const QByteArray verb = HttpLogger::requestVerb(*reply);

    // Qt reports this error when the body has to go out again and it can't do that by itself. Here
    // the job sends the whole request anew.
    if (reply->error() == QNetworkReply::ContentReSendError
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        // A sequential device can't go back to its start, and without the verb the request can't
        // be repeated. Both cases go on as an ordinary error.
        if ((_requestBody && _requestBody->isSequential()) || verb.isEmpty()) {
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable"
                                    << HttpLogger::loggedUrl(reply->request(), reply->request().url()) << verb
                                    << _requestBody.data();
        } else if (_http2ResendCount < 3) {
            qCInfo(lcNetworkJob) << "HTTP2 resending"
                                 << HttpLogger::loggedUrl(reply->request(), reply->request().url());
            // Counts over the whole job. The values 0, 1 and 2 allow a resend, so after three of
            // them a fourth such error goes on to the error handling below.
            ++_http2ResendCount;
            rewindBody();
            resend(verb, reply->request().url(), reply->request());
            // The job now waits for the new reply. The old one is only marked for later deletion,
            // and nothing below may run for it.
            return;
        } else {
            qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted"
                                    << reply->request().url() << _http2ResendCount;
        }
    }

    if (reply->error() != QNetworkReply::NoError) {
        // Allowed once per job: the flag is set before retry(), so a second closed connection
        // counts as a real error.
        if (!_retryOnClosedConnectionUsed && reply->error() == QNetworkReply::RemoteHostClosedError) {
            qCWarning(lcNetworkJob) << "Will retry sending the request once when we detect a remote host closed error";
            _retryOnClosedConnectionUsed = true;
            retry();
            return;
        }
        // True is taken to mean that the credentials look after the retry, so this reply is
        // dropped without networkError or finished().
        if (auto *creds = _account->credentials(); creds && creds->retryIfNeeded(this))
            return;
        // Spares only the log entry for an expected login failure; networkError is still emitted
        // for it.
        if (!_ignoreCredentialFailure || reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << reply->error() << errorString()
                                    << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError)
                qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
        }
        Q_EMIT networkError(reply);
    }

    // Stored after networkError, so a handler of that signal still sees the previous value.
    _responseTimestamp = reply->rawHeader("Date");

    const QUrl requestedUrl = reply->request().url();
    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // When the redirect is refused, the redirect reply itself becomes the result that finished()
    // gets to see.
    if (_followRedirects && !redirectUrl.isEmpty() && followRedirect(reply, verb, requestedUrl, redirectUrl))
        return;

    if (auto *creds = _account->credentials(); creds && !creds->stillValid(reply) && !_ignoreCredentialFailure)
        _account->handleInvalidCredentials();

    // A handler of the result may delete the job's parent, and the job with it.
    const QPointer<AbstractNetworkJob> self(this);
    // finished() decides about the job's life: false keeps it alive, and then something else has
    // to end it.
    if (finished() && self) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for" << loggedPath();
        deleteLater();
    }
}

bool AbstractNetworkJob::followRedirect(QNetworkReply *reply, const QByteArray &verb, const QUrl &requestedUrl,
                                        QUrl redirectUrl)
{
    // A target such as "/login" has no scheme or host yet; the comparisons below need the full
    // address.
    if (redirectUrl.isRelative())
        redirectUrl = requestedUrl.resolved(redirectUrl);

    if (reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery() && !redirectUrl.hasQuery()
        && !hasRequestBody()) {
        qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
    }

    // The first reason that applies wins. The limit counts the redirect at hand: if maxRedirects()
    // gives 5, a _redirectCount of 4 makes 4 + 1 >= 5, so four redirects are followed and the
    // fifth is refused.
    const char *refusal = nullptr;
    if (requestedUrl.scheme() == QLatin1String("https") && redirectUrl.scheme() == QLatin1String("http"))
        refusal = "HTTPS->HTTP downgrade detected!";
    else if (requestedUrl == redirectUrl || _redirectCount + 1 >= maxRedirects())
        refusal = "Redirect loop detected!";
    else if (_requestBody && _requestBody->isSequential())
        refusal = "cannot redirect request with sequential body";
    else if (hasRequestBody() && !sameOrigin(requestedUrl, redirectUrl))
        refusal = "cannot redirect request with body to different origin";
    else if (verb.isEmpty())
        refusal = "cannot redirect request: could not detect original verb";
    if (refusal) {
        qCWarning(lcNetworkJob) << this << refusal;
        return false;
    }

    // Emitted before the count goes up, so the first redirect reports 0. Handlers run within the
    // call and may switch _followRedirects off, hence the check that follows.
    Q_EMIT redirected(reply, redirectUrl, _redirectCount);
    if (!_followRedirects)
        return false;

    ++_redirectCount;
    qCInfo(lcNetworkJob) << "Redirecting" << verb << HttpLogger::loggedUrl(reply->request(), requestedUrl)
                         << HttpLogger::loggedUrl(reply->request(), redirectUrl);
    rewindBody();

    QNetworkRequest req = reply->request();
    if (!sameOrigin(requestedUrl, redirectUrl)) {
        qCWarning(lcNetworkJob).nospace() << "redirect target mismatches origin, removing credentials"
                                          << " origin=" << requestedUrl.host() << ":" << requestedUrl.port(-1)
                                          << " target=" << redirectUrl.host() << ":" << redirectUrl.port(-1);
        // The copied request still carries the origin's session cookies, which are credentials
        // too; the cookie jar adds the target's own ones.
        const auto headers = req.rawHeaderList();
        for (const QByteArray &name : headers) {
            // HTTP header names ignore case, so the comparison has to as well. The null value
            // removes the header.
            if (name.compare("Authorization", Qt::CaseInsensitive) == 0
                || name.compare("Cookie", Qt::CaseInsensitive) == 0)
                req.setRawHeader(name, QByteArray());
        }
        req.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);
    }
    resend(verb, redirectUrl, req);
    return true;
}

// Goes through sendRequest again, so the new reply gets its own connections, timer and size limit,
// while the resend and redirect counts go on. Without kept data the device is used, and a null
// device means a request without a body.
void AbstractNetworkJob::resend(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req)
{
    if (_requestData) {
        // Copied first: sendRequest replaces the member.
        const QByteArray data = *_requestData;
        sendRequest(verb, url, req, data);
    } else {
        sendRequest(verb, url, req, _requestBody.data());
    }
}

void AbstractNetworkJob::rewindBody()
{
    if (!_requestBody)
        return;
    // The device may have been closed since the first transfer, and seek() works only on an open
    // one.
    if (!_requestBody->isOpen())
        _requestBody->open(QIODevice::ReadOnly);
    _requestBody->seek(0);
}

// Drops the current reply without a result: resend replaces it, which cuts its signals, so
// slotFinished no longer runs for it. Verb, address and headers are therefore read from it
// beforehand. Does nothing before the first request.
void AbstractNetworkJob::retry()
{
    if (!_reply)
        return;
    QNetworkRequest req = _reply->request();
    const QUrl url = req.url();
    const QByteArray verb = HttpLogger::requestVerb(*_reply);
    qCInfo(lcNetworkJob) << "Restarting" << verb << HttpLogger::loggedUrl(req, url);
    if (_requestBody)
        _requestBody->seek(0);
    // The access manager's cookie jar adds the current cookies again.
    req.setRawHeader("cookie", QByteArray());
    resend(verb, url, req);
}

// Sends nothing, it only logs; the request itself comes from a call of sendRequest.
void AbstractNetworkJob::start()
{
    const QUrl url = _account->url();
    // Put together from single parts, so that a user name, password or query in the account's URL
    // stays out of the log.
    const QString displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+" << loggedPath()
                         << (parent() ? parent()->metaObject()->className() : "");
}

QString AbstractNetworkJob::loggedPath() const
{
    return HttpLogger::redactSecret(_redactedSecret, _path);
}

QByteArray AbstractNetworkJob::requestId() const
{
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

// Gives Qt's name of the error followed by the readable text: a 404 becomes "ContentNotFoundError"
// and the message for 404. Meant for use once there is a reply.
QString AbstractNetworkJob::replyStatusString() const
{
    HKV_ASSERT(_reply);
    if (_reply && _reply->error() != QNetworkReply::NoError) {
        const QMetaEnum codeEnum = QMetaEnum::fromType<QNetworkReply::NetworkError>();
        return QStringLiteral("%1 %2").arg(QString::fromLatin1(codeEnum.valueToKey(_reply->error())), errorString());
    }
    return QStringLiteral("OK");
}

// The order matters. The job's own reasons come first, as an aborted reply no longer shows them;
// then a text sent by the server in its header, then the strict transport security case, and last
// the text for the HTTP status.
QString AbstractNetworkJob::errorString() const
{
    if (_timedout) {
        return tr("The server took too long to respond. Check your connection and try syncing again. If it still "
                  "doesn’t work, reach out to your server administrator.");
    }
    if (_replyTooLarge)
        return tr("The server’s answer was too large to be processed.");
    if (!_reply)
        return unexpectedErrorText();
    if (_reply->hasRawHeader("QM-ErrorString"))
        return QString::fromUtf8(_reply->rawHeader("QM-ErrorString"));
    if (const auto hsts = hstsErrorStringFromReply(_reply))
        return *hsts;
    return networkReplyErrorString(*_reply);
}

// Reads the body to its end, so nothing is left in the reply afterwards; a caller that needs the
// bytes must pass body. On the early return body stays unwritten.
QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    if (base.isEmpty() || !_reply)
        return {};
    const QByteArray replyBody = _reply->readAll();
    if (body)
        *body = replyBody;
    const QString message = extractErrorMessage(replyBody);
    // A text in the header takes precedence over a message in the body; base already holds it
    // then.
    if (!message.isEmpty() && !_reply->hasRawHeader("QM-ErrorString"))
        return message;
    return base;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

// Gives a value only for a failed TLS handshake with a host that has an unexpired policy in the
// access manager. Otherwise it is empty, and errorString goes on to the status text.
std::optional<QString> AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError)
        return std::nullopt;
    const auto *manager = reply->manager();
    if (!manager || !manager->isStrictTransportSecurityEnabled())
        return std::nullopt;
    const QString host = reply->url().host(QUrl::FullyDecoded);
    const auto policies = manager->strictTransportSecurityHosts();
    for (const QHstsPolicy &policy : policies) {
        if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired())
            return tr("The server enforces strict transport security and does not accept untrusted certificates.");
    }
    return std::nullopt;
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    // 0 when no HTTP answer came at all, as with a refused connection or an aborted request; the
    // switch then ends in the general text. The technical reason is found only in the log line
    // below.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    qCWarning(lcNetworkJob) << "Network request error" << HttpLogger::redactSecret(reply.request(), reply.errorString())
                            << "HTTP status" << status << "httpReason" << reason;
    using Job = AbstractNetworkJob;
    switch (status) {
    case 400:
        return Job::tr("We couldn’t process your request. Please try syncing again later. If this keeps happening, "
                       "contact your server administrator for help.");
    case 401:
        return Job::tr("You need to sign in to continue. If you have trouble with your credentials, please reach out "
                       "to your server administrator.");
    case 403:
        return Job::tr("You don’t have access to this resource. If you think this is a mistake, please contact your "
                       "server administrator.");
    case 404:
        return Job::tr("We couldn’t find what you were looking for. It might have been moved or deleted. If you need "
                       "help, contact your server administrator.");
    case 407:
        return Job::tr("It seems you are using a proxy that required authentication. Please check your proxy "
                       "settings and credentials. If you need help, contact your server administrator.");
    case 408:
        return Job::tr("The request is taking longer than usual. Please try syncing again. If it still doesn’t work, "
                       "reach out to your server administrator.");
    case 409:
        return Job::tr("Server files changed while you were working. Please try syncing again. Contact your server "
                       "administrator if the issue persists.");
    case 410:
        return Job::tr("This folder or file isn’t available anymore. If you need assistance, please contact your "
                       "server administrator.");
    case 412:
        return Job::tr("The request could not be completed because some required conditions were not met. Please "
                       "try syncing again later. If you need assistance, please contact your server administrator.");
    case 413:
        return Job::tr("The file is too big to upload. You might need to choose a smaller file or contact your server "
                       "administrator for assistance.");
    case 414:
        return Job::tr("The address used to make the request is too long for the server to handle. Please try "
                       "shortening the information you’re sending or contact your server administrator for "
                       "assistance.");
    case 415:
        return Job::tr("This file type isn’t supported. Please contact your server administrator for assistance.");
    case 422:
        return Job::tr("The server couldn’t process your request because some information was incorrect or "
                       "incomplete. Please try syncing again later, or contact your server administrator for "
                       "assistance.");
    case 423:
        return Job::tr("The resource you are trying to access is currently locked and cannot be modified. Please try "
                       "changing it later, or contact your server administrator for assistance.");
    case 428:
        return Job::tr("This request could not be completed because it is missing some required conditions. Please "
                       "try again later, or contact your server administrator for help.");
    case 429:
        return Job::tr("You made too many requests. Please wait and try again. If you keep seeing this, your server "
                       "administrator can help.");
    case 500:
        return Job::tr("Something went wrong on the server. Please try syncing again later, or contact your server "
                       "administrator if the issue persists.");
    case 501:
        return Job::tr("The server does not recognize the request method. Please contact your server administrator "
                       "for help.");
    case 502:
        return Job::tr("We’re having trouble connecting to the server. Please try again soon. If the issue persists, "
                       "your server administrator can help you.");
    case 503:
        return Job::tr("The server is busy right now. Please try connecting again in a few minutes or contact your "
                       "server administrator if it’s urgent.");
    case 504:
        return Job::tr("It’s taking too long to connect to the server. Please try again later. If you need help, "
                       "contact your server administrator.");
    case 505:
        return Job::tr("The server does not support the version of the connection being used. Contact your server "
                       "administrator for help.");
    case 507:
        return Job::tr("The server does not have enough space to complete your request. Please check how much quota "
                       "your user has by contacting your server administrator.");
    case 511:
        return Job::tr("Your network needs extra authentication. Please check your connection. Contact your server "
                       "administrator for help if the issue persists.");
    case 513:
        return Job::tr("You don’t have permission to access this resource. If you believe this is an error, contact "
                       "your server administrator to ask for assistance.");
    default:
        return unexpectedErrorText();
    }
}

namespace {
// Reads an XML error document; with stopAtMessage the first non-empty "message" wins,
// otherwise the first "exception".
QString readErrorDocument(const QByteArray &body, bool stopAtMessage)
{
    if (!ServerXml::isAcceptable(body))
        return {};
    QXmlStreamReader reader(body);
    // The root element must be "error"; another XML document, such as a web page, gives an empty
    // text.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("error"))
        return {};
    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // An empty message does not end the search. An exception "Locked" followed by an empty
        // message gives "Locked"; followed by the message "File is locked" it gives that message.
        if (stopAtMessage && reader.name() == QLatin1String("message")) {
            const QString message = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (!message.isEmpty())
                return message;
        } else if (reader.name() == QLatin1String("exception")) {
            // Kept as the fallback when messages are wanted; a later exception then replaces an
            // earlier one.
            exception = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (!stopAtMessage)
                return exception;
        }
    }
    // Also reached when the XML breaks off or is malformed; what was found up to there still
    // counts.
    return exception;
}
} // namespace

// Falls back to the exception's name when the body holds no message, so the result may be a class
// name and not a sentence.
QString extractErrorMessage(const QByteArray &errorResponse)
{
    return readErrorDocument(errorResponse, true);
}

QString extractException(const QByteArray &errorResponse)
{
    return readErrorDocument(errorResponse, false);
}

// A base of "Upload failed" and a body with the message "File is locked" give "Upload failed (File
// is locked)". A body without a usable text leaves the base as it is.
QString errorMessage(const QString &baseError, const QByteArray &body)
{
    const QString message = extractErrorMessage(body);
    if (message.isEmpty())
        return baseError;
    return baseError + QStringLiteral(" (%1)").arg(message);
}

} // namespace HKV
