/*
 * Drives the share and sharee models against a test server and checks both ends: the rows a model
 * shows and the shares and request log the server holds. A SharingFixture joins a connected
 * account, a scratch directory and a sync folder; init makes a new one for each case and cleanup
 * takes it down. Most cases seed the server, open a model on a local path, act through the model's
 * calls and wait for the reply to show in the rows. Server faults delay, refuse or hold back
 * replies where the order of answers matters. Encryption is set up through records in the folder's
 * sync journal, written before the model gets its path.
 */
#include "connectedaccount.h"
#include "davnamespaces.h"
#include "folderman.h"
#include "linkshare.h"
#include "replygate.h"
#include "scratchdir.h"
#include "shareemodel.h"
#include "sharemanager.h"
#include "sharemodel.h"
#include "sortedsharemodel.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

using namespace HKV;

namespace {

// Key under which a case adds this property to a file's PROPFIND answer.
const QByteArray sharePermissionsProperty = QByteArray(DavNamespaces::ocs) + ":share-permissions";

// The account's files "Docs" (a folder) and "Docs/a.txt", synced below one local folder.
struct SharingFixture
{
    ParvellTest::ConnectedAccount connected;
    ParvellTest::ScratchDir dir;
    // Not owned here: FolderMan holds the folder and deletes it in cleanup, so the pointer must
    // not be used after that.
    Folder *folder = nullptr;

    // The alias is a parameter because one case has two fixtures alive at once, both registered
    // with the same FolderMan.
    explicit SharingFixture(const QString &alias)
    {
        auto &server = *connected.server;
        server.model.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob Builder"));
        // The same display name as bob on purpose: sameNamedRecipientsAreToldApart needs two
        // recipients that differ in their id only.
        server.model.addUser(QStringLiteral("bob2"), QStringLiteral("pw"), QStringLiteral("Bob Builder"));
        server.model.sharing.groups.append({QStringLiteral("staff"), QStringLiteral("Staff"), {}});
        server.files().insertDirectory(QStringLiteral("Docs"));
        server.files().insertFile(QStringLiteral("Docs/a.txt"), "a");
        // The same content as on the server, so that the path exists locally when a model is
        // pointed at it.
        dir.writeFile(QStringLiteral("Docs/a.txt"), "a");
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = dir.path() + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        folder = FolderMan::instance()->addFolder(connected.state.data(), definition);
    }
    QString localPath(const QString &relative) const { return dir.filePath(relative); }
    TestServer::Server &server() const { return *connected.server; }
};

// Reads through the plain item model interface, so it serves ShareModel and the sorted proxy
// alike.
QList<int> typesOf(const QAbstractItemModel &model)
{
    QList<int> types;
    for (int row = 0; row < model.rowCount(); ++row)
        types.append(model.index(row, 0).data(ShareModel::ShareTypeRole).toInt());
    return types;
}

// Gives the first row of the type, or -1 if there is none. An index made from -1 is invalid and
// its data is an invalid QVariant, so a missing row shows up as an empty value further on.
int rowOfType(const QAbstractItemModel &model, int type)
{
    return int(typesOf(model).indexOf(type));
}

// OpenSSL's random source fails while one of these lives.
struct FailingRandomSource
{
    // Zero is OpenSSL's failure result, so callers are told that the buffer was not filled.
    static int noBytes(unsigned char *, int) { return 0; }
    static int status() { return 0; }
    // Member initialisers run before the constructor's body, so this still reads the method that
    // was in place before the failing one is installed.
    const RAND_METHOD *previous = RAND_get_rand_method();
    // The slots are seed, bytes, cleanup, add, pseudorand and status: both ways of drawing bytes
    // fail, and status reports an unseeded source. OpenSSL keeps the pointer to this table, so it
    // has to live as long as it is installed.
    RAND_METHOD method{nullptr, &noBytes, nullptr, nullptr, &noBytes, &status};
    FailingRandomSource() { RAND_set_rand_method(&method); }
    // The method is set for the whole process; without this, later cases would get no random bytes
    // either and OpenSSL would hold a dangling pointer.
    ~FailingRandomSource() { RAND_set_rand_method(previous); }
};

// The id doubles as the display name, as the cases look only at the id and the type.
ShareePtr recipient(const QString &id, Sharee::Type type)
{
    return ShareePtr::create(id, id, type);
}

} // namespace

class TestShareModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharingFixture> _fixture;

    // A model on the path, once its first answers (shares and the item's own properties) are in.
    std::unique_ptr<ShareModel> openModel(const QString &relative)
    {
        // The spy is connected before the path is set, so the signal can't be missed however early
        // it comes.
        auto model = std::make_unique<ShareModel>();
        QSignalSpy internalLink(model.get(), &ShareModel::internalLinkReady);
        model->setAccountState(_fixture->connected.state.data());
        model->setLocalPath(_fixture->localPath(relative));
        // On failure the QTRY macros leave the enclosing function with a bare return, which a
        // function returning a pointer can't have; the lambda takes that return. After a timeout
        // the failure is recorded, but the caller still gets the model and runs on.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(model->hasInitialShareFetchCompleted() && !internalLink.isEmpty(), 10000); }();
        return model;
    }

