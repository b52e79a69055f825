#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace HKV::TestServer {

class ReplyGate;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Header lookup that ignores the case of the name, as HTTP does.
QByteArray headerValue(const HeaderList &headers, const QByteArray &name);
bool hasHeader(const HeaderList &headers, const QByteArray &name);
void setHeader(HeaderList &headers, const QByteArray &name, const QByteArray &value);
void removeHeader(HeaderList &headers, const QByteArray &name);

// One request as both front ends hand it to the protocol handler.
struct ServerRequest
{
    QByteArray verb;
    QUrl url;
    HeaderList headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headerValue(headers, name); }
    // The decoded path of the URL.
    QString path() const { return url.path(QUrl::FullyDecoded); }
    // The path's segments, each decoded on its own: an encoded "/" stays inside its segment.
    QStringList pathSegments() const;
};

// What the front end does beside sending the answer.
struct FaultActions
{
    enum class Drop { None, AfterHeaders, InBody };

    int delayMs = 0; // before the headers leave
    bool stall = false; // never answer
    Drop drop = Drop::None;
    qint64 dropAfterBodyBytes = 0; // with Drop::InBody
    int bodyDelayMs = 0; // between body pieces, to make transfers observable
    // In process only: the reply fails with this QNetworkReply::NetworkError and no HTTP
    // status (e.g. a content re-send error); the loopback server drops the connection.
    int networkError = 0;
    bool http2 = false; // in process only: the reply came over HTTP/2, whatever the model says
    std::shared_ptr<ReplyGate> gate; // the headers wait for it to open, in place of delayMs
};

// One answer. The body is a byte range of a shared buffer so that a large file is served
// without copying it.
struct ServerResponse
{
    int status = 200;
    QByteArray reason;
    HeaderList headers;
    QByteArray bodyData;
    // Keeps a mapped file's bytes readable while they are sent: the item may be replaced or
    // deleted meanwhile, which lets its own mapping go.
    std::shared_ptr<const void> bodyMapping;
    qint64 bodyOffset = 0;
    qint64 bodyLength = -1; // -1: all of bodyData after bodyOffset
    bool headOnly = false; // HEAD: Content-Length describes a body that is not sent
    bool chunked = false; // loopback: send with chunked transfer encoding
    FaultActions actions;
    int logId = -1; // hand back to ProtocolHandler::finished()

    qint64 contentLength() const { return bodyLength < 0 ? bodyData.size() - bodyOffset : bodyLength; }
    const char *bodyBegin() const { return bodyData.constData() + bodyOffset; }
    void setBody(const QByteArray &data, const QByteArray &contentType = {});
    QByteArray header(const QByteArray &name) const { return headerValue(headers, name); }

    static QByteArray reasonPhrase(int status);
};

} // namespace HKV::TestServer
