/*
 * Runs the sharing controller against a test server that keeps unified shares as JSON, and checks
 * three things side by side: the signals and state of the controller, the requests that arrived,
 * and what the server stores afterwards. Each test gets a started server and a new controller; the
 * helpers bring it to a listed, drafted or linked state and then empty the request log, so a test
 * counts its own requests alone. Faults injected into the server delay, fail or replace single
 * answers to reach the error paths and the overlaps between operations. Share pointers handed out
 * by the controller are valid until the share is deleted or the list is loaded again.
 */
#include "sharingcontroller.h"
#include "sharingtestserver.h"
#include "unifiedsharingrequest.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::Gui::Sharing;
using ParvellTest::ocsFailureBody;
using ParvellTest::sharingPath;

namespace {

// Upper limit for one wait in milliseconds. Waits end as soon as their condition holds, so a
// passing run does not take this long.
constexpr int waitMs = 20000;
const QString fileId = QStringLiteral("4711");
// The class names come from the test server, so requests and stored properties are compared under
// the same strings.
const QString userClass = QString::fromLatin1(TestServer::unifiedUserRecipientClass);
const QString passwordClass = QString::fromLatin1(TestServer::unifiedPasswordProperty);
const QString expirationClass = QString::fromLatin1(TestServer::unifiedExpirationProperty);
const QString hideDownloadClass = QString::fromLatin1(TestServer::unifiedHideDownloadProperty);
const QString noteClass = QString::fromLatin1(TestServer::unifiedNoteProperty);
const QString updatePermission = QString::fromLatin1(TestServer::unifiedUpdatePermission);

// The requests the interface saw, as "VERB rest-of-path", in order.
QStringList sharingRequests(const TestServer::Server &server)
{
    QStringList result;
    for (const auto &entry : server.log.entries()) {
        // Requests outside the sharing interface are left out, and the common prefix is cut off: a
        // GET of the prefix followed by "secret" becomes "GET secret".
        if (entry.path.startsWith(sharingPath({})))
            result.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path.mid(sharingPath({}).size()));
    }
    return result;
}

// Compares the whole path: "share" does not count "share/7/source". The log's own count() is used
// where a part of the path is enough.
int requestCount(const TestServer::Server &server, const QByteArray &verb, const QString &rest)
{
    return int(sharingRequests(server).count(QString::fromLatin1(verb) + QLatin1Char(' ') + rest));
}

// An OCS failure inside a successful HTTP answer: no transport error, so only the OCS message,
// or the operation's own text when it is empty, can be shown.
QByteArray ocsOnlyFailure(const QString &message)
{
    // Callers send this body with HTTP status 200; the failure is in the OCS status code alone.
    return QJsonDocument(QJsonObject{{"ocs",
                                      QJsonObject{{"meta", QJsonObject{{"statuscode", 400}, {"message", message}}},
                                                  {"data", QJsonArray()}}}})
            .toJson();
}

// Empty when the server holds no share with this id, which testDeletion() uses as proof that it is
// gone.
QString stateOnServer(const QJsonArray &shares, const QString &id)
{
    for (const QJsonValue &share : shares) {
        if (share.toObject().value("id").toString() == id)
            return share.toObject().value("state").toString();
    }
    return {};
}

// Looks in the stored JSON and not in the controller's objects. A missing share or property gives
// an empty object, whose values read as empty strings, so the comparison fails cleanly.
QJsonObject propertyOnServer(const QJsonArray &shares, const QString &id, const QString &className)
{
    for (const QJsonValue &share : shares) {
        if (share.toObject().value("id").toString() != id)
            continue;
        for (const QJsonValue &property : share.toObject().value("properties").toArray()) {
            if (property.toObject().value("class").toString() == className)
                return property.toObject();
        }
    }
    return {};
}

} // namespace

class TestSharingController : public QObject
{
    Q_OBJECT

    ParvellTest::SharingServers _server;
    // Made anew in init() and destroyed in cleanup() before the server is retired.
    std::unique_ptr<SharingController> _controller;

    TestServer::Server &server() { return _server.server(); }

    void loadShares()
    {
        // The spy is set up before the call, so a signal sent early is not missed. Most tests
        // start here, because a public link needs a known list.
        QSignalSpy loaded(_controller.get(), &SharingController::sharesLoadedChanged);
        _controller->initialize(fileId);
        QVERIFY(loaded.wait(waitMs));
        server().log.clear();
    }

    // A listed draft for bob, made by the controller.
    Share *createDraft()
    {
        // Returns null if the share is not announced in time, so callers check the pointer. The
        // controller keeps ownership.
        QSignalSpy created(_controller.get(), &SharingController::shareCreated);
        _controller->createShareForRecipient(fileId, userClass, QStringLiteral("bob"));
        if (!created.wait(waitMs))
            return nullptr;
        server().log.clear();
        // The first argument of the first emission is the new share.
        return created.first().first().value<Share *>();
    }

    // Waits for activation and not for creation: the controller activates a link on its own,
    // whereas a share made for a recipient stays a draft.
    Share *createPublicLink()
    {
        QSignalSpy activated(_controller.get(), &SharingController::shareActivated);
        _controller->createPublicLink(fileId);
        if (!activated.wait(waitMs))
            return nullptr;
        server().log.clear();
        return activated.first().first().value<Share *>();
    }

private Q_SLOTS:
    void init()
    {
        _server.start();
        _controller = std::make_unique<SharingController>();
        _controller->setAccount(_server->account);
    }

