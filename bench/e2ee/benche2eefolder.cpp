// Encrypted folders against a running test server, for run.sh to put beside the same work on
// plain folders. Commands:
//   make-keys  has the server sign a new key pair for the user; writes key.pem, certificate.pem
//   encrypt    encrypts a synced, empty folder as the client's ENCRYPT does
//   sync       one sync run by the client's engine; prints its seconds and completed items;
//              --leave-out keeps a folder out of it, as selective sync does
//   check      reads every file of a server folder back (decrypted through the folder's
//              metadata when it is encrypted) and compares it with the local folder
//   make-files writes files of random content, dated a day back
//   metadata   a folder's metadata of many entries read, verified and decrypted, beside the
//              bare JSON parse of the same entries in clear; prints the median milliseconds.
//              With --folders, that many subfolders stand beside the files
//   filedrops  many files of one name dropped into a folder: its document read with them and
//              their merge, beside the same document read without them
// Every command but make-files, metadata and filedrops takes the server's URL and capabilities
// answer; the keys folder gives the account its end-to-end keys.

#include "account.h"
#include "benchmedian.h"
#include "bio.h"
#include "clientsideencryption.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptfolderjob.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "httpcredentials.h"
#include "loopgaptimer.h"
#include "lscoljob.h"
#include "openssltools.h"
#include "pkeyctx.h"
#include "signpublickeyapijob.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfsoff.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSet>
#include <QTextStream>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/resource.h>
#include <utime.h>

using namespace HKV;

namespace {

// Goes to the account with the key pair in makeAccount(). make-keys writes no mnemonic beside its
// two files, so every later command works with these words.
const QString mnemonic = QStringLiteral("quarter fish spoon lunar ivory cabin pilot sketch amber violet crane ocean");

// Requests that carry a body, and of them those that took longer than a delayed
// acknowledgement (40 ms) from their start to their answer's end.
struct BodyRequests
{
    // Raised when the request is created, so a request that is still open or that fails is counted
    // too.
    int count = 0;
    // Raised when the answer ends, so it can lag behind count while requests are open. Of 200
    // requests with a body, 3 of them slow, count is 200 and slow is 3.
    int slow = 0;
};
// Shared by every TimingAccessManager of the process and printed by sync(). Nothing sets it back,
// so the figures cover the process from its start; a second sync in one run would print sums.
BodyRequests bodyRequests;

// Sits between the account and the network: each request is passed on unchanged, and those with a
// body are timed through the reply's finished signal. The figures end up in bodyRequests, since
// the manager is created by the credentials and sync() holds no pointer to it.
class TimingAccessManager : public HttpCredentialsAccessManager
{
public:
    using HttpCredentialsAccessManager::HttpCredentialsAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        QNetworkReply *reply = HttpCredentialsAccessManager::createRequest(op, request, outgoingData);
        // A request without a device, or with an empty one, is left out. Bodies of any verb count,
        // so a PROPFIND with its XML is in the figure as well as an upload.
        if (outgoingData && outgoingData->size() > 0) {
            ++bodyRequests.count;
            // Started once the base class has created the request, so the time runs from there to
            // the finished signal and includes the sending of the body.
            QElapsedTimer timer;
            timer.start();
            // The timer is captured by value: the local one is gone when the reply finishes, while
            // the copy keeps the same starting point.
            QObject::connect(reply, &QNetworkReply::finished, [timer] {
                // Whole milliseconds are compared, so an answer reported at 40 is not slow and one
                // at 41 is.
                if (timer.elapsed() > 40)
                    ++bodyRequests.slow;
            });
        }
        return reply;
    }
};

// Credentials for a run without a user: their purpose here is to give the account the timing
// access manager in place of the usual one.
class BenchCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    // Left empty because nobody sits at the benchmark. There is no prompt, and no new password
    // comes from here when a login is refused.
    void askFromUser() override { }
    QNetworkAccessManager *createQNAM() const override { return new TimingAccessManager(this); }
};

// One stream for the figures and the messages. Two QTextStreams on stdout would each have a buffer
// of their own and could mix up the order of lines; this one is written out at the latest when the
// static is destroyed at exit.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Returns the exit status 1, so that a command can print its reason and leave in one statement.
// The message goes to stdout, where the figures go too.
int failed(const QString &message)
{
    out() << message << '\n';
    return 1;
}

// Runs the event loop until done() holds, at most timeoutMs.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 600000)
{
    // Needed by nearly every command, since the jobs answer through signals: the condition usually
    // reads a local variable that a connected lambda sets while events are processed here. The
    // condition is tested before the time, so a result that is already there counts even after the
    // limit.
    QElapsedTimer timer;
    timer.start();
    // Wakes the loop now and then, so that the time-out is seen without other events.
    QTimer wake;
    // WaitForMoreEvents sleeps until something happens. With a tick every 100 ms, a limit of
    // 600000 ms is noticed about a tenth of a second late at worst when nothing else arrives.
    wake.start(100);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A missing or unreadable file gives the same empty array as an empty file. Callers that must tell
// them apart need a check of their own, as check() has with its list of local names.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permissions are narrowed to the owner before the first byte is written, so the private key
// does not lie in the file under the wider default mode, not even for a moment. Short writes give
// false.
bool writePrivateFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && file.write(content) == content.size();
}

