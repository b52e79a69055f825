/*
 * Tests a file server made for tests by sending it requests and comparing both the answers and the
 * state left in its model. Most slots choose a front end, either a real loopback socket or an
 * access manager that answers in process, then seed the model, send requests through one shared
 * helper and check the status, headers and tree. Client and server share one thread, so each wait
 * has to keep the event loop running or no answer would come. Tests with a data function run once
 * for each of its rows, with a new server each time. Raw sockets, curl and WebSockets cover what
 * Qt's HTTP classes cannot send or show.
 */
#include "activityendpoints.h"
#include "davnamespaces.h"
#include "e2eefolders.h"
#include "foldermirror.h"
#include "inprocessaccessmanager.h"
#include "loopbackserver.h"
#include "notificationendpoints.h"
#include "ownprocess.h"
#include "pushserver.h"
#include "replygate.h"
#include "scratchdir.h"
#include "secondorigin.h"
#include "server.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QXmlStreamReader>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace HKV::TestServer;

namespace {

// Used twice: to build the data rows of the public images, and in that test to tell the icons that
// are also drawn from those whose bytes alone are checked.
const QString fileTypesPath = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");

// The outcome of a reply copied out of the reply object, so that it stays usable after the reply
// is deleted. The status stays 0 where no HTTP answer came, as with a refused connection or a
// failed handshake.
struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// Waits up to 10 seconds for a reply and copies out what the tests compare. It takes over the
// reply, which is scheduled for deletion at the end, so callers must not touch the pointer
// afterwards. The event loop that runs during the wait is also what lets the server work on the
// request.
Answer wait(QNetworkReply *reply)
{
    Answer answer;
    QByteArray body;
    // The bytes are taken as they arrive because an aborted reply is closed, and a closed reply
    // gives nothing more to read. What came before a broken end is thus still in the answer.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { body += reply->readAll(); });
    // A reply may have finished before this call. Its signal would not come a second time, and the
    // wait would use up the whole 10 seconds.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
    }
    // An aborted reply is closed, and reading from a closed device yields only a warning.
    if (reply->isOpen())
        body += reply->readAll();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = body;
    // Names are lowered here and again in header(), so a lookup works in whatever case either side
    // writes them. Of a header that occurs twice the last value stays.
    for (const auto &h : reply->rawHeaderPairs())
        answer.headers.insert(h.first.toLower(), h.second);
    reply->deleteLater();
    return answer;
}

// What a raw connection received until an answer's head arrived or the server closed it.
QByteArray awaitAnswer(QTcpSocket &socket)
{
    // Collected over all polls, so that a head split over several reads is still found by its
    // blank line. An empty result means that the server closed the connection, or stayed silent
    // for 10 seconds, without sending a byte; some tests expect exactly that. The body behind the
    // head may still be incomplete on return.
    QByteArray received;
    // The server answers on this thread's event loop; a time-out shows in what was received.
    (void)QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return received.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
    return received + socket.readAll();
}

// Raw connections write their own request heads, so this is the whole header line with its line
// end, ready to be put between others.
const QByteArray authorization = "Authorization: Basic " + QByteArray("alice:secret").toBase64() + "\r\n";
// Carries no credentials, since /status.php is answered without a login. It ends with the blank
// line that closes the head, so it can be written to a connection as it is, also a second time on
// the same one.
const QByteArray statusRequest = "GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Virtual memory of this process: a reserved buffer shows here before anything is written to it.
qint64 virtualMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // The -1 of a system without this file fails the caller's check for a positive value, so a
    // missing measurement cannot pass as no growth.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line looks like "VmSize:   123456 kB". Cutting the 7 characters of the name and trimming
    // leaves "123456 kB", whose first word is the number.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// A certificate signing request for commonName, its UTF-8 bytes read as of the given OpenSSL
// string type, with a new RSA key, as PEM; the key's public half as PEM in *publicKey.
QByteArray signingRequest(const QString &commonName, QByteArray *publicKey = nullptr, int type = MBSTRING_UTF8)
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509_REQ *request = X509_REQ_new();
    // The bytes are UTF-8 whichever string type is passed. Read as MBSTRING_ASC, each byte is a
    // character of its own: the "ë" of "zoë" is the two bytes C3 AB and turns into "Ã«", so the
    // request then names another user.
    const QByteArray name = commonName.toUtf8();
    BIO *out = BIO_new(BIO_s_mem());
    BIO *keyOut = BIO_new(BIO_s_mem());
    QByteArray pem;
    // Each step runs only if those before it succeeded, so a failure anywhere leaves the result
    // empty and *publicKey untouched. Version 0 is how the first version of a request is written.
    // The -1 and 0 at the end of the name entry append it as a name part of its own.
    if (key && request && X509_REQ_set_version(request, 0) == 1
        && X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(request), NID_commonName, type,
                                      reinterpret_cast<const unsigned char *>(name.constData()), int(name.size()), -1,
                                      0)
                == 1
        && X509_REQ_set_pubkey(request, key) == 1 && X509_REQ_sign(request, key, EVP_sha256()) > 0
        && PEM_write_bio_X509_REQ(out, request) == 1 && PEM_write_bio_PUBKEY(keyOut, key) == 1) {
        // The size first: the order in which arguments are evaluated is the compiler's.
        char *data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        // The pointer leads into the BIO's own memory, so the bytes have to be copied before the
        // BIO is freed below.
        pem = QByteArray(data, size);
        if (publicKey) {
            const long keySize = BIO_get_mem_data(keyOut, &data);
            *publicKey = QByteArray(data, keySize);
        }
    }
    // OpenSSL's free functions accept null, so this one cleanup also serves the runs in which a
    // call above failed.
    BIO_free(keyOut);
    BIO_free(out);
    X509_REQ_free(request);
    EVP_PKEY_free(key);
    return pem;
}

// Whether the PEM certificate is signed by the PEM key of the issuer and carries the PEM key.
bool issuedBy(const QByteArray &certificatePem, const QByteArray &issuerKeyPem, const QByteArray &subjectKeyPem)
{
    // The memory BIOs read the caller's arrays in place without a copy. That holds here because
    // the arrays outlive this function's use of them.
    BIO *in = BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size()));
    BIO *issuerIn = BIO_new_mem_buf(issuerKeyPem.constData(), int(issuerKeyPem.size()));
    BIO *subjectIn = BIO_new_mem_buf(subjectKeyPem.constData(), int(subjectKeyPem.size()));
    X509 *certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    EVP_PKEY *issuerKey = PEM_read_bio_PUBKEY(issuerIn, nullptr, nullptr, nullptr);
    EVP_PKEY *subjectKey = PEM_read_bio_PUBKEY(subjectIn, nullptr, nullptr, nullptr);
    // X509_verify checks the signature against the key alone, not dates or a chain, which is all
    // this question needs. Both calls can also return negative values for errors or for keys of
    // different kinds, so they are compared with 1 and not taken as true or false.
    const bool issued = certificate && issuerKey && subjectKey && X509_verify(certificate, issuerKey) == 1
            && EVP_PKEY_eq(X509_get0_pubkey(certificate), subjectKey) == 1;
    EVP_PKEY_free(subjectKey);
    EVP_PKEY_free(issuerKey);
    X509_free(certificate);
    BIO_free(subjectIn);
    BIO_free(issuerIn);
    BIO_free(in);
    return issued;
}

// Encodes the value but not the field name. "q+/w=" becomes "q%2B%2Fw%3D"; a bare plus sign would
// be read as a space on the other side, and "=" or "&" could end the value early. The value has to
// be UTF-8 text, as it passes through a QString.
QByteArray formBody(const QByteArray &field, const QByteArray &value)
{
    return field + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
}

// The "users" query of a key lookup for other users, as the client builds it.
QString usersQuery(const QStringList &ids)
{
    // The ids travel as a JSON array inside one query item: for bob alone the array ["bob"] gives
    // "?users=%5B%22bob%22%5D". The result starts with its question mark, so it is appended to an
    // endpoint as it stands.
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact);
    return QStringLiteral("?users=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(json)));
}

// A body that is no JSON, or JSON without the envelope, gives an empty object. Lookups on it yield
// undefined values, so a wrong answer shows up in the comparison that follows and not as a crash
// here.
QJsonObject ocsOf(const Answer &answer)
{
    return QJsonDocument::fromJson(answer.body).object().value(QLatin1String("ocs")).toObject();
}

// The status code of an OCS envelope in JSON or XML; -1 without one.
int ocsStatusOf(const Answer &answer)
{
    // The content type decides how the body is read; whatever is not XML is tried as JSON. The -1
    // is no valid status code, so an answer without an envelope cannot match an expected one.
    if (!answer.header("Content-Type").startsWith("application/xml"))
        return ocsOf(answer)[QLatin1String("meta")][QLatin1String("statuscode")].toInt(-1);
    // Finds the code among the other elements of "meta" in whatever order they stand. The dot does
    // not match a line break, so the whole element has to be on one line.
    static const QRegularExpression code(QStringLiteral("<meta>.*<statuscode>(\\d+)</statuscode>.*</meta>"));
    const QRegularExpressionMatch m = code.match(QString::fromUtf8(answer.body));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A value inside a JSON document by a "/"-separated path of keys and array indexes.
QJsonValue jsonAt(QJsonValue value, const QString &path)
{
    // "0/actorId" takes the first element of an array and then its "actorId". An empty path
    // returns the value itself, and a step that does not fit gives an undefined value.
    for (const QString &step : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A step that reads as a number is taken as an array index, so an object whose key is a
        // number cannot be reached with this path.
        bool index = false;
        const int i = step.toInt(&index);
        value = index ? value.toArray().at(i) : value.toObject().value(step);
    }
    return value;
}

// Goes through QVariant because an id may be a number or text: both 10 and "10" come out as 10.
// Reading the JSON value directly as a number would give 0 for the text.
QList<qint64> idsOf(const QJsonArray &entries, const QString &key)
{
    QList<qint64> ids;
    for (const QJsonValue &entry : entries)
        ids.append(entry[key].toVariant().toLongLong());
    return ids;
}

} // namespace

// Both front ends answer every exchange; each data row names the front end it runs on.
class TestServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> _server;
    // On loopback a child of the server it talks to. It goes when _server is replaced or reset, so
    // the pointer is set again together with the server.
    QNetworkAccessManager *_nam = nullptr;
    QUrl _base;

    // Starts from a new server, so no file, fault, log entry or user of an earlier row is left
    // over. It has to run before a test uses _server, _nam or _base. Settings that change the
    // server's address, such as the base path, need _base to be set again afterwards.
    void setUpFrontEnd(const QString &frontEnd)
    {
        _server = std::make_unique<Server>();
        if (frontEnd == QLatin1String("loopback")) {
            QVERIFY(_server->startLoopback());
            _nam = new QNetworkAccessManager(_server.get());
            _base = _server->loopbackUrl();
        } else {
            // Whatever name is not "loopback" ends up here. No socket is opened on this way, which
            // is why tests that write raw bytes or count connections choose loopback.
            _nam = _server->createAccessManager(_server.get());
            _base = _server->inProcessUrl();
        }
    }

    // Takes the path as plain text: setPath reads it as decoded, so "b c.txt" is sent as
    // "b%20c.txt" and a percent sign would stand for itself. Tests that need a certain escape
    // build their URL with the tolerant mode instead.
    QUrl dav(const QString &path) const
    {
        QUrl url = _base;
        url.setPath(_base.path() + QStringLiteral("/remote.php/dav/files/alice/") + path);
        return url;
    }
    QUrl at(const QString &pathAndQuery) const
    {
        QUrl url = _base;
        // The query is split off by hand because setPath would make a question mark part of the
        // path. Without one the index is -1, and left(-1) returns the whole text.
        const qsizetype question = pathAndQuery.indexOf(QLatin1Char('?'));
        url.setPath(_base.path() + pathAndQuery.left(question));
        if (question >= 0)
            url.setQuery(pathAndQuery.mid(question + 1));
        return url;
    }

    // The one way most tests talk to the server. It signs in as alice unless told otherwise and
    // waits for the end of the answer, so requests sent with it run strictly one after the other.
    Answer send(const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
                const QList<QPair<QByteArray, QByteArray>> &headers = {}, bool authenticate = true)
    {
        QNetworkRequest request(url);
        if (authenticate)
            request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        // Set after the default credentials on purpose: setRawHeader replaces a header of the same
        // name, so an Authorization passed in takes the place of alice's.
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        // A custom "HEAD" would make the network stack wait for a body.
        return wait(verb == "HEAD" ? _nam->head(request) : _nam->sendCustomRequest(request, verb, body));
    }

    // A raw connection to the loopback server, for what QNetworkAccessManager never sends.
    std::unique_ptr<QTcpSocket> connectRaw(const QByteArray &bytes = {}, qint64 readBufferSize = 0)
    {
        auto socket = std::make_unique<QTcpSocket>();
        // 0 means no limit. With a small limit Qt stops reading from the kernel once its buffer is
        // full, the kernel's buffers fill up in turn, and the server is left with an answer it
        // cannot get rid of.
        socket->setReadBufferSize(readBufferSize);
        socket->connectToHost(QHostAddress::LocalHost, quint16(_base.port()));
        // The kernel completes the handshake; the server need not have accepted yet.
        if (!socket->waitForConnected(5000))
            return {};
        // The bytes are queued here and go out while the event loop runs, so the caller has to
        // follow up with a wait that keeps it running.
        socket->write(bytes);
        return socket;
    }
    // Ends with the blank line that closes the head, so what a test appends is the start of the
    // body. The headers passed in have to bring their own line ends.
    QByteArray putHead(const QString &file, const QByteArray &headers) const
    {
        return "PUT " + dav(file).path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization
                + headers + "\r\n";
    }

    // The data function of tests that vary in the front end alone. The texts have to be those that
    // setUpFrontEnd knows.
    static void addFrontEnds()
    {
        QTest::addColumn<QString>("frontEnd");
        QTest::newRow("in process") << QStringLiteral("inprocess");
        QTest::newRow("loopback") << QStringLiteral("loopback");
    }