    void cleanup()
    {
        // The controller goes first, so it does not outlive the server its requests go to.
        _controller.reset();
        _server.retire();
    }

    void cleanupTestCase() { _server.clear(); }

    void testWithoutAccountNothingIsSent()
    {
        // A separate controller, since init() has already given _controller an account.
        SharingController controller;
        // The expected text is part of the test: QTest reports a failure when an announced message
        // does not appear.
        QTest::ignoreMessage(QtWarningMsg, "attempted to initialize sharing without an account set");
        controller.initialize(fileId);
        // The recipient is checked before the account.
        QTest::ignoreMessage(QtWarningMsg, "attempted to create a share without a recipient");
        controller.createShareForRecipient(fileId, userClass, QString());
        // Setting the account later must not catch up on the two refused calls, so the log has to
        // stay empty.
        controller.setAccount(_server->account);
        QCoreApplication::processEvents();
        QVERIFY(sharingRequests(server()).isEmpty());
        QVERIFY(!controller.loadingShares());
    }

    void testListingKeepsServerOrderAndSkipsNonObjects()
    {
        TestServer::Fault listing;
        listing.verb = "GET";
        listing.path = sharingPath(QStringLiteral("shares"));
        listing.status = 200;
        listing.contentType = "application/json";
        // Four entries, of which the string "junk" is no object and is skipped, leaving three
        // shares in the order a, b, c. State names are case-sensitive: "Active" is not "active"
        // and becomes Unknown.
        listing.body
                = QJsonDocument(
                          QJsonObject{{"ocs",
                                       QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}},
                                                   {"data",
                                                    QJsonArray{QJsonObject{{"id", "a"}, {"state", "active"}}, "junk",
                                                               QJsonObject{{"id", "b"}, {"state", "draft"}},
                                                               QJsonObject{{"id", "c"}, {"state", "Active"}}}}}}})
                          .toJson();
        server().faults.add(listing);
        // Set up before loading, so that the single emission covers the whole list and not one per
        // share.
        QSignalSpy changed(_controller.get(), &SharingController::sharesChanged);
        loadShares();
        QCOMPARE(changed.count(), 1);
        const QList<Share *> shares = _controller->shares();
        QCOMPARE(shares.size(), 3);
        QCOMPARE(shares.at(0)->id(), QStringLiteral("a"));
        QCOMPARE(shares.at(1)->state(), Share::Draft);
        QCOMPARE(shares.at(2)->state(), Share::Unknown);
        QVERIFY(_controller->sharesLoaded());
        QVERIFY(_controller->shareListError().isEmpty());
    }

    // A failed listing is shown and can be retried; until the list is known no public link is
    // made, since one may already exist.
    void testFailedListingIsShownAndBlocksPublicLink()
    {
        // The final 1 limits the fault to a single request; the reload further down gets the real
        // listing.
        server().faults.addStatus("GET", sharingPath(QStringLiteral("shares")), 500,
                                  ocsFailureBody(500, QStringLiteral("Database is gone")), 1);
        QSignalSpy error(_controller.get(), &SharingController::shareListErrorChanged);
        _controller->initialize(fileId);
        QVERIFY(error.wait(waitMs));
        QCOMPARE(_controller->shareListError(), QStringLiteral("Database is gone"));
        QVERIFY(!_controller->sharesLoaded());
        QVERIFY(!_controller->loadingShares());

        // The refusal is immediate, so creatingShare() can be read right after the call. Fetching
        // a secret is the first request of link creation, so its absence shows that nothing was
        // begun.
        _controller->createPublicLink(fileId);
        QVERIFY(!_controller->creatingShare());
        QCoreApplication::processEvents();
        QVERIFY(!sharingRequests(server()).contains(QStringLiteral("GET secret")));

        QSignalSpy loaded(_controller.get(), &SharingController::sharesLoadedChanged);
        _controller->reloadShares();
        QVERIFY(loaded.wait(waitMs));
        QVERIFY(_controller->shareListError().isEmpty());
        QVERIFY(createPublicLink());
    }

    void testShareForRecipientStaysDraft()
    {
        loadShares();
        // Records the order of the two signals. The connections are made after loadShares(),
        // otherwise the change from the listing would come first in the list.
        QStringList order;
        connect(_controller.get(), &SharingController::shareCreated, this, [&] { order << "created"; });
        connect(_controller.get(), &SharingController::sharesChanged, this, [&] { order << "changed"; });
        Share *share = createDraft();
        QVERIFY(share);
        // Receivers of shareCreated are told about the share before the list change is announced.
        QCOMPARE(order, (QStringList{"created", "changed"}));
        QCOMPARE(share->state(), Share::Draft);
        QCOMPARE(_controller->shares(), QList<Share *>{share});
        QVERIFY(!_controller->creatingShare());
        QCOMPARE(share->recipients().size(), 1);
        QCOMPARE(share->recipients().first()->displayName(), QStringLiteral("Bob"));
        QCOMPARE(stateOnServer(_server->shares(), share->id()), QStringLiteral("draft"));
        // Gives a request that was wrongly queued the chance to go out; in particular no
        // activation may follow a draft.
        QCoreApplication::processEvents();
        QVERIFY(sharingRequests(server()).isEmpty());
    }

    void testPublicLinkIsActivatedAndOnlyOnce()
    {
        loadShares();
        Share *link = createPublicLink();
        QVERIFY(link);
        QVERIFY(link->publicLink());
        QVERIFY(link->publicLinkUrl().contains(QStringLiteral("/s/")));
        QCOMPARE(stateOnServer(_server->shares(), link->id()), QStringLiteral("active"));

        // A link already exists, so this call must neither start a creation nor send anything.
        _controller->createPublicLink(fileId);
        QVERIFY(!_controller->creatingShare());
        QCoreApplication::processEvents();
        QVERIFY(sharingRequests(server()).isEmpty());
    }

    void testCreationRollback_data()
    {
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<QString>("serverMessage");
        QTest::addColumn<QString>("error");
        // True for the steps after the share request, when a share already exists on the server. A
        // failed secret or share request leaves nothing to delete.
        QTest::addColumn<bool>("deletedOnServer");

        const QString share = QStringLiteral("share");
        // The star matches the id, which the server assigns only during the test.
        const QString source = QStringLiteral("share/*/source");
        const QString recipient = QStringLiteral("share/*/recipient");
        // An empty server message selects the operation's own text; the rows with a message expect
        // that message unchanged.
        QTest::newRow("share request") << false << QByteArray("POST") << share << QString()
                                       << "Could not create the share." << false;
        QTest::newRow("share request, server message") << false << QByteArray("POST") << share << "Quota reached"
                                                       << "Quota reached" << false;
        QTest::newRow("source") << false << QByteArray("POST") << source << QString()
                                << "Could not attach the item to the share." << true;
        QTest::newRow("recipient") << false << QByteArray("POST") << recipient << QString()
                                   << "Could not add the recipient." << true;
        QTest::newRow("recipient, server message") << false << QByteArray("POST") << recipient << "No such user"
                                                   << "No such user" << true;
        QTest::newRow("link secret") << true << QByteArray("GET") << QStringLiteral("secret") << QString()
                                     << "Could not create the public link." << false;
        QTest::newRow("link share") << true << QByteArray("POST") << share << QString() << "Could not create the share."
                                    << false;
        QTest::newRow("link source") << true << QByteArray("POST") << source << "Source refused"
                                     << "Source refused" << true;
        QTest::newRow("link recipient") << true << QByteArray("POST") << recipient << QString()
                                        << "Could not add the recipient." << true;
    }

    // A share is listed only once all its requests succeeded; a half-built one is deleted on the
    // server again.
    void testCreationRollback()
    {
        QFETCH(bool, publicLink);
        QFETCH(QByteArray, verb);
        QFETCH(QString, failingPath);
        QFETCH(QString, serverMessage);
        QFETCH(QString, error);
        QFETCH(bool, deletedOnServer);

        loadShares();
        // Limited to one use, so the same kind of creation can succeed at the end of the test.
        server().faults.addStatus(verb, sharingPath(failingPath), 200, ocsOnlyFailure(serverMessage), 1);
        QSignalSpy busy(_controller.get(), &SharingController::creatingShareChanged);
        QSignalSpy created(_controller.get(), &SharingController::shareCreated);
        QSignalSpy changed(_controller.get(), &SharingController::sharesChanged);
        if (publicLink)
            _controller->createPublicLink(fileId);
        else
            _controller->createShareForRecipient(fileId, userClass, QStringLiteral("bob"));
        // The flag is set during the call itself, before any answer is in.
        QVERIFY(_controller->creatingShare());
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->creatingShare(), waitMs);
        // One change to busy and one back. The failing step and the rollback must not toggle the
        // flag in between.
        QCOMPARE(busy.count(), 2);
        QCOMPARE(_controller->shareCreationError(), error);
        QVERIFY(created.isEmpty());
        QVERIFY(changed.isEmpty());
        QVERIFY(_controller->shares().isEmpty());
        // The rollback request may still be on its way when the controller is no longer busy,
        // hence the wait.
        if (deletedOnServer)
            QTRY_COMPARE_WITH_TIMEOUT(server().log.count("DELETE", sharingPath(QStringLiteral("share/"))), 1, waitMs);
        // Counts again once nothing is running, which catches a second deletion, or one where none
        // was due.
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 0, waitMs);
        QCOMPARE(server().log.count("DELETE", sharingPath(QStringLiteral("share/"))), deletedOnServer ? 1 : 0);
        QVERIFY(_server->shares().isEmpty());

        // The next creation clears the error and succeeds.
        QSignalSpy errorChanged(_controller.get(), &SharingController::shareCreationErrorChanged);
        if (publicLink)
            QVERIFY(createPublicLink());
        else
            QVERIFY(createDraft());
        QVERIFY(_controller->shareCreationError().isEmpty());
        QCOMPARE(errorChanged.count(), 1);
    }

    void testEmptySecretEndsLinkCreation()
    {
        loadShares();
        // The answer is a success in both HTTP and OCS terms, but the secret is an empty string.
        server().faults.addStatus("GET", sharingPath(QStringLiteral("secret")), 200,
                                  R"({"ocs":{"meta":{"statuscode":200},"data":""}})", 1);
        _controller->createPublicLink(fileId);
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->creatingShare(), waitMs);
        QCOMPARE(_controller->shareCreationError(),
                 QStringLiteral("The server did not generate a valid public-link identifier."));
        // Creation ends before the share request, so there is nothing on the server to roll back.
        QCOMPARE(sharingRequests(server()), QStringList{QStringLiteral("GET secret")});
    }

    void testSecondCreationIsRefusedWhileOneRuns()
    {
        loadShares();
        TestServer::Fault slow;
        slow.verb = "POST";
        slow.path = sharingPath(QStringLiteral("share"));
        // The delay keeps the first creation running while the second is asked for.
        slow.actions.delayMs = 300;
        slow.times = 1;
        server().faults.add(slow);
        _controller->createShareForRecipient(fileId, userClass, QStringLiteral("bob"));
        // This request is dropped and not queued, unlike a second deletion: one share and one POST
        // remain.
        _controller->createShareForRecipient(fileId, userClass, QStringLiteral("carol"));
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->creatingShare(), waitMs);
        QCOMPARE(_controller->shares().size(), 1);
        QCOMPARE(requestCount(server(), "POST", QStringLiteral("share")), 1);
    }

    void testListingDuringCreationKeepsTheNewShare()
    {
        loadShares();
        TestServer::Fault slow;
        slow.verb = "POST";
        slow.path = sharingPath(QStringLiteral("share/*/recipient"));
        slow.actions.delayMs = 500;
        slow.times = 1;
        server().faults.add(slow);
        QSignalSpy created(_controller.get(), &SharingController::shareCreated);
        _controller->createShareForRecipient(fileId, userClass, QStringLiteral("bob"));
        // From here the share exists on the server but the controller has not announced it,
        // because the answer to the recipient request is held back for 500 ms.
        QTRY_COMPARE_WITH_TIMEOUT(server().log.count("POST", QStringLiteral("/recipient")), 1, waitMs);
        // The listing overlaps the end of the creation. Whichever finishes last, the announced
        // object must still be in the list.
        _controller->reloadShares();
        QVERIFY(created.wait(waitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->loadingShares(), waitMs);
        // The list is searched for the pointer from the signal, so an equal share in a new object
        // would not pass.
        QVERIFY(_controller->shares().contains(created.first().first().value<Share *>()));
    }

    void testEditsOfADraft()
    {
        loadShares();
        Share *share = createDraft();
        QVERIFY(share);
        // Copied for the lookups in the server's JSON.
        const QString id = share->id();

        QSignalSpy presetChanged(share, &Share::permissionPresetChanged);
        _controller->setPermissionPreset(share, QString::fromLatin1(editPermissionPreset));
        QVERIFY(presetChanged.wait(waitMs));
        QCOMPARE(share->permissionPresetLabel(), QStringLiteral("Can edit"));
        // Index 1 holds the update permission: the edit preset turns it on here, and
        // setPermission() turns it off again below.
        QVERIFY(share->permissions().at(1)->enabled());

        QSignalSpy permissions(share, &Share::permissionsChanged);
        _controller->setPermission(share, updatePermission, false);
        QVERIFY(permissions.wait(waitMs));
        QVERIFY(!share->permissions().at(1)->enabled());

        QSignalSpy updated(_controller.get(), &SharingController::propertyUpdated);
        // Thirty days ahead is the last day the server allows, see the rows of
        // testPropertyValuesAreCheckedBeforeSending().
        const QString day = QDate::currentDate().addDays(30).toString(Qt::ISODate);
        _controller->setProperty(share, expirationClass, day);
        _controller->setProperty(share, noteClass, QStringLiteral("For the review"));
        _controller->setProperty(share, passwordClass, QStringLiteral("correct horse"));
        // The three edits are sent without waiting for each other, and each must report its own
        // success.
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 3, waitMs);
        QCOMPARE(propertyOnServer(_server->shares(), id, expirationClass).value("value").toString(), day);
        QCOMPARE(share->property(noteClass)->value().toString(), QStringLiteral("For the review"));

        Recipient *bob = share->recipients().first();
        QSignalSpy recipientPermissions(bob, &Recipient::permissionsChanged);
        _controller->setRecipientPermission(share, userClass, QStringLiteral("bob"), QString(),
                                            QString::fromLatin1(TestServer::unifiedReadPermission), false);
        // The first change signal need not carry the final value, so the value is polled
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(!recipientPermissions.isEmpty(), waitMs);
        // The optional tells a permission that is off from one the recipient does not have; only
        // the former equals optional(false).
        QTRY_COMPARE_WITH_TIMEOUT(bob->permissionEnabled(QString::fromLatin1(TestServer::unifiedReadPermission)),
                                  std::optional(false), waitMs);
        // The recipient survived the refreshes as the same object.
        QCOMPARE(share->recipients().first(), bob);

        QSignalSpy activated(_controller.get(), &SharingController::shareActivated);
        _controller->activateShare(share);
        QVERIFY(activated.wait(waitMs));
        QCOMPARE(share->state(), Share::Active);
        QCOMPARE(stateOnServer(_server->shares(), id), QStringLiteral("active"));
    }

    // What an untouched field shows must not be sent as a change: a password the server keeps
    // but does not echo would be cleared.
    void testUnchangedPropertyIsNotSent()
    {
        loadShares();
        Share *share = createPublicLink();
        QVERIFY(share);
        QSignalSpy updated(_controller.get(), &SharingController::propertyUpdated);
        _controller->setProperty(share, passwordClass, QStringLiteral("correct horse"));
        QVERIFY(updated.wait(waitMs));
        // The test server keeps the password under "_hidden", outside the property value the
        // controller reads, so the client's value stays null although a password is set.
        const QJsonObject hidden = _server->shares().first().toObject().value("_hidden").toObject();
        QCOMPARE(hidden.value(passwordClass).toString(), QStringLiteral("correct horse"));
        QVERIFY(share->property(passwordClass)->value().isNull());

        server().log.clear();
        // An empty string against a null value counts as unchanged, as does the text "false"
        // against a switch that is off.
        _controller->setProperty(share, passwordClass, QString());
        _controller->setProperty(share, hideDownloadClass, QStringLiteral("false"));
        QCoreApplication::processEvents();
        QVERIFY(sharingRequests(server()).isEmpty());
        // The stored password must have survived, not just the log stayed empty.
        QCOMPARE(_server->shares().first().toObject().value("_hidden").toObject().value(passwordClass).toString(),
                 QStringLiteral("correct horse"));
    }

    void testPropertyValuesAreCheckedBeforeSending_data()
    {
        QTest::addColumn<QString>("propertyClass");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error"); // empty: accepted by the server

        // The allowed range runs from tomorrow to 30 days from today. The rows test both ends and
        // the day beyond each: 1 and 30 pass, 0 and 31 are refused.
        const QDate today = QDate::currentDate();
        QTest::newRow("switch on") << hideDownloadClass << "true" << QString();
        QTest::newRow("switch, not a Boolean") << hideDownloadClass << "yes"
                                               << "The sharing setting needs a yes or no value.";
        QTest::newRow("last allowed day") << expirationClass << today.addDays(30).toString(Qt::ISODate) << QString();
        QTest::newRow("first allowed day") << expirationClass << today.addDays(1).toString(Qt::ISODate) << QString();
        QTest::newRow("after the last day") << expirationClass << today.addDays(31).toString(Qt::ISODate)
                                            << "The date is outside the allowed range.";
        QTest::newRow("before the first day")
                << expirationClass << today.toString(Qt::ISODate) << "The date is outside the allowed range.";
        // Has the right shape but names a day that does not exist, so checking the pattern alone
        // would let it through.
        QTest::newRow("no such day") << expirationClass << "2030-02-30"
                                     << "The date must be a valid date in the form YYYY-MM-DD.";
        QTest::newRow("not ISO") << expirationClass << today.addDays(2).toString(QStringLiteral("MM/dd/yyyy"))
                                 << "The date must be a valid date in the form YYYY-MM-DD.";
        // Starts with a valid date; the time behind it must make the whole value invalid.
        QTest::newRow("date with time") << expirationClass << today.addDays(2).toString(Qt::ISODate) + "T00:00"
                                        << "The date must be a valid date in the form YYYY-MM-DD.";
    }

    void testPropertyValuesAreCheckedBeforeSending()
    {
        QFETCH(QString, propertyClass);
        QFETCH(QString, value);
        QFETCH(QString, error);

        loadShares();
        Share *share = createDraft();
        QVERIFY(share);
        QSignalSpy updated(_controller.get(), &SharingController::propertyUpdated);
        QSignalSpy failed(_controller.get(), &SharingController::propertyUpdateFailed);
        _controller->setProperty(share, propertyClass, value);
        if (error.isEmpty()) {
            // Accepted values travel to the server and back, so this branch waits for the signal.
            QVERIFY(updated.wait(waitMs));
            const QVariant shown = share->property(propertyClass)->value();
            QCOMPARE(shown.toString(), value);
            // A string "true" would pass the comparison above as well; the type shows that the
            // text was converted to a Boolean.
            if (propertyClass == hideDownloadClass)
                QCOMPARE(shown.typeId(), int(QMetaType::Bool));
            QVERIFY(failed.isEmpty());
        } else {
            // A refused value is reported during the call itself, without waiting, and nothing may
            // be sent afterwards.
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.first().at(1).toString(), error);
            QCoreApplication::processEvents();
            QVERIFY(sharingRequests(server()).isEmpty());
        }
    }

    void testActivationWaitsForTrackedEdits_data()
    {
        QTest::addColumn<bool>("secondFails");
        QTest::newRow("both succeed") << false;
        QTest::newRow("one fails") << true;
    }

    // Save must not overtake the edits still on their way, and fails when one of them failed.
    void testActivationWaitsForTrackedEdits()
    {
        QFETCH(bool, secondFails);
        loadShares();
        Share *share = createDraft();
        QVERIFY(share);

        // Two faults on the same path, each good for one request, hold back the two property edits
        // for 300 and 600 ms.
        TestServer::Fault first;
        first.verb = "PUT";
        first.path = sharingPath(QStringLiteral("share/*/property"));
        first.actions.delayMs = 300;
        first.times = 1;
        server().faults.add(first);
        // The copy keeps verb, path and the limit of one use; only the delay, and for the failing
        // row the answer, differ.
        TestServer::Fault second = first;
        // With the longer delay one edit is still open when the other is answered, so activation
        // has to wait for both and not just for the first.
        second.actions.delayMs = 600;
        if (secondFails) {
            second.status = 500;
            second.body = ocsFailureBody(500, QStringLiteral("Storage is full"));
        }
        server().faults.add(second);

        QSignalSpy activated(_controller.get(), &SharingController::shareActivated);
        QSignalSpy activationFailed(_controller.get(), &SharingController::shareActivationFailed);
        QSignalSpy propertyFailed(_controller.get(), &SharingController::propertyUpdateFailed);
        _controller->setProperty(share, noteClass, QStringLiteral("first"));
        _controller->setProperty(share, passwordClass, QStringLiteral("a long password"));
        _controller->activateShare(share);
        // Asking again while the first activation waits must not lead to a second state request,
        // which the counts at the end check.
        _controller->activateShare(share);
        QCoreApplication::processEvents();
        // Both edits are still held back, so no state request may have gone out yet.
        QCOMPARE(server().log.count("PUT", QStringLiteral("/state")), 0);

        if (secondFails) {
            QVERIFY(activationFailed.wait(waitMs));
            // The activation reports a general text, while the edit that failed reports the
            // server's own message through its own signal.
            QCOMPARE(activationFailed.first().at(1).toString(),
                     QStringLiteral("Could not save all changes to the share."));
            QCOMPARE(propertyFailed.count(), 1);
            QCOMPARE(propertyFailed.first().at(1).toString(), QStringLiteral("Storage is full"));
            QCOMPARE(share->state(), Share::Draft);
            // After a failed edit the state request is not sent at all, so the share is still a
            // draft on both sides.
            QCOMPARE(server().log.count("PUT", QStringLiteral("/state")), 0);
            // A new Save works.
            _controller->activateShare(share);
        }
        QVERIFY(activated.wait(waitMs));
        // Wait until nothing is running, so a surplus state request would show up in the count.
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 0, waitMs);
        QCOMPARE(server().log.count("PUT", QStringLiteral("/state")), 1);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(share->state(), Share::Active);
    }

    void testFailureBeforeSaveDoesNotBlockActivation()
    {
        loadShares();
        Share *share = createDraft();
        QVERIFY(share);
        // The body is not OCS JSON, so it holds no message to show.
        server().faults.addStatus("PUT", sharingPath(QStringLiteral("share/*/permission")), 403, "<html>no</html>", 1);
        QSignalSpy permissionFailed(_controller.get(), &SharingController::permissionUpdateFailed);
        _controller->setPermission(share, updatePermission, true);
        QTRY_COMPARE_WITH_TIMEOUT(permissionFailed.count(), 1, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 0, waitMs);
        // Runs deletions still pending after the reply, then counts again: the failure must be
        // reported exactly once.
        NetworkTest::flushDeferredDeletes();
        QCOMPARE(permissionFailed.count(), 1);
        // Without a message from the server the text for its HTTP status is shown.
        QVERIFY(permissionFailed.first().at(1).toString().startsWith(QStringLiteral("You don’t have access")));

        QSignalSpy activated(_controller.get(), &SharingController::shareActivated);
        // The failed edit was already reported and finished before this call, so it is not held
        // against the activation.
        _controller->activateShare(share);
        QVERIFY(activated.wait(waitMs));
    }

    void testStateReplyNotActive()
    {
        loadShares();
        Share *share = createDraft();
        QVERIFY(share);
        TestServer::Fault stillDraft;
        stillDraft.verb = "PUT";
        stillDraft.path = sharingPath(QStringLiteral("share/*/state"));
        stillDraft.status = 200;
        // The request succeeds in HTTP and OCS terms, but the returned share is still a draft. The
        // controller has to go by the state in the answer.
        stillDraft.body
                = QJsonDocument(
                          QJsonObject{{"ocs",
                                       QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}},
                                                   {"data", QJsonObject{{"id", share->id()}, {"state", "draft"}}}}}})
                          .toJson();
        server().faults.add(stillDraft);
        QSignalSpy failed(_controller.get(), &SharingController::shareActivationFailed);
        _controller->activateShare(share);
        QVERIFY(failed.wait(waitMs));
        QCOMPARE(failed.first().at(0).value<Share *>(), share);
        QCOMPARE(failed.first().at(1).toString(), QStringLiteral("The server did not activate the share."));
    }

    void testDeletion()
    {
        loadShares();
        Share *share = createDraft();
        QVERIFY(share);
        // The id is copied because the share object no longer exists when the server is checked at
        // the end.
        const QString id = share->id();

        // The first deletion fails inside a successful HTTP answer and without a message, so the
        // operation's own text is expected.
        server().faults.addStatus("DELETE", sharingPath(QStringLiteral("share/*")), 200, ocsOnlyFailure(QString()), 1);
        _controller->destroyShare(share);
        QVERIFY(_controller->destroyingShare());
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->destroyingShare(), waitMs);
        QCOMPARE(_controller->shareDestructionError(), QStringLiteral("Could not delete the share."));
        // After a failed deletion the same object stays listed and can be deleted again.
        QCOMPARE(_controller->shares(), QList<Share *>{share});

        // Turns null when the object is destroyed, which shows below that the controller deletes
        // the share along with its entry.
        QPointer<Share> guard(share);
        QSignalSpy changed(_controller.get(), &SharingController::sharesChanged);
        _controller->destroyShare(share);
        // The old error is cleared when the new attempt starts, not when it succeeds.
        QVERIFY(_controller->shareDestructionError().isEmpty());
        QVERIFY(changed.wait(waitMs));
        QVERIFY(!_controller->destroyingShare());
        QVERIFY(_controller->shares().isEmpty());
        QVERIFY(guard.isNull());
        QVERIFY(stateOnServer(_server->shares(), id).isEmpty());
    }

    // A deletion asked for while another runs is carried out after it, not dropped.
    void testDeletionWhileAnotherRunsIsQueued()
    {
        loadShares();
        Share *link = createPublicLink();
        Share *draft = createDraft();
        QVERIFY(link && draft);
        TestServer::Fault slow;
        slow.verb = "DELETE";
        slow.path = sharingPath(QStringLiteral("share/*"));
        slow.actions.delayMs = 300;
        slow.times = 1;
        server().faults.add(slow);

        QSignalSpy busy(_controller.get(), &SharingController::destroyingShareChanged);
        // The link's deletion runs, the draft's waits behind it, and the repeated call for the
        // draft adds nothing: two requests in all.
        _controller->destroyShare(link);
        _controller->destroyShare(draft);
        _controller->destroyShare(draft);
        QTRY_VERIFY_WITH_TIMEOUT(_controller->shares().isEmpty(), waitMs);
        QVERIFY(!_controller->destroyingShare());
        // Busy goes on once and off once; it does not drop between the running and the queued
        // deletion.
        QCOMPARE(busy.count(), 2);
        QCOMPARE(server().log.count("DELETE", sharingPath(QStringLiteral("share/"))), 2);
        QVERIFY(_server->shares().isEmpty());
    }

    void testRecipientsAndSecrets()
    {
        loadShares();
        Share *link = createPublicLink();
        QVERIFY(link);
        // The link's token is a recipient whose value is the secret. The pointer is used through
        // the whole test, so updates and added recipients must keep this object.
        Recipient *token = link->recipients().first();
        const QString oldUrl = link->publicLinkUrl();

        QSignalSpy secretUpdated(_controller.get(), &SharingController::recipientSecretUpdated);
        // A new secret is fetched from the server first and then stored for the recipient, as the
        // request order below shows.
        _controller->updateRecipientSecret(link, token->className(), token->value());
        QVERIFY(secretUpdated.wait(waitMs));
        QVERIFY(!link->publicLinkUrl().isEmpty());
        QVERIFY(link->publicLinkUrl() != oldUrl);
        QCOMPARE(sharingRequests(server()),
                 (QStringList{QStringLiteral("GET secret"), "PUT share/" + link->id() + "/recipient/secret"}));

        server().log.clear();
        server().faults.addStatus("GET", sharingPath(QStringLiteral("secret")), 200,
                                  R"({"ocs":{"meta":{"statuscode":200},"data":""}})", 1);
        QSignalSpy secretFailed(_controller.get(), &SharingController::recipientSecretUpdateFailed);
        // The value is read again here because the successful update has replaced it.
        _controller->updateRecipientSecret(link, token->className(), token->value());
        QVERIFY(secretFailed.wait(waitMs));
        QCOMPARE(secretFailed.first().at(1).toString(),
                 QStringLiteral("The server did not generate a valid sharing link."));
        // With an empty secret the second step is left out, so the link does not receive it.
        QCOMPARE(sharingRequests(server()), QStringList{QStringLiteral("GET secret")});

        QSignalSpy added(_controller.get(), &SharingController::recipientAdded);
        _controller->addRecipient(link, userClass, QStringLiteral("carol"));
        QVERIFY(added.wait(waitMs));
        QCOMPARE(link->recipients().size(), 2);
        // The new recipient comes after the existing one.
        QCOMPARE(link->recipients().first(), token);

        QSignalSpy removalFailed(_controller.get(), &SharingController::recipientRemovalFailed);
        // "dave" was never added, so the server refuses and its message is passed on unchanged.
        _controller->removeRecipient(link, userClass, QStringLiteral("dave"));
        QVERIFY(removalFailed.wait(waitMs));
        QCOMPARE(removalFailed.first().at(1).toString(), QStringLiteral("No such recipient"));

        QSignalSpy removed(_controller.get(), &SharingController::recipientRemoved);
        _controller->removeRecipient(link, userClass, QStringLiteral("carol"));
        QVERIFY(removed.wait(waitMs));
        QCOMPARE(link->recipients(), QList<Recipient *>{token});
    }

    // Over real HTTP a failed reply's own text names the request's URL, whose query holds the
    // link's secret when a link recipient is removed: the user is told the status instead.
    void testFailureTextHoldsNoLinkSecret()
    {
        // Takes the place of the in-process account from init(); the rest of the test talks to the
        // server over a local socket.
        QVERIFY(server().startLoopback());
        _controller->setAccount(NetworkTest::loopbackAccount(server()));
        loadShares();
        Share *link = createPublicLink();
        QVERIFY(link);
        Recipient *token = link->recipients().first();
        // Without an OCS message in the body the controller has to choose a text itself, which is
        // the case where the URL could slip in.
        server().faults.addStatus("DELETE", sharingPath(QStringLiteral("share/*/recipient")), 500, "<html>oops</html>",
                                  1);
        QSignalSpy failed(_controller.get(), &SharingController::recipientRemovalFailed);
        _controller->removeRecipient(link, token->className(), token->value());
        QVERIFY(failed.wait(waitMs));
        const QString text = failed.first().at(1).toString();
        // The secret itself is searched for in the text, whatever the wording around it.
        QVERIFY2(!text.contains(token->value()), qPrintable(text));
        QVERIFY(text.startsWith(QStringLiteral("Something went wrong on the server")));
    }

    void testInternalLink()
    {
        QSignalSpy resolved(_controller.get(), &SharingController::internalLinkResolved);
        // With an account but no file id the error is set during the call.
        _controller->requestInternalLink(QString());
        QCOMPARE(_controller->internalLinkError(), QStringLiteral("Could not retrieve the internal link."));
        _controller->requestInternalLink(QStringLiteral("4711"));
        // A valid request clears the old error and resolves at once: the signal is counted without
        // waiting for any reply.
        QVERIFY(_controller->internalLinkError().isEmpty());
        QCOMPARE(resolved.count(), 1);
        QVERIFY(resolved.first().first().toString().endsWith(QStringLiteral("/index.php/f/4711")));

        SharingController withoutAccount;
        // Without an account the same empty id sets no error, so the account is checked before the
        // id.
        withoutAccount.requestInternalLink(QString());
        QVERIFY(withoutAccount.internalLinkError().isEmpty());
    }

    void testDetailsAreFetchedIntoTheSameShare()
    {
        loadShares();
        Share *share = createDraft();
        QVERIFY(share);
        // JSON values are copies: the changed property goes back into the array, the array into
        // the share and the share into the server's list. Leaving out one step would leave the
        // server unchanged.
        QJsonObject stored = _server->shares().first().toObject();
        QJsonArray properties = stored.value("properties").toArray();
        for (qsizetype i = 0; i < properties.size(); ++i) {
            QJsonObject property = properties.at(i).toObject();
            if (property.value("class").toString() == noteClass) {
                property.insert("value", "set on the web");
                properties[i] = property;
            }
        }
        stored.insert("properties", properties);
        _server->shares()[0] = stored;

        // Both the pointer and its spy are taken before the fetch, because the answer must update
        // this object and not replace it.
        Property *note = share->property(noteClass);
        QSignalSpy changed(note, &Property::valueChanged);
        _controller->fetchShareDetails(share);
        QVERIFY(changed.wait(waitMs));
        QCOMPARE(share->property(noteClass), note);
        QCOMPARE(note->value().toString(), QStringLiteral("set on the web"));
    }

    // A new listing replaces the shares and forgets the activation that waited on the old ones.
    void testRelistingForgetsWaitingActivation()
    {
        loadShares();
        Share *share = createDraft();
        QVERIFY(share);
        TestServer::Fault slow;
        slow.verb = "PUT";
        slow.path = sharingPath(QStringLiteral("share/*/property"));
        // Holds the edit back long enough for the listing to arrive first, so the activation is
        // still waiting when the shares are replaced.
        slow.actions.delayMs = 500;
        slow.times = 1;
        server().faults.add(slow);
        QSignalSpy updated(_controller.get(), &SharingController::propertyUpdated);
        _controller->setProperty(share, noteClass, QStringLiteral("late"));
        _controller->activateShare(share);

        QPointer<Share> old(share);
        QSignalSpy changed(_controller.get(), &SharingController::sharesChanged);
        _controller->reloadShares();
        QVERIFY(changed.wait(waitMs));
        // The listing destroys the old object even though an edit of it is still running.
        QVERIFY(old.isNull());
        QCOMPARE(_controller->shares().size(), 1);
        // The late answer is still reported, although the share it was sent for has been replaced.
        QVERIFY(updated.wait(waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 0, waitMs);
        NetworkTest::flushDeferredDeletes();
        // The edit has now succeeded, which would have released the waiting activation. No state
        // request may follow, and the new object for the same share stays a draft.
        QCOMPARE(requestCount(server(), "PUT", "share/" + _controller->shares().first()->id() + "/state"), 0);
        QCOMPARE(_controller->shares().first()->state(), Share::Draft);
    }

    void testDestroyedControllerIgnoresLateReplies()
    {
        TestServer::Fault slow;
        slow.verb = "GET";
        slow.path = sharingPath(QStringLiteral("shares"));
        // The answer comes only after the controller has been destroyed.
        slow.actions.delayMs = 200;
        server().faults.add(slow);
        _controller->initialize(fileId);
        _controller.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 0, waitMs);
        // Runs what is still pending once the reply is in. There is no value to compare: the test
        // passes if nothing touches the destroyed controller.
        NetworkTest::flushDeferredDeletes();
    }
};

// No windows are needed here, so the test runs on a plain core application.
QTEST_GUILESS_MAIN(TestSharingController)
#include "testsharingcontroller.moc"
