#pragma once

#include "enginetestutil.h"
#include "vfs.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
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

// The decoded request path of an item of the default user, as faults match it.
QString davPath(EngineHarness &h, const QString &path);
QString describe(const QStringList &lines);

// The oracle after a run that should have converged: the trees agree and nothing was lost; a
// second run transfers nothing and changes nothing, and the run after it sends one request.
// Fault and crash rows leave stale folder etags or not depending on where the run stopped.
enum class StaleEtags { Checked, Unchecked };
void verifyConverged(EngineHarness &h, const QList<QByteArray> &contents = {}, const char *staleEtags = nullptr,
                     StaleEtags checkStale = StaleEtags::Checked, const QStringList &ignored = {});

// After a run that held changes back (a question answered cancel, a missing folder): the next
// run holds them back alike. It fails, asks again if the first run asked, sends no request but
// listings and changes nothing on any side.
void verifyHeldBack(EngineHarness &h);

// A run; when it fails only because items wait out their back-off on the error blacklist, the
// back-off is waited out (the blacklist wiped) and the run made again. True when a run succeeded.
bool syncPastBackOff(EngineHarness &h);

// After a run that a fault or a crash broke off: the next run converges, once items that
// failed have waited out their back-off on the error blacklist.
void verifyRecovery(EngineHarness &h, const QString &what, const QList<QByteArray> &contents = {});

// A run in another process wrote the journal: the rows it left without permissions are its
// uploads, which no engine here saw.
void noteUploadsOfAnotherProcess(EngineHarness &h);

} // namespace E2ETest

Q_DECLARE_METATYPE(E2ETest::Scenario)