private Q_SLOTS:
    void ranges_data()
    {
        QTest::addColumn<QString>("frontEnd");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        // The file holds the ten bytes 0 to 9, so 9 is the last valid position. "bytes=8-100" is
        // cut to 8-9 and answered with "89", while a start at 10 lies outside and gets 416 with
        // the bare size. More than one range is not refused but answered with the whole file and
        // status 200.
        const QList<std::tuple<const char *, QByteArray, int, QByteArray, QByteArray>> rows{
                {"no range", {}, 200, "0123456789", {}},
                {"closed", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
                {"open", "bytes=7-", 206, "789", "bytes 7-9/10"},
                {"suffix", "bytes=-3", 206, "789", "bytes 7-9/10"},
                {"clamped end", "bytes=8-100", 206, "89", "bytes 8-9/10"},
                {"start at size", "bytes=10-", 416, {}, "bytes */10"},
                {"several ranges answered whole", "bytes=0-1,4-5", 200, "0123456789", {}},
        };
        // Crosses the seven cases with both front ends, which gives fourteen rows with names such
        // as "loopback, suffix".
        for (const char *frontEnd : {"inprocess", "loopback"}) {
            for (const auto &[name, range, status, body, contentRange] : rows)
                QTest::addRow("%s, %s", frontEnd, name)
                        << QString::fromLatin1(frontEnd) << range << status << body << contentRange;
        }
    }

    void ranges()
    {
        QFETCH(QString, frontEnd);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        setUpFrontEnd(frontEnd);
        _server->files().insertFile(QStringLiteral("f.bin"), "0123456789");
        const Answer a = send("GET", dav(QStringLiteral("f.bin")), {},
                              range.isEmpty() ? QList<QPair<QByteArray, QByteArray>>()
                                              : QList<QPair<QByteArray, QByteArray>>{{"Range", range}});
        QCOMPARE(a.status, status);
        QCOMPARE(a.header("Content-Range"), contentRange);
        // For 416 only the status and the Content-Range count. Each other answer has to name the
        // version it belongs to, and its two ETag headers have to agree.
        if (status != 416) {
            QCOMPARE(a.body, body);
            QVERIFY(!a.header("ETag").isEmpty());
            QCOMPARE(a.header("QM-ETag"), a.header("ETag"));
        }
    }

    // What Qt's own stack makes of the other forms: a compressed body it decompresses, with the
    // compressing front's ETag; a bare bracket in a path refused, an escaped one served.
    void otherFormsOverLoopback()
    {
        setUpFrontEnd(QStringLiteral("loopback"));
        _server->files().insertFile(QStringLiteral("[a].txt"), "hello hello hello");
        // The tree keeps etags without quotes, while the header carries them inside quotes.
        const QByteArray etag = '"' + _server->files().find(QStringLiteral("[a].txt"))->etag + '"';
        _server->model.davForms.gzip = true;
        _server->model.davForms.strictRequestTargets = true;

        QUrl escaped = dav({});
        // Appended to the encoded folder path in tolerant mode, so that "%5B" stays an escape. In
        // the default mode the percent sign itself would be escaped, and the server would look for
        // a file with "%5Ba%5D" in its name.
        escaped.setPath(escaped.path(QUrl::FullyEncoded) + QStringLiteral("%5Ba%5D.txt"), QUrl::TolerantMode);
        const Answer a = send("GET", escaped);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, QByteArray("hello hello hello"));
        QCOMPARE(a.header("Content-Encoding"), QByteArray("gzip"));
        // The suffix goes inside the quotes: chopped(1) takes off the closing one, so "abc" in
        // quotes becomes "abc-gzip" in quotes.
        QCOMPARE(a.header("ETag"), etag.chopped(1) + "-gzip\"");

        // QUrl leaves the brackets of a path bare, so the plain helper sends just what the strict
        // server refuses. The same request passes once the setting is off, which shows that the
        // bracket was the reason.
        QCOMPARE(send("GET", dav(QStringLiteral("[a].txt"))).status, 400);
        _server->model.davForms.strictRequestTargets = false;
        QCOMPARE(send("GET", dav(QStringLiteral("[a].txt"))).status, 200);
    }

    // A strict server takes a Destination only as RFC 3986 writes one: an absolute URI or an
    // absolute path, every other character escaped. What it takes, it decodes.
    void strictDestinations_data()
    {
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<int>("status");
        const QByteArray uri = "https://parvell.test/remote.php/dav/files/alice/";
        QTest::newRow("escaped URI") << uri + "b%20c%C3%AB.txt" << 201;
        QTest::newRow("escaped path") << QByteArray("/remote.php/dav/files/alice/b%20c%C3%AB.txt") << 201;
        // The question mark ends the path, so the query has no part in the name: the file arrives
        // as "b cë.txt", as in the rows without a query.
        QTest::newRow("sub-delimiters bare") << uri + "b%20c%C3%AB.txt?x=(1)" << 201;
        // The host differs from the server's own and is accepted all the same. What is tested is
        // whether the form of the URI is valid, with user, IP literal and port in it.
        QTest::newRow("IP literal and port") << QByteArray("https://user@[::1]:8080/remote.php/dav/files/alice/"
                                                           "b%20c%C3%AB.txt")
                                             << 201;
        QTest::newRow("space") << uri + "b c\xC3\xAB.txt" << 400;
        QTest::newRow("space in the path prefix") << QByteArray("/remote.php/dav/files/al ice/b.txt") << 400;
        QTest::newRow("non-ASCII") << uri + "b%20c\xC3\xAB.txt" << 400;
        QTest::newRow("bare bracket") << uri + "[b].txt" << 400;
        // An escape needs two hex digits after the percent sign, and here the text ends after one.
        QTest::newRow("broken escape") << uri + "b%2" << 400;
        QTest::newRow("fragment") << uri + "b.txt#top" << 400;
        // With neither a scheme nor a leading slash this is a relative reference, which is not
        // among the two accepted forms.
        QTest::newRow("no scheme") << QByteArray("parvell.test/remote.php/dav/files/alice/b.txt") << 400;
        QTest::newRow("bracket in the host name")
                << QByteArray("https://par[vell.test/remote.php/dav/files/alice/b.txt") << 400;
    }

    void strictDestinations()
    {
        QFETCH(QByteArray, destination);
        QFETCH(int, status);
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->files().insertFile(QStringLiteral("a.txt"), "moved");
        _server->model.davForms.strictRequestTargets = true;
        QCOMPARE(send("MOVE", dav(QStringLiteral("a.txt")), {}, {{"Destination", destination}}).status, status);
        // A refused move has to leave the source where it was, and an accepted one has to take it
        // away. Checking both sides keeps a copy from passing as a move.
        QCOMPARE(_server->files().contains(QStringLiteral("a.txt")), status != 201);
        if (status == 201)
            QCOMPARE(_server->files().find(QStringLiteral("b c\u00EB.txt"))->content, QByteArray("moved"));
    }

    void propfindAnswersExactlyTheRequestedProperties_data() { addFrontEnds(); }
    void propfindAnswersExactlyTheRequestedProperties()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        RemoteTree &tree = _server->files();
        tree.insertFile(QStringLiteral("Dir ä/file one.txt"), "abc");
        // Share types belong to the file alone and the fingerprint to the whole tree. One request
        // for both thus shows which properties are found on which item.
        tree.find(QStringLiteral("Dir ä/file one.txt"))->shareTypes = {0, 3};
        tree.dataFingerprint = "fp1";
        // Asks for five properties, one of them unknown to the server. Each item has to account
        // for all five, either as found with 200 or as missing with 404.
        const QByteArray body = QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                                           "    <d:getcontentlength />\n    <d:resourcetype />\n"
                                           "    <share-types xmlns=\"")
                + HKV::DavNamespaces::server + "\" />\n    <data-fingerprint xmlns=\"" + HKV::DavNamespaces::server
                + "\" />\n    <no-such xmlns=\"urn:x\" />\n  </d:prop>\n</d:propfind>\n";
        const Answer a = send("PROPFIND", dav(QStringLiteral("Dir ä")), body, {{"Depth", "1"}});
        QCOMPARE(a.status, 207);
        QCOMPARE(a.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));

        // href -> (property "ns local" -> (status, text))
        QMap<QString, QMap<QString, QPair<QString, QString>>> seen;
        // Inside a group the properties come before their status. Names and texts are therefore
        // collected first and filed under the current href once the status is read; clearing the
        // list then starts the next group. A property without a status after it would never reach
        // the map and would be missed by the count of five.
        QXmlStreamReader reader(a.body);
        QString href;
        QList<QPair<QString, QString>> props;
        bool inProp = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                if (inProp) {
                    const QString key = reader.namespaceUri().toString() + QLatin1Char(' ') + reader.name().toString();
                    // Reads up to and including the element's end tag, so the next token is the
                    // following property or the end of the group. Child elements have to be
                    // allowed because a folder's resourcetype contains one, which the default
                    // behaviour reports as an error.
                    props.append({key, reader.readElementText(QXmlStreamReader::IncludeChildElements)});
                } else if (reader.name() == QLatin1String("href")) {
                    href = reader.readElementText();
                } else if (reader.name() == QLatin1String("prop")) {
                    inProp = true;
                } else if (reader.name() == QLatin1String("status")) {
                    const QString status = reader.readElementText();
                    for (const auto &p : std::as_const(props))
                        seen[href][p.first] = {status, p.second};
                    props.clear();
                }
            } else if (reader.isEndElement() && reader.name() == QLatin1String("prop")) {
                inProp = false;
            }
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        const QString dirHref = QStringLiteral("/remote.php/dav/files/alice/Dir%20%C3%A4/");
        const QString fileHref = dirHref + QStringLiteral("file%20one.txt");
        // The map sorts its keys, and the folder's address is the beginning of the file's, so the
        // folder comes first. The comparison also fails for an item too many.
        QCOMPARE(seen.keys(), (QStringList{dirHref, fileHref}));
        const QString ok = QStringLiteral("HTTP/1.1 200 OK");
        const QString missing = QStringLiteral("HTTP/1.1 404 Not Found");
        const QString qm = QString::fromLatin1(HKV::DavNamespaces::server) + QLatin1Char(' ');
        QCOMPARE(seen[fileHref].size(), 5);
        QCOMPARE(seen[fileHref][QStringLiteral("DAV: getcontentlength")], qMakePair(ok, QStringLiteral("3")));
        QCOMPARE(seen[fileHref][qm + QStringLiteral("share-types")].first, ok);
        QCOMPARE(seen[fileHref][qm + QStringLiteral("data-fingerprint")].first, missing); // root only
        QCOMPARE(seen[fileHref][QStringLiteral("urn:x no-such")].first, missing);
        // A folder has no content of its own and so no content length. The property has to be
        // reported as missing, not as 0.
        QCOMPARE(seen[dirHref][QStringLiteral("DAV: getcontentlength")].first, missing);
        QCOMPARE(seen[dirHref][QStringLiteral("DAV: resourcetype")].first, ok);

        // Depth 0 of the root reports the fingerprint and only the root.
        const Answer root = send("PROPFIND", dav(QString()), body, {{"Depth", "0"}});
        QCOMPARE(root.body.count("<d:response>"), 1);
        QVERIFY(root.body.contains("<qm:data-fingerprint>fp1</qm:data-fingerprint>"));
    }

    // Names that sort between a folder and its content ("a-b" and "a!" before "a/", "a0" right
    // after the run of "a/" keys) are siblings, not content; each folder shows its own size.
    void depthOneListsEachChildOnceWithItsOwnSize()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        RemoteTree &tree = _server->files();
        tree.insertFile(QStringLiteral("a/b/c"), "123");
        tree.insertFile(QStringLiteral("a/x"), "4");
        tree.insertFile(QStringLiteral("a-b/y"), "56");
        tree.insertFile(QStringLiteral("a!"), "7");
        tree.insertDirectory(QStringLiteral("a0"));
        tree.insertFile(QStringLiteral("b"), "89");
        // In the order of the characters "!" and "-" come before "/", and "0" right after it. The
        // stored paths of this tree therefore sort as "a", "a!", "a-b", "a-b/y", "a/b" and so on,
        // with other names between the folder "a" and its content. A listing that stops at the
        // first path outside "a/" would lose children.
        QCOMPARE(tree.children(QString()),
                 (QStringList{QStringLiteral("a"), QStringLiteral("a!"), QStringLiteral("a-b"), QStringLiteral("a0"),
                              QStringLiteral("b")}));
        QCOMPARE(tree.children(QStringLiteral("a")), (QStringList{QStringLiteral("b"), QStringLiteral("x")}));
        // A file has no children: the answer is an empty list, not an error.
        QCOMPARE(tree.children(QStringLiteral("a/b/c")), QStringList());

        const QByteArray body = QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                                           "    <d:quota-used-bytes />\n    <size xmlns=\"")
                + HKV::DavNamespaces::server + "\" />\n  </d:prop>\n</d:propfind>\n";
        const Answer a = send("PROPFIND", dav(QString()), body, {{"Depth", "1"}});
        QCOMPARE(a.status, 207);
        QList<QPair<QString, QString>> sizes; // href, quota-used-bytes and size
        QXmlStreamReader reader(a.body);
        while (!reader.atEnd()) {
            reader.readNext();
            if (!reader.isStartElement())
                continue;
            // In each response the address comes before the properties, so the last entry of the
            // list is the one that a size read afterwards belongs to. It also means that last() is
            // never called on an empty list here.
            if (reader.name() == QLatin1String("href"))
                sizes.append({reader.readElementText(), QString()});
            else if (reader.name() == QLatin1String("quota-used-bytes") || reader.name() == QLatin1String("size"))
                sizes.last().second += QLatin1Char(' ') + reader.readElementText(); // empty where missing
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        const QString root = QStringLiteral("/remote.php/dav/files/alice/");
        // The root counts 3 + 1 + 2 + 1 + 0 + 2 = 9 bytes and "a" counts 3 + 1 = 4. A folder has
        // both properties with the same number. A file has only one of them, so "a!" reads " 1 ",
        // its size followed by the empty text of the missing one.
        QCOMPARE(sizes,
                 (QList<QPair<QString, QString>>{{root, QStringLiteral(" 9 9")},
                                                 {root + QStringLiteral("a/"), QStringLiteral(" 4 4")},
                                                 {root + QStringLiteral("a%21"), QStringLiteral(" 1 ")},
                                                 {root + QStringLiteral("a-b/"), QStringLiteral(" 2 2")},
                                                 {root + QStringLiteral("a0/"), QStringLiteral(" 0 0")},
                                                 {root + QStringLiteral("b"), QStringLiteral(" 2 ")}}));
    }

    void xmlBodiesWithDeclarationsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("doctype") << QByteArray("PROPFIND")
                                 << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x \"y\">]><d:propfind "
                                               "xmlns:d=\"DAV:\"><d:allprop/></d:propfind>")
                                 << 400;
        QTest::newRow("entity in proppatch")
                << QByteArray("PROPPATCH") << QByteArray("<!ENTITY a 'b'><d:propertyupdate xmlns:d=\"DAV:\"/>") << 400;
        // A comment also begins with "<!", but declares nothing. This row keeps the refusal from
        // being a plain search for those two characters.
        QTest::newRow("comment is fine") << QByteArray(
                "PROPFIND") << QByteArray("<!-- c --><d:propfind xmlns:d=\"DAV:\"><d:allprop/></d:propfind>")
                                         << 207;
        QTest::newRow("too large") << QByteArray("PROPFIND") << QByteArray(2 * 1024 * 1024, ' ') << 400;
    }

    void xmlBodiesWithDeclarationsAreRefused()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        setUpFrontEnd(QStringLiteral("inprocess"));
        QCOMPARE(send(verb, dav(QString()), body, {{"Depth", "0"}}).status, status);
    }

    void chunkedUploadAssemblesInChunkOrder_data() { addFrontEnds(); }
    void chunkedUploadAssemblesInChunkOrder()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        // The upload gets a folder of its own outside the user's files. Nothing shows up under the
        // final name until the chunks are put together.
        const QUrl folder = at(QStringLiteral("/remote.php/dav/uploads/alice/4711"));
        const QByteArray destination = dav(QStringLiteral("big.bin")).toEncoded();
        // Announces 9 bytes, which the three chunks of 3 bytes below add up to. The number is
        // checked again when the file is assembled.
        QCOMPARE(send("MKCOL", folder, {}, {{"QM-Total-Length", "9"}, {"Destination", destination}}).status, 201);
        // Sent out of order; assembly follows the chunk numbers.
        QCOMPARE(send("PUT", at(folder.path() + QStringLiteral("/00002")), "def", {{"QM-Chunk-Offset", "3"}}).status,
                 201);
        QCOMPARE(send("PUT", at(folder.path() + QStringLiteral("/00001")), "abc").status, 201);
        // The numbers need not follow each other without a gap: 00010 comes straight after 00002
        // in the finished file. Sorting by number is what counts, not the order of arrival.
        QCOMPARE(send("PUT", at(folder.path() + QStringLiteral("/00010")), "ghi").status, 201);

        const Answer listing = send("PROPFIND", folder, {}, {{"Depth", "1"}});
        QCOMPARE(listing.status, 207);
        // Three chunks and the upload folder itself make four entries.
        QCOMPARE(listing.body.count("<d:response>"), 4);
        QVERIFY(listing.body.contains("/remote.php/dav/uploads/alice/4711/00002</d:href>"));

        // No chunk has this name. Moving it stands for putting all chunks of the folder together
        // at the destination.
        const QUrl file = at(folder.path() + QStringLiteral("/.file"));
        const QByteArray davPath = dav(QStringLiteral("big.bin")).path(QUrl::FullyEncoded).toUtf8();
        // 10 is announced but 9 bytes are there, so the move is refused. It has to leave the
        // chunks as they are, because the next request uses them again.
        QCOMPARE(send("MOVE", file, {}, {{"Destination", davPath}, {"QM-Total-Length", "10"}}).status, 400);
        // The total, the time and the checksum of the whole content "abcdefghi" all go with the
        // move, as no single chunk could carry them.
        const Answer moved = send("MOVE", file, {},
                                  {{"Destination", davPath},
                                   {"QM-Total-Length", "9"},
                                   {"X-QM-Mtime", "1700000000"},
                                   {"QM-Checksum", "SHA1:" + RemoteTree::checksumOf("abcdefghi", "SHA1")}});
        QCOMPARE(moved.status, 201);
        const RemoteItem *item = _server->files().find(QStringLiteral("big.bin"));
        QVERIFY(item);
        QCOMPARE(item->content, QByteArray("abcdefghi"));
        QCOMPARE(item->mtime, 1700000000);
        QCOMPARE(moved.header("QM-FileId"), item->ocId());
        QCOMPARE(moved.header("ETag"), '"' + item->etag + '"');
        QCOMPARE(moved.header("X-QM-MTime"), QByteArray("accepted"));
        // An assembled upload is finished, and its chunk folder goes with it.
        QVERIFY(!_server->model.uploads().contains(QStringLiteral("4711")));
    }

    // What the server lets go of is no longer held: a replaced body, a deleted one (also into the
    // trash bin, which keeps the item's name) and the chunks of an assembled upload.
    void deletedAndReplacedBodiesAreFreed_data() { addFrontEnds(); }
    void deletedAndReplacedBodiesAreFreed()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        ServerModel &model = _server->model;
        // Bodies are counted against this start value, so whatever the server holds from the
        // beginning does not matter.
        const qint64 before = model.bodyBytesInMemory();
        const QByteArray first(3 * 1024 * 1024, 'a');
        const QByteArray second(2 * 1024 * 1024, 'b');
        QCOMPARE(send("PUT", dav(QStringLiteral("f.bin")), first).status, 201);
        // The difference is the exact size of the body, which means that a single copy is held.
        // After the replacement below it is the second body's size alone, not 5 MiB for both.
        QCOMPARE(model.bodyBytesInMemory() - before, first.size());
        QCOMPARE(send("PUT", dav(QStringLiteral("f.bin")), second).status, 204);
        QCOMPARE(model.bodyBytesInMemory() - before, second.size());
        QCOMPARE(send("DELETE", dav(QStringLiteral("f.bin"))).status, 204);
        // The trash bin still lists the item at this point, but without its bytes.
        QCOMPARE(model.bodyBytesInMemory(), before);
        QCOMPARE(model.defaultUser().trashBin.size(), 1);
        QCOMPARE(model.defaultUser().trashBin.first().first, QStringLiteral("f.bin"));

        const QUrl folder = at(QStringLiteral("/remote.php/dav/uploads/alice/4712"));
        const QByteArray size = QByteArray::number(first.size() + second.size());
        QCOMPARE(send("MKCOL", folder, {}, {{"QM-Total-Length", size}}).status, 201);
        QCOMPARE(send("PUT", at(folder.path() + QStringLiteral("/00001")), first).status, 201);
        QCOMPARE(send("PUT", at(folder.path() + QStringLiteral("/00002")), second).status, 201);
        QCOMPARE(model.bodyBytesInMemory() - before, first.size() + second.size());
        const QByteArray destination = dav(QStringLiteral("sub/g.bin")).path(QUrl::FullyEncoded).toUtf8();
        QCOMPARE(send("MKCOL", dav(QStringLiteral("sub"))).status, 201);
        QCOMPARE(send("MOVE", at(folder.path() + QStringLiteral("/.file")), {},
                      {{"Destination", destination}, {"QM-Total-Length", size}})
                         .status,
                 201);
        // The same 5 MiB as before the move: the bytes now belong to the file, and the chunks no
        // longer hold any. Keeping both would show as 10 MiB.
        QCOMPARE(model.bodyBytesInMemory() - before, first.size() + second.size());
        QCOMPARE(send("DELETE", dav(QStringLiteral("sub"))).status, 204);
        QCOMPARE(model.bodyBytesInMemory(), before);
        // "f.bin" from the first half, then "sub" and "sub/g.bin". A deleted folder puts one entry
        // into the bin for itself and one for each item below it.
        QCOMPARE(model.defaultUser().trashBin.size(), 3);
    }

    void asynchronousAssemblyIsPolled()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.asyncUploads = true;
        // One poll is answered as still running. The first call of poll() thus reads "started" and
        // the second "finished".
        _server->model.asyncPendingPolls = 1;
        const Answer put = send("PUT", dav(QStringLiteral("a.txt")), "x");
        // 202 says that the body was taken but the file is not yet confirmed. The header names the
        // place where the client has to ask for the outcome.
        QCOMPARE(put.status, 202);
        const QByteArray location = put.header("QM-JobStatus-Location");
        QVERIFY(location.startsWith("/"));
        // Each call sends a new request and moves the job on by one step, so the number of calls
        // matters and the result is kept where it is needed twice.
        const auto poll
                = [&] { return QJsonDocument::fromJson(send("GET", at(QString::fromUtf8(location))).body).object(); };
        QCOMPARE(poll().value(QStringLiteral("status")).toString(), QStringLiteral("started"));
        const QJsonObject done = poll();
        QCOMPARE(done.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
        // The finished job names the file's id, which a normal upload would have told in its
        // answer's headers.
        QCOMPARE(done.value(QStringLiteral("fileId")).toString().toUtf8(),
                 _server->files().find(QStringLiteral("a.txt"))->ocId());
    }

    void olderChunkedUploadWaitsForEveryChunk()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        const QList<QPair<QByteArray, QByteArray>> chunked{{"QM-Chunked", "1"}};
        // The last number in the name orders the parts and counts from 0; the one before it says
        // that there are 2. Part 1 is sent first, so the file may not appear yet.
        const Answer first = send("PUT", dav(QStringLiteral("f.txt-chunking-77-2-1")), "world", chunked);
        QCOMPARE(first.status, 201);
        // Both parts are answered with 201. Only the ETag tells the client that the upload is
        // complete, so a part that does not complete it must not carry one.
        QVERIFY(first.header("ETag").isEmpty());
        QVERIFY(!_server->files().contains(QStringLiteral("f.txt")));
        const Answer last = send("PUT", dav(QStringLiteral("f.txt-chunking-77-2-0")), "hello ", chunked);
        QCOMPARE(last.status, 201);
        QVERIFY(!last.header("ETag").isEmpty());
        QCOMPARE(_server->files().find(QStringLiteral("f.txt"))->content, QByteArray("hello world"));
    }

    void bulkUploadAnswersPerFile_data() { addFrontEnds(); }
    void bulkUploadAnswersPerFile()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        _server->files().insertFile(QStringLiteral("old.txt"), "old");
        auto *multi = new QHttpMultiPart(QHttpMultiPart::RelatedType);
        // Each part brings its own length, path, time and checksum, and is judged by them alone.
        // If-Match is added only where a row needs it.
        const auto addPart = [multi](const QByteArray &path, const QByteArray &content, const QByteArray &md5,
                                     const QByteArray &ifMatch = {}) {
            QHttpPart part;
            part.setRawHeader("Content-Length", QByteArray::number(content.size()));
            part.setRawHeader("X-File-Path", path);
            part.setRawHeader("X-File-Mtime", "1600000000");
            part.setRawHeader("X-File-MD5", md5);
            if (!ifMatch.isEmpty())
                part.setRawHeader("If-Match", ifMatch);
            part.setBody(content);
            multi->append(part);
        };
        // The content has a line break followed by two dashes, the way a part boundary begins. It
        // has to arrive whole, so the end of a part may not be guessed from such a line.
        addPart("/new.txt", "fresh\r\n--not a boundary", RemoteTree::checksumOf("fresh\r\n--not a boundary", "MD5"));
        // The checksum does not belong to this content, so this one part is refused while the
        // others go on.
        addPart("/bad.txt", "data", "00000000000000000000000000000000");
        // Names an old version of an existing file. The refusal has to leave the content "old" in
        // place.
        addPart("/old.txt", "newer", RemoteTree::checksumOf("newer", "MD5"), "\"stale\"");
        QNetworkRequest request(at(QStringLiteral("/remote.php/dav/bulk")));
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        // Posted directly because send() takes a plain byte array. The credentials are therefore
        // set by hand above.
        QNetworkReply *reply = _nam->post(request, multi);
        // The multipart body is read while the request is sent, so it must live as long as the
        // reply. As the reply's child it is deleted together with it.
        multi->setParent(reply);
        const Answer a = wait(reply);
        // The request as a whole succeeds although two of its three files fail; each outcome
        // stands under its path in the JSON body.
        QCOMPARE(a.status, 200);
        const QJsonObject result = QJsonDocument::fromJson(a.body).object();
        QCOMPARE(result.size(), 3);
        const QJsonObject fresh = result.value(QStringLiteral("/new.txt")).toObject();
        // The default is true, so a missing entry counts as an error and fails here. Further down
        // the default is false, where an error is expected, for the same reason.
        QCOMPARE(fresh.value(QStringLiteral("error")).toBool(true), false);
        const RemoteItem *item = _server->files().find(QStringLiteral("new.txt"));
        QVERIFY(item);
        QCOMPARE(item->content, QByteArray("fresh\r\n--not a boundary"));
        QCOMPARE(item->mtime, 1600000000);
        QCOMPARE(fresh.value(QStringLiteral("QM-FileID")).toString().toUtf8(), item->ocId());
        QCOMPARE(result.value(QStringLiteral("/bad.txt")).toObject().value(QStringLiteral("error")).toBool(), true);
        QVERIFY(!_server->files().contains(QStringLiteral("bad.txt")));
        QCOMPARE(result.value(QStringLiteral("/old.txt")).toObject().value(QStringLiteral("error")).toBool(), true);
        QCOMPARE(_server->files().find(QStringLiteral("old.txt"))->content, QByteArray("old"));
    }

    void writesCheckPreconditionsLocksAndQuota_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<int>("status");
        // The etag exists only once the test has made the file, so the row holds a placeholder
        // word that the test replaces.
        QTest::newRow("put if-match matches")
                << QByteArray("PUT") << "f.txt" << QByteArray("If-Match") << QByteArray("CURRENT") << 204;
        QTest::newRow("put if-match stale")
                << QByteArray("PUT") << "f.txt" << QByteArray("If-Match") << QByteArray("\"old\"") << 412;
        QTest::newRow("put if-none-match")
                << QByteArray("PUT") << "f.txt" << QByteArray("If-None-Match") << QByteArray("*") << 412;
        QTest::newRow("put new without parent")
                << QByteArray("PUT") << "no/f.txt" << QByteArray() << QByteArray() << 409;
        QTest::newRow("put bad checksum")
                << QByteArray("PUT") << "g.txt" << QByteArray("QM-Checksum") << QByteArray("SHA1:00") << 400;
        QTest::newRow("put locked by bob") << QByteArray("PUT") << "locked.txt" << QByteArray() << QByteArray() << 423;
        QTest::newRow("delete locked by bob")
                << QByteArray("DELETE") << "locked.txt" << QByteArray() << QByteArray() << 423;
        // The only row with a body of 200 bytes, against a quota of 100. The other uploads bring 3
        // bytes and fit beside the 11 already stored.
        QTest::newRow("put over quota") << QByteArray("PUT") << "huge.txt" << QByteArray() << QByteArray() << 507;
        QTest::newRow("mkcol existing") << QByteArray("MKCOL") << "d" << QByteArray() << QByteArray() << 405;
        // A folder answers HEAD as existing, and has no content to GET.
        QTest::newRow("head folder") << QByteArray("HEAD") << "d" << QByteArray() << QByteArray() << 200;
        QTest::newRow("get folder") << QByteArray("GET") << "d" << QByteArray() << QByteArray() << 405;
        QTest::newRow("mkcol without parent") << QByteArray("MKCOL") << "x/y" << QByteArray() << QByteArray() << 409;
        QTest::newRow("delete missing") << QByteArray("DELETE") << "none" << QByteArray() << QByteArray() << 404;
        QTest::newRow("move no overwrite")
                << QByteArray("MOVE") << "f.txt" << QByteArray("Overwrite") << QByteArray("F") << 412;
        // The target exists and is replaced, so the answer is 204 and not the 201 of a newly made
        // file.
        QTest::newRow("move overwrite") << QByteArray("MOVE") << "f.txt" << QByteArray("Overwrite") << QByteArray("T")
                                        << 204;
    }

    void writesCheckPreconditionsLocksAndQuota()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerValue);
        QFETCH(int, status);
        setUpFrontEnd(QStringLiteral("inprocess"));
        RemoteTree &tree = _server->files();
        tree.insertFile(QStringLiteral("f.txt"), "12345");
        tree.insertFile(QStringLiteral("g.txt"), "12345");
        tree.insertDirectory(QStringLiteral("d"));
        RemoteItem &locked = tree.insertFile(QStringLiteral("locked.txt"), "x");
        // Set directly on the item, as if bob had locked it with a client of his own. alice's
        // requests then meet a lock of somebody else.
        locked.lock = {true, RemoteLock::UserLock, QStringLiteral("bob"), QStringLiteral("Bob"), {}, 1,
                       1800, QStringLiteral("t")};
        tree.quotaBytes = 100;
        if (headerValue == "CURRENT")
            headerValue = '"' + tree.find(path)->etag + '"';
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!headerName.isEmpty())
            headers.append({headerName, headerValue});
        // The destination is a file that exists. Without that the Overwrite header would make no
        // difference.
        if (verb == "MOVE")
            headers.append({"Destination", dav(QStringLiteral("g.txt")).toEncoded()});
        const QByteArray body
                = verb == "PUT" ? QByteArray(path == QLatin1String("huge.txt") ? 200 : 3, 'z') : QByteArray();
        QCOMPARE(send(verb, dav(path), body, headers).status, status);
    }

    void lockAndUnlock()
    {
        setUpFrontEnd(QStringLiteral("loopback"));
        _server->model.addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        _server->files().insertFile(QStringLiteral("doc.odt"), "x");
        const QByteArray etag = '"' + _server->files().find(QStringLiteral("doc.odt"))->etag + '"';
        // An If-Match with a foreign etag stops the lock with 412. The next request names the
        // right one and gets through, so the file was left unlocked here.
        QCOMPARE(send("LOCK", dav(QStringLiteral("doc.odt")), {}, {{"X-User-Lock", "1"}, {"If-Match", "\"other\""}})
                         .status,
                 412);
        const Answer locked = send("LOCK", dav(QStringLiteral("doc.odt")), {},
                                   {{"X-User-Lock", "1"}, {"X-User-Lock-Type", "0"}, {"If-Match", etag}});
        QCOMPARE(locked.status, 200);
        QVERIFY(locked.body.contains("<bw:lock>1</bw:lock>"));
        QVERIFY(locked.body.contains("<bw:lock-owner>alice</bw:lock-owner>"));
        QVERIFY(locked.body.contains("<bw:lock-owner-displayname>Alice Example</bw:lock-owner-displayname>"));

        // Bob reaches neither alice's files nor her lock.
        QNetworkRequest asBob(dav(QStringLiteral("doc.odt")));
        // A request of its own with bob's credentials. The path still names alice's files, which
        // are closed to him whatever lock he asks for.
        asBob.setRawHeader("Authorization", "Basic " + QByteArray("bob:pw").toBase64());
        asBob.setRawHeader("X-User-Lock", "1");
        QCOMPARE(wait(_nam->sendCustomRequest(asBob, "UNLOCK")).status, 403);
        // The file lies in alice's own tree and only the lock is bob's. That separates the refusal
        // because of a lock, 423, from the refusal because of the place, 403.
        RemoteItem &bobs = _server->files().insertFile(QStringLiteral("bobs.odt"), "y");
        bobs.lock = {true, RemoteLock::UserLock, QStringLiteral("bob"), QStringLiteral("Bob"), {}, 1,
                     1800, QStringLiteral("t")};
        const Answer taken = send("LOCK", dav(QStringLiteral("bobs.odt")), {}, {{"X-User-Lock", "1"}});
        // The refusal has a body that names the holder, so that a client can tell the user who is
        // in the way.
        QCOMPARE(taken.status, 423);
        QVERIFY(taken.body.contains("<bw:lock-owner-displayname>Bob</bw:lock-owner-displayname>"));
        QCOMPARE(send("UNLOCK", dav(QStringLiteral("bobs.odt")), {}, {{"X-User-Lock", "1"}}).status, 423);
        // A token lock gives way to the request that names its token.
        bobs.lock.ownerType = RemoteLock::TokenLock;
        QCOMPARE(send("PUT", dav(QStringLiteral("bobs.odt")), "z").status, 423);
        // The If header names the resource in angle brackets and then, in parentheses, the token
        // of its lock. "t" is the token given to the lock above, and the same upload without it
        // was refused with 423.
        QCOMPARE(send("PUT", dav(QStringLiteral("bobs.odt")), "z",
                      {{"If", "<" + dav(QStringLiteral("bobs.odt")).toEncoded() + "> (<opaquelocktoken:t>)"}})
                         .status,
                 204);

        QCOMPARE(send("UNLOCK", dav(QStringLiteral("doc.odt")), {}, {{"X-User-Lock", "1"}}).status, 200);
        // The second unlock finds nothing to lift. It is refused with 412, and the body reports
        // the present state, not locked.
        const Answer again = send("UNLOCK", dav(QStringLiteral("doc.odt")), {}, {{"X-User-Lock", "1"}});
        QCOMPARE(again.status, 412);
        QVERIFY(again.body.contains("<bw:lock>0</bw:lock>"));
    }

    void lockTypeFollowsTheFeature_data()
    {
        QTest::addColumn<bool>("feature");
        QTest::addColumn<QByteArray>("lockType");
        QTest::addColumn<int>("status");
        // The kind of lock the file has afterwards: 0 the user's, 2 held by a token. -1 marks the
        // rows in which the request is refused and no lock may remain.
        QTest::addColumn<int>("ownerType");
        // A server that does not announce the feature ignores the kind asked for: 2 is sent and a
        // lock of kind 0 comes out, with status 200.
        QTest::newRow("without the feature a token lock is the user's") << false << QByteArray("2") << 200 << 0;
        QTest::newRow("user lock") << true << QByteArray("0") << 200 << 0;
        QTest::newRow("token lock") << true << QByteArray("2") << 200 << 2;
        QTest::newRow("no type asked") << true << QByteArray() << 200 << 0;
        QTest::newRow("app lock refused") << true << QByteArray("1") << 400 << -1;
        QTest::newRow("unknown type refused") << true << QByteArray("x") << 400 << -1;
    }

    void lockTypeFollowsTheFeature()
    {
        QFETCH(bool, feature);
        QFETCH(QByteArray, lockType);
        QFETCH(int, status);
        QFETCH(int, ownerType);
        setUpFrontEnd(QStringLiteral("inprocess"));
        // The rows without the feature set the capability to null, the others to a version number.
        _server->model.setCapability(QStringLiteral("files/api-feature-lock-type"),
                                     feature ? QJsonValue(QStringLiteral("1.0")) : QJsonValue());
        _server->files().insertFile(QStringLiteral("doc.odt"), "x");
        QList<QPair<QByteArray, QByteArray>> headers{{"X-User-Lock", "1"}};
        if (!lockType.isEmpty())
            headers.append({"X-User-Lock-Type", lockType});

        const Answer answer = send("LOCK", dav(QStringLiteral("doc.odt")), {}, headers);
        QCOMPARE(answer.status, status);
        const RemoteLock &lock = _server->files().find(QStringLiteral("doc.odt"))->lock;
        // The sign of the expected kind tells whether there should be a lock at all, so the
        // refused rows also prove that the item stayed free.
        QCOMPARE(lock.locked, ownerType >= 0);
        if (ownerType >= 0) {
            QCOMPARE(lock.ownerType, ownerType);
            QVERIFY(answer.body.contains(QByteArray("<bw:lock-owner-type>" + QByteArray::number(ownerType) + "</")));
            // The answer has to carry the token that the model stored. A client that was told a
            // different one could not use it in later requests.
            QVERIFY(answer.body.contains(QByteArray("<bw:lock-token>" + lock.token.toUtf8() + "</")));
            QVERIFY(answer.body.contains("<bw:lock-timeout>1800</"));
        }
    }

    void ocsDocumentsAndAppPasswords()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.setCapability(QStringLiteral("files/locking"), QStringLiteral("2.0"));
        const QList<QPair<QByteArray, QByteArray>> ocs{{"OCS-APIREQUEST", "true"}};
        const Answer caps = send("GET", at(QStringLiteral("/ocs/v1.php/cloud/capabilities?format=json")), {}, ocs);
        QCOMPARE(caps.status, 200);
        // The first version of the interface reports success as 100 in the envelope; the second
        // uses 200, as HTTP does.
        QVERIFY(caps.body.contains("\"statuscode\":100"));
        const QJsonObject data
                = QJsonDocument::fromJson(caps.body).object()[QStringLiteral("ocs")][QStringLiteral("data")].toObject();
        QCOMPARE(data[QStringLiteral("capabilities")][QStringLiteral("files")][QStringLiteral("locking")].toString(),
                 QStringLiteral("2.0"));

        const Answer user = send("GET", at(QStringLiteral("/ocs/v1.php/cloud/user?format=json")), {}, ocs);
        QCOMPARE(QJsonDocument::fromJson(user.body)
                         .object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("id")]
                         .toString(),
                 QStringLiteral("alice"));
        // The same address as above without the OCS header: the answer is 412 although the
        // credentials are right.
        QCOMPARE(send("GET", at(QStringLiteral("/ocs/v1.php/cloud/user")), {}).status, 412);

        // The manager that the server hands out signs requests by itself. To see what a request
        // without credentials gets, one is made here directly on the handler.
        InProcessAccessManager anonymous(_server->handler, _server->model);
        QNetworkRequest unsigned_(dav(QString()));
        unsigned_.setRawHeader("Depth", "0");
        const Answer challenged = wait(anonymous.sendCustomRequest(unsigned_, "PROPFIND"));
        QCOMPARE(challenged.status, 401);
        QVERIFY(challenged.header("WWW-Authenticate").startsWith("Basic "));
        // The two addresses that a client asks before it has logged in have to work without
        // credentials.
        QCOMPARE(send("GET", at(QStringLiteral("/status.php")), {}, {}, false).status, 200);
        QCOMPARE(send("GET", at(QStringLiteral("/index.php/204")), {}, {}, false).status, 204);

        const Answer issued = send("GET", at(QStringLiteral("/ocs/v2.php/core/getapppassword")), {}, ocs);
        const QString appPassword
                = QJsonDocument::fromJson(issued.body)
                          .object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("apppassword")]
                          .toString();
        QVERIFY(!appPassword.isEmpty());
        // An app password stands in the place of the normal one, with the same user name. The
        // request below is signed with it and not with alice's password, because it is to revoke
        // the credential it was made with.
        const QByteArray appAuth = "Basic " + QString(QStringLiteral("alice:") + appPassword).toUtf8().toBase64();
        QNetworkRequest revoke(at(QStringLiteral("/ocs/v2.php/core/apppassword")));
        revoke.setRawHeader("Authorization", appAuth);
        revoke.setRawHeader("OCS-APIREQUEST", "true");
        // The same request sent twice. The first removes the app password, and the second is
        // refused with 401 because its own credential no longer exists.
        QCOMPARE(wait(_nam->sendCustomRequest(revoke, "DELETE")).status, 200);
        QCOMPARE(wait(_nam->sendCustomRequest(revoke, "DELETE")).status, 401);
    }

    void userStatusAndAvatarsRefuseBadRequests_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        // Common beginning of the status addresses. The rows append the part that says what is
        // set: the state, a predefined message or one of the user's own.
        const QString status = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
        QTest::newRow("unknown state") << QByteArray("PUT") << status + "/status"
                                       << QByteArray(R"({"statusType": "sleeping"})") << 400;
        QTest::newRow("unknown predefined message")
                << QByteArray("PUT") << status + "/message/predefined" << QByteArray(R"({"messageId": "nope"})") << 400;
        QTest::newRow("body no JSON") << QByteArray("PUT") << status + "/message/custom" << QByteArray("message=x")
                                      << 400;
        QTest::newRow("clear time as text") << QByteArray("PUT") << status + "/message/custom"
                                            << QByteArray(R"({"message": "x", "clearAt": "soon"})") << 400;
        QTest::newRow("custom message") << QByteArray("PUT") << status + "/message/custom"
                                        << QByteArray(R"({"message": "x", "clearAt": 4102444800})") << 200;
        QTest::newRow("avatar, old form") << QByteArray("GET") << "/index.php/avatar/alice/64" << QByteArray() << 200;
        // The size is part of the file name and has to be a number; a word in its place names no
        // picture, so the answer is 404 and not 400.
        QTest::newRow("avatar size no number")
                << QByteArray("GET") << "/remote.php/dav/avatars/alice/big.png" << QByteArray() << 404;
        QTest::newRow("avatar of nobody")
                << QByteArray("GET") << "/remote.php/dav/avatars/nobody/64.png" << QByteArray() << 404;
    }

    void userStatusAndAvatarsRefuseBadRequests()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);

        setUpFrontEnd(QStringLiteral("inprocess"));
        // Puts the whole server below a folder, as many installations are. The front end's address
        // was taken before this, so _base has to be read again.
        _server->model.basePath = QStringLiteral("/cloud");
        _base = _server->inProcessUrl();
        // The bytes are no picture on purpose: the server hands out what it has and does not look
        // inside, which the comparison at the end relies on.
        _server->model.defaultUser().avatar = "not really a picture";
        const Answer answer = send(verb, at(path), body, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(answer.status, status);
        if (status == 200 && verb == "GET")
            QCOMPARE(answer.body, QByteArray("not really a picture"));
    }

    void faultsApplyByPathVerbAndCount_data() { addFrontEnds(); }
    void faultsApplyByPathVerbAndCount()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        _server->files().insertFile(QStringLiteral("f.bin"), QByteArray(600000, 'x'));
        const QString path = QStringLiteral("/remote.php/dav/files/alice/f.bin");
        // The last argument is the number of hits. The HEAD that follows does not match the verb
        // and so uses up nothing; the GET after the failed one gets the file again.
        _server->faults.addStatus("GET", path, 503, "<d:error/>", 1);
        const Answer busy = send("GET", dav(QStringLiteral("f.bin")));
        QCOMPARE(busy.status, 503);
        QCOMPARE(busy.body, QByteArray("<d:error/>"));
        QCOMPARE(send("HEAD", dav(QStringLiteral("f.bin"))).status, 200); // other verb
        QCOMPARE(send("GET", dav(QStringLiteral("f.bin"))).body.size(), 600000); // used up

        // Qt 6.4 at times sends a GET again after its answer was cut short, and that request
        // takes the next fault of the same path: the cut has a file of its own.
        _server->files().insertFile(QStringLiteral("cut.bin"), QByteArray(600000, 'x'));
        Fault broken;
        broken.verb = "GET";
        broken.path = QStringLiteral("/remote.php/dav/files/alice/cut.bin");
        broken.actions.drop = FaultActions::Drop::InBody;
        // Half of the 600000 bytes. The client may have received less than that when the
        // connection breaks, so the check below is an upper limit.
        broken.actions.dropAfterBodyBytes = 300000;
        broken.times = 1;
        _server->faults.add(broken);
        const Answer cut = send("GET", dav(QStringLiteral("cut.bin")));
        QVERIFY(cut.body.size() <= 300000);
        // Qt 6.4 at times reports a body that the peer cut short of its Content-Length as
        // complete: a download must compare the length itself.
        if (cut.error != QNetworkReply::NoError)
            QCOMPARE(cut.error, QNetworkReply::RemoteHostClosedError);

        // Changes a normal answer instead of replacing it: the status stays 206 while the ETag is
        // taken out and the range is made wrong. No verb is set, so the path alone selects the
        // request.
        Fault noEtag;
        noEtag.path = path;
        noEtag.removeEtag = true;
        noEtag.wrongContentRange = true;
        noEtag.times = 1;
        _server->faults.add(noEtag);
        const Answer odd = send("GET", dav(QStringLiteral("f.bin")), {}, {{"Range", "bytes=100-"}});
        QCOMPARE(odd.status, 206);
        QVERIFY(odd.header("ETag").isEmpty());
        // The true range would be "bytes 100-599999/600000". Both ends are moved down by one and
        // the size stays, so only a client that compares the start with what it asked for notices.
        QCOMPARE(odd.header("Content-Range"), QByteArray("bytes 99-599998/600000"));

        // The k-th matching request, with a hook at the moment it hits.
        QStringList hits;
        Fault third;
        third.verb = "HEAD";
        third.status = 500;
        // Two matching requests pass, the third is hit, and with one hit allowed the fourth passes
        // again. The fault names no path, so the HEAD for "cut.bin" counts as the second.
        third.skip = 2;
        third.times = 1;
        third.onHit = [&hits](const ServerRequest &request) { hits.append(request.path()); };
        _server->faults.add(third);
        QCOMPARE(send("HEAD", dav(QStringLiteral("f.bin"))).status, 200);
        QCOMPARE(send("HEAD", dav(QStringLiteral("cut.bin"))).status, 200);
        QCOMPARE(send("HEAD", dav(QStringLiteral("f.bin"))).status, 500);
        QCOMPARE(send("HEAD", dav(QStringLiteral("f.bin"))).status, 200);
        QCOMPARE(hits, QStringList{path});

        // Followed by the network stack unless the request says otherwise, as the client's do.
        _server->faults.addRedirect("GET", QStringLiteral("/status.php"), "/moved/status.php", 301);
        _server->faults.addRedirect("GET", QStringLiteral("/moved/status.php"), "/index.php/204", 302);
        // Two redirects in a row: 301 leads to "/moved/status.php", 302 from there to the address
        // that answers 204. The final status shows that both were followed.
        QCOMPARE(send("GET", at(QStringLiteral("/status.php"))).status, 204);
        QNetworkRequest manual(at(QStringLiteral("/status.php")));
        // Turns following off for this one request, so the 301 itself and its Location come back.
        // The fault has no limit of hits and therefore applies again.
        manual.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const Answer redirect = wait(_nam->get(manual));
        QCOMPARE(redirect.status, 301);
        QCOMPARE(redirect.header("Location"), QByteArray("/moved/status.php"));
    }

    void keyEndpointsSignStoreAndHandOutKeys_data()
    {
        QTest::addColumn<QString>("frontEnd");
        QTest::addColumn<QString>("ocs");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("apiVersion");
        // Three kinds of row for each front end. The first pair varies the version of the key
        // interface, the third row the version of the envelope around it, which changes how errors
        // are reported.
        for (const auto &[row, frontEnd] : {std::pair("in process", "inprocess"), std::pair("loopback", "loopback")}) {
            QTest::addRow("%s, api v1", row) << frontEnd << "v2"
                                             << "v1"
                                             << "1.2";
            QTest::addRow("%s, api v2", row) << frontEnd << "v2"
                                             << "v2"
                                             << "2.0";
            QTest::addRow("%s, ocs v1", row) << frontEnd << "v1"
                                             << "v2"
                                             << "2.1";
        }
    }
    void keyEndpointsSignStoreAndHandOutKeys()
    {
        QFETCH(QString, frontEnd);
        QFETCH(QString, ocs);
        QFETCH(QString, api);
        QFETCH(QString, apiVersion);
        setUpFrontEnd(frontEnd);
        // A user id outside ASCII passes through the credentials, the certificate's name and the
        // JSON keys of the answers. A wrong encoding in one of them would break a step below.
        const QString user = QStringLiteral("zoë");
        _server->model.addUser(user, QStringLiteral("pw"));
        // Any text will do here: the certificate is only handed on to whoever asks for bob's key.
        _server->model.addUser(QStringLiteral("bob"), QStringLiteral("pw")).e2eeCertificate = "bob's certificate";
        _server->model.setEndToEndEncryption(apiVersion);
        const QString base = QStringLiteral("/ocs/%1.php/apps/end_to_end_encryption/api/%2/").arg(ocs, api);
        const bool v1 = ocs == QLatin1String("v1");
        const QList<QPair<QByteArray, QByteArray>> headers{
                {"OCS-APIREQUEST", "true"},
                {"Content-Type", "application/x-www-form-urlencoded"},
                {"Authorization", "Basic " + QByteArray("zoë:pw").toBase64()}};
        // Version 1 answers HTTP 200 and tells the outcome by the OCS status code alone.
        QStringList mismatches;
        // Sends one call and checks both status codes. Differences are collected in a list,
        // because the check macros leave a function with a bare return, which a lambda that
        // returns data cannot do. The list is compared at the very end, so one run names all the
        // calls that went wrong.
        auto request = [&](const QByteArray &verb, const QString &endpoint, const QByteArray &body, int status) {
            const Answer answer = send(verb, at(base + endpoint), body, headers);
            const int ocsStatus = ocsOf(answer)[QLatin1String("meta")][QLatin1String("statuscode")].toInt();
            // In version 1 the HTTP status is 200 throughout and the envelope tells the outcome,
            // with 200 written as 100 and 404 as 998. A conflict, for example, is HTTP 409 and
            // code 409 in version 2, but HTTP 200 and code 409 in version 1.
            if (answer.status != (v1 ? 200 : status)
                || ocsStatus
                        != (!v1                     ? status
                                    : status == 200 ? 100
                                    : status == 404 ? 998
                                                    : status))
                mismatches.append(QStringLiteral("%1 %2: %3/%4 for %5")
                                          .arg(QString::fromLatin1(verb), endpoint)
                                          .arg(answer.status)
                                          .arg(ocsStatus)
                                          .arg(status));
            return ocsOf(answer)[QLatin1String("data")].toObject();
        };

        const QJsonObject capability = ocsOf(send(
                "GET", at(QStringLiteral("/ocs/v2.php/cloud/capabilities")), {},
                headers))[QLatin1String("data")][QLatin1String("capabilities")][QLatin1String("end-to-end-encryption")]
                                               .toObject();
        QCOMPARE(capability, QJsonObject({{"enabled", true}, {"api-version", apiVersion}}));

        request("GET", QStringLiteral("public-key"), {}, 404);
        request("GET", QStringLiteral("private-key"), {}, 404);
        // Fetched before the certificate is requested, because it is the key that the
        // certificate's signature is checked with below.
        const QByteArray serverKey = request("GET", QStringLiteral("server-key"), {}, 200)[QLatin1String("public-key")]
                                             .toString()
                                             .toLatin1();

        // The user id's bytes taken one by one as characters name another user.
        request("POST", QStringLiteral("public-key"), formBody("csr", signingRequest(user, nullptr, MBSTRING_ASC)),
                400);
        QByteArray publicKey;
        // The key's public half comes back beside the request. The certificate has to carry
        // exactly this key, not just any key with the right name.
        const QByteArray csr = signingRequest(user, &publicKey);
        const QByteArray certificate
                = request("POST", QStringLiteral("public-key"), formBody("csr", csr), 200)[QLatin1String("public-key")]
                          .toString()
                          .toUtf8();
        QVERIFY(issuedBy(certificate, serverKey, publicKey));
        QCOMPARE(QSslCertificate(certificate).subjectInfo(QSslCertificate::CommonName), QStringList{user});
        // A new request for the same user, with another key. It is refused as long as a
        // certificate is stored, so a key in use cannot be replaced by accident.
        request("POST", QStringLiteral("public-key"), formBody("csr", signingRequest(user)), 409);
        QCOMPARE(request("GET", QStringLiteral("public-key"), {}, 200)[QLatin1String("public-keys")].toObject(),
                 QJsonObject({{user, QString::fromUtf8(certificate)}}));

        // The envelope's separators and base64 signs survive the form encoding.
        const QByteArray envelope = "q+/w=|aXY+|c2FsdA==";
        request("POST", QStringLiteral("private-key"), formBody("privateKey", envelope), 200);
        QCOMPARE(request("GET", QStringLiteral("private-key"), {}, 200)[QLatin1String("private-key")].toString(),
                 QString::fromUtf8(envelope));
        request("POST", QStringLiteral("private-key"), formBody("privateKey", "other"), 409);
        // Storing with POST works once and then gives 409, while PUT replaces what is there.
        request("PUT", QStringLiteral("private-key"), formBody("privateKey", "other"), 200);
        QCOMPARE(_server->model.user(user)->e2eePrivateKey, QByteArray("other"));

        // carol does not exist and is left out of the answer; the others are still returned. Only
        // a list in which nobody has a key is answered with 404, which another test covers.
        const QJsonObject others = request("GET", QStringLiteral("public-key") + usersQuery({user, "bob", "carol"}), {},
                                           200)[QLatin1String("public-keys")]
                                           .toObject();
        QCOMPARE(others, QJsonObject({{user, QString::fromUtf8(certificate)}, {"bob", "bob's certificate"}}));

        // Deleting is the way to a new certificate: after it the address answers 404, and the PUT
        // below is accepted.
        request("DELETE", QStringLiteral("public-key"), {}, 200);
        request("GET", QStringLiteral("public-key"), {}, 404);
        request("DELETE", QStringLiteral("private-key"), {}, 200);
        request("GET", QStringLiteral("private-key"), {}, 404);
        // A token's certificate is kept as given.
        request("PUT", QStringLiteral("public-key"), formBody("publicKey", certificate), 200);
        request("PUT", QStringLiteral("public-key"), formBody("publicKey", certificate), 409);
        QCOMPARE(_server->model.user(user)->e2eeCertificate, certificate);
        // The list that the request lambda filled. Empty means that each call had the expected
        // HTTP status and the expected envelope code.
        QCOMPARE(mismatches, QStringList());
    }

    void keyEndpointsRefuseAndFail_data()
    {
        QTest::addColumn<QString>("frontEnd");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");
        // Whether alice starts with both keys stored. The conflict rows need them, the rows about
        // missing keys need them absent.
        QTest::addColumn<bool>("stored"); // alice has both keys
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<QString>("faultQuery");
        QTest::addColumn<int>("status");

        // Made once before the loop and shared by the rows of both front ends, because each call
        // creates a new 2048-bit RSA key, which takes time.
        const QByteArray aliceRequest = formBody("csr", signingRequest(QStringLiteral("alice")));
        const QByteArray bobRequest = formBody("csr", signingRequest(QStringLiteral("bob")));
        const QString v2 = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");
        // The star stands for any version of the interface, so a fault set on this path also hits
        // the requests sent to "v2".
        const QString anyVersion = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/*/");
        for (const auto &frontEndRow : {std::pair("in process", "inprocess"), std::pair("loopback", "loopback")}) {
            // Named, not bound: clang cannot capture a structured binding.
            const char *row = frontEndRow.first;
            const char *frontEnd = frontEndRow.second;
            // Adds one row for the current front end. The last three parameters have defaults, as
            // most rows need no fault and run on a server with version 2.0.
            auto add = [&](const char *name, const QByteArray &verb, const QString &endpoint, const QByteArray &body,
                           bool stored, int status, const QString &faultPath = {}, const QString &faultQuery = {},
                           const QString &apiVersion = QStringLiteral("2.0")) {
                QTest::addRow("%s: %s", row, name) << QString::fromLatin1(frontEnd) << verb << endpoint << body
                                                   << stored << apiVersion << faultPath << faultQuery << status;
            };
            add("no public key", "GET", v2 + "public-key", {}, false, 404);
            add("no private key", "GET", v2 + "private-key", {}, false, 404);
            add("no key to delete", "DELETE", v2 + "private-key", {}, false, 404);
            add("second public key", "POST", v2 + "public-key", aliceRequest, true, 409);
            add("second certificate", "PUT", v2 + "public-key", "publicKey=x", true, 409);
            add("second private key", "POST", v2 + "private-key", "privateKey=x", true, 409);
            add("request of another user", "POST", v2 + "public-key", bobRequest, false, 400);
            add("request no PEM", "POST", v2 + "public-key", "csr=x", false, 400);
            add("certificate no PEM", "PUT", v2 + "public-key", "publicKey=x", false, 400);
            add("no form field", "POST", v2 + "private-key", "key=x", false, 400);
            add("no listed user has a key", "GET", v2 + "public-key" + usersQuery({"carol"}), {}, true, 404);
            add("users no JSON array", "GET", v2 + "public-key?users=carol", {}, true, 400);
            // The address belongs to the second interface while the server is set to 1.2 and
            // offers only the first. The row after it passes no version at all, for a server
            // without the feature. Both have to look like a missing page.
            add("second interface on an older server", "GET", v2 + "server-key", {}, false, 404, {}, {}, "1.2");
            add("without end-to-end encryption", "GET", v2 + "server-key", {}, false, 404, {}, {}, {});
            add("fault on the server key", "GET", v2 + "server-key", {}, false, 503, anyVersion + "server-key");
            add("fault on other users' keys", "GET", v2 + "public-key" + usersQuery({"alice"}), {}, true, 503,
                anyVersion + "public-key", "users");
            // The same address and fault as in the row above, but without the "users" item in the
            // query. The fault asks for that item, so it does not strike and the user's own key is
            // returned.
            add("fault on other users' keys, own key", "GET", v2 + "public-key", {}, true, 200,
                anyVersion + "public-key", "users");
        }
    }
    void keyEndpointsRefuseAndFail()
    {
        QFETCH(QString, frontEnd);
        QFETCH(QByteArray, verb);
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(bool, stored);
        QFETCH(QString, apiVersion);
        QFETCH(QString, faultPath);
        QFETCH(QString, faultQuery);
        QFETCH(int, status);

        setUpFrontEnd(frontEnd);
        _server->model.setEndToEndEncryption(apiVersion);
        if (stored) {
            _server->model.defaultUser().e2eeCertificate = "kept certificate";
            _server->model.defaultUser().e2eePrivateKey = "kept envelope";
        }
        // Without a query item the fault matches by path alone, as in the row for the server key.
        if (!faultPath.isEmpty()) {
            Fault fault;
            fault.path = faultPath;
            fault.queryItem = faultQuery;
            fault.status = 503;
            _server->faults.add(fault);
        }
        const Answer answer = send(verb, at(endpoint), body, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(answer.status, status);
        if (status != 503)
            QCOMPARE(ocsOf(answer)[QLatin1String("meta")][QLatin1String("statuscode")].toInt(), status);
        // Reads, refusals and faults all have to leave the stored keys as they were. The values
        // are plain words, so a change would be easy to see.
        if (stored) {
            QCOMPARE(_server->model.defaultUser().e2eeCertificate, QByteArray("kept certificate"));
            QCOMPARE(_server->model.defaultUser().e2eePrivateKey, QByteArray("kept envelope"));
        }
    }

    // A lock as the client's job sends it, a POST without a body: the network stack moves its
    // query, and with it the format asked for, into a form body.
    void e2eeLockWithoutBodyAnswersJson_data() { addFrontEnds(); }
    void e2eeLockWithoutBodyAnswersJson()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        _server->model.setEndToEndEncryption(QStringLiteral("2.0"));
        RemoteItem &folder = _server->files().insertDirectory(QStringLiteral("secret"));
        // The flag is set directly on the item; a lock on a folder without it would be answered
        // with 404.
        folder.encrypted = true;
        QNetworkRequest request(at(QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/lock/%1?format=json")
                                           .arg(folder.fileId)));
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        request.setRawHeader("OCS-APIREQUEST", "true");
        // The cast chooses among the overloads of post(), which take a device, a byte array or a
        // multipart body; a bare null pointer would be ambiguous.
        const Answer answer = wait(_nam->post(request, static_cast<QIODevice *>(nullptr)));
        QCOMPARE(answer.status, 200);
        QVERIFY2(answer.header("Content-Type").startsWith("application/json"), answer.body.constData());
        // The token is what later writes need, so an answer without it would be useless to the
        // client even with status 200.
        QVERIFY(!ocsOf(answer)[QLatin1String("data")][QLatin1String("e2e-token")].toString().isEmpty());
    }

    // The metadata and lock calls as the client makes them, in both interface versions.
    void e2eeMetadataLocksAndRollback_data()
    {
        QTest::addColumn<QString>("frontEnd");
        QTest::addColumn<QString>("apiVersion");
        for (const char *frontEnd : {"inprocess", "loopback"}) {
            QTest::addRow("%s, v1", frontEnd) << QString::fromLatin1(frontEnd) << QStringLiteral("1.2");
            QTest::addRow("%s, v2", frontEnd) << QString::fromLatin1(frontEnd) << QStringLiteral("2.0");
        }
    }
    void e2eeMetadataLocksAndRollback()
    {
        QFETCH(QString, frontEnd);
        QFETCH(QString, apiVersion);
        setUpFrontEnd(frontEnd);
        _server->model.setEndToEndEncryption(apiVersion);
        // The two interfaces differ in where the token is sent, in the signature and in the
        // counter. This one flag steers all three below.
        const bool v2 = apiVersion == QLatin1String("2.0");
        const QString folder = QStringLiteral("secret");
        const QString fileId = QString::number(_server->files().insertDirectory(folder).fileId);
        const QString base = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(v2 ? "v2" : "v1");
        // Looks at the stored state from the server's side, past the interface, so that what an
        // answer says can be compared with what was really kept.
        E2eeFolders folders(_server->model);

        QStringList mismatches;
        bool tokenMisplaced = false; // in the place of the other interface version
        // Makes one call on the folder and checks the HTTP status, the envelope's status and the
        // body's format together. Differences go into a list and are compared at the end of the
        // test. The answer is returned for further checks.
        auto call = [&](const QByteArray &verb, const QString &endpoint, int status, const QByteArray &token = {},
                        const QByteArray &body = {}, const QList<QPair<QByteArray, QByteArray>> &extra = {}) {
            QList<QPair<QByteArray, QByteArray>> headers{{"OCS-APIREQUEST", "true"}};
            // Setting or clearing the flag and the DELETE calls are sent without a format. Their
            // envelopes have to come back as XML, and the others as JSON.
            const bool format = endpoint != QLatin1String("encrypted") && verb != "DELETE";
            QString query = format ? QStringLiteral("?format=json") : QString();
            // Metadata writes carry the token in the query in v1, every other call in the header.
            const bool inQuery = (!v2 && endpoint == QLatin1String("meta-data") && verb != "DELETE") != tokenMisplaced;
            if (!token.isEmpty() && inQuery)
                query += QStringLiteral("&e2e-token=") + QString::fromLatin1(token);
            else if (!token.isEmpty())
                headers.append({"e2e-token", token});
            if (!body.isEmpty())
                headers.append({QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")});
            const Answer answer
                    = send(verb, at(base + endpoint + QLatin1Char('/') + fileId + query), body, headers + extra);
            // The envelope is JSON only when asked for.
            const int ocsStatus = ocsStatusOf(answer);
            const bool json = answer.header("Content-Type").startsWith("application/json");
            if (answer.status != status || ocsStatus != status || json != format)
                mismatches.append(QStringLiteral("%1 %2%3: %4/%5 in %6, expected %7")
                                          .arg(QString::fromLatin1(verb), endpoint, query)
                                          .arg(answer.status)
                                          .arg(ocsStatus)
                                          .arg(QString::fromLatin1(answer.header("Content-Type")))
                                          .arg(status));
            return answer;
        };
        // Locks the folder with the given counter and returns the token. A refused lock returns an
        // empty one. The counter is sent in version 1 as well, where it has no effect.
        auto lock = [&](int status, int counter) {
            const QList<QPair<QByteArray, QByteArray>> header{{"X-BW-E2EE-COUNTER", QByteArray::number(counter)}};
            const Answer answer = call("POST", QStringLiteral("lock"), status, {}, {}, header);
            return ocsOf(answer)[QLatin1String("data")][QLatin1String("e2e-token")].toString().toLatin1();
        };
        auto store = [](const QByteArray &document) {
            return QByteArray("metaData=" + QUrl::toPercentEncoding(document));
        };
        // The update's body as the client makes it: a query in the default, pretty-decoded form.
        auto update = [](const QByteArray &document) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("metaData"), QString::fromLatin1(QUrl::toPercentEncoding(document)));
            return query.toString().toLocal8Bit();
        };
        auto signed_ = [&](const QByteArray &signature) {
            return v2 ? QList<QPair<QByteArray, QByteArray>>{{"X-BW-E2EE-SIGNATURE", signature}}
                      : QList<QPair<QByteArray, QByteArray>>{};
        };
        // The first interface has no signature, so there the stored value and the header are
        // expected to be empty.
        const QByteArray kept = v2 ? QByteArray("first signature") : QByteArray();
        // What form and query encodings could spoil.
        const QByteArray first = "{\n    \"metadata\": { \"ciphertext\": \"q+/w=|aXY+\", \"nonce\": \"a&b=c%20;ü\" },\n"
                                 "    \"version\": \"2.0\"\n}\n";
        const QByteArray second = "{ \"metadata\": { \"ciphertext\": \"+second+\" }, \"version\": \"2.0\" }";

        // The first calls run before their conditions are met: a plain folder cannot be locked, an
        // encrypted one starts without a document, and nothing is stored without a lock.
        call("POST", QStringLiteral("lock"), 404);
        call("PUT", QStringLiteral("encrypted"), 200);
        QVERIFY(send("PROPFIND", dav(folder), {}, {{"Depth", "0"}})
                        .body.contains("<bw:is-encrypted>1</bw:is-encrypted>"));
        call("GET", QStringLiteral("meta-data"), 404);
        call("POST", QStringLiteral("meta-data"), 423, {}, store(first));

        const QByteArray token = lock(200, 1);
        QVERIFY(!token.isEmpty());
        // The folder is already locked. A higher counter does not help, as the lock is looked at
        // first.
        lock(423, 2);
        call("POST", QStringLiteral("meta-data"), 423, "not the token", store(first));
        tokenMisplaced = true;
        call("POST", QStringLiteral("meta-data"), 423, token, store(first));
        tokenMisplaced = false;
        call("POST", QStringLiteral("meta-data"), 200, token, store(first), signed_("first signature"));
        // POST only makes the first document and gives 409 for a second one, even with the right
        // token. Changing it is the task of PUT further down.
        call("POST", QStringLiteral("meta-data"), 409, token, store(second), signed_("second signature"));
        const Answer fetched = call("GET", QStringLiteral("meta-data"), 200);
        QCOMPARE(ocsOf(fetched)[QLatin1String("data")][QLatin1String("meta-data")].toString().toUtf8(), first);
        QCOMPARE(fetched.header("X-BW-E2EE-SIGNATURE"), kept);
        const Answer asXml
                = send("GET", at(base + QStringLiteral("meta-data/") + fileId), {}, {{"OCS-APIREQUEST", "true"}});
        // Of the characters that XML reserves in text the document contains only the ampersand, so
        // this one replacement gives its escaped form.
        const QByteArray escaped = QByteArray(first).replace("&", "&amp;");
        QVERIFY(asXml.body.contains(QByteArray("<data><meta-data>" + escaped + "</meta-data></data>")));
        QCOMPARE(folders.metadata(folder), first);
        QCOMPARE(folders.signature(folder), kept);
        // Lifting the lock needs the token as well: 423 without it, 200 with it, and 404 once
        // there is no lock left.
        call("DELETE", QStringLiteral("lock"), 423);
        call("DELETE", QStringLiteral("lock"), 200, token);
        call("DELETE", QStringLiteral("lock"), 404, token);

        // The first lock committed counter 1; the first interface knows no counter.
        if (v2)
            lock(409, 1);
        // Counter 1 was used by the first lock, so 2 is the next that version 2 accepts. This lock
        // is then given up, which must not use its counter up.
        const QByteArray abandoned = lock(200, 2);
        tokenMisplaced = true;
        call("PUT", QStringLiteral("meta-data"), 423, abandoned, update(second));
        tokenMisplaced = false;
        call("PUT", QStringLiteral("meta-data"), 200, abandoned, update(second), signed_("second signature"));
        QCOMPARE(folders.metadata(folder), second);
        // A rollback puts back document and signature and commits no counter.
        QCOMPARE(send("DELETE", at(base + QStringLiteral("lock/") + fileId + QStringLiteral("?abort=true")), {},
                      {{"OCS-APIREQUEST", "true"}, {"e2e-token", abandoned}})
                         .status,
                 200);
        QCOMPARE(folders.metadata(folder), first);
        QCOMPARE(folders.signature(folder), kept);
        // A lock nobody lifts holds for its lifetime and then ends as a rollback does.
        const QByteArray forgotten = lock(200, 2);
        call("PUT", QStringLiteral("meta-data"), 200, forgotten, update(second), signed_("second signature"));
        // The model has a clock of its own that the test moves, so no real time has to pass. After
        // half the lifetime the lock still holds. The second step adds a whole lifetime, one and a
        // half in all, and the lock is over.
        _server->model.advanceClock(_server->model.e2eeLockLifetimeSecs / 2);
        lock(423, 2);
        _server->model.advanceClock(_server->model.e2eeLockLifetimeSecs);
        QCOMPARE(folders.metadata(folder), first);
        // The token of a lock that has run out no longer opens anything, even though nobody else
        // has locked the folder since.
        call("PUT", QStringLiteral("meta-data"), 423, forgotten, update(second));
        const QByteArray last = lock(200, 2);
        call("DELETE", QStringLiteral("meta-data"), 423);
        call("DELETE", QStringLiteral("meta-data"), 200, last);
        call("GET", QStringLiteral("meta-data"), 404);
        // PUT changes an existing document and does not make one. After the deletion it gives 404
        // although the token is right.
        call("PUT", QStringLiteral("meta-data"), 404, last, update(second));
        call("DELETE", QStringLiteral("lock"), 200, last);
        // Without a document the counter starts again.
        call("DELETE", QStringLiteral("lock"), 200, lock(200, 1));

        // Clearing the flag makes the folder a plain one again, and a lock on it is answered with
        // 404 as at the start.
        call("DELETE", QStringLiteral("encrypted"), 200);
        QVERIFY(send("PROPFIND", dav(folder), {}, {{"Depth", "0"}})
                        .body.contains("<bw:is-encrypted>0</bw:is-encrypted>"));
        call("POST", QStringLiteral("lock"), 404);
        QCOMPARE(mismatches, QStringList());
    }

    void e2eeWritesInALockedFolderNeedItsToken_data()
    {
        QTest::addColumn<QString>("lockedFolder"); // empty: none
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path"); // "uploads:" names a chunk folder's ".file"
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");
        const QString enc = QStringLiteral("enc");
        const QString sub = QStringLiteral("enc/sub");
        // The status in each row is the one with the right token. The paths cover both ends of a
        // move: leaving the locked folder and entering it both count as a write in it, and a lock
        // also covers the folders below its own.
        const QList<std::tuple<const char *, QString, QByteArray, QString, QString, int>> writes{
                {"new file", enc, "PUT", "enc/new.bin", {}, 201},
                {"changed file", enc, "PUT", "enc/a.bin", {}, 204},
                {"new folder", enc, "MKCOL", "enc/new", {}, 201},
                {"deleted file", enc, "DELETE", "enc/a.bin", {}, 204},
                {"deleted file in a folder below", enc, "DELETE", "enc/sub/b.bin", {}, 204},
                {"the locked folder deleted", enc, "DELETE", "enc", {}, 204},
                {"renamed inside", enc, "MOVE", "enc/a.bin", "enc/c.bin", 201},
                {"moved in", enc, "MOVE", "plain/p.bin", "enc/p.bin", 201},
                {"moved out", enc, "MOVE", "enc/a.bin", "plain/a.bin", 201},
                {"copied in", enc, "COPY", "plain/p.bin", "enc/p.bin", 201},
                {"chunks assembled", enc, "MOVE", "uploads:", "enc/big.bin", 201},
                {"file in a locked folder below", sub, "PUT", "enc/sub/new.bin", {}, 201},
        };
        // Each write becomes three rows. Without a token and with a wrong one it has to give 423,
        // and with the token "T" it has to succeed as an ordinary write does.
        for (const auto &[name, locked, verb, path, destination, status] : writes) {
            QTest::addRow("%s, no token", name) << locked << verb << path << destination << QByteArray() << 423;
            QTest::addRow("%s, another token", name)
                    << locked << verb << path << destination << QByteArray("other") << 423;
            QTest::addRow("%s, the lock's token", name)
                    << locked << verb << path << destination << QByteArray("T") << status;
        }
        QTest::newRow("unlocked encrypted folder, no token")
                << QString() << QByteArray("PUT") << "enc/new.bin" << QString() << QByteArray() << 201;
        // A lock reaches downward and not upward: with only "enc/sub" locked, a file may be made
        // in "enc" without a token.
        QTest::newRow("folder above the lock, no token")
                << sub << QByteArray("PUT") << "enc/new.bin" << QString() << QByteArray() << 201;
        QTest::newRow("plain folder beside the lock, no token")
                << enc << QByteArray("PUT") << "plain/new.bin" << QString() << QByteArray() << 201;
    }
    void e2eeWritesInALockedFolderNeedItsToken()
    {
        QFETCH(QString, lockedFolder);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QString, destination);
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.setEndToEndEncryption(QStringLiteral("2.0"));
        RemoteTree &tree = _server->files();
        tree.insertDirectory(QStringLiteral("enc")).encrypted = true;
        tree.insertFile(QStringLiteral("enc/a.bin"), "a").encrypted = true;
        tree.insertDirectory(QStringLiteral("enc/sub")).encrypted = true;
        tree.insertFile(QStringLiteral("enc/sub/b.bin"), "b").encrypted = true;
        tree.insertFile(QStringLiteral("plain/p.bin"), "p");
        // The chunk that the row "chunks assembled" moves to its place. It lies in an upload
        // folder outside the locked one, so the destination decides whether the token is needed.
        _server->model.uploads().insertFile(QStringLiteral("t1/1"), "chunk");
        if (!lockedFolder.isEmpty()) {
            // Locks the folder directly, with a token the rows know in advance. The time is taken
            // from the model's clock, because the end of the lock is reckoned from it later on.
            tree.find(lockedFolder)->e2ee.lockToken = "T";
            tree.find(lockedFolder)->e2ee.lockedAt = _server->model.clockSecs();
        }
        const QStringList before = tree.allPaths();
        // Files by content, etag and id; folders by their presence.
        const auto items = [&tree] {
            QMap<QString, QByteArray> all;
            for (const QString &p : tree.allPaths()) {
                const RemoteItem &item = *tree.find(p);
                all.insert(p,
                           item.isDirectory ? QByteArray("folder")
                                            : item.content + ' ' + item.etag + ' ' + QByteArray::number(item.fileId));
            }
            return all;
        };

        QUrl url = dav(path);
        // Chunks lie beside the files and not below them, so the address is built by hand from the
        // server's base.
        if (path == QLatin1String("uploads:")) {
            url = _base;
            url.setPath(_base.path() + QStringLiteral("/remote.php/dav/uploads/alice/t1/.file"));
        }
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!token.isEmpty())
            headers.append({"e2e-token", token});
        if (!destination.isEmpty())
            headers.append({"Destination", dav(destination).toEncoded()});
        const QByteArray body = verb == "PUT" ? QByteArray("content") : QByteArray();
        const Answer answer = send(verb, url, body, headers);
        QCOMPARE(answer.status, status);
        // A refused write may leave no trace: neither a new or missing path nor changed content in
        // the file that most rows aim at.
        if (status == 423) {
            QCOMPARE(tree.allPaths(), before);
            QCOMPARE(tree.find(QStringLiteral("enc/a.bin"))->content, QByteArray("a"));
        } else {
            const QString result = destination.isEmpty() ? path : destination;
            QCOMPARE(tree.contains(result), verb != "DELETE");
            if (verb == "PUT")
                QCOMPARE(tree.find(result)->content, QByteArray("content"));
        }
        // Only the successful writes with the lock's token go on. The rows without a lock carry no
        // token and return here as well, so a locked folder exists for everything below.
        if (token != "T" || status == 423)
            return;
        // A lock whose folder the write deleted is gone with it.
        if (path == lockedFolder && verb == "DELETE")
            return;
        // The lock holds for its lifetime; once that passed it ends with rollback, which puts
        // back the folder's document and nothing else: the write stays. The locked folder has
        // a new etag.
        const QMap<QString, QByteArray> itemsAfterWrite = items();
        const QByteArray lockedEtag = tree.find(lockedFolder)->etag;
        _server->model.advanceClock(_server->model.e2eeLockLifetimeSecs / 2);
        QVERIFY(tree.find(lockedFolder)->e2ee.isLocked());
        _server->model.advanceClock(_server->model.e2eeLockLifetimeSecs);
        QCOMPARE(items(), itemsAfterWrite);
        // The new etag is how a client learns that it has to read the folder's document again.
        QVERIFY(tree.find(lockedFolder)->etag != lockedEtag);
        QVERIFY(!tree.find(lockedFolder)->e2ee.isLocked());
    }

    void e2eeFolderCallsRefusedAndFailed_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<QString>("ocs"); // "v1" or "v2"
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("target"); // a folder path; "#text": that text as id; "0:path": with zeros
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("counter"); // empty: no header
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("faultOn"); // endpoint and folder path the fault names: "lock enc"
        QTest::addColumn<QString>("faultQuery");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("ocsStatus");
        // Describes one call with defaults for all that most rows do not need. The members are
        // filled in order, so a row that sets a late one has to give the earlier ones too, if only
        // as empty braces.
        struct Row
        {
            const char *name;
            QByteArray verb;
            QString endpoint;
            QString target;
            int status;
            QByteArray token = {};
            QString query = {};
            QByteArray body = {};
            QByteArray counter = {};
            QString faultOn = {};
            QString faultQuery = {};
            QString ocs = QStringLiteral("v2");
            QString apiVersion = QStringLiteral("2.0");
            // Only the rows for version 1 set this, because there the HTTP status stays 200 and
            // the real outcome is in the envelope.
            int ocsStatus = 0; // 0: the status
        };
        // An empty JSON object, "{}", in form encoding.
        const QByteArray document = "metaData=%7B%7D";
        // In the starting state "enc" has a document and is locked with "T", and "enc/sub" is
        // encrypted without a lock or document of its own. That is why a store in "enc/sub" works
        // with "T" and gives 423 without it, and why lifting a lock of "enc/sub" itself finds
        // nothing.
        const QList<Row> rows{
                {"unknown id", "GET", "meta-data", "#999999", 404},
                {"id no number", "GET", "meta-data", "#12a", 404},
                {"id with leading zeros", "GET", "meta-data", "0:enc", 200},
                {"metadata of a plain folder", "GET", "meta-data", "plain", 404},
                {"lock of a file", "POST", "lock", "file.txt", 404},
                {"flag on a file", "PUT", "encrypted", "file.txt", 403},
                {"flag on the root", "PUT", "encrypted", "", 403},
                {"flag on a folder with items", "PUT", "encrypted", "full", 403},
                {"flag on an encrypted folder again", "PUT", "encrypted", "enc", 200, "T"},
                {"flag cleared in a locked folder without token", "DELETE", "encrypted", "enc/sub", 423},
                {"lock held", "POST", "lock", "enc", 423},
                {"counter no number", "POST", "lock", "enc/sub", 400, {}, {}, {}, "x"},
                {"counter of the first lock", "POST", "lock", "enc/sub", 200, {}, {}, {}, "1"},
                {"unlock of an unlocked folder", "DELETE", "lock", "enc/sub", 404, "T"},
                {"store without its field", "POST", "meta-data", "enc/sub", 400, "T", "?format=json", "x=y"},
                {"nested store under the lock above", "POST", "meta-data", "enc/sub", 200, "T", "?format=json",
                 document},
                {"nested store without token", "POST", "meta-data", "enc/sub", 423, {}, "?format=json", document},
                {"update without a document", "PUT", "meta-data", "enc/sub", 404, "T", "?format=json", document},
                {"second interface on an older server",
                 "GET",
                 "meta-data",
                 "enc",
                 404,
                 {},
                 {},
                 {},
                 {},
                 {},
                 {},
                 QStringLiteral("v2"),
                 QStringLiteral("1.2")},
                {"ocs v1: lock held",
                 "POST",
                 "lock",
                 "enc",
                 200,
                 {},
                 {},
                 {},
                 {},
                 {},
                 {},
                 QStringLiteral("v1"),
                 QStringLiteral("2.0"),
                 423},
                {"ocs v1: unknown id",
                 "GET",
                 "meta-data",
                 "#999999",
                 200,
                 {},
                 {},
                 {},
                 {},
                 {},
                 {},
                 QStringLiteral("v1"),
                 QStringLiteral("2.0"),
                 998},
                {"fault on locks", "POST", "lock", "enc/sub", 503, {}, {}, {}, {}, "lock"},
                {"fault on the folder's lock", "POST", "lock", "enc/sub", 503, {}, {}, {}, {}, "lock enc/sub"},
                {"fault on another folder's lock", "POST", "lock", "enc/sub", 200, {}, {}, {}, {}, "lock enc"},
                {"fault on rollbacks", "DELETE", "lock", "enc", 503, "T", "?abort=true", {}, {}, "lock enc", "abort"},
                {"fault on rollbacks, plain unlock",
                 "DELETE",
                 "lock",
                 "enc",
                 200,
                 "T",
                 {},
                 {},
                 {},
                 "lock enc",
                 "abort"},
                {"fault on metadata", "GET", "meta-data", "enc", 503, {}, {}, {}, {}, "meta-data enc"},
                {"fault on the flag", "PUT", "encrypted", "plain", 503, {}, {}, {}, {}, "encrypted"},
        };
        // The values are streamed in the order in which the columns were added. An ocsStatus of 0
        // is replaced by the HTTP status here.
        for (const Row &r : rows)
            QTest::newRow(r.name) << r.apiVersion << r.ocs << r.verb << r.endpoint << r.target << r.query << r.token
                                  << r.counter << r.body << r.faultOn << r.faultQuery << r.status
                                  << (r.ocsStatus ? r.ocsStatus : r.status);
    }
    void e2eeFolderCallsRefusedAndFailed()
    {
        QFETCH(QString, apiVersion);
        QFETCH(QString, ocs);
        QFETCH(QByteArray, verb);
        QFETCH(QString, endpoint);
        QFETCH(QString, target);
        QFETCH(QString, query);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, counter);
        QFETCH(QByteArray, body);
        QFETCH(QString, faultOn);
        QFETCH(QString, faultQuery);
        QFETCH(int, status);
        QFETCH(int, ocsStatus);
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.setEndToEndEncryption(apiVersion);
        RemoteTree &tree = _server->files();
        RemoteItem &enc = tree.insertDirectory(QStringLiteral("enc"));
        enc.encrypted = true;
        enc.e2ee.metadata = "{}";
        // Sets the lock directly, so that the rows can name its token.
        enc.e2ee.lockToken = "T";
        tree.insertDirectory(QStringLiteral("enc/sub")).encrypted = true;
        tree.insertDirectory(QStringLiteral("plain"));
        tree.insertFile(QStringLiteral("file.txt"), "x");
        tree.insertFile(QStringLiteral("full/x"), "x");
        E2eeFolders folders(_server->model);
        if (!faultOn.isEmpty()) {
            const QStringList parts = faultOn.split(QLatin1Char(' '));
            Fault fault;
            // A fault names either one folder or, without a path, the whole endpoint. "lock enc"
            // has to leave a lock on "enc/sub" alone, while "lock" hits it.
            fault.path = parts.size() > 1 ? folders.faultPath(parts[0], parts[1]) : folders.faultPath(parts[0]);
            fault.queryItem = faultQuery;
            fault.status = 503;
            _server->faults.add(fault);
        }
        // The flag, document, token and counter of each item as lines of text. Two such lists can
        // be compared at once, and a difference shows the path and the value.
        auto snapshot = [&] {
            QStringList state;
            for (const QString &path : tree.allPaths()) {
                const RemoteItem &item = *tree.find(path);
                state.append(path + QLatin1Char(' ') + QString::number(item.encrypted) + QLatin1Char(' ')
                             + QString::fromUtf8(item.e2ee.metadata + ' ' + item.e2ee.lockToken + ' '
                                                 + QByteArray::number(item.e2ee.counter)));
            }
            return state;
        };
        const QStringList before = snapshot();

        // "#12a" sends the text after the sign as it is, for ids that belong to no folder. Other
        // targets are paths whose id is looked up. With "0:" before the path the id is filled up
        // to eight digits, so that 7 would be sent as 00000007.
        QString id = target.mid(1);
        if (!target.startsWith(QLatin1Char('#'))) {
            const bool zeros = target.startsWith(QLatin1String("0:"));
            id = QString::number(tree.find(zeros ? target.mid(2) : target)->fileId);
            if (zeros)
                id = id.rightJustified(8, QLatin1Char('0'));
        }
        QList<QPair<QByteArray, QByteArray>> headers{{"OCS-APIREQUEST", "true"}};
        if (!token.isEmpty())
            headers.append({"e2e-token", token});
        if (!counter.isEmpty())
            headers.append({"X-BW-E2EE-COUNTER", counter});
        // The second interface's paths, also where the server offers only the first.
        const QString path
                = QStringLiteral("/ocs/%1.php/apps/end_to_end_encryption/api/v2/%2/%3%4").arg(ocs, endpoint, id, query);
        const Answer answer = send(verb, at(path), body, headers);
        QCOMPARE(answer.status, status);
        if (status != 503)
            QCOMPARE(ocsStatusOf(answer), ocsStatus);
        // The envelope's code is used because version 1 answers refusals with HTTP 200. Whatever
        // was refused, and also what a fault cut off with 503, must not have changed anything.
        if (ocsStatus >= 400)
            QCOMPARE(snapshot(), before);
    }

    void e2eeStoredBytesShowWhatReachedTheServer()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.setEndToEndEncryption(QStringLiteral("2.0"));
        RemoteTree &tree = _server->files();
        tree.insertDirectory(QStringLiteral("enc")).encrypted = true;
        tree.insertDirectory(QStringLiteral("plain"));
        QCOMPARE(send("MKCOL", dav(QStringLiteral("enc/feedbeef"))).status, 201);
        QCOMPARE(send("PUT", dav(QStringLiteral("enc/0123abcd")), "ciphertext").status, 201);
        // A text in clear stored inside the encrypted folder on purpose. The search below has to
        // find it.
        QCOMPARE(send("PUT", dav(QStringLiteral("enc/feedbeef/aa")), "plain words").status, 201);
        QCOMPARE(send("PUT", dav(QStringLiteral("plain/new.txt")), "x").status, 201);
        // The server marks what is made inside an encrypted folder.
        QVERIFY(tree.find(QStringLiteral("enc/feedbeef"))->encrypted);
        QVERIFY(tree.find(QStringLiteral("enc/feedbeef/aa"))->encrypted);
        QVERIFY(!tree.find(QStringLiteral("plain/new.txt"))->encrypted);
        QVERIFY(send("PROPFIND", dav(QStringLiteral("enc/0123abcd")), {}, {{"Depth", "0"}})
                        .body.contains("<bw:is-encrypted>1</bw:is-encrypted>"));

        E2eeFolders folders(_server->model);
        // The names are relative to the folder, and those of nested folders include their path.
        // The contents that follow leave folders out, since they have none.
        QCOMPARE(folders.storedNames(QStringLiteral("enc")), QStringList({"0123abcd", "feedbeef", "feedbeef/aa"}));
        QCOMPARE(folders.storedContents(QStringLiteral("enc")),
                 (QMap<QString, QByteArray>{{"0123abcd", "ciphertext"}, {"feedbeef/aa", "plain words"}}));
        QVERIFY(folders.setMetadata(QStringLiteral("enc"), "{\"holiday.jpg\": 1}", "signed holiday.jpg"));
        // Metadata can be set only on an encrypted folder; on a plain one the call reports
        // failure.
        QVERIFY(!folders.setMetadata(QStringLiteral("plain"), "{}"));
        // Puts a readable name into a nested folder's document, to show later that the search also
        // reaches documents in the trash bin.
        tree.find(QStringLiteral("enc/feedbeef"))->e2ee.metadata = "nested holiday.jpg";

        // Deleted without skipping the trash bin, an item stays on the server.
        QCOMPARE(send("DELETE", dav(QStringLiteral("enc/0123abcd")), {}, {{"X-BW-Skip-Trashbin", "true"}}).status, 204);
        QCOMPARE(send("DELETE", dav(QStringLiteral("enc/feedbeef")), {}, {{"X-BW-Skip-Trashbin", "false"}}).status,
                 204);
        QCOMPARE(folders.storedNames(QStringLiteral("enc")), QStringList());
        const auto &trash = _server->model.defaultUser().trashBin;
        // The file deleted past the bin is gone for good. The folder and the file inside it each
        // have an entry under their former path.
        QCOMPARE(trash.size(), 2);
        QCOMPARE(trash[0].first, QStringLiteral("enc/feedbeef"));
        QCOMPARE(trash[1].first, QStringLiteral("enc/feedbeef/aa"));

        // Searches each of the given words in all that the server still holds of the folder,
        // deleted items included. "ciphertext" was deleted for good and is not found, an empty
        // word is passed over, and "." stands for the folder itself. The result names the place
        // before the word, so a failure tells where something leaked.
        QCOMPARE(folders.findInClear(QStringLiteral("enc"), {"holiday.jpg", "plain words", "aa", "ciphertext", ""}),
                 QStringList({"metadata .: holiday.jpg", "signature .: holiday.jpg",
                              "trash metadata feedbeef: holiday.jpg", "trash name feedbeef/aa: aa",
                              "trash content feedbeef/aa: plain words"}));
        QCOMPARE(folders.findInClear(QStringLiteral("plain"), {"holiday.jpg", "plain words"}), QStringList());

        // Names in clear in requests that left nothing behind.
        _server->log.clear();
        QCOMPARE(send("PROPFIND", dav(QStringLiteral("enc/holiday.jpg")), {}, {{"Depth", "0"}}).status, 404);
        QCOMPARE(send("MOVE", dav(QStringLiteral("enc/none")), {},
                      {{"Destination", dav(QStringLiteral("enc/holiday ü.jpg")).toEncoded()}})
                         .status,
                 404);
        // Finds words in the address and in the Destination header, also where they were sent
        // percent-encoded, as the "ü" was. A request with two of the words gives two lines.
        // "secret" is alice's password, but it is not among the places reported here.
        QCOMPARE(_server->log.findText({"holiday", "ü", "secret", ""}),
                 QStringList({"PROPFIND /remote.php/dav/files/alice/enc/holiday.jpg: URL holiday",
                              "MOVE /remote.php/dav/files/alice/enc/none: Destination holiday",
                              "MOVE /remote.php/dav/files/alice/enc/none: Destination ü"}));
    }

    void e2eeFileDropsJoinTheStoredDocument()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.setEndToEndEncryption(QStringLiteral("2.0"));
        _server->files().insertDirectory(QStringLiteral("enc")).encrypted = true;
        _server->files().insertDirectory(QStringLiteral("plain"));
        E2eeFolders folders(_server->model);
        // A file drop joins a document that exists. It is refused without one, with one that is
        // not JSON, and on a folder that is not encrypted.
        QVERIFY(!folders.addFileDrop(QStringLiteral("enc"), QStringLiteral("a"), {}));
        QVERIFY(folders.setMetadata(QStringLiteral("enc"), "not JSON"));
        QVERIFY(!folders.addFileDrop(QStringLiteral("enc"), QStringLiteral("a"), {}));
        QVERIFY(!folders.addFileDrop(QStringLiteral("plain"), QStringLiteral("a"), {}));

        const QJsonObject stored = QJsonDocument::fromJson(R"({
            "metadata": { "ciphertext": "c|n", "nonce": "n", "authenticationTag": "t" },
            "users": [ { "userId": "alice", "certificate": "pem", "encryptedMetadataKey": "k" } ],
            "filedrop": { "earlier": { "ciphertext": "e" } },
            "version": "2.0"
        })")
                                           .object();
        // The signature is stored beside the document. The check at the end expects it unchanged
        // although the document has grown.
        QVERIFY(folders.setMetadata(QStringLiteral("enc"), QJsonDocument(stored).toJson(), "kept signature"));
        const QJsonObject drop{{"ciphertext", "d"},
                               {"nonce", "n"},
                               {"authenticationTag", "t"},
                               {"users", QJsonArray{QJsonObject{{"userId", "alice"}, {"encryptedFiledropKey", "k"}}}}};
        QVERIFY(folders.addFileDrop(QStringLiteral("enc"), QStringLiteral("0a1b"), drop));

        const Answer answer = send("GET",
                                   at(QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/")
                                      + QString::number(_server->files().find(QStringLiteral("enc"))->fileId)
                                      + QStringLiteral("?format=json")),
                                   {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(answer.status, 200);
        // What was there has to stay, so the expected document is the stored one with both the
        // earlier drop and the new one in "filedrop".
        QJsonObject expected = stored;
        expected.insert(QStringLiteral("filedrop"),
                        QJsonObject{{"earlier", QJsonObject{{"ciphertext", "e"}}}, {"0a1b", drop}});
        // Compared as parsed objects, so that spacing and the order of keys in the stored text
        // make no difference.
        QCOMPARE(QJsonDocument::fromJson(
                         ocsOf(answer)[QLatin1String("data")][QLatin1String("meta-data")].toString().toUtf8())
                         .object(),
                 expected);
        QCOMPARE(answer.header("X-BW-E2EE-SIGNATURE"), QByteArray("kept signature"));
    }

    void hostileRequestBodiesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("statusLine");
        const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
        // The limit is set to 16 bytes in the test. One byte more has to be refused from the
        // announced length alone, before any of the body has come.
        QTest::newRow("length past the limit")
                << QByteArray("Content-Length: 17\r\n") << QByteArray() << QByteArray("HTTP/1.1 413 ");
        // The chunk size is hexadecimal: "11" means 17 bytes, again one past the limit.
        QTest::newRow("chunk past the limit") << chunked << QByteArray("11\r\n") << QByteArray("HTTP/1.1 413 ");
        // The second size is the largest number a signed 64-bit integer holds. Added to the one
        // byte already received it would overflow, turn negative and look smaller than the limit,
        // so the comparison has to work without that sum.
        QTest::newRow("chunk size overflowing the sum")
                << chunked << QByteArray("1\r\na\r\n7fffffffffffffff\r\n" + QByteArray(64, 'b'))
                << QByteArray("HTTP/1.1 413 ");
        QTest::newRow("chunk size not a number") << chunked << QByteArray("zz\r\n") << QByteArray("HTTP/1.1 400 ");
        // The last chunk is followed by header lines, which have a limit of their own. 100000
        // bytes without a line end exceed it and give 431, although the body itself is empty.
        QTest::newRow("trailer without end")
                << chunked << QByteArray("0\r\n" + QByteArray(100000, 't')) << QByteArray("HTTP/1.1 431 ");
    }

    void hostileRequestBodiesAreRefused()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, statusLine);
        setUpFrontEnd(QStringLiteral("loopback"));
        // Set so low that a few bytes are enough to pass it.
        _server->model.maxRequestBodySize = 16;
        // Written by hand, because Qt's network classes send a correct length and valid chunk
        // sizes.
        auto socket = connectRaw(putHead(QStringLiteral("x.bin"), headers) + body);
        QVERIFY(socket);
        const QByteArray answer = awaitAnswer(*socket);
        QVERIFY2(answer.startsWith(statusLine), answer.constData());
        QVERIFY(!_server->files().contains(QStringLiteral("x.bin")));
    }

    void bodyBufferGrowsAsTheBodyArrives()
    {
        setUpFrontEnd(QStringLiteral("loopback"));
        // A body of exactly the limit (8 GiB) is announced; three bytes of it arrive.
        const qint64 before = virtualMemoryKiB();
        // A measurement that failed gives -1 and stops the test here, before a meaningless
        // difference could pass.
        QVERIFY(before > 0);
        const QByteArray announced = "Content-Length: " + QByteArray::number(_server->model.maxRequestBodySize)
                + "\r\nExpect: 100-continue\r\n";
        auto announcer = connectRaw(putHead(QStringLiteral("huge.bin"), announced) + "abc");
        QVERIFY(announcer);
        // Sent once the server has taken the head and the bytes after it.
        QCOMPARE(awaitAnswer(*announcer), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        const qint64 grown = virtualMemoryKiB() - before;
        // Reserving the announced 8 GiB at once would show as more than 8000000 KiB. The bound of
        // 512 MiB, 524288 KiB, lies far below that and far above what the connection itself needs.
        QVERIFY2(grown < 512 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(grown)));

        // A body that arrives in many pieces still ends up whole.
        QByteArray content(3 * 1024 * 1024 + 7, Qt::Uninitialized);
        // The pattern repeats after 251 bytes, which does not divide the pieces of 100000 bytes. A
        // piece that is lost, doubled or in the wrong place therefore changes the content.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 % 251);
        auto uploader = connectRaw(
                putHead(QStringLiteral("big.bin"), "Content-Length: " + QByteArray::number(content.size()) + "\r\n"));
        QVERIFY(uploader);
        for (qsizetype offset = 0; offset < content.size(); offset += 100000)
            uploader->write(content.mid(offset, 100000));
        QVERIFY(awaitAnswer(*uploader).startsWith("HTTP/1.1 201 "));
        QCOMPARE(_server->files().find(QStringLiteral("big.bin"))->content, content);
    }

    void silentConnectionsAreClosed_data()
    {
        // The test tells null from empty. Null means that the bytes are sent as they stand,
        // anything else that they follow the head of an upload with these headers.
        QTest::addColumn<QByteArray>("putHeaders"); // null: no upload, only what is sent
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("answered");
        QTest::newRow("nothing sent") << QByteArray() << QByteArray() << false;
        QTest::newRow("half a head") << QByteArray() << QByteArray("GET /status.php HTTP/1.1\r\nHo") << false;
        QTest::newRow("half a body") << QByteArray("Content-Length: 10\r\n") << QByteArray("abc") << false;
        QTest::newRow("half a chunk") << QByteArray("Transfer-Encoding: chunked\r\n") << QByteArray("a\r\nabc")
                                      << false;
        // A finished answer does not keep the connection open for ever: with nothing more sent it
        // is closed like the silent ones.
        QTest::newRow("idle after an answer") << QByteArray() << statusRequest << true;
    }

    void silentConnectionsAreClosed()
    {
        QFETCH(QByteArray, putHeaders);
        QFETCH(QByteArray, sent);
        QFETCH(bool, answered);
        setUpFrontEnd(QStringLiteral("loopback"));
        // Short, so that the test can wait for it. The wait for the close below allows 5 seconds,
        // enough on a slow machine too.
        _server->model.idleTimeoutMs = 200;
        auto socket = connectRaw(putHeaders.isNull() ? sent : putHead(QStringLiteral("x.bin"), putHeaders) + sent);
        QVERIFY(socket);
        // For a connection that never completed a request nothing is received at all, so the
        // comparison with "answered" also shows that it was closed without a success.
        QCOMPARE(awaitAnswer(*socket).startsWith("HTTP/1.1 200 "), answered);
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 5000);
        // The server has to let go of its side as well, and not only the socket of the client.
        QTRY_COMPARE(_server->loopback()->connectionCount(), 0);
        QVERIFY(!_server->files().contains(QStringLiteral("x.bin")));
    }

    void answerLeftUnreadIsCutOff()
    {
        setUpFrontEnd(QStringLiteral("loopback"));
        _server->model.idleTimeoutMs = 200;
        // More than the kernel buffers on both sides hold.
        _server->files().insertFile(QStringLiteral("big.bin"), QByteArray(32 * 1024 * 1024, 'b'));
        const QByteArray get = "GET " + dav(QStringLiteral("big.bin")).path(QUrl::FullyEncoded).toUtf8()
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization + "\r\n";
        // The client's socket stops reading from the kernel once its small buffer is full.
        auto socket = connectRaw(get, 64 * 1024);
        QVERIFY(socket);
        // The one request is logged and no longer under way, which means that the server has given
        // up sending and did not wait for a reader that never comes.
        QTRY_VERIFY_WITH_TIMEOUT(_server->log.count("GET") == 1 && _server->log.inFlight() == 0, 10000);
        QCOMPARE(_server->log.entries().constFirst().status, 0); // never sent whole
        QTRY_COMPARE(_server->loopback()->connectionCount(), 0);
    }

    void connectionsPastTheCapAreClosed()
    {
        setUpFrontEnd(QStringLiteral("loopback"));
        _server->model.maxConnections = 3;
        std::vector<std::unique_ptr<QTcpSocket>> inside;
        // These connections send nothing and take up their places all the same.
        for (int i = 0; i < 3; ++i) {
            inside.push_back(connectRaw());
            QVERIFY(inside.back());
        }
        // The client may be connected before the server has accepted. Without this wait the extra
        // connection below could arrive while there is still room.
        QTRY_COMPARE(_server->loopback()->connectionCount(), 3);
        auto extra = connectRaw(statusRequest);
        QVERIFY(extra);
        // Nothing is received, not even an error status: a connection past the limit is closed
        // without being read.
        QCOMPARE(awaitAnswer(*extra), QByteArray());
        QCOMPARE(extra->state(), QAbstractSocket::UnconnectedState);

        // Reaching the limit must not disturb the connections that were there before.
        inside[0]->write(statusRequest);
        QVERIFY(awaitAnswer(*inside[0]).startsWith("HTTP/1.1 200 "));
        // A closed connection makes room for the next.
        inside[1].reset();
        // Waits until the server has noticed the close. Only then is there room for the next one.
        QTRY_COMPARE(_server->loopback()->connectionCount(), 2);
        auto next = connectRaw(statusRequest);
        QVERIFY(next);
        QVERIFY(awaitAnswer(*next).startsWith("HTTP/1.1 200 "));
    }

    void fewDescriptorsLeftCloseNewConnections()
    {
        PARVELL_IN_OWN_PROCESS({});
        setUpFrontEnd(QStringLiteral("loopback"));
        // Room for 40 more descriptors, under the default connection cap; every connection here
        // takes two, the client's and the server's.
        const int lowestFree = ::open("/dev/null", O_RDONLY);
        // open() returns the lowest free number, which tells where new descriptors will start. The
        // descriptor itself is closed again at once.
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // The limit is one above the highest number that may be used. A limit of 40 past the
        // lowest free one thus leaves 40 numbers at most. It holds for the whole process, so it
        // must not reach the other tests.
        limit.rlim_cur = rlim_t(lowestFree) + 40;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);

        std::vector<std::unique_ptr<QTcpSocket>> served;
        // Twenty connections would need all 40 descriptors, two each, so the limit has to show
        // before the loop ends.
        for (int i = 0; i < 20; ++i) {
            auto socket = connectRaw(statusRequest);
            QVERIFY2(socket, "the client ran out of descriptors");
            if (!awaitAnswer(*socket).startsWith("HTTP/1.1 200 ")) {
                // Closed at once, not left waiting while the server spins on accept().
                QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
                break;
            }
            served.push_back(std::move(socket));
        }
        // At least five connections must have worked, which shows that the limit was not simply
        // too low from the start. Fewer than twenty shows that it was really reached.
        QVERIFY(served.size() >= 5 && served.size() < 20);
        // The first connection still gets an answer while no descriptors are left for new ones.
        served.front()->write(statusRequest);
        QVERIFY(awaitAnswer(*served.front()).startsWith("HTTP/1.1 200 "));
    }

    void stalledAnswerEndsInTimeout_data() { addFrontEnds(); }
    void stalledAnswerEndsInTimeout()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        FaultActions stall;
        stall.stall = true;
        _server->faults.addActions("GET", QStringLiteral("/status.php"), stall);
        QNetworkRequest request(at(QStringLiteral("/status.php")));
        // The answer never comes, so this time-out of 200 ms is what ends the request. The
        // helper's own limit of 10 seconds is far behind it.
        request.setTransferTimeout(200);
        const Answer a = wait(_nam->get(request));
        // Qt 6.4 cancels a reply whose transfer time-out strikes; the in-process reply does the same.
        QCOMPARE(a.error, QNetworkReply::OperationCanceledError);
        // The request did reach the server, so the error comes from the missing answer and not
        // from a failed connection.
        QCOMPARE(_server->log.count("GET", QStringLiteral("/status.php")), 1);
    }

    void gateHoldsRepliesUntilOpened_data() { addFrontEnds(); }
    void gateHoldsRepliesUntilOpened()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        FaultActions held;
        // Held by a shared pointer: the fault keeps a copy of the actions, and opening the gate
        // here has to reach the one it waits on.
        held.gate = std::make_shared<ReplyGate>();
        _server->faults.addActions("GET", QStringLiteral("/status.php"), held);
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 2; ++i)
            replies.append(_nam->get(QNetworkRequest(at(QStringLiteral("/status.php")))));
        // Both requests have to be at the server before the gate is opened. A request still on its
        // way would find the gate open and prove nothing.
        QTRY_COMPARE(_server->log.inFlight(), 2);
        // Gives a reply that slipped through the time to arrive, so that the check below could
        // notice it.
        QTest::qWait(50);
        for (QNetworkReply *reply : std::as_const(replies))
            QVERIFY(!reply->isFinished() && reply->bytesAvailable() == 0);
        held.gate->open();
        for (QNetworkReply *reply : std::as_const(replies))
            QCOMPARE(wait(reply).status, 200);
        // Once open it holds nothing.
        QCOMPARE(wait(_nam->get(QNetworkRequest(at(QStringLiteral("/status.php"))))).status, 200);
    }

    void logCountsRequestsInFlight_data() { addFrontEnds(); }
    void logCountsRequestsInFlight()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        FaultActions slow;
        // Long enough that the three requests overlap at the server even though they arrive one
        // after the other.
        slow.delayMs = 100;
        _server->faults.addActions("GET", QStringLiteral("/status.php"), slow);
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 3; ++i)
            replies.append(_nam->get(QNetworkRequest(at(QStringLiteral("/status.php")))));
        // Waiting for the first also runs the others, since all are served by the same event loop.
        // The second and third may have finished by then, which wait() allows for.
        for (QNetworkReply *reply : replies)
            QCOMPARE(wait(reply).status, 200);
        QCOMPARE(_server->log.maxInFlight(), 3);
        // Tried again for a while because the server may close its log entry a little after the
        // client has seen the end.
        QTRY_COMPARE(_server->log.inFlight(), 0);
        const auto entries = _server->log.find("GET", QStringLiteral("/status.php"));
        QCOMPARE(entries.size(), 3);
        // Ten milliseconds below the delay, as timers may strike slightly early.
        QVERIFY(entries.last().endMs - entries.last().startMs >= 90);
        QCOMPARE(entries.last().status, 200);
    }

    // Without entries (the server tools/run.sh starts, whose log nobody reads) the log keeps
    // its counts alone, so that it stays the same size however long the server runs.
    void logWithoutEntriesKeepsCounts_data() { addFrontEnds(); }
    void logWithoutEntriesKeepsCounts()
    {
        QFETCH(QString, frontEnd);
        setUpFrontEnd(frontEnd);
        QCOMPARE(wait(_nam->get(QNetworkRequest(at(QStringLiteral("/status.php"))))).status, 200);
        // Turning the entries off also drops the one that the first request left, as the next
        // check shows. The count of that request stays.
        _server->log.setKeepEntries(false);
        QVERIFY(_server->log.entries().isEmpty());
        FaultActions slow;
        slow.delayMs = 100;
        _server->faults.addActions("GET", QStringLiteral("/status.php"), slow, 3);
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 3; ++i)
            replies.append(_nam->get(QNetworkRequest(at(QStringLiteral("/status.php")))));
        for (QNetworkReply *reply : replies)
            QCOMPARE(wait(reply).status, 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(send("PROPFIND", dav(QString()), {}, {{"Depth", "0"}}).status, 207);
        QVERIFY(_server->log.entries().isEmpty());
        // One request before the switch, three delayed ones and 200 listings: 1 + 3 + 200 = 204.
        QCOMPARE(_server->log.total(), 204);
        // The listings run one at a time, so the highest number under way still comes from the
        // three delayed requests.
        QCOMPARE(_server->log.maxInFlight(), 3);
        QTRY_COMPARE(_server->log.inFlight(), 0);
    }

    void inProcessReplyBehavesLikeANetworkReply()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.http2 = true;
        _server->files().insertFile(QStringLiteral("big.bin"), QByteArray(2 * 1024 * 1024, 'b'));
        QNetworkRequest request(dav(QStringLiteral("big.bin")));
        QNetworkReply *reply = _nam->get(request);
        // The spies are attached before the event loop runs for the first time, so they see each
        // signal of the reply from the beginning.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QSignalSpy errors(reply, &QNetworkReply::errorOccurred);
        QSignalSpy metaData(reply, &QNetworkReply::metaDataChanged);
        QVERIFY(!reply->isFinished()); // nothing happens before the event loop runs
        // Stops as soon as part of the body is there. With 2 MiB to deliver, the reply is then
        // still under way and can be aborted in the middle.
        QVERIFY(QTest::qWaitFor([&] { return reply->bytesAvailable() > 0; }));
        QCOMPARE(metaData.size(), 1);
        QCOMPARE(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool(), true);
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 2 * 1024 * 1024);
        reply->abort();
        // abort() has to send its signals before it returns, and each exactly once, as Qt's own
        // replies do.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // Lets steps that were already queued run out. They must not finish the aborted reply a
        // second time.
        QTest::qWait(20);
        QCOMPARE(finished.size(), 1);
        QTRY_COMPARE(_server->log.inFlight(), 0);
        // This reply never went through wait(), which would have scheduled the deletion, so the
        // test does it.
        delete reply;

        // Upload progress and a body from a device.
        QBuffer device;
        device.setData(QByteArray(100000, 'u'));
        QNetworkReply *put = _nam->put(QNetworkRequest(dav(QStringLiteral("up.bin"))), &device);
        QSignalSpy progress(put, &QNetworkReply::uploadProgress);
        QCOMPARE(wait(put).status, 201);
        QVERIFY(!progress.isEmpty());
        // The first argument of the last signal is the number of bytes sent, which has to be the
        // whole body at the end.
        QCOMPARE(progress.last().at(0).toLongLong(), 100000);
        QCOMPARE(_server->files().find(QStringLiteral("up.bin"))->size(), 100000);
    }

    void tlsUnderTheGeneratedAuthority()
    {
        ParvellTest::ScratchDir dir;
        Server server;
        // With true the server makes its certificates in the given folder and listens with TLS.
        // The scheme checked next shows that it took effect.
        QVERIFY(server.startLoopback(true, dir.path()));
        QCOMPARE(server.loopbackUrl().scheme(), QStringLiteral("https"));
        QNetworkAccessManager nam;
        QNetworkRequest request(server.loopbackUrl().resolved(QUrl(QStringLiteral("status.php"))));
        // Trusts the generated authority for this request alone. The system's own list does not
        // know it.
        request.setSslConfiguration(server.certificates().clientConfiguration());
        const Answer trusted = wait(nam.get(request));
        QCOMPARE(trusted.status, 200);
        QVERIFY(trusted.body.contains("\"installed\":true"));
        // Without the authority the handshake fails (a manager of its own: no connection to reuse).
        QNetworkAccessManager other;
        const Answer untrusted = wait(other.get(QNetworkRequest(request.url())));
        QCOMPARE(untrusted.error, QNetworkReply::SslHandshakeFailedError);
        // The authority's private key is deleted once the server certificate is signed, so nothing
        // more can be issued with it.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("ca.key"))));
    }

    void curlSeesKeepAliveAndChunkedEncoding()
    {
        // curl is a program of its own and may be missing. The test is then skipped, not failed.
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is not installed");
        setUpFrontEnd(QStringLiteral("loopback"));
        _server->files().insertFile(QStringLiteral("a.txt"), "alpha");
        _server->model.chunkedResponses = true;
        ParvellTest::ScratchDir dir;
        const QString upload = dir.writeFile(QStringLiteral("up.bin"), QByteArray(70000, 'c'));
        // Runs curl without blocking the thread, as a blocking wait would keep the server from
        // answering. A run that does not end in 10 seconds returns a text that no comparison
        // expects.
        const auto runCurl = [](const QStringList &arguments) {
            QProcess curl;
            curl.start(QStringLiteral("curl"),
                       QStringList{QStringLiteral("-s"), QStringLiteral("-u"), QStringLiteral("alice:secret")}
                               + arguments);
            // The server answers on this thread's event loop.
            const bool done = QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 10000);
            return done ? curl.readAllStandardOutput() : QByteArray("curl did not finish");
        };
        // Two answers on one connection, both chunked.
        QCOMPARE(runCurl({QStringLiteral("-w"), QStringLiteral("[%{num_connects}]"),
                          dav(QStringLiteral("a.txt")).toString(), dav(QStringLiteral("a.txt")).toString()}),
                 QByteArray("alpha[1]alpha[0]"));
        QCOMPARE(runCurl({QStringLiteral("-H"), QStringLiteral("Transfer-Encoding: chunked"), QStringLiteral("-T"),
                          upload, dav(QStringLiteral("up.bin")).toString()}),
                 QByteArray());
        QCOMPARE(_server->files().find(QStringLiteral("up.bin"))->content, QByteArray(70000, 'c'));
        const auto puts = _server->log.find("PUT");
        QCOMPARE(puts.size(), 1);
        // The log shows how the body came in, and the content above shows that the chunk framing
        // was taken off before it was stored.
        QCOMPARE(puts.first().header("Transfer-Encoding"), QByteArray("chunked"));
    }

    void pushServiceAuthenticatesAndNotifies()
    {
        Server server;
        PushServer *push = server.startPush();
        QVERIFY(push);
        // A client finds the service through this entry of the capabilities, so it has to name the
        // address that is really served.
        QCOMPARE(server.model.capability(QStringLiteral("notify_push/endpoints/websocket")).toString(),
                 push->url().toString());
        QWebSocket socket;
        QStringList messages;
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &m) { messages.append(m); });
        socket.open(push->url());
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // The login is two text messages, first the name and then the password. A wrong pair is
        // answered with an error, and the same connection may try again, as the next two messages
        // do.
        socket.sendTextMessage(QStringLiteral("alice"));
        socket.sendTextMessage(QStringLiteral("wrong"));
        QTRY_COMPARE(messages, QStringList{QStringLiteral("err: Invalid credentials")});
        socket.sendTextMessage(QStringLiteral("alice"));
        socket.sendTextMessage(QStringLiteral("secret"));
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages.last(), QStringLiteral("authenticated"));
        push->notifyFileIds({4, 2});
        QTRY_COMPARE(messages.size(), 3);
        QCOMPARE(messages.last(), QStringLiteral("notify_file")); // not asked for ids yet
        // Asks for the ids of changed files. Until then the service says only that something
        // changed, as the notification before shows.
        socket.sendTextMessage(QStringLiteral("listen notify_file_id"));
        // Five messages so far: two for each login and this request. Without the wait the next
        // notification could overtake it and come without ids.
        QTRY_COMPARE(push->received().size(), 5);
        push->notifyFileIds({4, 2});
        push->notifyActivity();
        QTRY_COMPARE(messages.size(), 5);
        // The first three messages were checked one by one, so the rest starts at index 3. The ids
        // come in the order in which they were passed.
        QCOMPARE(messages.mid(3),
                 (QStringList{QStringLiteral("notify_file_id [4,2]"), QStringLiteral("notify_activity")}));
    }

    // Behind the loopback origin the push service shares the port with HTTP, also over TLS.
    void pushSharesTheLoopbackOrigin_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("ws") << false;
        QTest::newRow("wss") << true;
    }

    void pushSharesTheLoopbackOrigin()
    {
        QFETCH(bool, tls);
        ParvellTest::ScratchDir dir;
        Server server;
        QVERIFY(server.startLoopback(tls, dir.path()));
        PushServer *push = server.startPush();
        QVERIFY(push);
        // The same port, so the server has to tell from each connection's first request whether it
        // is plain HTTP or an upgrade.
        QCOMPARE(push->url().port(), server.loopbackUrl().port());
        QCOMPARE(push->url().scheme(), tls ? QStringLiteral("wss") : QStringLiteral("ws"));

        QNetworkAccessManager nam;
        QNetworkRequest request(server.loopbackUrl().resolved(QUrl(QStringLiteral("status.php"))));
        // Set in both rows; without TLS it has no effect.
        request.setSslConfiguration(server.certificates().clientConfiguration());
        QCOMPARE(wait(nam.get(request)).status, 200);

        QWebSocket socket;
        socket.setSslConfiguration(server.certificates().clientConfiguration());
        QStringList messages;
        // Connected before the socket is opened, so that no early message is missed.
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &m) { messages.append(m); });
        socket.open(push->url());
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        socket.sendTextMessage(QStringLiteral("alice"));
        socket.sendTextMessage(QStringLiteral("secret"));
        QTRY_COMPARE(messages, QStringList{QStringLiteral("authenticated")});
        QCOMPARE(push->connectionCount(), 1);
        // Still HTTP on the same port after the upgrade.
        QCOMPARE(wait(nam.get(request)).status, 200);
    }

    // A server started by hand on a folder: what it acknowledged is on disk by then, and a
    // restart (after a kill: nothing is written at the end) knows every item as before.
    void mirrorKeepsAcknowledgedChangesOverARestart()
    {
        ParvellTest::ScratchDir scratch;
        const QString folder = scratch.mkpath(QStringLiteral("served"));
        scratch.writeFile(QStringLiteral("served/A/one.txt"), "1");
        scratch.writeFile(QStringLiteral("served/two.txt"), "2");
        scratch.writeFile(QStringLiteral("served/gone.txt"), "3");
        // Used for the first start and for the restart: the folder's content is read in, then a
        // mirror writes later changes back to it. The mirror gets the server as its parent and
        // needs no pointer here. Only the folder carries anything over from one start to the next.
        const auto start = [&] {
            _server = std::make_unique<Server>();
            QVERIFY(_server->files().importFolder(folder));
            new FolderMirror(_server->model, folder, _server.get());
            _nam = _server->createAccessManager(_server.get());
            _base = _server->inProcessUrl();
        };
        start();
        QCOMPARE(send("PUT", dav(QStringLiteral("new.txt")), "fresh").status, 201);
        // Checked straight after the answer and without waiting, since the file has to be on disk
        // by the time the client is told so.
        QCOMPARE(QFile(folder + QStringLiteral("/new.txt")).size(), 5);
        QCOMPARE(send("MOVE", dav(QStringLiteral("A")), {},
                      {{"Destination", dav(QStringLiteral("B")).toString(QUrl::FullyEncoded).toUtf8()}})
                         .status,
                 201);
        QCOMPARE(send("DELETE", dav(QStringLiteral("gone.txt"))).status, 204);
        QVERIFY(_server->files().compareWithFolder(folder).isEmpty());
        QMap<QString, std::pair<QByteArray, qint64>> before;
        // Etag and id of each item, kept by path for the comparison after the restart.
        for (const QString &path : _server->files().allPaths())
            before.insert(path, {_server->files().find(path)->etag, _server->files().find(path)->fileId});
        // Destroys the server without telling it to save anything, which stands for a kill.
        _server.reset();

        // Changed while the server was down: the file keeps its id, it and its folders get new etags.
        scratch.writeFile(QStringLiteral("served/B/one.txt"), "changed");
        start();
        RemoteTree &tree = _server->files();
        QVERIFY(tree.compareWithFolder(folder).isEmpty());
        // The same paths as before, both lists sorted. In particular the deleted file has not come
        // back and the moved folder is found under its new name only.
        QCOMPARE(tree.allPaths(), before.keys());
        for (const QString &path : tree.allPaths()) {
            // The changed file is "B/one.txt", so it, its folder "B" and the root, whose path is
            // empty, get new etags. The items elsewhere keep theirs, and a client would not read
            // them again.
            const bool changed = path.isEmpty() || path.startsWith(QLatin1Char('B'));
            QCOMPARE(tree.find(path)->fileId, before[path].second);
            QCOMPARE(tree.find(path)->etag == before[path].first, !changed);
        }
        // New items get ids no item had.
        QCOMPARE(send("PUT", dav(QStringLiteral("newer.txt")), "x").status, 201);
        qint64 highest = 0;
        for (const auto &item : std::as_const(before))
            highest = std::max(highest, item.second);
        // An id given twice would make a client take the new file for an old one that was moved.
        // The new id has to lie above those of the items that were carried over.
        QVERIFY(tree.find(QStringLiteral("newer.txt"))->fileId > highest);
    }

    // With a folder kept in the server's state, a large body is the folder's file once written:
    // served from there, not held in memory as well.
    void mirroredBodiesStayInTheFolder()
    {
        ParvellTest::ScratchDir scratch;
        const QString folder = scratch.mkpath(QStringLiteral("served"));
        _server = std::make_unique<Server>();
        QVERIFY(_server->files().importFolder(folder));
        new FolderMirror(_server->model, folder, _server.get());
        _nam = _server->createAccessManager(_server.get());
        _base = _server->inProcessUrl();
        const qint64 before = _server->model.bodyBytesInMemory();

        QByteArray content(2 * 1024 * 1024, Qt::Uninitialized);
        // A pattern with a period of 251 bytes, so that a part written to the wrong place in the
        // file would show.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 13 % 251);
        QCOMPARE(send("PUT", dav(QStringLiteral("big.bin")), content).status, 201);
        // The 2 MiB are no longer counted as held in memory, although they were received there:
        // once written, the body is read from the folder.
        QCOMPARE(_server->model.bodyBytesInMemory(), before);
        QFile written(folder + QStringLiteral("/big.bin"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), content);
        const Answer got = send("GET", dav(QStringLiteral("big.bin")));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, content);
        QVERIFY(_server->files().compareWithFolder(folder).isEmpty());
    }

    // A mapped body being sent stays readable when its item is replaced meanwhile, which lets the
    // item's own mapping go.
    void mappedBodyOutlivesItsReplacement()
    {
        ParvellTest::ScratchDir scratch;
        // More than the kernel buffers on both sides hold, so that the answer waits half way.
        QByteArray content(32 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 % 253);
        scratch.writeFile(QStringLiteral("served/big.bin"), content);
        _server = std::make_unique<Server>();
        QVERIFY(_server->files().importFolder(scratch.filePath(QStringLiteral("served"))));
        // An imported file of this size is mapped from disk and not read in. The test depends on
        // that, as it is about the life of the mapping.
        QVERIFY(_server->files().find(QStringLiteral("big.bin"))->mapping);
        QVERIFY(_server->startLoopback());
        _nam = new QNetworkAccessManager(_server.get());
        _base = _server->loopbackUrl();

        const QByteArray get = "GET " + dav(QStringLiteral("big.bin")).path(QUrl::FullyEncoded).toUtf8()
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization + "\r\n";
        // The client's socket stops reading from the kernel once its small buffer is full.
        auto socket = connectRaw(get, 64 * 1024);
        QVERIFY(socket);
        // The client's small buffer is full, so part of the answer has arrived and the rest is
        // still waiting at the server when the file is replaced.
        QVERIFY(QTest::qWaitFor([&] { return socket->bytesAvailable() >= 64 * 1024; }, 10000));
        // Sent over another connection, through the network manager, while the first answer is
        // still half way.
        QCOMPARE(send("PUT", dav(QStringLiteral("big.bin")), "replaced").status, 204);

        // Lifts the limit, so the socket reads on and the server can send the rest of the old
        // body.
        socket->setReadBufferSize(0);
        QByteArray received;
        (void)QTest::qWaitFor(
                [&] {
                    received += socket->readAll();
                    // Looks for the end of the head. Its 4 bytes and what comes before them do not
                    // count towards the length of the body.
                    const qsizetype head = received.indexOf("\r\n\r\n");
                    return (head >= 0 && received.size() - head - 4 >= content.size())
                            || socket->state() == QAbstractSocket::UnconnectedState;
                },
                30000);
        QVERIFY2(received.startsWith("HTTP/1.1 200 "), received.left(200).constData());
        // The old bytes to the last one. Reading a mapping that was taken away would crash, and
        // switching to the new content would fail here.
        QVERIFY(received.endsWith(content));
    }

    void activityStreamPagesNewestFirst_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QByteArray>("nextSince"); // empty: no next page named

        // The stream holds the ids 10, 7, 5, 3 and 1. A page starts below the id given as "since",
        // with 0 for the beginning, and the last id of a page is the "since" of the next.
        QTest::newRow("first page") << "since=0&limit=2" << 200 << QList<qint64>{10, 7} << QByteArray("7");
        QTest::newRow("next page") << "since=7&limit=2" << 200 << QList<qint64>{5, 3} << QByteArray("3");
        // Only one entry is left, so no further page is named. Asking past it gives 304 without a
        // body, which tells the client that it has all.
        QTest::newRow("last page") << "since=3&limit=2" << 200 << QList<qint64>{1} << QByteArray();
        QTest::newRow("past the end") << "since=1&limit=2" << 304 << QList<qint64>{} << QByteArray();
        QTest::newRow("default limit") << "previews=true" << 200 << QList<qint64>{10, 7, 5, 3, 1} << QByteArray();
        QTest::newRow("one object") << "object_type=files&object_id=7" << 200 << QList<qint64>{7} << QByteArray();
        QTest::newRow("since no number") << "since=x" << 400 << QList<qint64>{} << QByteArray();
    }

    void activityStreamPagesNewestFirst()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QList<qint64>, ids);
        QFETCH(QByteArray, nextSince);

        setUpFrontEnd(QStringLiteral("inprocess"));
        auto &activities = _server->model.defaultUser().activities;
        // Added out of order, so the newest-first order has to come from the server.
        for (qint64 id : {3, 7, 1, 5})
            activities.append(activityEntry(id, QStringLiteral("file_created"), QStringLiteral("You created a file")));
        // An id given as text counts as its number.
        QJsonObject textId = activityEntry(0, QStringLiteral("file_changed"), QStringLiteral("You changed a file"));
        textId.insert(QStringLiteral("activity_id"), QStringLiteral("10"));
        // Put in the second place, although it has the highest number. As text "10" would sort
        // before "3"; it has to come first as a number.
        activities.insert(1, textId);

        const Answer answer
                = send("GET", at(QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity?format=json&") + query), {},
                       {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(answer.status, status);
        if (status == 304)
            QCOMPARE(answer.body, QByteArray());
        QCOMPARE(idsOf(ocsOf(answer)[QStringLiteral("data")].toArray(), QStringLiteral("activity_id")), ids);
        const QByteArray link = answer.header("Link");
        QCOMPARE(link.isEmpty(), nextSince.isEmpty());
        if (!nextSince.isEmpty()) {
            QVERIFY(link.endsWith(">; rel=\"next\""));
            // The header has the form "<address>; rel=...". The address lies between the brackets,
            // from index 1 up to the closing one.
            QCOMPARE(QUrlQuery(QUrl::fromEncoded(link.mid(1, link.indexOf('>') - 1)))
                             .queryItemValue(QStringLiteral("since")),
                     QString::fromLatin1(nextSince));
            QCOMPARE(answer.header("X-Activity-Last-Given"), nextSince);
        }
    }

    void notificationsAnswerEtagsAndDismissals_data()
    {
        QTest::addColumn<QString>("frontEnd");
        QTest::addColumn<bool>("etag");
        QTest::newRow("in process") << QStringLiteral("inprocess") << true;
        QTest::newRow("loopback") << QStringLiteral("loopback") << true;
        QTest::newRow("server without ETags") << QStringLiteral("loopback") << false;
    }

    void notificationsAnswerEtagsAndDismissals()
    {
        QFETCH(QString, frontEnd);
        QFETCH(bool, etag);

        setUpFrontEnd(frontEnd);
        _server->model.notificationsEtag = etag;
        // A reference into the model, so the last check sees what the requests have removed.
        auto &notifications = _server->model.defaultUser().notifications;
        notifications.append(
                notificationEntry(4, QStringLiteral("chat"), QStringLiteral("abc/17"), QStringLiteral("Bob wrote")));
        notifications.append(
                notificationEntry(9, QStringLiteral("remote_share"), QStringLiteral("3"), QStringLiteral("A share")));
        const QString list = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
        const QList<QPair<QByteArray, QByteArray>> ocs{{"OCS-APIREQUEST", "true"}};

        const Answer first = send("GET", at(list + QStringLiteral("?format=json")), {}, ocs);
        QCOMPARE(first.status, 200);
        QCOMPARE(idsOf(ocsOf(first)[QStringLiteral("data")].toArray(), QStringLiteral("notification_id")),
                 (QList<qint64>{4, 9}));
        const QByteArray tag = first.header("ETag");
        QCOMPARE(tag.isEmpty(), !etag);

        // With the tag of the unchanged list the answer is 304 and empty. A server without tags
        // gets one that matches nothing and has to send the list again.
        const Answer again = send("GET", at(list + QStringLiteral("?format=json")), {},
                                  {{"OCS-APIREQUEST", "true"}, {"If-None-Match", etag ? tag : QByteArray("\"x\"")}});
        QCOMPARE(again.status, etag ? 304 : 200);
        if (etag)
            QCOMPARE(again.body, QByteArray());

        // Dismissal as the client sends it: no format asked, so the answer is XML.
        const Answer dismissed = send("DELETE", at(list + QStringLiteral("/4")), {}, ocs);
        QCOMPARE(dismissed.status, 200);
        QVERIFY(dismissed.body.startsWith("<?xml version=\"1.0\"?>"));
        QCOMPARE(ocsStatusOf(dismissed), 200);
        // The entry is gone, so a second dismissal finds nothing. The other one stays and can
        // still be fetched by its id.
        QCOMPARE(send("DELETE", at(list + QStringLiteral("/4")), {}, ocs).status, 404);
        QCOMPARE(send("GET", at(list + QStringLiteral("/9?format=json")), {}, ocs).status, 200);

        const Answer changed = send("GET", at(list + QStringLiteral("?format=json")), {},
                                    {{"OCS-APIREQUEST", "true"}, {"If-None-Match", tag}});
        QCOMPARE(changed.status, 200);
        QCOMPARE(idsOf(ocsOf(changed)[QStringLiteral("data")].toArray(), QStringLiteral("notification_id")),
                 QList<qint64>{9});
        // After a dismissal the list has a new tag. With the old one the client would be told that
        // nothing has changed.
        QVERIFY(changed.header("ETag") != tag || !etag);

        // A DELETE on the list itself, without an id, dismisses all that is left.
        QCOMPARE(send("DELETE", at(list), {}, ocs).status, 200);
        QVERIFY(notifications.isEmpty());
    }

    void notificationActionsAnswerOcs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("askJson");
        QTest::addColumn<bool>("forceJson");
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<bool>("ocsHeader");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("xml");
        QTest::addColumn<bool>("settled");

        const QString accept = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/3");
        QTest::newRow("XML unless asked")
                << accept << QByteArray("POST") << false << false << 100 << true << 200 << true << true;
        QTest::newRow("JSON when asked") << accept << QByteArray("POST") << true << false << 100 << true << 200 << false
                                         << true;
        QTest::newRow("JSON whatever asked")
                << accept << QByteArray("POST") << false << true << 100 << true << 200 << false << true;
        // The action reports 403, and the notification is settled all the same: the answer's code
        // is handed on and does not decide whether the action has run.
        QTest::newRow("refused") << accept << QByteArray("POST") << false << false << 403 << true << 403 << true
                                 << true;
        // In version 1 the failure code stands only in the envelope, while the HTTP status stays
        // 200.
        QTest::newRow("version 1 answers 200") << QStringLiteral("/ocs/v1.php/apps/x/decline") << QByteArray("POST")
                                               << false << false << 997 << true << 200 << true << true;
        QTest::newRow("wrong verb") << accept << QByteArray("GET") << false << false << 100 << true << 405 << true
                                    << false;
        QTest::newRow("no OCS header") << accept << QByteArray("POST") << false << false << 100 << false << 412 << false
                                       << false;
        // Outside the OCS addresses no OCS header is needed. The answer has the same XML envelope,
        // though.
        QTest::newRow("outside OCS") << QStringLiteral("/index.php/apps/x/accept") << QByteArray("POST") << false
                                     << false << 100 << false << 200 << true << true;
    }

    void notificationActionsAnswerOcs()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, verb);
        QFETCH(bool, askJson);
        QFETCH(bool, forceJson);
        QFETCH(int, ocsStatus);
        QFETCH(bool, ocsHeader);
        QFETCH(int, status);
        QFETCH(bool, xml);
        QFETCH(bool, settled);

        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.defaultUser().notifications.append(
                notificationEntry(9, QStringLiteral("remote_share"), QStringLiteral("3"), QStringLiteral("A share")));
        // Registers the call that belongs to the notification: verb, path, whether JSON is forced,
        // the code to answer with, and the id of the notification that it settles.
        _server->model.notificationActions.append(
                ServerModel::NotificationAction{"POST", path, forceJson, ocsStatus, 9});
        QList<QPair<QByteArray, QByteArray>> headers;
        // The name is written in another mixture of capitals than elsewhere in these tests. Header
        // names are compared without regard to case.
        if (ocsHeader)
            headers.append({QByteArray("Ocs-APIREQUEST"), QByteArray("true")});
        const Answer answer
                = send(verb, at(path + (askJson ? QStringLiteral("?format=json") : QString())), {}, headers);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body.startsWith("<?xml version=\"1.0\"?>"), xml);
        // A call refused for its missing header is not read as an envelope. For the wrong verb the
        // envelope repeats 405, and otherwise it has the code registered with the action.
        if (status != 412)
            QCOMPARE(ocsStatusOf(answer), status == 405 ? 405 : ocsStatus);
        QCOMPARE(_server->model.defaultUser().notifications.isEmpty(), settled);
    }

    void chatRepliesAndCallParticipants_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path"); // below "/ocs/v2.php/apps/tovalk/api/"
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // A path as jsonAt reads it, with "/" between the steps. An empty one means the whole of
        // the data.
        QTest::addColumn<QString>("field"); // in the answer's data
        QTest::addColumn<QJsonValue>("value");

        const QByteArray post("POST");
        const QByteArray get("GET");
        QTest::newRow("reply in the form body")
                << "30.0.0.0" << post << "v1/chat/abc" << QByteArray("message=h%C3%A9+there&replyTo=1") << 201
                << "message" << QJsonValue("hé there");
        QTest::newRow("answer names the parent")
                << "30.0.0.0" << post << "v1/chat/abc" << QByteArray("message=x&replyTo=1") << 201 << "parent/message"
                << QJsonValue("first");
        QTest::newRow("reply in the query") << "30.0.0.0" << post << "v1/chat/abc?message=q&replyTo=" << QByteArray()
                                            << 201 << "message" << QJsonValue("q");
        // An empty replyTo counts as none: the message is accepted, and the answer has no parent.
        QTest::newRow("empty replyTo") << "30.0.0.0" << post << "v1/chat/abc" << QByteArray("message=x&replyTo=") << 201
                                       << "parent" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("reply to nothing") << "30.0.0.0" << post << "v1/chat/abc" << QByteArray("message=x&replyTo=99")
                                          << 400 << "" << QJsonValue(QJsonArray());
        // The plus sign of a form is a space, so this message has nothing in it but a blank and is
        // refused.
        QTest::newRow("empty message") << "30.0.0.0" << post << "v1/chat/abc" << QByteArray("message=+&replyTo=1")
                                       << 400 << "" << QJsonValue(QJsonArray());
        QTest::newRow("too long") << "30.0.0.0" << post << "v1/chat/abc"
                                  << "message=" + QByteArray(32001, 'a') << 413 << "" << QJsonValue(QJsonArray());
        QTest::newRow("not a participant") << "30.0.0.0" << post << "v1/chat/theirs" << QByteArray("message=x") << 404
                                           << "" << QJsonValue(QJsonArray());
        // The token of the conversation is "a/b". Its slash has to stay encoded on the way and be
        // decoded only after the path was split; otherwise it would look like a further part of
        // the address.
        QTest::newRow("token with a slash, encoded") << "30.0.0.0" << post << "v1/chat/a%2Fb" << QByteArray("message=x")
                                                     << 201 << "token" << QJsonValue("a/b");
        QTest::newRow("call, newer server")
                << "30.0.0.0" << get << "v4/call/abc" << QByteArray() << 200 << "0/actorId" << QJsonValue("bob");
        QTest::newRow("call, older server")
                << "21.0.3.1" << get << "v1/call/abc" << QByteArray() << 200 << "0/userId" << QJsonValue("bob");
        // The first interface is offered by the older server of the row above and no longer by
        // this one, so the version set in the model decides.
        QTest::newRow("call, old interface on a newer server")
                << "22.0.0.0" << get << "v1/call/abc" << QByteArray() << 404 << "" << QJsonValue(QJsonArray());
        QTest::newRow("call nobody is in")
                << "30.0.0.0" << get << "v4/call/a%2Fb" << QByteArray() << 200 << "" << QJsonValue(QJsonArray());
    }

    void chatRepliesAndCallParticipants()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);

        setUpFrontEnd(QStringLiteral("loopback"));
        auto &model = _server->model;
        model.status.insert(QStringLiteral("version"), version);
        model.addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        // The members in order: who belongs to the conversation, who is in its call, and the
        // messages so far. The message with id 1 is the one that the rows reply to.
        model.conversations[QStringLiteral("abc")] = {{QStringLiteral("alice"), QStringLiteral("bob")},
                                                      {QStringLiteral("bob")},
                                                      {QJsonObject{{"id", 1}, {"message", "first"}}}};
        model.conversations[QStringLiteral("a/b")] = {{QStringLiteral("alice")}, {}, {}};
        model.conversations[QStringLiteral("theirs")] = {{QStringLiteral("bob")}, {}, {}};

        QUrl url = _base;
        const qsizetype question = path.indexOf(QLatin1Char('?'));
        // The tolerant mode keeps the "%2F" of the rows as an escape. The default mode would
        // escape its percent sign once more.
        url.setPath(QStringLiteral("/ocs/v2.php/apps/tovalk/api/") + path.left(question), QUrl::TolerantMode);
        url.setQuery(question < 0 ? QStringLiteral("format=json")
                                  : path.mid(question + 1) + QStringLiteral("&format=json"));
        const Answer answer = send(verb, url, body,
                                   {{"OCS-APIREQUEST", "true"}, {"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(answer.status, status);
        // An undefined value on both sides also counts as equal, which is how the rows without a
        // parent are checked.
        QCOMPARE(jsonAt(ocsOf(answer)[QStringLiteral("data")], field), value);
        if (status == 201) {
            // Kept in its conversation as it was answered.
            const QJsonValue data = ocsOf(answer)[QStringLiteral("data")];
            const QJsonArray kept = model.conversations.value(data[QStringLiteral("token")].toString()).messages;
            QCOMPARE(kept.last()[QStringLiteral("actorId")].toString(), QStringLiteral("alice"));
            QCOMPARE(kept.last()[QStringLiteral("message")], data[QStringLiteral("message")]);
        }
    }

    void groupFoldersApplyToTheirUsers_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<bool>("ocsHeader");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("mountPoints");

        QTest::newRow("applicable") << "format=json&applicable=1" << true << true << 200 << QStringList{"Team"};
        // Without the filter both folders are listed, also the one that alice has no part in.
        QTest::newRow("all") << "format=json" << true << true << 200 << QStringList{"Board", "Team"};
        QTest::newRow("none") << "format=json&applicable=1" << false << true << 200 << QStringList();
        QTest::newRow("no OCS header") << "format=json&applicable=1" << true << false << 412 << QStringList();
    }

    void groupFoldersApplyToTheirUsers()
    {
        QFETCH(QString, query);
        QFETCH(bool, seeded);
        QFETCH(bool, ocsHeader);
        QFETCH(int, status);
        QFETCH(QStringList, mountPoints);

        setUpFrontEnd(QStringLiteral("inprocess"));
        // An id, the mount point and the users it is limited to. An empty list of users means no
        // limit, so "Team" applies to alice while "Board" is for bob only.
        if (seeded)
            _server->model.groupFolders
                    = {{2, QStringLiteral("Team"), {}}, {7, QStringLiteral("Board"), {QStringLiteral("bob")}}};
        QList<QPair<QByteArray, QByteArray>> headers;
        if (ocsHeader)
            headers.append({QByteArray("OCS-APIREQUEST"), QByteArray("true")});
        const Answer answer
                = send("GET", at(QStringLiteral("/index.php/apps/groupfolders/folders?") + query), {}, headers);
        QCOMPARE(answer.status, status);
        const QJsonValue data = ocsOf(answer)[QStringLiteral("data")];
        // The app answers an empty list as an array, a filled one as an object by id.
        QCOMPARE(data.isArray(), status == 200 && mountPoints.isEmpty());
        // The answer is an object keyed by id, so the order follows the keys as text. Sorting by
        // name makes the comparison independent of it.
        QStringList found;
        for (const QJsonValue &folder : data.toObject())
            found.append(folder[QStringLiteral("mount_point")].toString());
        found.sort();
        QCOMPARE(found, mountPoints);
    }

    // A folder shared with another user shows in their tree at the same path: what they write
    // there lands in the owner's tree and changes their own folder's etag; leaving the share
    // keeps the owner's folder; nothing moves across the share's edge.
    void sharedFolderShowsInTheRecipientsTree()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        ServerModel &model = _server->model;
        model.addUser(QStringLiteral("bob"), QStringLiteral("bobs"));
        model.files().insertFile(QStringLiteral("team/plan.txt"), "plan");
        model.files().insertFile(QStringLiteral("private.txt"), "mine");
        model.files().find(QStringLiteral("team"))->permissions = QStringLiteral("RGDNVCK");
        QVERIFY(model.mountShare(QStringLiteral("alice"), QStringLiteral("team"), QStringLiteral("bob")));
        // Refused are a second mount of the same folder for the same user, a single file, and a
        // share with its own owner.
        QVERIFY(!model.mountShare(QStringLiteral("alice"), QStringLiteral("team"), QStringLiteral("bob")));
        QVERIFY(!model.mountShare(QStringLiteral("alice"), QStringLiteral("private.txt"), QStringLiteral("bob")));
        QVERIFY(!model.mountShare(QStringLiteral("alice"), QStringLiteral("team"), QStringLiteral("alice")));

        const QList<QPair<QByteArray, QByteArray>> asBob{
                {"Authorization", "Basic " + QByteArray("bob:bobs").toBase64()}};
        const auto bobs = [this](const QString &path) {
            QUrl url = _base;
            url.setPath(_base.path() + QStringLiteral("/remote.php/dav/files/bob/") + path);
            return url;
        };
        const auto listing = [&](const QString &path) {
            auto headers = asBob;
            headers.append({QByteArray("Depth"), QByteArray("1")});
            return send("PROPFIND", bobs(path), {}, headers);
        };
        // Cuts the first etag out of the listing of bob's root with the opening tag still on it.
        // That is enough, as the result is only compared with another one made the same way.
        const auto rootEtag = [&] {
            const QByteArray body
                    = send("PROPFIND", bobs({}), {}, asBob + QList<QPair<QByteArray, QByteArray>>{{"Depth", "0"}}).body;
            const qsizetype at = body.indexOf("<d:getetag>");
            return body.mid(at, body.indexOf("</d:getetag>", at) - at);
        };

        const Answer root = listing({});
        QCOMPARE(root.status, 207);
        QVERIFY(root.body.contains("/remote.php/dav/files/bob/team/"));
        QVERIFY(!root.body.contains("private.txt"));
        // The folder keeps the id it has in the owner's tree, so both users see the same item.
        const QByteArray teamId = QByteArray::number(model.files().find(QStringLiteral("team"))->fileId);
        QVERIFY(root.body.contains(QByteArray("<qm:fileid>" + teamId + "</qm:fileid>")));
        // The mounted folder shows the owner's permissions with an "S" in front, the sign that it
        // was shared with the viewer.
        QVERIFY(root.body.contains("<qm:permissions>SRGDNVCK</qm:permissions>"));
        QVERIFY(listing(QStringLiteral("team")).body.contains("/remote.php/dav/files/bob/team/plan.txt"));

        const QByteArray before = rootEtag();
        QCOMPARE(send("PUT", bobs(QStringLiteral("team/notes.txt")), "from bob", asBob).status, 201);
        QCOMPARE(model.files().find(QStringLiteral("team/notes.txt"))->content, QByteArray("from bob"));
        // The content exists once, in the owner's tree. bob's own tree does not contain a copy of
        // it.
        QVERIFY(!model.files(QStringLiteral("bob")).contains(QStringLiteral("team/notes.txt")));
        // bob's client watches the etag of his root. It has to change with a write inside the
        // mounted folder, or the change would not be noticed.
        QVERIFY(rootEtag() != before);
        QCOMPARE(send("GET", bobs(QStringLiteral("team/plan.txt")), {}, asBob).body, QByteArray("plan"));

        auto move = asBob;
        move.append({QByteArray("Destination"), bobs(QStringLiteral("notes.txt")).toEncoded()});
        // A move out of the shared folder would take the file away from its owner. It is refused,
        // and the file stays where it was.
        QCOMPARE(send("MOVE", bobs(QStringLiteral("team/notes.txt")), {}, move).status, 403);
        QVERIFY(model.files().contains(QStringLiteral("team/notes.txt")));

        // Deleting the mounted folder itself only ends the share for bob. The next checks show
        // that alice keeps the folder and that bob no longer sees it.
        QCOMPARE(send("DELETE", bobs(QStringLiteral("team")), {}, asBob).status, 204);
        QVERIFY(model.files().contains(QStringLiteral("team/plan.txt")));
        QCOMPARE(listing(QStringLiteral("team")).status, 404);
        QVERIFY(!listing({}).body.contains("team"));
    }

    void publicImagesNeedNoLogin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");

        const QString fileTypes = fileTypesPath;
        QTest::newRow("text icon") << fileTypes + "text.svg" << 200 << QByteArray("image/svg+xml");
        QTest::newRow("pdf icon") << fileTypes + "application-pdf.svg" << 200 << QByteArray("image/svg+xml");
        // The address is public, so an unknown name is answered with 404. The row below has one
        // more folder in its path, which is no public address any more and asks for a login.
        QTest::newRow("unknown file type") << fileTypes + "spreadsheet.svg" << 404 << QByteArray();
        QTest::newRow("below the file types") << fileTypes + "a/text.svg" << 401 << QByteArray();
        QTest::newRow("app icon") << "/icons/talk.svg" << 200 << QByteArray("image/svg+xml");
    }

    void publicImagesNeedNoLogin()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, type);

        // On loopback: the in-process manager signs every request.
        setUpFrontEnd(QStringLiteral("loopback"));
        _server->model.basePath = QStringLiteral("/cloud");
        // The front end was set up before the base path was, so the address is corrected here.
        _base.setPath(_server->model.basePath);
        _server->model.icons.insert(QStringLiteral("talk.svg"), "<svg/>");
        const Answer answer = send("GET", at(path), {}, {}, false);
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QCOMPARE(answer.header("Content-Type"), type);
            QVERIFY(answer.body.startsWith("<svg"));
        }
        // A file-type icon is drawn in its colour by the client's renderer, not as a black square.
        if (status == 200 && path.startsWith(fileTypesPath)) {
            QSvgRenderer renderer(answer.body);
            QVERIFY(renderer.isValid());
            // A small picture is enough. It starts fully transparent, so an icon that draws
            // nothing leaves the pixel in the middle with an alpha of 0 and fails.
            QImage image(8, 8, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            renderer.render(&painter);
            painter.end();
            const QColor drawn = image.pixelColor(4, 4);
            QCOMPARE(drawn.alpha(), 255);
            // The value is the brightness from 0 to 255. Black has 0, so anything above 64 shows
            // that the icon's colour was understood.
            QVERIFY2(drawn.value() > 64, qPrintable(drawn.name()));
        }
    }

    void secondOriginRecordsAnyCredential_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("found");

        QTest::newRow("nothing") << QByteArray() << QByteArray() << QString() << 0;
        QTest::newRow("basic authorization")
                << QByteArray("Authorization") << "Basic " + QByteArray("alice:secret").toBase64() << QString() << 1;
        // A user name without a password opens nothing, so it is not counted as a credential.
        QTest::newRow("made-up user without password")
                << QByteArray("Authorization") << "Basic " + QByteArray("{0b6e}:").toBase64() << QString() << 0;
        QTest::newRow("bearer token") << QByteArray("Authorization") << QByteArray("Bearer abc") << QString() << 1;
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("session=1") << QString() << 1;
        QTest::newRow("password in the query")
                << QByteArray() << QByteArray() << QStringLiteral("password=secret") << 1;
        // An app password is found in any header, whatever its name. It is known from the list in
        // the model, to which the test adds it first.
        QTest::newRow("app password in a header")
                << QByteArray("X-Token") << QByteArray("apppass123") << QString() << 1;
    }

    void secondOriginRecordsAnyCredential()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(QString, query);
        QFETCH(int, found);

        setUpFrontEnd(QStringLiteral("loopback"));
        _server->model.defaultUser().appPasswords.append(QStringLiteral("apppass123"));
        SecondOrigin *second = _server->startSecondOrigin();
        QVERIFY(second);
        QUrl url = second->url();
        url.setPath(QStringLiteral("/ocs/v2.php/apps/x/accept"));
        url.setQuery(query);
        QNetworkRequest request(url);
        if (!header.isEmpty())
            request.setRawHeader(header, value);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        // The answer is not looked at. What matters is what the second origin has written down
        // about the request.
        wait(_nam->post(request, QByteArray()));
        // The log is asked with a part of the path only; the request went to the same path below
        // "/ocs/v2.php".
        QCOMPARE(second->log.count("POST", QStringLiteral("/apps/x/accept")), 1);
        QCOMPARE(second->receivedCredentials().size(), found);
    }

    // Shares of alice's "Docs" with bob, with the group "staff" and by link; the recipient
    // search over users and groups; changes and deletion by share id.
    void sharesAndShareesFollowTheirRequests()
    {
        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->model.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob Builder"));
        _server->model.sharing.groups.append(
                {QStringLiteral("staff"), QStringLiteral("Staff"), {QStringLiteral("bob")}});
        _server->files().insertDirectory(QStringLiteral("Docs"));
        const QList<QPair<QByteArray, QByteArray>> ocs{{"OCS-APIREQUEST", "true"}};
        const QString shares = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

        const Answer search
                = send("GET",
                       at(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees?"
                                         "search=b&itemType=folder&page=1&perPage=50&lookup=false&format=json")),
                       {}, ocs);
        QCOMPARE(search.status, 200);
        QCOMPARE(jsonAt(ocsOf(search), QStringLiteral("data/users/0/value/shareWith")).toString(),
                 QStringLiteral("bob"));
        QCOMPARE(jsonAt(ocsOf(search), QStringLiteral("data/users")).toArray().size(), 1); // not alice herself
        // The search text is the whole name of the group, so the result stands under "exact",
        // apart from those that match only in part. Its type 1 marks a group.
        const Answer exact = send(
                "GET", at(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees?search=staff&format=json")), {},
                ocs);
        QCOMPARE(jsonAt(ocsOf(exact), QStringLiteral("data/exact/groups/0/value/shareType")).toInt(), 1);

        // Sends a form and returns the answer, so each of the three shares needs only its own
        // fields.
        const auto create = [&](const QByteArray &form) {
            return send("POST", at(shares + QStringLiteral("?format=json")), form,
                        {{"OCS-APIREQUEST", "true"}, {"Content-Type", "application/x-www-form-urlencoded"}});
        };
        const Answer user = create("path=%2FDocs&shareType=0&shareWith=bob&permissions=17");
        QCOMPARE(user.status, 200);
        QCOMPARE(jsonAt(ocsOf(user), QStringLiteral("data/permissions")).toInt(), 17);
        // The folder shows in bob's files until the share goes.
        QVERIFY(_server->model.mountAt(QStringLiteral("bob"), QStringLiteral("Docs")));
        QCOMPARE(create("path=%2FDocs&shareType=1&shareWith=staff").status, 200);
        // The escape "%26" is the "&" of the password. Left bare it would end the field, and the
        // stored password would be "s".
        const Answer link = create("path=%2FDocs&shareType=3&password=s%26cret");
        QCOMPARE(link.status, 200);
        const QString linkId = jsonAt(ocsOf(link), QStringLiteral("data/id")).toString();
        QVERIFY(jsonAt(ocsOf(link), QStringLiteral("data/url")).toString().contains(QStringLiteral("/index.php/s/")));
        QCOMPARE(_server->model.sharing.share(linkId.toLongLong())->password, QStringLiteral("s&cret"));

        const Answer listed
                = send("GET", at(shares + QStringLiteral("?path=%2FDocs&reshares=true&format=json")), {}, ocs);
        // One share with the user, one with the group and the link, in the order in which they
        // were made.
        QCOMPARE(jsonAt(ocsOf(listed), QStringLiteral("data")).toArray().size(), 3);
        QCOMPARE(jsonAt(ocsOf(listed), QStringLiteral("data/2/share_with")).isString(), true); // the link's password

        const Answer changed = send("PUT", at(shares + QLatin1Char('/') + linkId + QStringLiteral("?format=json")),
                                    "note=x%20y&expireDate=2099-01-31", ocs);
        QCOMPARE(changed.status, 200);
        QCOMPARE(jsonAt(ocsOf(changed), QStringLiteral("data/note")).toString(), QStringLiteral("x y"));
        // The date is sent without a time, and the answer adds midnight to it.
        QCOMPARE(jsonAt(ocsOf(changed), QStringLiteral("data/expiration")).toString(),
                 QStringLiteral("2099-01-31 00:00:00"));

        QCOMPARE(
                send("DELETE", at(shares + QLatin1Char('/') + linkId + QStringLiteral("?format=json")), {}, ocs).status,
                200);
        // The link is already deleted, so the same request now finds no share.
        QCOMPARE(
                send("DELETE", at(shares + QLatin1Char('/') + linkId + QStringLiteral("?format=json")), {}, ocs).status,
                404);
        QCOMPARE(_server->model.sharing.shares.size(), 2);
        const QString userId = jsonAt(ocsOf(user), QStringLiteral("data/id")).toString();
        QCOMPARE(
                send("DELETE", at(shares + QLatin1Char('/') + userId + QStringLiteral("?format=json")), {}, ocs).status,
                200);
        // The mount belongs to the share and goes with it. The group share that is left does not
        // keep the folder in bob's files here.
        QVERIFY(!_server->model.mountAt(QStringLiteral("bob"), QStringLiteral("Docs")));
        QVERIFY(!_server->model.files(QStringLiteral("bob")).contains(QStringLiteral("Docs")));
    }

    void shareRequestsRefuseWhatTheServerRefuses_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QString shares = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");
        QTest::newRow("pseudo type") << QByteArray("POST") << shares << QByteArray("path=Docs&shareType=999&shareWith=")
                                     << 400;
        QTest::newRow("unknown user") << QByteArray("POST") << shares
                                      << QByteArray("path=Docs&shareType=0&shareWith=carol") << 404;
        QTest::newRow("oneself") << QByteArray("POST") << shares << QByteArray("path=Docs&shareType=0&shareWith=alice")
                                 << 403;
        QTest::newRow("missing path") << QByteArray("POST") << shares << QByteArray("path=Nope&shareType=3") << 404;
        // Encoded or not, a slash is no part of a number. The address must not be taken for share
        // 1.
        QTest::newRow("id with a slash") << QByteArray("PUT") << shares + QStringLiteral("/1%2F1")
                                         << QByteArray("note=x") << 404;
        QTest::newRow("id no number") << QByteArray("DELETE") << shares + QStringLiteral("/abc") << QByteArray() << 404;
        // Share 100 exists, as the test makes it first. The refusal is thus about the date and not
        // about a missing share.
        QTest::newRow("date not ISO") << QByteArray("PUT") << shares + QStringLiteral("/100")
                                      << QByteArray("expireDate=31.01.2099") << 400;
        // Well formed, but February has no 30th day, so checking the pattern alone would not be
        // enough.
        QTest::newRow("date not real") << QByteArray("PUT") << shares + QStringLiteral("/100")
                                       << QByteArray("expireDate=2099-02-30") << 400;
        // None of the fields is one that a share has. A request that changes nothing is refused
        // instead of being answered as a success.
        QTest::newRow("no change") << QByteArray("PUT") << shares + QStringLiteral("/100") << QByteArray("colour=red")
                                   << 400;
    }

    void shareRequestsRefuseWhatTheServerRefuses()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);

        setUpFrontEnd(QStringLiteral("inprocess"));
        _server->files().insertDirectory(QStringLiteral("Docs"));
        // New shares are numbered from 100, and the rows have this id in their paths. The check
        // makes sure that they mean this share.
        QCOMPARE(_server->model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("Docs"), 3, {}, 1).id, 100);
        const Answer answer = send(verb, at(path + QStringLiteral("?format=json")), body,
                                   {{"OCS-APIREQUEST", "true"}, {"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(answer.status, status);
        QCOMPARE(jsonAt(ocsOf(answer), QStringLiteral("meta/statuscode")).toInt(), status);
        // Still the one share from above: no refused request has added another one or deleted it.
        QCOMPARE(_server->model.sharing.shares.size(), 1);
    }

    // An access manager a program keeps after its server went (an account held until the end)
    // is refused a connection, as by a server that is gone; nothing of the server is touched.
    void requestAfterTheServerWent()
    {
        auto server = std::make_unique<Server>();
        // Made without a parent and held here, so that it outlives the server.
        std::unique_ptr<QNetworkAccessManager> manager(server->createAccessManager());
        const QUrl url = server->inProcessUrl().resolved(QUrl(QStringLiteral("status.php")));
        server.reset();
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
        // The refusal comes through the event loop, as with a real connection, and not from within
        // get().
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::ConnectionRefusedError);
    }

    void treeComparesWithAFolder()
    {
        ParvellTest::ScratchDir dir;
        dir.writeFile(QStringLiteral("A/one.txt"), "1");
        dir.writeFile(QStringLiteral("two.txt"), "2");
        RemoteTree tree;
        QVERIFY(tree.importFolder(dir.path()));
        QVERIFY(tree.compareWithFolder(dir.path()).isEmpty());
        const QByteArray rootEtag = tree.find(QString())->etag;
        const QByteArray fileEtag = tree.find(QStringLiteral("A/one.txt"))->etag;
        // The new parent "B" does not exist before and is made by the rename.
        QVERIFY(tree.rename(QStringLiteral("A"), QStringLiteral("B/A")));
        // Moving leaves the file's etag alone, because its content is the same. The root's
        // changes, so a client sees that there is something to look at.
        QCOMPARE(tree.find(QStringLiteral("B/A/one.txt"))->etag, fileEtag);
        QVERIFY(tree.find(QString())->etag != rootEtag);
        tree.modifyFile(QStringLiteral("two.txt"), "22");
        // The list comes out sorted by its text, so the kinds of difference are grouped. A moved
        // folder shows as missing on one side and new on the other, with each of its items, since
        // paths are compared and not ids.
        QCOMPARE(tree.compareWithFolder(dir.path()),
                 (QStringList{QStringLiteral("content differs: two.txt"), QStringLiteral("only local: A"),
                              QStringLiteral("only local: A/one.txt"), QStringLiteral("only remote: B"),
                              QStringLiteral("only remote: B/A"), QStringLiteral("only remote: B/A/one.txt")}));
    }
};

// Supplies main() and runs the slots in the order of their declaration. The class with its
// Q_OBJECT macro stands in a source file and not in a header, so the code generated for it has to
// be included after it.
QTEST_MAIN(TestServer)
#include "testserver.moc"
