#pragma once

#include "enginetestutil.h"
#include "scratchdir.h"
#include "serverexchange.h"
#include "vfs.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace E2ETest {

using EngineTest::EngineHarness;
using Step = std::function<void(EngineHarness &)>;

// One row of the suite: a synced starting state, the changes on either side, and what the run
// must come to. Unless a row says otherwise, after the run the three trees agree, no content is
// lost, and a second run sends one request and changes nothing.
struct Scenario
{
    Step prepare = {};
    Step change = {};
    bool succeeds = true;
    // The three trees agree after the run.
    bool converges = true;
    // Contents that must still be found locally afterwards (conflict copies count).
    QList<QByteArray> contents = {};
    // Asked about a mass deletion: true cancels; unset: the question is not expected.
    std::optional<bool> massDeletionAnswer = std::nullopt;
    Step check = {};
    // Set where the run leaves folders with an etag that is not the server's (the next run
    // lists them again): why. The check then is an expected failure until that is mended.
    const char *staleEtags = nullptr;
    // Paths at or below which the trees may differ: excluded or not selected for sync.
    QStringList ignored = {};
    // The folder's virtual-file mode, set before prepare; new server files become placeholders.
    HKV::Vfs::Mode vfs = HKV::Vfs::Off;
};

Scenario withStaleEtags(Scenario s, const char *why);

// Known deviations from "the second run sends one request".
inline constexpr char madeOnServer[] = "the folder a folder was made in on the server keeps its old etag";
inline constexpr char changedOnServer[] = "a folder whose content the run changed on the server keeps its old etag";

// Synced folders and files (each file holding "content of " and its path).
Step dirs(const QStringList &paths);
Step files(const QStringList &paths);
Step both(Step first, Step second);
void renameLocal(EngineHarness &h, const QString &from, const QString &to);

// The patterns a sync folder gives its engine from the list installed with the program that
// runs need: a download's temporary file is not an item of the folder.
void excludeAsAFolderDoes(HKV::SyncEngine &engine);

// A row's starting state and its changes, on an engine set up as a folder sets it up.
void setUpRow(EngineHarness &h, const Scenario &scenario);

// End-to-end encryption on the harness's account as a finished key set-up leaves it: the server
// offers it, the account holds a key pair whose certificate this server signed for the user
// (stored there as the set-up stores it). Keys are made once per process and user.
void enableEncryption(EngineHarness &h);
// A synced encrypted folder "enc" with these folders and files below it (each file holding
// "content of " and its path), made the way a user makes it: an empty folder encrypted, then
// filled and synced.
Step encryptedFolder(const QStringList &folders = {}, const QStringList &paths = {});

// Another client of the harness's server, with a sync folder and journal of its own: a second
// device of a user, or another user. It lives as long as the harness's engine.
class OtherClient : public QObject
{
public:
    // A device of userId (the harness's user when empty) holding the keys that user's set-up
    // made, as a restore from the mnemonic ends.
    static OtherClient &of(EngineHarness &h, const QString &userId = {});
    // A device of the harness's user that has no keys yet: its key manager is started by hand.
    static OtherClient &withoutKeys(EngineHarness &h);
    ~OtherClient() override;

    QString localRoot() const { return _dir.path() + QStringLiteral("/"); }
    HKV::SyncJournalDb &journal() { return *_journal; }
    HKV::AccountPtr account() const { return _account; }
    void writeLocal(const QString &path, const QByteArray &content, qint64 mtime = 1700000000);
    QByteArray readLocal(const QString &path) const;
    bool removeLocal(const QString &path);
    bool renameLocal(const QString &from, const QString &to);
    // One run to its end; false when it failed.
    bool sync();
    QStringList syncErrors;
    // The items of the last run that failed, "path: message".
    QStringList failedItems;

private:
    OtherClient(EngineHarness &h, const QString &userId, bool loadKeys);
    ParvellTest::ScratchDir _dir;
    ParvellTest::ScratchDir _journalDir;
    std::unique_ptr<HKV::SyncJournalDb> _journal;
    HKV::AccountPtr _account;
    std::unique_ptr<HKV::SyncEngine> _engine;
};
// How a caller names the folder to the encryption job: the settings page by the id its listing
// gives ("2"), the file manager's ENCRYPT command and the sync by the leading digits of the
// record's file id ("00000002").
enum class FolderIdForm { Record, Listing };
// Turns the synced, empty folder at path into an encrypted folder, as the ENCRYPT command does
// (or the settings page, with the listing's form).
void encryptFolder(EngineHarness &h, const QString &path, FolderIdForm idForm = FolderIdForm::Record);
// The same on the other client, whose journal knows the folder.
void encryptFolder(EngineHarness &h, OtherClient &other, const QString &path);
// Where a name or a content of the local tree below an encrypted folder shows in clear in what
// the server keeps; one line each.
QStringList clearOnServer(EngineHarness &h);

// The decoded request path of an item of the default user, as faults match it.
QString davPath(EngineHarness &h, const QString &path);
QString describe(const QStringList &lines);

// The oracle after a run that should have converged: the trees agree and nothing was lost; a
// second run transfers nothing and changes nothing, and the run after it sends one request.
// Fault and crash rows leave stale folder etags or not depending on where the run stopped.
enum class StaleEtags { Checked, Unchecked };
void verifyConverged(EngineHarness &h, const QList<QByteArray> &contents = {}, const char *staleEtags = nullptr,
                     StaleEtags checkStale = StaleEtags::Checked, const QStringList &ignored = {});

// Every item that failed in the runs so far has a message for the user.
void verifyErrorMessages(EngineHarness &h);
// What the last run reported failed: its errors, then "path: message" of each item that failed.
QStringList runFailures(EngineHarness &h);

// After a run that held changes back (a question answered cancel, a missing folder): the next
// run holds them back alike. It fails, asks again if the first run asked, sends no request but
// listings and changes nothing on any side.
void verifyHeldBack(EngineHarness &h);

// A run; when it fails only because items wait out their back-off on the error blacklist, the
// back-off is waited out (the blacklist wiped) and the run made again. True when a run succeeded.
bool syncPastBackOff(EngineHarness &h);

// After a run that a fault or a crash broke off: the next run converges, once items that
// failed have waited out their back-off on the error blacklist, and once the server's folder
// locks timed out when the fault or crash hit a lock or unlock request (lockAnswerFaulted).
bool isFolderLockRequest(const HKV::TestServer::ServerRequest &request);
void verifyRecovery(EngineHarness &h, const QString &what, const QList<QByteArray> &contents = {},
                    bool lockAnswerFaulted = false);

// A run in another process wrote the journal: the rows it left without permissions are the
// uploads no listing has refreshed, its own (which no engine here saw) or earlier ones.
void noteUploadsOfAnotherProcess(EngineHarness &h);

} // namespace E2ETest

Q_DECLARE_METATYPE(E2ETest::Scenario)