// A new key pair as PEM, and the client's own signing request for it.
std::pair<QByteArray, QByteArray> keyAndRequest(ClientSideEncryption &e2e)
{
    // Every failure returns a pair of empty arrays; makeKeys() tests the request alone, which is
    // enough because the key is returned only together with it.
    PKeyCtx ctx(EVP_PKEY_RSA);
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) <= 0)
        return {};
    // The pair is generated once but needed as two objects, because generateCSR() takes both of
    // its arguments over. The second is made by writing the key as PEM and reading that text back,
    // so both hold the same key, and the PEM is also what gets stored.
    PKey keyPair = PKey::generate(ctx);
    Bio pem;
    if (!keyPair || PEM_write_bio_PrivateKey(pem, keyPair, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    const QByteArray privateKey = readAllFromBio(pem);
    Bio readBack(privateKey);
    PKey signingKey = PKey::readPrivateKey(readBack);
    if (!signingKey)
        return {};
    return {privateKey, e2e.generateCSR(std::move(keyPair), std::move(signingKey)).first};
}

// AES-GCM with a 16-byte tag after the ciphertext, as the client stores encrypted files:
// decrypted by OpenSSL directly, so that the check does not rest on the client's own code.
bool decrypt(const FolderMetadata::EncryptedFile &entry, const QByteArray &stored, QByteArray &plain)
{
    // The tag is compared with the metadata's before any decryption, so a file stored with another
    // tag fails at once. A stored size of exactly 16 passes this test and stands for an empty
    // file.
    if (stored.size() < 16 || stored.right(16) != entry.authenticationTag)
        return false;
    // The key's length picks the cipher: 32 bytes mean AES-256, any other length is taken as
    // AES-128, whose keys have 16 bytes.
    const EVP_CIPHER *cipher = entry.encryptionKey.size() == 32 ? EVP_aes_256_gcm() : EVP_aes_128_gcm();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The tag is no part of the plain text: 4112 stored bytes give room for 4096.
    plain.resize(stored.size() - 16);
    int length = 0;
    int last = 0;
    // A copy, because the control call takes a pointer to data that is not const and the entry is
    // const.
    QByteArray tag = entry.authenticationTag;
    // The order matters to OpenSSL: cipher first, then the IV length, then key and IV, since GCM
    // assumes 12 bytes of IV unless told otherwise. The expected tag has to be set before the
    // final call, which returns 1 only when the tag fits the data. The chain stops at the first
    // step that fails.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)
            && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(entry.initializationVector.size()), nullptr)
            && EVP_DecryptInit_ex(ctx, nullptr, nullptr,
                                  reinterpret_cast<const unsigned char *>(entry.encryptionKey.constData()),
                                  reinterpret_cast<const unsigned char *>(entry.initializationVector.constData()))
            && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &length,
                                 reinterpret_cast<const unsigned char *>(stored.constData()), int(plain.size()))
            && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data())
            && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + length, &last) == 1;
    // Reached on failure as well, and freeing a null context does nothing, so the chain above
    // needs no clean-up of its own.
    EVP_CIPHER_CTX_free(ctx);
    return ok && length + last == plain.size();
}

// Unwraps the envelope of an OCS answer. A missing level, or text that was no JSON at all, gives
// an empty object and no error, so callers test what they take out of it.
QJsonObject ocsData(const QJsonDocument &json)
{
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

// The server's answer to capabilities, without the user status the account would fetch once
// a session (a request of the account, not of the work measured here).
QVariantMap capabilitiesFrom(const QString &path)
{
    // An unreadable file, or one without capabilities, ends as an empty map, which main() refuses
    // for the commands that talk to the server.
    QVariantMap capabilities = ocsData(QJsonDocument::fromJson(readFile(path)))
                                       .value(QLatin1String("capabilities"))
                                       .toObject()
                                       .toVariantMap();
    capabilities.remove(QStringLiteral("user_status"));
    return capabilities;
}

// The account, with the end-to-end keys of keysFolder when they are there.
AccountPtr makeAccount(const QString &url, const QString &user, const QString &password,
                       const QVariantMap &capabilities, const QString &keysFolder)
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(url));
    account->setDavUser(user);
    account->setCredentials(new BenchCredentials(user, password));
    account->setCapabilities(capabilities);
    const QByteArray privateKey = readFile(keysFolder + QStringLiteral("/key.pem"));
    const QByteArray certificate = readFile(keysFolder + QStringLiteral("/certificate.pem"));
    // Both files or neither: with one missing the account stays without keys. make-keys starts in
    // that state, while the commands that need keys ask canEncrypt() or fail on the metadata.
    if (!privateKey.isEmpty() && !certificate.isEmpty()) {
        account->e2e()->setPrivateKey(privateKey);
        account->e2e()->setCertificate(QSslCertificate(certificate, QSsl::Pem));
        account->e2e()->setMnemonic(mnemonic);
    }
    return account;
}

int makeKeys(const AccountPtr &account, const QString &keysFolder)
{
    // The private key stays in memory until the server has answered; the request is the part that
    // is sent.
    const auto [privateKey, request] = keyAndRequest(*account->e2e());
    if (request.isEmpty())
        return failed(QStringLiteral("no signing request"));
    auto *job = new SignPublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"));
    job->setCsr(request);
    QByteArray certificate;
    bool done = false;
    // The lambda writes to locals by reference, so the function has to stay in waitFor() until the
    // answer is there. done is set for any status; a refusal leaves the certificate empty.
    QObject::connect(job, &SignPublicKeyApiJob::jsonReceived, [&](const QJsonDocument &json, int statusCode) {
        if (statusCode == 200)
            certificate = ocsData(json).value(QLatin1String("public-key")).toString().toUtf8();
        done = true;
    });
    job->start();
    // An empty or broken certificate parses to a null one, so this single test covers a refused
    // request and an unusable answer. The files are written after it, and a failed signing leaves
    // an earlier key pair in the folder as it was.
    if (!waitFor([&done] { return done; }) || QSslCertificate(certificate, QSsl::Pem).isNull())
        return failed(QStringLiteral("the server did not sign the key"));
    if (!writePrivateFile(keysFolder + QStringLiteral("/key.pem"), privateKey)
        || !writePrivateFile(keysFolder + QStringLiteral("/certificate.pem"), certificate))
        return failed(QStringLiteral("cannot write the keys"));
    return 0;
}