private Q_SLOTS:
    // Qt Test calls this before every case and every data row, so shares, faults and journal
    // records don't carry over.
    void init() { _fixture = std::make_unique<SharingFixture>(QStringLiteral("docs")); }

    void cleanup()
    {
        // The folders go first because they were made with the fixture's account state and
        // directory. Deletions that are still queued are then carried out while those objects
        // exist, and the fixture is released last.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        NetworkTest::flushDeferredDeletes();
        _fixture.reset();
    }

    // Share with a user, a group and by link, change permissions, expiry, password and note,
    // and delete: each change shows once the server has it.
    void sharesAreMadeChangedAndDeleted()
    {
        auto model = openModel(QStringLiteral("Docs"));
        // The two answers come in either order.
        QList<int> types = typesOf(*model);
        std::sort(types.begin(), types.end());
        // An item without shares has two rows: its internal link and the placeholder for a public
        // link.
        QCOMPARE(types, (QList<int>{ShareModel::ShareTypeInternalLink, ShareModel::ShareTypePlaceholderLink}));
        const QString internalLink = model->index(rowOfType(*model, ShareModel::ShareTypeInternalLink))
                                             .data(ShareModel::LinkRole)
                                             .toString();
        // The internal link is built from the file id, not from the path.
        QVERIFY(internalLink.endsWith(
                QStringLiteral("/index.php/f/")
                + QString::number(_fixture->server().files().find(QStringLiteral("Docs"))->fileId)));

        // A reference to the server's own list, so every check reads its present state. Shares
        // stand in the order they are made here: 0 is the user, 1 the group and 2 the link.
        auto &shares = _fixture->server().model.sharing.shares;
        model->createNewUserGroupShareFromQml(QVariant::fromValue(recipient(QStringLiteral("bob"), Sharee::User)));
        // A row appears only after the reply, hence the retry. Once it is there the server has the
        // share, and plain comparisons on its list are enough.
        QTRY_COMPARE(rowOfType(*model, ShareModel::ShareTypeUser) >= 0, true);
        model->createNewUserGroupShare(recipient(QStringLiteral("staff"), Sharee::Group));
        QTRY_COMPARE(rowOfType(*model, ShareModel::ShareTypeGroup) >= 0, true);
        QCOMPARE(shares.size(), 2);
        QCOMPARE(shares.at(0).permissions, 31);

        model->createNewLinkShare();
        QTRY_COMPARE(rowOfType(*model, ShareModel::ShareTypeLink) >= 0, true);
        // The first real link takes the placeholder's place; -1 means that no such row is left.
        QCOMPARE(rowOfType(*model, ShareModel::ShareTypePlaceholderLink), -1);
        // Only shares with a recipient count as sharees: the user and the group do, the link
        // doesn't.
        QCOMPARE(model->sharees().size(), 2);

        // Looks the row up anew on each call, because rows come and go during the case and a
        // stored row number could point to another share.
        const auto shareAt = [&](int type) { return model->index(rowOfType(*model, type)); };
        // Holds the share itself rather than its row, so it stays usable for the later calls
        // whatever happens to the rows.
        const QVariant user = shareAt(ShareModel::ShareTypeUser).data(ShareModel::ShareRole);
        model->changePermissionModeFromQml(user, ShareModel::SharePermissionsMode::ModeViewOnly);
        // View only takes the user's permissions from 31 down to 1; allowing editing below raises
        // them to 3.
        QTRY_COMPARE(shares.at(0).permissions, 1);
        QTRY_COMPARE(shareAt(ShareModel::ShareTypeUser)
                             .data(ShareModel::CurrentPermissionModeRole)
                             .value<ShareModel::SharePermissionsMode>(),
                     ShareModel::SharePermissionsMode::ModeViewOnly);
        // No retry here: the mark must already be gone when the new mode shows.
        QCOMPARE(shareAt(ShareModel::ShareTypeUser).data(ShareModel::IsSharePermissionsChangeInProgress).toBool(),
                 false);
        model->toggleShareAllowEditingFromQml(user, true);
        QTRY_COMPARE(shares.at(0).permissions, 3);

        const QVariant link = shareAt(ShareModel::ShareTypeLink).data(ShareModel::ShareRole);
        // Midnight UTC, because the server keeps only a day, 2099-03-04. Any other time of day
        // would not come back as the same number of milliseconds.
        const qint64 expiry = QDate(2099, 3, 4).startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
        model->setShareExpireDateFromQml(link, expiry);
        QTRY_COMPARE(shareAt(ShareModel::ShareTypeLink).data(ShareModel::ExpireDateRole).toLongLong(), expiry);
        QCOMPARE(shares.at(2).expiration, QStringLiteral("2099-03-04"));
        model->setSharePasswordFromQml(link, QStringLiteral("Correct horse"));
        QTRY_COMPARE(shareAt(ShareModel::ShareTypeLink).data(ShareModel::PasswordRole).toString(),
                     QStringLiteral("Correct horse"));
        QCOMPARE(shares.at(2).password, QStringLiteral("Correct horse"));
        model->setShareNoteFromQml(user, QStringLiteral("See page 3"));
        QTRY_COMPARE(shareAt(ShareModel::ShareTypeUser).data(ShareModel::NoteRole).toString(),
                     QStringLiteral("See page 3"));
        QCOMPARE(shares.at(0).note, QStringLiteral("See page 3"));

        model->deleteShareFromQml(link);
        // Deleting the only link brings the placeholder back. With the user's share deleted as
        // well, the group's is the one left on the server and in sharees.
        QTRY_COMPARE(rowOfType(*model, ShareModel::ShareTypeLink), -1);
        QVERIFY(rowOfType(*model, ShareModel::ShareTypePlaceholderLink) >= 0);
        model->deleteShareFromQml(user);
        QTRY_COMPARE(rowOfType(*model, ShareModel::ShareTypeUser), -1);
        QCOMPARE(shares.size(), 1);
        QCOMPARE(model->sharees().size(), 1);
    }

    // The search's pseudo rows are never shared with.
    void searchRowsAreNoRecipients()
    {
        auto model = openModel(QStringLiteral("Docs"));
        // Only requests made from here on are to be counted.
        _fixture->server().log.clear();
        model->createNewUserGroupShare(recipient(QString(), Sharee::LookupServerSearch));
        model->createNewUserGroupShareWithPassword(recipient(QString(), Sharee::LookupServerSearchResults),
                                                   QStringLiteral("x"));
        // Runs the event loop once, so that a request that was merely queued would go out before
        // the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(_fixture->server().log.count("POST", QStringLiteral("files_sharing")), 0);
    }

    // A refused permission change ends the wait for it: the next change is sent.
    void refusedPermissionChangeFreesTheModel()
    {
        // Type 0 is listed as a user share, and permissions of 1 leave editing off. It is seeded
        // before the model opens, so that the first fetch brings it in.
        _fixture->server().model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 0,
                                                  QStringLiteral("bob"), 1);
        auto model = openModel(QStringLiteral("Docs"));
        const QModelIndex user = model->index(rowOfType(*model, ShareModel::ShareTypeUser));
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        // The status fault stays in force until it is removed by the id kept here, so the same
        // call can be tried again without it.
        const int fault = _fixture->server().faults.addStatus("PUT", QStringLiteral("*/shares/*"), 400,
                                                              R"({"ocs":{"meta":{"statuscode":400,"message":"no"}}})");
        model->toggleShareAllowEditingFromQml(user.data(ShareModel::ShareRole), true);
        QVERIFY(errors.wait());
        // The mark must be cleared by the time the error is reported, or a user answering the
        // error with another try would be ignored.
        QCOMPARE(user.data(ShareModel::IsSharePermissionsChangeInProgress).toBool(), false);
        // The row keeps the server's value and not the one that was asked for.
        QCOMPARE(user.data(ShareModel::EditingAllowedRole).toBool(), false);

        _fixture->server().faults.remove(fault);
        model->toggleShareAllowEditingFromQml(user.data(ShareModel::ShareRole), true);
        QTRY_COMPARE(user.data(ShareModel::EditingAllowedRole).toBool(), true);
        QCOMPARE(_fixture->server().model.sharing.shares.first().permissions, 3);
    }

    // A change on its way marks its own row only: another share may be changed meanwhile, and
    // that one's refusal leaves the first one waiting for its own answer.
    void changesInProgressBelongToTheirShare()
    {
        auto &sharing = _fixture->server().model.sharing;
        const int bobId
                = sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 0, QStringLiteral("bob"), 1).id;
        const int staffId
                = sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 1, QStringLiteral("staff"), 1).id;
        auto model = openModel(QStringLiteral("Docs"));
        // Persistent indexes keep to their share even if rows are inserted or removed while the
        // replies are pending.
        const QPersistentModelIndex bob = model->index(rowOfType(*model, ShareModel::ShareTypeUser));
        const QPersistentModelIndex staff = model->index(rowOfType(*model, ShareModel::ShareTypeGroup));
        const auto busy = [](const QModelIndex &row) {
            return row.data(ShareModel::IsSharePermissionsChangeInProgress).toBool();
        };
        // Holds back the server's reply to bob's change until open is called. The order of the two
        // answers is thus fixed by the test and not by timing.
        const auto gate = std::make_shared<TestServer::ReplyGate>();
        _fixture->server().faults.addActions("PUT", QStringLiteral("*/shares/%1").arg(bobId), {.gate = gate}, 1);
        _fixture->server().faults.addStatus("PUT", QStringLiteral("*/shares/%1").arg(staffId), 400,
                                            R"({"ocs":{"meta":{"statuscode":400,"message":"no"}}})", 1);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy errors(model.get(), &ShareModel::serverError);

        model->toggleShareAllowEditingFromQml(bob.data(ShareModel::ShareRole), true);
        // The mark is set within the call itself: the event loop has not run since, so no reply
        // can have come in.
        QVERIFY(busy(bob));
        QVERIFY(!busy(staff));
        // One change signal, for bob's row alone; staff's row must not be touched.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), QModelIndex(bob));

        model->toggleShareAllowEditingFromQml(staff.data(ShareModel::ShareRole), true);
        QVERIFY(busy(staff));
        // Only staff's refusal can arrive here, since bob's reply is still behind the gate.
        QVERIFY(errors.wait());
        QVERIFY(!busy(staff));
        QVERIFY(busy(bob));
        // A second click on the waiting row sends nothing more.
        model->toggleShareAllowEditingFromQml(bob.data(ShareModel::ShareRole), false);
        QCOMPARE(_fixture->server().log.count("PUT", QStringLiteral("/shares/%1").arg(bobId)), 1);

        gate->open();
        QTRY_VERIFY(!busy(bob));
        // Editing is on, as the first click asked; the click made during the wait was dropped and
        // not kept for later.
        QCOMPARE(bob.data(ShareModel::EditingAllowedRole).toBool(), true);
    }

    // The answers of an earlier item never reach the rows of the later one.
    void staleAnswersOfAnEarlierItemAreDropped()
    {
        // Delays the folder's PROPFIND by 800 ms, so that it is answered after the file's, which
        // is asked for later.
        TestServer::Fault slow;
        slow.verb = "PROPFIND";
        slow.path = QStringLiteral("*/Docs");
        slow.actions.delayMs = 800;
        _fixture->server().faults.add(slow);
        // Gives the file permissions that the folder doesn't have, so that canShare at the end
        // tells whose answer the model used.
        _fixture->server()
                .files()
                .find(QStringLiteral("Docs/a.txt"))
                ->extraProperties.insert(sharePermissionsProperty, "1");
        auto model = std::make_unique<ShareModel>();
        model->setAccountState(_fixture->connected.state.data());
        model->setLocalPath(_fixture->localPath(QStringLiteral("Docs")));
        // Connected only now, but nothing is missed: the event loop has not run since the first
        // path was set, so its reply can't have been handled.
        QSignalSpy internalLink(model.get(), &ShareModel::internalLinkReady);
        model->setLocalPath(_fixture->localPath(QStringLiteral("Docs/a.txt")));
        QVERIFY(internalLink.wait());
        // The folder's answer arrives after the file's; the reply ends as the server logs it.
        const auto folderAnswered = [this] {
            const auto entries = _fixture->server().log.find("PROPFIND");
            return std::any_of(entries.cbegin(), entries.cend(), [](const TestServer::RequestLog::Entry &entry) {
                return entry.path.endsWith(QLatin1String("/Docs")) && entry.endMs >= 0;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(folderAnswered(), 10000);
        // Lets the model take in the late reply before the checks.
        QCoreApplication::processEvents();
        // A stale answer let through would show as a second signal, a second internal link row or
        // a link ending in the folder's id.
        QCOMPARE(internalLink.size(), 1);
        QCOMPARE(typesOf(*model).count(ShareModel::ShareTypeInternalLink), 1);
        const QString link = model->index(rowOfType(*model, ShareModel::ShareTypeInternalLink))
                                     .data(ShareModel::LinkRole)
                                     .toString();
        QVERIFY(link.endsWith(
                QLatin1Char('/')
                + QString::number(_fixture->server().files().find(QStringLiteral("Docs/a.txt"))->fileId)));
        // Follows from the value "1" set for the file above.
        QCOMPARE(model->canShare(), false);
    }

    // An encrypted file has no action rows, yet the view learns when its shares are in.
    void encryptedFileWithoutSharesSignalsTheFetch()
    {
        SyncJournalFileRecord record;
        // Journal paths are relative to the synced folder's root and have no leading slash.
        record._path = "Docs/a.txt";
        record._type = VAzerEnums::ItemTypeFile;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        // Has to be written before the model gets its path, as this record is what marks the file
        // as encrypted.
        QVERIFY(_fixture->folder->journalDb()->setFileRecord(record));
        ShareModel model;
        QSignalSpy sharesChanged(&model, &ShareModel::sharesChanged);
        model.setAccountState(_fixture->connected.state.data());
        model.setLocalPath(_fixture->localPath(QStringLiteral("Docs/a.txt")));
        // openModel won't do here: it waits for the internal link, and this item shows no rows at
        // all.
        QTRY_VERIFY(model.hasInitialShareFetchCompleted());
        QTRY_VERIFY(!sharesChanged.isEmpty());
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.isShareDisabledEncryptedFolder());
    }

    // An encrypted top-level folder offers a secure file drop instead of a public link; an
    // encrypted subfolder offers no link at all and none is asked for.
    void encryptedFoldersOfferOnlyASecureFileDrop_data()
    {
        QTest::addColumn<QByteArray>("mangledName");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("linkRequests");

        // An empty mangled name marks the top of an encrypted tree, which gets the file drop
        // placeholder and one link request. A folder with a mangled name lies inside such a tree
        // and gets neither.
        QTest::newRow("top-level") << QByteArray() << QList<int>{ShareModel::ShareTypeSecureFileDropPlaceholderLink}
                                   << 1;
        QTest::newRow("subfolder") << QByteArray("0123abcd") << QList<int>() << 0;
    }

    void encryptedFoldersOfferOnlyASecureFileDrop()
    {
        QFETCH(QByteArray, mangledName);
        QFETCH(QList<int>, rows);
        QFETCH(int, linkRequests);

        SyncJournalFileRecord record;
        record._path = "Docs";
        record._type = VAzerEnums::ItemTypeDirectory;
        record._e2eMangledName = mangledName;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_fixture->folder->journalDb()->setFileRecord(record));
        ShareModel model;
        QSignalSpy sharesChanged(&model, &ShareModel::sharesChanged);
        model.setAccountState(_fixture->connected.state.data());
        model.setLocalPath(_fixture->localPath(QStringLiteral("Docs")));
        // All three are needed: with a fetch still running the rows could change after they are
        // compared.
        QTRY_VERIFY(model.hasInitialShareFetchCompleted() && !sharesChanged.isEmpty() && !model.fetchOngoing());
        QCOMPARE(typesOf(model), rows);

        _fixture->server().log.clear();
        model.createNewLinkShare();
        // With an expected count of 0 this passes at once and proves little, so the other branch
        // below runs the event loop and counts again.
        QTRY_COMPARE(_fixture->server().log.count("POST", QStringLiteral("files_sharing")), linkRequests);
        if (linkRequests) {
            QTRY_COMPARE(typesOf(model), QList<int>{ShareModel::ShareTypeLink});
            // A file drop link is made with permissions of 4, unlike the 1 that view only gives.
            QCOMPARE(_fixture->server().model.sharing.shares.first().permissions, 4);
            QCOMPARE(model.index(0).data().toString(), QStringLiteral("Secure file drop link"));
        } else {
            QCoreApplication::processEvents();
            QCOMPARE(_fixture->server().log.count("POST", QStringLiteral("files_sharing")), 0);
        }
    }

    // Two recipients that read the same get their ids beside the names, until one is gone.
    void sameNamedRecipientsAreToldApart()
    {
        auto &sharing = _fixture->server().model.sharing;
        sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 0, QStringLiteral("bob"), 1);
        sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 0, QStringLiteral("bob2"), 1);
        auto model = openModel(QStringLiteral("Docs"));
        // Filled row by row, so a name's position in the list is also its row in the model; the
        // deletion below relies on that.
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            names.append(model->index(row).data().toString());
        QVERIFY(names.contains(QStringLiteral("Bob Builder (bob)")));
        QVERIFY(names.contains(QStringLiteral("Bob Builder (bob2)")));

        const QModelIndex second = model->index(names.indexOf(QStringLiteral("Bob Builder (bob2)")));
        model->deleteShareFromQml(second.data(ShareModel::ShareRole));
        QTRY_COMPARE(typesOf(*model).count(ShareModel::ShareTypeUser), 1);
        // With bob2 gone the name is unique again, so bob's row drops the id although his own
        // share did not change.
        QCOMPARE(model->index(rowOfType(*model, ShareModel::ShareTypeUser)).data().toString(),
                 QStringLiteral("Bob Builder"));
    }

    // A recipient id from the server stays one segment of the avatar's path.
    void avatarUrlsEncodeTheRecipient()
    {
        // Put into the path as it stands, this id would climb out of the avatars directory:
        // avatars/x/../../y resolves to dav/y, and everything from the question mark on would
        // become the query.
        _fixture->server().model.addUser(QStringLiteral("x/../../y?z"), QStringLiteral("pw"));
        _fixture->server().model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 0,
                                                  QStringLiteral("x/../../y?z"), 1);
        auto model = openModel(QStringLiteral("Docs"));
        const QString avatar
                = model->index(rowOfType(*model, ShareModel::ShareTypeUser)).data(ShareModel::AvatarUrlRole).toString();
        // Slashes become %2F and the question mark %3F; dots can stay, as without slashes around
        // them they are no path steps.
        QVERIFY2(avatar.endsWith(QStringLiteral("/remote.php/dav/avatars/x%2F..%2F..%2Fy%3Fz/64.png")),
                 qPrintable(avatar));
    }

    // A password this model set shows only for that share: not for another account's share that
    // has the same id once the model shows that one.
    void passwordsDoNotFollowToAnotherAccount()
    {
        // Type 3 with no recipient is a link share.
        auto &first
                = _fixture->server().model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 3, {}, 1);
        auto model = openModel(QStringLiteral("Docs"));
        const QModelIndex link = model->index(rowOfType(*model, ShareModel::ShareTypeLink));
        model->setSharePasswordFromQml(link.data(ShareModel::ShareRole), QStringLiteral("Only for the first"));
        QTRY_COMPARE(link.data(ShareModel::PasswordRole).toString(), QStringLiteral("Only for the first"));

        // A second account on a server of its own. Both servers number their shares alike, which
        // the comparison of the ids below confirms; without equal ids the case would prove
        // nothing.
        SharingFixture other(QStringLiteral("other"));
        auto &second
                = other.server().model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 3, {}, 1);
        // Set on the server directly, so the model knows that there is a password but not what it
        // is.
        second.password = QStringLiteral("set elsewhere");
        QCOMPARE(second.id, first.id);
        // A new spy, so that only the second item's internal link ends the wait.
        QSignalSpy internalLink(model.get(), &ShareModel::internalLinkReady);
        model->setAccountState(other.connected.state.data());
        model->setLocalPath(other.localPath(QStringLiteral("Docs")));
        QTRY_VERIFY(model->hasInitialShareFetchCompleted() && !internalLink.isEmpty());
        const QModelIndex otherLink = model->index(rowOfType(*model, ShareModel::ShareTypeLink));
        QVERIFY(otherLink.data(ShareModel::PasswordProtectEnabledRole).toBool());
        // The role gives an invalid value, not an empty string, while the flag still says that the
        // share is protected. The first account's password showing here would mean it was
        // remembered by share id alone.
        QVERIFY(!otherLink.data(ShareModel::PasswordRole).isValid());
    }

    void sortedModelKeepsItsOrder()
    {
        auto &sharing = _fixture->server().model.sharing;
        // Seeded as group, link, user, link, so that neither the server's order nor its reverse
        // passes for the sorted one.
        sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 1, QStringLiteral("staff"), 1);
        sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 3, {}, 1).label = QStringLiteral("b");
        sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 0, QStringLiteral("bob"), 1);
        sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 3, {}, 1).label = QStringLiteral("Z");
        auto model = openModel(QStringLiteral("Docs"));
        SortedShareModel sorted;
        sorted.setSourceModel(model.get());
        // Links come first, then the user (0), the group (1) and the internal link.
        QCOMPARE(typesOf(sorted), (QList<int>{3, 3, 0, 1, ShareModel::ShareTypeInternalLink}));
        // Labels compare by character code, so the capital "Z" comes before "b" although it is
        // later in the alphabet.
        QCOMPARE(sorted.index(0, 0).data(ShareModel::LinkShareLabelRole).toString(), QStringLiteral("Z"));

        // A new label moves its link.
        model->setLinkShareLabelFromQml(sorted.index(0, 0).data(ShareModel::ShareRole), QStringLiteral("c"));
        // "c" sorts after "b", so the renamed link moves from row 0 to row 1 and the link labelled
        // "b" moves up.
        QTRY_COMPARE(sorted.index(1, 0).data(ShareModel::LinkShareLabelRole).toString(), QStringLiteral("c"));
        QCOMPARE(sorted.index(0, 0).data().toString(), QStringLiteral("Share link (b)"));
    }

    // The encrypted folder's metadata to change is that of the folder holding the item: the
    // deepest of the account's folders whose remote path holds it.
    void itemsBelongToTheFolderHoldingThem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("alias");
        QTest::newRow("in the nested folder") << QStringLiteral("/Docs/a.txt") << QStringLiteral("nested");
        // The path may lack its leading slash, and a folder's own root counts as held by it.
        QTest::newRow("the nested folder itself") << QStringLiteral("Docs") << QStringLiteral("nested");
        // "/Docs2" begins with the same characters as "/Docs" but doesn't lie below it, so a bare
        // prefix comparison would pick the wrong folder.
        QTest::newRow("beside it") << QStringLiteral("/Docs2/x") << QStringLiteral("docs");
        QTest::newRow("at the root") << QStringLiteral("/top.txt") << QStringLiteral("docs");
    }

    void itemsBelongToTheFolderHoldingThem()
    {
        QFETCH(QString, path);
        QFETCH(QString, alias);
        ParvellTest::ScratchDir nested;
        FolderDefinition definition;
        definition.alias = QStringLiteral("nested");
        definition.localPath = nested.path() + QLatin1Char('/');
        // The fixture's folder syncs the remote root, so both folders hold everything below
        // "/Docs" and the deeper one has to win.
        definition.targetPath = QStringLiteral("/Docs");
        // Added last: a pick of the account's last folder would take it for every path.
        QVERIFY(FolderMan::instance()->addFolder(_fixture->connected.state.data(), definition));
        Folder *folder = ShareManager::folderForRemotePath(_fixture->connected.account, path);
        QVERIFY(folder);
        QCOMPARE(folder->alias(), alias);
        // Without an account there is no folder to find, and the call has to cope with a null
        // pointer.
        QVERIFY(!ShareManager::folderForRemotePath(AccountPtr(), path));
    }

    // A deleted share makes every folder of the account that holds its path look at it again.
    void deletedShareIsRediscoveredInEveryFolderHoldingIt_data()
    {
        QTest::addColumn<QString>("sharePath");
        QTest::addColumn<QStringList>("invalidated"); // alias:path of the folder records no longer trusted

        // The share lies in both folders under different local paths: "Docs/sub" for the one that
        // syncs the root, "sub" for the one that syncs "/Docs". The parent "Docs" is listed too,
        // since discovery starts at the top and would not descend to the share past a record it
        // still trusts.
        QTest::newRow("in both folders") << QStringLiteral("/Docs/sub")
                                         << QStringList{QStringLiteral("docs:Docs"), QStringLiteral("docs:Docs/sub"),
                                                        QStringLiteral("nested:sub")};
        QTest::newRow("beside the nested one") << QStringLiteral("/Docs2") << QStringList{QStringLiteral("docs:Docs2")};
    }

    void deletedShareIsRediscoveredInEveryFolderHoldingIt()
    {
        QFETCH(QString, sharePath);
        QFETCH(QStringList, invalidated);

        ParvellTest::ScratchDir nestedDir;
        FolderDefinition definition;
        definition.alias = QStringLiteral("nested");
        definition.localPath = nestedDir.path() + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/Docs");
        Folder *nested = FolderMan::instance()->addFolder(_fixture->connected.state.data(), definition);
        QVERIFY(nested);
        // The order matters: the names found below are gathered in this order and compared with
        // the expected list as a whole.
        const QList<QPair<Folder *, QByteArray>> records{{_fixture->folder, "Docs"},
                                                         {_fixture->folder, "Docs/sub"},
                                                         {_fixture->folder, "Docs2"},
                                                         {nested, "sub"}};
        for (const auto &[folder, path] : records) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = VAzerEnums::ItemTypeDirectory;
            // Serves as a marker: after the deletion, a record whose etag is no longer "e1" has
            // been invalidated.
            record._etag = "e1";
            record._modtime = 1700000000;
            QVERIFY(folder->journalDb()->setFileRecord(record));
        }
        // The server's file tree takes paths without the leading slash, so it is cut off.
        _fixture->server().files().insertDirectory(sharePath.mid(1));
        auto &seeded = _fixture->server().model.sharing.addShare(QStringLiteral("alice"), sharePath, 3, {}, 1);
        // Built by hand with the seeded share's id, so that the deletion reaches a share the
        // server has. No model takes part in this case.
        Share share(_fixture->connected.account, QString::number(seeded.id), QStringLiteral("alice"),
                    QStringLiteral("alice"), QString(), sharePath, Share::TypeLink);
        QSignalSpy deleted(&share, &Share::shareDeleted);
        share.deleteShare();
        // The signal comes once the server has confirmed, and the journals are read only after it.
        QVERIFY(deleted.wait());

        QStringList found;
        for (const auto &[folder, path] : records) {
            SyncJournalFileRecord record;
            QVERIFY(folder->journalDb()->getFileRecord(path, &record));
            if (record._etag != "e1")
                found.append(folder->alias() + QLatin1Char(':') + QString::fromUtf8(path));
        }
        QCOMPARE(found, invalidated);
    }

    void generatedPasswordsHoldEveryClass()
    {
        // The password is random, so a class that is only sometimes absent could slip through a
        // single draw; 200 draws make that unlikely.
        for (int i = 0; i < 200; ++i) {
            const QString password = ShareModel::generatePassword();
            // The length itself varies from one password to the next, within these bounds.
            QVERIFY(password.size() >= 24 && password.size() <= 28);
            QVERIFY(std::any_of(password.cbegin(), password.cend(), [](QChar c) { return c.isDigit(); }));
            QVERIFY(std::any_of(password.cbegin(), password.cend(),
                                [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); }));
            QVERIFY(std::any_of(password.cbegin(), password.cend(),
                                [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); }));
        }
    }

    // A system without random bytes gives no password rather than a guessable one, and the
    // share keeps the password it has.
    void noPasswordWithoutRandomBytes()
    {
        auto &seeded
                = _fixture->server().model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 3, {}, 1);
        auto model = openModel(QStringLiteral("Docs"));
        const QModelIndex link = model->index(rowOfType(*model, ShareModel::ShareTypeLink));
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        _fixture->server().log.clear();
        {
            // Kept to this block, so that OpenSSL's own source is back before the event loop runs
            // again.
            const FailingRandomSource failing;
            QVERIFY(ShareModel::generatePassword().isEmpty());
            // Turning protection on without a password makes the model generate one, which fails
            // here.
            model->toggleSharePasswordProtectFromQml(link.data(ShareModel::ShareRole), true);
        }
        // The error is raised within the call: the event loop has not run in between.
        QCOMPARE(errors.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(_fixture->server().log.count("PUT", QStringLiteral("files_sharing")), 0);
        // Looked up anew by id, to see what the server holds now.
        QVERIFY(_fixture->server().model.sharing.share(seeded.id)->password.isEmpty());
        // Shows that the random source was restored and that one failure doesn't stop later
        // passwords.
        QCOMPARE(ShareModel::generatePassword().size() >= 24, true);
    }

    // Suggestions: one request for a burst of typing; a late answer for an earlier text does not
    // replace the suggestions of the current one.
    void suggestionsFollowTheLastText()
    {
        // Only the search for "bo" is held up, by 1500 ms, so that its answer comes after the one
        // for "bobby".
        TestServer::Fault slow;
        slow.verb = "GET";
        slow.path = QStringLiteral("*/sharees");
        slow.queryItem = QStringLiteral("search=bo");
        slow.actions.delayMs = 1500;
        _fixture->server().faults.add(slow);
        _fixture->server().model.addUser(QStringLiteral("bobby"), QStringLiteral("pw"), QStringLiteral("Bobby"));

        ShareeModel model;
        model.setAccountState(_fixture->connected.state.data());
        _fixture->server().log.clear();
        // Two texts with no event loop between them stand for fast typing; only the second may
        // lead to a request.
        model.setSearchString(QStringLiteral("b"));
        model.setSearchString(QStringLiteral("bo"));
        QTRY_COMPARE_WITH_TIMEOUT(_fixture->server().log.count("GET", QStringLiteral("sharees")), 1, 5000);
        // Typed while the answer for "bo" is still due, so two requests are under way at once.
        model.setSearchString(QStringLiteral("bobby"));
        QTRY_COMPARE_WITH_TIMEOUT(_fixture->server().log.count("GET", QStringLiteral("sharees")), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!model.fetchOngoing(), 10000);
        // Bobby and the row that offers the global search. The late answer for "bo" would have
        // brought in the two Bob Builders as well.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0).data().toString(), QStringLiteral("Bobby (bobby@example.invalid)"));
        QCOMPARE(model.index(1).data(ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearch));
        const auto first = _fixture->server().log.find("GET", QStringLiteral("sharees")).first();
        // The single request of the burst carried its last text, "bo", and not "b".
        QCOMPARE(QUrlQuery(first.url).queryItemValue(QStringLiteral("search")), QStringLiteral("bo"));
    }

    void globalSearchAndTheBlockList()
    {
        // An entry that only the server's lookup directory knows, so it can't turn up before the
        // global search.
        _fixture->server().model.sharing.lookupDirectory.append(
                QJsonObject{{QStringLiteral("label"), QStringLiteral("Bob Far")},
                            {QStringLiteral("value"),
                             QJsonObject{{QStringLiteral("shareType"), 6},
                                         {QStringLiteral("shareWith"), QStringLiteral("bob@far")}}}});
        ShareeModel model;
        model.setAccountState(_fixture->connected.state.data());
        // Set before the search, so that bob2 is left out of the first answer already.
        model.setShareeBlocklist({QVariant::fromValue(recipient(QStringLiteral("bob2"), Sharee::User))});
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        model.setSearchString(QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() > 0, 5000);
        QStringList ids;
        // The search row has no recipient, so it adds an empty id to the list.
        for (int row = 0; row < model.rowCount(); ++row)
            ids.append(model.index(row).data(ShareeModel::ShareeRole).value<ShareePtr>()->shareWith());
        QCOMPARE(ids, (QStringList{QStringLiteral("bob"), QString()})); // bob2 blocked; the exact match listed once

        model.searchGlobally();
        QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() > 0, 5000);
        // The row that offered the global search is now the one that stands for its results.
        QCOMPARE(model.index(model.rowCount() - 1).data(ShareeModel::TypeRole).toInt(),
                 int(Sharee::LookupServerSearchResults));
        // The address book's entries come with the others, before the exact matches.
        QCOMPARE(model.index(0).data().toString(), QStringLiteral("Bob Far (remote)"));
        // A global search holds for one request; after it the model is back to local search, so
        // further typing doesn't query the directory.
        QCOMPARE(model.lookupMode(), ShareeModel::LookupMode::LocalSearch);
    }
};

// The models need an event loop but no widgets, so this test runs without a display.
QTEST_GUILESS_MAIN(TestShareModel)
#include "testsharemodel.moc"
