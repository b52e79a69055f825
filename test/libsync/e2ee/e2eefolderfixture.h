#pragma once

#include "encryptionprompter.h"
#include "keyringsession.h"
#include "scratchdir.h"
#include "server.h"
#include "syncfwd.h"
#include "syncjournaldb.h"

#include <QString>

#include <memory>

namespace ParvellTest {

// Every question of the key manager counts as cancelled: a new account makes its own keys.
class NoAnswerPrompter : public HKV::EncryptionPrompter
{
public:
    std::optional<QString> askMnemonic(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> askTokenPin(QWidget *) override { return std::nullopt; }
    void showInvalidTokenPin(QWidget *) override { }
};

// A private keyring, the in-process test server and one account of its default user whose
// end-to-end keys were made at set-up; per test a journal and an empty encrypted folder "enc".
class E2eeFolderFixture
{
public:
    E2eeFolderFixture();
    ~E2eeFolderFixture();
    Q_DISABLE_COPY_MOVE(E2eeFolderFixture)

    // False, with the reason in errorString(), when the keys could not be made.
    bool setUp();
    QString errorString() const { return _errorString; }

    // The server's interface version as the account sees it, e.g. "2.0".
    void setApiVersion(const QString &apiVersion);

    // A clean server folder "enc" flagged encrypted (unflagged with encrypted false), no
    // faults, an empty request log, a fresh journal with a record for "enc"; the folder's id.
    qint64 resetFolder(bool encrypted = true);

    HKV::TestServer::Server &server() { return *_server; }
    const HKV::AccountPtr &account() const { return _account; }
    HKV::SyncJournalDb *journal() { return _journal.get(); }
    void dropJournal() { _journal.reset(); }
    QString folder() const { return QStringLiteral("enc"); }
    qint64 folderId() const { return _folderId; }

    // A journal record below the folder (folders get the directory type).
    void recordChild(const QString &path, bool directory = false);
    // A file dropped into the folder for the account's user, as one the folder is shared with
    // for drops only leaves it: an entry under the given server name, encrypted with a key of
    // its own. False when the entry could not be made or the folder has no document.
    bool dropFile(const QString &serverName, const QString &name);

private:
    ScratchDir _configDir;
    ScratchDir _journalDir;
    std::unique_ptr<KeyringSession> _keyring;
    std::unique_ptr<HKV::TestServer::Server> _server;
    std::unique_ptr<HKV::SyncJournalDb> _journal;
    NoAnswerPrompter _prompter;
    HKV::AccountPtr _account;
    qint64 _folderId = 0;
    int _journals = 0;
    QString _errorString;
};

} // namespace ParvellTest