int encryptFolder(const AccountPtr &account, SyncJournalDb &journal, const QString &path)
{
    if (!account->e2e()->canEncrypt())
        return failed(QStringLiteral("the account has no keys"));
    // The record comes from an earlier sync with the same journal file and supplies the server's
    // numeric file id. A folder made on the server but not yet synced is therefore turned down
    // here.
    SyncJournalFileRecord record;
    if (!journal.getFileRecord(path, &record) || !record.isValid())
        return failed(QStringLiteral("the folder %1 was not synced").arg(path));
    EncryptFolderJob job(account, &journal, path, path, QStringLiteral("/"), record.numericFileId());
    // Stands for no result yet: the wait ends with the first value of 0 or more, and of those only
    // Success passes.
    int status = -1;
    QObject::connect(&job, &EncryptFolderJob::finished, [&status](int result) { status = result; });
    job.start();
    if (!waitFor([&status] { return status >= 0; }) || status != EncryptFolderJob::Success)
        return failed(QStringLiteral("the folder was not encrypted: ") + job.errorString());
    return 0;
}

// Linux gives ru_maxrss in KiB. It is the peak of the whole process and does not fall when memory
// is released, so the difference of two calls shows only growth above the earlier peak.
long maxRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int sync(const AccountPtr &account, const QString &folder, SyncJournalDb &journal, const QString &leftOut)
{
    // The list holds folders with a slash at the end, so "Photos" is stored as "Photos/". It is
    // written to the journal before the engine exists. Without a folder to leave out, the
    // journal's list is not touched, and one set by an earlier run with the same journal stays in
    // force.
    if (!leftOut.isEmpty()
        && !journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {leftOut + QLatin1Char('/')}))
        return failed(QStringLiteral("cannot leave %1 out").arg(leftOut));
    // The engine gets the local path with a slash at its end, whichever way it was typed.
    QString localPath = folder;
    if (!localPath.endsWith(QLatin1Char('/')))
        localPath += QLatin1Char('/');
    SyncOptions options;
    options._vfs = QSharedPointer<VfsOff>::create();
    // The sizes are checked after the environment has been read, so that the check sees the values
    // the run will use.
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    SyncEngine engine(account, localPath, options, QStringLiteral("/"), &journal);

    int completed = 0;
    int failures = 0;
    QStringList errors;
    bool success = false;
    bool finished = false;
    QObject::connect(&engine, &SyncEngine::itemCompleted, [&](const SyncFileItemPtr &item) {
        // Three ways for an item: Success is counted, NoStatus is passed over, and every other
        // status is a failure, even one the client would treat as mild. One such item spoils the
        // run.
        if (item->_status == SyncFileItem::Success)
            ++completed;
        else if (item->_status != SyncFileItem::NoStatus) {
            ++failures;
            errors.append(item->_file + QStringLiteral(": ") + item->_errorString);
        }
    });
    // These messages do not raise failures, so a run can end with "failed: 0 items" followed by
    // the engine's message.
    QObject::connect(&engine, &SyncEngine::syncError, [&](const QString &message) { errors.append(message); });
    QObject::connect(&engine, &SyncEngine::finished, [&](bool ok) {
        success = ok;
        finished = true;
    });

    // Taken after the account, journal and engine are set up, so that the peak printed at the end
    // can be set against it.
    const long baselineKib = maxRssKib();
    QElapsedTimer timer;
    timer.start();
    engine.startSync();
    // Up to an hour, against the ten minutes of the other waits. The clock is read right after the
    // loop ends, before any result is looked at.
    const bool ended = waitFor([&finished] { return finished; }, 3600000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The figures are printed only for a run that ended, succeeded and had no failed item. At most
    // five messages are shown, as a broken run can collect one for each file.
    if (!ended || !success || failures > 0)
        return failed(QStringLiteral("failed: %1 items; ").arg(failures) + errors.mid(0, 5).join(QStringLiteral("; ")));
    out() << "seconds " << QString::number(seconds, 'f', 3) << '\n';
    out() << "completed " << completed << '\n';
    out() << "body_requests " << bodyRequests.count << '\n';
    out() << "slow_body_requests " << bodyRequests.slow << '\n';
    out() << "baseline_kib " << baselineKib << '\n';
    out() << "maxrss_kib " << maxRssKib() << '\n';
    return 0;
}

// The names of a server folder's entries.
QStringList listServerFolder(const AccountPtr &account, const QString &path, bool *ok)
{
    // The result is in two parts: the names, and ok, which stays false after an error or a
    // time-out. An empty list with ok true is a folder that is really empty.
    auto *job = new LsColJob(account, path);
    job->setProperties({"resourcetype"});
    QStringList names;
    bool done = false;
    *ok = false;
    QObject::connect(job, &LsColJob::directoryListingIterated,
                     [&](const QString &name, const QMap<QString, QString> &) {
                         // The listing also names the folder itself, which is recognised by its
                         // path and left out, as check() compares the number of entries. For the
                         // folder "enc", ".../enc" is dropped and ".../enc/abc" gives "abc".
                         const QString relative = Utility::noTrailingSlashPath(name);
                         if (!relative.endsWith(Utility::noTrailingSlashPath(path)))
                             names.append(relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1));
                     });
    QObject::connect(job, &LsColJob::finishedWithoutError, [&] {
        *ok = true;
        done = true;
    });
    // Ends the wait without setting ok, so the caller sees the failure at once and not after the
    // time-out.
    QObject::connect(job, &LsColJob::finishedWithError, [&](QNetworkReply *) { done = true; });
    job->start();
    waitFor([&done] { return done; });
    return names;
}

QByteArray fetch(const AccountPtr &account, const QString &path, bool *ok)
{
    // A raw request, so the bytes arrive as the server stores them, without decryption by the
    // client.
    QNetworkReply *reply = account->sendRawRequest("GET", Utility::concatUrlPath(account->davUrl(), path));
    waitFor([reply] { return reply->isFinished(); });
    *ok = reply->error() == QNetworkReply::NoError
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    // Read whatever the outcome, so an error page may be returned as content; ok tells the caller
    // whether to use it. Only status 200 counts, and a partial answer with 206 does not.
    const QByteArray content = reply->readAll();
    // Deleted through the event loop, not on the spot, as the reply may still have events of its
    // own waiting.
    reply->deleteLater();
    return content;
}

// Every file of the local folder is on the server under path, the same bytes, and nothing
// else is there; for an encrypted folder under the names and keys of its metadata, and no
// local name shows on the server.
int check(const AccountPtr &account, const QString &localFolder, const QString &path, bool encrypted)
{
    // The folder is taken to be flat: subfolders and hidden files are not in this list, while the
    // server's listing counts whatever it holds.
    const QStringList localNames = QDir(localFolder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    bool listed = false;
    const QStringList serverNames = listServerFolder(account, path, &listed);
    if (!listed)
        return failed(QStringLiteral("%1: the server folder cannot be listed").arg(path));
    // Equal counts first; the loop below then shows that each server entry has its local file.
    // Together the two tests find a file that is missing on either side without a second loop over
    // the local names.
    if (serverNames.size() != localNames.size())
        return failed(QStringLiteral("%1: %2 items on the server, %3 here")
                              .arg(path)
                              .arg(serverNames.size())
                              .arg(localNames.size()));

    QHash<QString, FolderMetadata::EncryptedFile> entries;
    if (encrypted) {
        // Declared outside the block because it has to outlive the handler that fetches it; the
        // shared pointer keeps the metadata after the handler is gone.
        QSharedPointer<FolderMetadata> metadata;
        {
            EncryptedFolderMetadataHandler reader(account, QLatin1Char('/') + path, QStringLiteral("/"), nullptr, path);
            // Marks that no answer has come. The wait ends with any other value, and only 200 with
            // valid metadata goes on.
            int code = -2;
            QObject::connect(&reader, &EncryptedFolderMetadataHandler::fetchFinished,
                             [&code](int result) { code = result; });
            reader.fetchMetadata();
            if (!waitFor([&code] { return code != -2; }) || code != 200 || !reader.folderMetadata()
                || !reader.folderMetadata()->isValid())
                return failed(QStringLiteral("%1: the metadata does not decrypt (%2)").arg(path).arg(code));
            metadata = reader.folderMetadata();
        }
        // Keyed by the name on the server, since the loop below starts from the server's names and
        // needs the local name and the key for each.
        for (const FolderMetadata::EncryptedFile &file : metadata->files())
            entries.insert(file.encryptedFilename, file);
        // An encrypted folder must not show a single local name on the server. This is tested for
        // all names before the first file is fetched.
        const QSet<QString> local(localNames.cbegin(), localNames.cend());
        for (const QString &name : serverNames) {
            if (local.contains(name))
                return failed(QStringLiteral("%1: the name %2 is on the server in clear").arg(path, name));
        }
    }
    for (const QString &name : serverNames) {
        QString localName = name;
        if (encrypted) {
            // A server file that the metadata does not know is an error, as is an entry for a
            // folder: what is checked here are files.
            const auto entry = entries.constFind(name);
            if (entry == entries.cend() || entry->isDirectory())
                return failed(QStringLiteral("%1: %2 is not a file of the metadata").arg(path, name));
            localName = entry->originalFilename;
        }
        bool ok = false;
        const QByteArray stored = fetch(account, path + QLatin1Char('/') + name, &ok);
        if (!ok)
            return failed(QStringLiteral("%1: %2 cannot be read back").arg(path, name));
        // Through the original name for an encrypted folder, through the server's own name for a
        // plain one.
        const QByteArray local = readFile(localFolder + QLatin1Char('/') + localName);
        if (encrypted) {
            QByteArray plain;
            if (!decrypt(entries.value(name), stored, plain) || plain != local)
                return failed(QStringLiteral("%1: %2 does not decrypt to %3").arg(path, name, localName));
            if (stored.contains(local.left(64)))
                return failed(QStringLiteral("%1: the content of %2 is on the server in clear").arg(path, localName));
        } else if (stored != local) {
            return failed(QStringLiteral("%1: %2 differs").arg(path, name));
        }
        // A missing local file was read as empty above, so an empty file on the server would have
        // matched it. The list of names tells the two apart.
        if (!localNames.contains(localName))
            return failed(QStringLiteral("%1: %2 is not here").arg(path, localName));
    }
    out() << "checked " << serverNames.size() << '\n';
    return 0;
}

bool makeFiles(const QString &folder, int files, qint64 size)
{
    // One day of 86400 seconds back. Both the access and the modification time are set to it, the
    // same for all files of a call.
    const qint64 mtime = QDateTime::currentSecsSinceEpoch() - 86400;
    const utimbuf times{mtime, mtime};
    if (!QDir().mkpath(folder))
        return false;
    constexpr qint64 block = 1 << 20;
    // The random generator fills whole 32-bit words, so the block is rounded down to a multiple of
    // 4. A size of 4096 stays as it is, 4098 gives a block of 4096, and anything from 1 MiB up
    // gives 1 MiB.
    QByteArray content(int(std::min(size, block)) & ~3, Qt::Uninitialized);
    for (int f = 0; f < files; ++f) {
        QFile file(folder + QStringLiteral("/f%1.bin").arg(f, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Each round fills the block anew, so no two blocks repeat. For 1500000 bytes the first
        // round writes 1048576 and the second the remaining 451424; left then falls below zero and
        // the loop ends. A size of 0 leaves an empty file.
        for (qint64 left = size; left > 0; left -= content.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
            const qint64 part = std::min<qint64>(left, content.size());
            if (file.write(content.constData(), part) != part)
                return false;
        }
        // Closed before the time is set: the buffered rest is written on closing, and that write
        // would put the modification time back to now.
        file.close();
        if (::utime(QFile::encodeName(file.fileName()).constData(), &times) != 0)
            return false;
    }
    return true;
}

// The text of the metadata fetch's OCS reply around a document.
QByteArray ocsReply(const QByteArray &document)
{
    // The document goes in as a string, not as nested JSON, so its quotes are escaped and the
    // reply is longer than the document.
    const QJsonObject data{{QStringLiteral("meta-data"), QString::fromUtf8(document)}};
    const QJsonObject ocs{{QStringLiteral("data"), data}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact);
}

bool sameEntry(const FolderMetadata::EncryptedFile &a, const FolderMetadata::EncryptedFile &b)
{
    // Compares all that a reader must give back for a file: both names, key, IV, tag and type. For
    // folder entries the fields that were left empty have to come back empty.
    return a.encryptedFilename == b.encryptedFilename && a.originalFilename == b.originalFilename
            && a.encryptionKey == b.encryptionKey && a.initializationVector == b.initializationVector
            && a.authenticationTag == b.authenticationTag && a.mimetype == b.mimetype;
}

int metadata(const AccountPtr &account, int entries, int folders, int repetitions)
{
    if (!account->e2e()->canEncrypt())
        return failed(QStringLiteral("the account has no keys"));
    // The document as the client writes it for a top-level folder of entries files and folders
    // subfolders.
    FolderMetadata writer(account, QStringLiteral("enc"), FolderMetadata::Root);
    QHash<QString, FolderMetadata::EncryptedFile> written;
    bool setUp = false;
    // Connected after the constructor, which works because the signal comes later from the event
    // loop. The same pattern is used for the readers below.
    QObject::connect(&writer, &FolderMetadata::setupComplete, [&setUp] { setUp = true; });
    if (!waitFor([&setUp] { return setUp; }) || !writer.isValid())
        return failed(QStringLiteral("no new metadata"));
    for (int i = 0; i < entries; ++i) {
        FolderMetadata::EncryptedFile file;
        file.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        file.originalFilename = QStringLiteral("report %1.txt").arg(i, 5, 10, QLatin1Char('0'));
        file.mimetype = "text/plain";
        file.encryptionKey = EncryptionHelper::generateRandom(16);
        file.initializationVector = EncryptionHelper::generateRandom(16);
        file.authenticationTag = EncryptionHelper::generateRandom(16);
        // Remembered under the server name, to be compared with what each reading returns.
        written.insert(file.encryptedFilename, file);
        if (!writer.addEncryptedFile(file))
            return failed(QStringLiteral("an entry was refused"));
    }
    // The last folder under a file's server name: the reading keeps the file alone.
    const QString fileServerName = written.isEmpty() ? QString() : written.constBegin().key();
    QList<FolderMetadata::EncryptedFile> subfolders;
    for (int i = 0; i < folders; ++i) {
        FolderMetadata::EncryptedFile folder;
        // Only the last folder gets the borrowed name, and only when there is a file to borrow it
        // from; without files all the folders have names of their own.
        folder.encryptedFilename = i == folders - 1 && !fileServerName.isEmpty()
                ? fileServerName
                : QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        folder.originalFilename = QStringLiteral("folder %1").arg(i, 5, 10, QLatin1Char('0'));
        // The folder with the borrowed name is not recorded, so the file stays as the expected
        // entry under that name.
        if (!written.contains(folder.encryptedFilename))
            written.insert(folder.encryptedFilename, folder);
        subfolders.append(folder);
    }
    if (!writer.addEncryptedFiles(subfolders))
        return failed(QStringLiteral("a folder was refused"));
    // The number a reader must return, one less than what is written when a name is shared: 10000
    // files and 3 folders are 10003 entries in the document but 10002 here.
    const qsizetype items = written.size();
    const QByteArray document = writer.encryptedMetadata();
    const QByteArray signature = writer.metadataSignature();
    if (document.isEmpty() || signature.isEmpty())
        return failed(QStringLiteral("the metadata was not written"));
    const QByteArray reply = ocsReply(document);

    // The same document in clear: its encrypted part decrypted, what a folder without
    // encryption would have to parse for the same entries.
    const QJsonObject part = QJsonDocument::fromJson(document).object().value(QLatin1String("metadata")).toObject();
    // The field can hold more parts after a '|'; the first one is the cipher text in Base64.
    // split() gives at least one element, so a missing field ends in an empty text, and the counts
    // below then catch it.
    const QByteArray cipherText = QByteArray::fromBase64(
            part.value(QLatin1String("ciphertext")).toString().toLatin1().split('|').constFirst());
    const QByteArray nonce = QByteArray::fromBase64(part.value(QLatin1String("nonce")).toString().toLatin1());
    const QByteArray clear
            = EncryptionHelper::decryptThenUnGzipData(writer.binaryMetadataKeyForDecryption(), cipherText, nonce);
    const QJsonObject clearObject = QJsonDocument::fromJson(clear).object();
    // Files and folders are separate objects in the document, so the shared name is counted in
    // both. That is why these are compared with entries and folders, not with items.
    const qsizetype clearFiles = clearObject.value(QLatin1String("files")).toObject().size();
    const qsizetype clearFolders = clearObject.value(QLatin1String("folders")).toObject().size();
    if (clearFiles != entries || clearFolders != folders)
        return failed(QStringLiteral("the document in clear holds %1 files and %2 folders")
                              .arg(clearFiles)
                              .arg(clearFolders));

    // Milliseconds of each repetition. own is the client's full reading, bare the parse of the
    // clear document, bareStored the parse of the reply as it arrives.
    QList<double> own;
    QList<double> bare;
    QList<double> bareStored;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer timer;
        timer.start();
        // Timed from here: the reading with its checks and decryption, the wait in the event loop,
        // and the list of files. A new reader for each repetition, so no work is carried over from
        // the one before.
        FolderMetadata reader(account, QStringLiteral("enc"), reply, RootEncryptedFolderInfo::makeDefault(), signature,
                              FolderMetadata::Root);
        bool done = false;
        QObject::connect(&reader, &FolderMetadata::setupComplete, [&done] { done = true; });
        waitFor([&done] { return done; });
        const bool valid = reader.isValid();
        const QList<FolderMetadata::EncryptedFile> files = reader.files();
        // The clock is read before the comparisons, so that the benchmark's own checks do not
        // count as reading time.
        own.append(timer.nsecsElapsed() / 1e6);
        if (!valid || files.size() != items)
            return failed(QStringLiteral("the metadata was not read: %1 entries").arg(files.size()));
        for (const FolderMetadata::EncryptedFile &file : files) {
            // value() gives an empty entry for an unknown name, so an entry that was never written
            // is reported as different too.
            if (!sameEntry(file, written.value(file.encryptedFilename)))
                return failed(QStringLiteral("the entry %1 differs").arg(file.encryptedFilename));
        }

        // The counting stands inside the timed part, as a real user of the document would at least
        // look up both objects.
        timer.restart();
        const QJsonObject parsed = QJsonDocument::fromJson(clear).object();
        const qsizetype parsedEntries = parsed.value(QLatin1String("files")).toObject().size()
                + parsed.value(QLatin1String("folders")).toObject().size();
        bare.append(timer.nsecsElapsed() / 1e6);
        if (parsedEntries != entries + folders)
            return failed(QStringLiteral("the bare parse lost entries"));

        // Parses the outer reply alone: the document inside it is one long string at this level.
        // This is the least that any client must do with the stored form.
        timer.restart();
        const bool storedParsed = QJsonDocument::fromJson(reply).isObject();
        bareStored.append(timer.nsecsElapsed() / 1e6);
        if (!storedParsed)
            return failed(QStringLiteral("the stored document does not parse"));
    }
    out() << "entries " << entries << '\n';
    out() << "folders " << folders << '\n';
    // The size of the whole reply, with its envelope and escaped quotes, not of the document by
    // itself.
    out() << "document_bytes " << reply.size() << '\n';
    out() << "clear_bytes " << clear.size() << '\n';
    out() << "metadata_ms " << QString::number(median(own), 'f', 2) << '\n';
    out() << "bare_ms " << QString::number(median(bare), 'f', 2) << '\n';
    out() << "bare_stored_ms " << QString::number(median(bareStored), 'f', 2) << '\n';
    return 0;
}

// A dropped file as a dropper writes it: its entry under a key of its own, that key encrypted
// for the account's user.
QJsonObject dropEntry(const AccountPtr &account, const FolderMetadata::EncryptedFile &file)
{
    // Two layers: this key encrypts the payload, and the user's certificate encrypts this key. The
    // file's own key and nonce lie inside the payload. The server name is not part of the entry;
    // fileDrops() uses it as the key under which the entry is inserted.
    const QByteArray dropKey = EncryptionHelper::generateRandom(16);
    const QByteArray nonce = EncryptionHelper::generateRandom(16);
    const QJsonObject payload{
            {QStringLiteral("filename"), file.originalFilename},
            {QStringLiteral("mimetype"), QString::fromLatin1(file.mimetype)},
            {QStringLiteral("key"), QString::fromLatin1(file.encryptionKey.toBase64())},
            {QStringLiteral("nonce"), QString::fromLatin1(file.initializationVector.toBase64())},
            {QStringLiteral("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64())}};
    // Filled by the encryption and stored beside the cipher text. All binary values are written as
    // Base64, since JSON strings cannot carry raw bytes.
    QByteArray tag;
    const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(
            dropKey, QJsonDocument(payload).toJson(QJsonDocument::Compact), nonce, tag);
    const CertificateInformation certificate(CertificateInformation::SoftwareBrackwindCertificate, {},
                                             account->e2e()->getCertificate());
    // Only the holder of the private key that belongs to the account's certificate can open it,
    // which is why the same account can read the drops back in this process.
    const QByteArray encryptedKey = EncryptionHelper::encryptStringAsymmetric(
                                            certificate, account->e2e()->paddingMode(), *account->e2e(), dropKey)
                                            .value_or(QByteArray());
    const QJsonObject user{{QStringLiteral("userId"), account->davUser()},
                           {QStringLiteral("encryptedFiledropKey"), QString::fromLatin1(encryptedKey)}};
    return {{QStringLiteral("ciphertext"), QString::fromLatin1(cipherText.toBase64())},
            {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
            {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())},
            {QStringLiteral("users"), QJsonArray{user}}};
}

// Reads the reply as a top-level folder's document; null when it is not valid.
std::unique_ptr<FolderMetadata> readDocument(const AccountPtr &account, const QByteArray &reply,
                                             const QByteArray &signature)
{
    // The caller owns the reader and can go on to merge with it. A null result covers every reason
    // for not being valid, so callers test the pointer first.
    auto reader
            = std::make_unique<FolderMetadata>(account, QStringLiteral("enc"), reply,
                                               RootEncryptedFolderInfo::makeDefault(), signature, FolderMetadata::Root);
    bool done = false;
    QObject::connect(reader.get(), &FolderMetadata::setupComplete, [&done] { done = true; });
    waitFor([&done] { return done; });
    return reader->isValid() ? std::move(reader) : nullptr;
}

// The drops decrypted and merged into the items as the metadata update job has it done.
bool mergeDrops(FolderMetadata &reader)
{
    // Empty until the signal arrives, so that a failed decryption ends the wait at once and is not
    // taken for one still running.
    std::optional<bool> decrypted;
    QObject::connect(&reader, &FolderMetadata::fileDropsDecrypted, [&decrypted](bool ok) { decrypted = ok; });
    reader.decryptFileDrops();
    // The three steps depend on each other from left to right: nothing is moved into the files
    // unless the decryption has ended and succeeded.
    return waitFor([&decrypted] { return decrypted.has_value(); }) && *decrypted && reader.moveFromFileDropToFiles();
}

// A document of entries files, one of them "report.pdf", read beside the same document with
// drops files of that name dropped into it; then their merge. Every merged entry must carry
// the name and key it was dropped with, its name the next free copy of "report.pdf".
int fileDrops(const AccountPtr &account, int entries, int drops, int repetitions)
{
    if (!account->e2e()->canEncrypt())
        return failed(QStringLiteral("the account has no keys"));
    FolderMetadata writer(account, QStringLiteral("enc"), FolderMetadata::Root);
    bool setUp = false;
    QObject::connect(&writer, &FolderMetadata::setupComplete, [&setUp] { setUp = true; });
    if (!waitFor([&setUp] { return setUp; }) || !writer.isValid())
        return failed(QStringLiteral("no new metadata"));
    // Keys and server names are random, so entries with the same original name still differ and
    // can be told apart after the merge.
    const auto newEntry = [](const QString &name) {
        FolderMetadata::EncryptedFile file;
        file.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        file.originalFilename = name;
        file.mimetype = "application/pdf";
        file.encryptionKey = EncryptionHelper::generateRandom(16);
        file.initializationVector = EncryptionHelper::generateRandom(16);
        file.authenticationTag = EncryptionHelper::generateRandom(16);
        return file;
    };
    // The first entry takes the name that every drop will carry, so each drop meets a name already
    // in use. This needs at least one entry, as the names expected below begin with the second
    // copy.
    for (int i = 0; i < entries; ++i) {
        if (!writer.addEncryptedFile(
                    newEntry(i == 0 ? QStringLiteral("report.pdf") : QStringLiteral("notes %1.txt").arg(i))))
            return failed(QStringLiteral("an entry was refused"));
    }
    const QByteArray document = writer.encryptedMetadata();
    const QByteArray signature = writer.metadataSignature();
    if (document.isEmpty() || signature.isEmpty())
        return failed(QStringLiteral("the metadata was not written"));

    // The drops lie outside the signature: added to the document as a dropper adds them.
    QHash<QString, FolderMetadata::EncryptedFile> dropped;
    QJsonObject fileDrop;
    for (int i = 0; i < drops; ++i) {
        const FolderMetadata::EncryptedFile file = newEntry(QStringLiteral("report.pdf"));
        dropped.insert(file.encryptedFilename, file);
        fileDrop.insert(file.encryptedFilename, dropEntry(account, file));
    }
    // Works on the finished document: the signature taken above is used unchanged for the replies
    // with and without drops.
    QJsonObject withDrops = QJsonDocument::fromJson(document).object();
    withDrops.insert(QStringLiteral("filedrop"), fileDrop);
    const QByteArray plainReply = ocsReply(document);
    const QByteArray dropReply = ocsReply(QJsonDocument(withDrops).toJson(QJsonDocument::Compact));

    QList<double> plainRead;
    QList<double> dropRead;
    QList<double> dropReadGap;
    QList<double> merge;
    QList<double> mergeGap;
    LoopGapTimer gaps;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer timer;
        timer.start();
        // The plain reading runs in each repetition beside the one with drops, so that a change in
        // the machine's load touches both figures.
        const auto plain = readDocument(account, plainReply, signature);
        plainRead.append(timer.nsecsElapsed() / 1e6);
        if (!plain || plain->files().size() != entries || plain->isFileDropPresent())
            return failed(QStringLiteral("the document without drops was not read"));

        // The result is not used. The call and the reset come before the clock starts, so a gap
        // from the plain reading does not enter the figure for the reading with drops.
        gaps.longestMsAfterTicks();
        gaps.resetLongest();
        timer.restart();
        const auto reader = readDocument(account, dropReply, signature);
        // Noted before the gap is asked for, so that the time this query takes is not added to the
        // reading.
        dropRead.append(timer.nsecsElapsed() / 1e6);
        dropReadGap.append(gaps.longestMsAfterTicks());
        // The reading must leave the drops where they are: the files are still the signed entries
        // alone, and the drops are reported as present.
        if (!reader || reader->files().size() != entries || !reader->isFileDropPresent())
            return failed(QStringLiteral("the document with drops was not read"));

        gaps.resetLongest();
        timer.restart();
        // Changes the reader, which is why each repetition reads the document again.
        const bool merged = mergeDrops(*reader);
        merge.append(timer.nsecsElapsed() / 1e6);
        mergeGap.append(gaps.longestMsAfterTicks());
        if (!merged || reader->isFileDropPresent() || reader->files().size() != entries + drops)
            return failed(QStringLiteral("the drops were not merged"));
        // Merged in the order of their server names, each the next copy of the name.
        QStringList serverNames = dropped.keys();
        // QHash hands out its keys in no fixed order. Sorted, they can be compared place by place
        // with the merged entries.
        std::sort(serverNames.begin(), serverNames.end());
        for (int i = 0; i < drops; ++i) {
            // The merged files follow the signed ones in the list: with 10000 entries the first
            // drop is at index 10000.
            const FolderMetadata::EncryptedFile &file = reader->files().at(entries + i);
            FolderMetadata::EncryptedFile expected = dropped.value(serverNames.at(i));
            // "report.pdf" itself is taken by the first entry, so the drop at i = 0 becomes
            // "report (2).pdf" and the one at i = 999 "report (1001).pdf". Everything else must be
            // as it was dropped.
            expected.originalFilename = QStringLiteral("report (%1).pdf").arg(i + 2);
            if (!sameEntry(file, expected))
                return failed(
                        QStringLiteral("the drop %1 was merged as %2").arg(serverNames.at(i), file.originalFilename));
        }
    }
    out() << "entries " << entries << '\n';
    out() << "drops " << drops << '\n';
    out() << "plain_read_ms " << QString::number(median(plainRead), 'f', 2) << '\n';
    out() << "drop_read_ms " << QString::number(median(dropRead), 'f', 2) << '\n';
    out() << "merge_ms " << QString::number(median(merge), 'f', 2) << '\n';
    out() << "drop_read_gap_ms " << QString::number(median(dropReadGap), 'f', 2) << '\n';
    out() << "merge_gap_ms " << QString::number(median(mergeGap), 'f', 2) << '\n';
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("make-keys, encrypt, sync, check, make-files, metadata or filedrops"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("Server URL."), QStringLiteral("url"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User."), QStringLiteral("name"),
                                  QStringLiteral("alice"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password."),
                                      QStringLiteral("password"), QStringLiteral("secret"));
    const QCommandLineOption capabilities(
            QStringLiteral("capabilities"),
            QStringLiteral("The server's capabilities answer (OCS JSON), read beforehand."), QStringLiteral("path"));
    const QCommandLineOption keys(QStringLiteral("keys"), QStringLiteral("Folder of key.pem and certificate.pem."),
                                  QStringLiteral("path"));
    const QCommandLineOption folder(QStringLiteral("folder"),
                                    QStringLiteral("Local sync folder, or the folder to fill."),
                                    QStringLiteral("path"));
    const QCommandLineOption journalPath(QStringLiteral("journal"), QStringLiteral("Journal file."),
                                         QStringLiteral("path"));
    const QCommandLineOption remotePath(QStringLiteral("path"), QStringLiteral("Folder below the sync root."),
                                        QStringLiteral("path"));
    const QCommandLineOption encrypted(QStringLiteral("encrypted"), QStringLiteral("The folder is encrypted."));
    const QCommandLineOption leaveOut(QStringLiteral("leave-out"), QStringLiteral("Folder the sync leaves out."),
                                      QStringLiteral("path"));
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("Files to write."), QStringLiteral("count"),
                                   QStringLiteral("1000"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Size of each file."), QStringLiteral("bytes"),
                                  QStringLiteral("4096"));
    const QCommandLineOption entries(QStringLiteral("entries"), QStringLiteral("Entries of the metadata."),
                                     QStringLiteral("count"), QStringLiteral("10000"));
    const QCommandLineOption repetitions(QStringLiteral("repetitions"), QStringLiteral("Repetitions."),
                                         QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption drops(QStringLiteral("drops"), QStringLiteral("Files dropped of one name."),
                                   QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption folders(QStringLiteral("folders"), QStringLiteral("Subfolders in the metadata."),
                                     QStringLiteral("count"), QStringLiteral("0"));
    parser.addOptions({url, user, password, capabilities, keys, folder, journalPath, remotePath, encrypted, leaveOut,
                       files, size, entries, repetitions, drops, folders});
    // Ends the process itself for --help and for an unknown option, so the code below sees only
    // options that parsed.
    parser.process(app);
    // The engine's info lines would interleave with the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("brackwind.*.info=false\nbrackwind.*.warning=false"));

    // Without a command this is an empty string, which matches none of the names below.
    const QString command = parser.positionalArguments().value(0);
    // Handled before the capabilities and the account, because it needs neither a server nor keys.
    if (command == QLatin1String("make-files")) {
        if (!makeFiles(parser.value(folder), parser.value(files).toInt(), parser.value(size).toLongLong()))
            return failed(QStringLiteral("cannot write the files"));
        return 0;
    }
    // metadata and filedrops may come without the option: the empty map they get here is replaced
    // just below.
    QVariantMap serverCapabilities = capabilitiesFrom(parser.value(capabilities));
    if (command == QLatin1String("metadata") || command == QLatin1String("filedrops")) {
        // No request: the document is written and read here, signed with the account's own key.
        serverCapabilities = {{QStringLiteral("end-to-end-encryption"),
                               QVariantMap{{QStringLiteral("enabled"), true},
                                           {QStringLiteral("api-version"), QStringLiteral("2.0")}}}};
    } else if (serverCapabilities.isEmpty()) {
        return failed(QStringLiteral("the capabilities answer holds none"));
    }
    const AccountPtr account = makeAccount(parser.value(url), parser.value(user), parser.value(password),
                                           serverCapabilities, parser.value(keys));
    if (command == QLatin1String("make-keys"))
        return makeKeys(account, parser.value(keys));
    // A count of 0, or text that is no number, becomes one repetition, so that the medians rest on
    // at least one measured value.
    if (command == QLatin1String("metadata"))
        return metadata(account, parser.value(entries).toInt(), parser.value(folders).toInt(),
                        std::max(1, parser.value(repetitions).toInt()));
    if (command == QLatin1String("filedrops"))
        return fileDrops(account, parser.value(entries).toInt(), parser.value(drops).toInt(),
                         std::max(1, parser.value(repetitions).toInt()));
    // The remote path is used twice, below the local folder and below the server's root, so both
    // sides must have the same layout.
    if (command == QLatin1String("check"))
        return check(account, parser.value(folder) + QLatin1Char('/') + parser.value(remotePath),
                     parser.value(remotePath), parser.isSet(encrypted));
    if (command == QLatin1String("sync") || command == QLatin1String("encrypt")) {
        // Lives in this block for the whole run, as both commands work on it by reference. encrypt
        // needs the journal file that an earlier sync of the same folder has filled.
        SyncJournalDb journal(parser.value(journalPath));
        if (command == QLatin1String("encrypt"))
            return encryptFolder(account, journal, parser.value(remotePath));
        return sync(account, parser.value(folder), journal, parser.value(leaveOut));
    }
    return failed(QStringLiteral("unknown command ") + command);
}
