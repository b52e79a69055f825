/*
 * Drives the sharing dialog with mouse and key events against an in-process server, then checks
 * both what is drawn and what the server holds. The server, the account state and the tray engine
 * last for the whole run, while shares, recipients, faults, the warning guard and the dialog start
 * afresh around each test. A test seeds the server's model where it needs to, opens the dialog
 * through the tray, finds items by object name and polls until replies have arrived. The helpers
 * that look up or press items go through _dialog, so open() has to succeed before them.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "quickitems.h"
#include "server.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "unifiedshare.h"
#include "unifiedsharingendpoints.h"
#include "waitfor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <memory>

using namespace HKV;

namespace {

// The file the dialog is opened for. Seeded shares name it as their source, and it ends the
// internal link that copyTheInternalLink expects.
const auto fileIdC = QStringLiteral("42");
const auto sharesPathC = QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/shares");
// The star stands for the share's id, so the delay set in oneDeletionAtATime applies whichever row
// is deleted.
const auto sharePathC = QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/share/*");

// Walks the visual tree depth first, a parent before its children, so first() and last() on the
// result follow the order of the item tree. It uses childItems() because the visual parent of an
// item made by a view or a popup need not be its QObject parent, which is what findChild()
// follows.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    // A match does not end the descent: items of the same name inside it are found too.
    if (item->objectName() == name)
        found.append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, name, found);
}

// Looks at visibility alone. An item that is clipped, transparent or still of zero width counts as
// drawn, which is why refusedPermissionChangeShowsTheShare also waits for a width before it
// clicks.
bool drawn(QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        if (!item->isVisible())
            return false;
    }
    return true;
}

// Builds a recipient without an "instance" key; suggestionsByKeyboard adds one for its remote
// user.
QJsonObject recipient(const char *recipientClass, const QString &value, const QString &displayName)
{
    return {{QStringLiteral("class"), QString::fromLatin1(recipientClass)},
            {QStringLiteral("value"), value},
            {QStringLiteral("display_name"), displayName}};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() once at the
// start and init() and cleanup() around each test and each data row. A slot ending in _data
// supplies the rows of the test it is named after.
class TestShareDialog : public QObject
{
    Q_OBJECT

    TestServer::Server _server;
    // Set once in initTestCase() from what the account manager returns; nothing here deletes it.
    AccountState *_state = nullptr;
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;
    // Owns the window that the tray opened. Resetting it deletes the dialog, so pointers to its
    // items must not be used afterwards.
    std::unique_ptr<QQuickWindow> _dialog;

    // A reference into the live model: a change made here is what the server answers with next,
    // and a read shows what requests have done so far.
    QJsonArray &serverShares() { return _server.model.defaultUser().unifiedShares; }

    // Recognises the dialog by its controller object and returns the first window that has one. A
    // dialog left over from an earlier test could be taken for the new one, so cleanup() deletes
    // it each time.
    QQuickWindow *findShareDialog() const
    {
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (quick && quick->findChild<QObject *>(QStringLiteral("sharingController")))
                return quick;
        }
        return nullptr;
    }

    // The dialog as the tray opens it for the file.
    QQuickWindow *open()
    {
        Systray::instance()->createUnifiedSharingDialog(_state->account(), QStringLiteral("/tmp/A/report.txt"), fileIdC,
                                                        QStringLiteral("/A/report.txt"));
        // Ownership is taken before the wait, so a window that is never exposed is still deleted
        // in cleanup(). If no dialog was found this stores null and open() returns null, which
        // callers catch with QVERIFY(open()).
        _dialog.reset(findShareDialog());
        if (!_dialog || !ParvellTest::waitForWindowExposed(_dialog.get()))
            return nullptr;
        return _dialog.get();
    }

    // Dereferences _dialog without a check, so it may be called only after open() has succeeded.
    QObject *controller() const { return _dialog->findChild<QObject *>(QStringLiteral("sharingController")); }

    // The drawn items of a name.
    QList<QQuickItem *> shown(const QString &name) const
    {
        // From the root, so that popups on the window's overlay are searched too.
        QQuickItem *root = _dialog->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        QList<QQuickItem *> found;
        collect(root, name, found);
        // Hidden items stay in the tree, so they are dropped here. A test's !item(name) therefore
        // means "not on screen", not "does not exist".
        found.removeIf([](QQuickItem *item) { return !drawn(item); });
        return found;
    }
    // The first drawn match in tree order, or null. Where a name occurs in several rows, use
    // shown() or search inside the row.
    QQuickItem *item(const QString &name) const
    {
        const auto found = shown(name);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Gives an empty string for a missing item as well as for an empty text, so a check for
    // emptiness does not prove that the item is there.
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }

    // A failed QVERIFY in a helper marks the test as failed but returns from the helper alone; the
    // calling test runs on.
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        // The event needs window coordinates: for an item 40 wide and 20 high the local point (20,
        // 10) is mapped to the scene.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(_dialog.get(), Qt::LeftButton, {}, centre.toPoint());
        // Parks the pointer in the corner, so that it does not hover over whatever is drawn at the
        // clicked place next.
        QTest::mouseMove(_dialog.get(), QPoint(1, 1));
    }

    // Key events go to the item with the active focus, so the focus must have arrived before the
    // first key. Each character is sent as a Latin-1 key, so keep the texts to plain ASCII.
    void typeInto(QQuickItem *field, const QString &text)
    {
        QVERIFY(field);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        for (const QChar c : text)
            QTest::keyClick(_dialog.get(), c.toLatin1());
    }

    // The listing is answered some time after the dialog opens, so tests poll this before they
    // type or create something.
    bool sharesLoaded() const { return controller()->property("sharesLoaded").toBool(); }

    // A share of the file as the server keeps it: viewable, with a note to its recipients.
    void addServerShare(const QString &id, const QString &state, const QJsonArray &recipients,
                        const QJsonArray &extraProperties = {})
    {
        // Read is on and Edit is off below, which agrees with the view preset that the share
        // starts with.
        const auto permission = [](const char *className, const QString &name, bool enabled) {
            return QJsonObject{{QStringLiteral("class"), QString::fromLatin1(className)},
                               {QStringLiteral("display_name"), name},
                               {QStringLiteral("enabled"), enabled},
                               {QStringLiteral("hint"), QString()}};
        };
        // The null value means that no note is written yet;
        // typedTextSurvivesRepliesAndIsSentOnClosing fills it in.
        const QJsonObject note{{QStringLiteral("class"), QString::fromLatin1(TestServer::unifiedNoteProperty)},
                               {QStringLiteral("display_name"), QStringLiteral("Note to recipient")},
                               {QStringLiteral("type"), QStringLiteral("string")},
                               {QStringLiteral("priority"), 1},
                               {QStringLiteral("required"), false},
                               {QStringLiteral("advanced"), false},
                               {QStringLiteral("hint"), QString()},
                               {QStringLiteral("value"), QJsonValue::Null}};
        // The note comes first and the extras follow, so tests find the note at index 0 of
        // "properties" and their own first property at index 1.
        QJsonArray properties{note};
        for (const QJsonValue &extra : extraProperties)
            properties.append(extra);
        // Goes straight into the model with no request, so call it before open() if the dialog's
        // first listing is to contain the share. It is appended, so last() is the share just
        // added.
        serverShares().append(QJsonObject{
                {QStringLiteral("id"), id},
                {QStringLiteral("state"), state},
                {QStringLiteral("permission_preset"),
                 QStringLiteral("QM\\Core\\Sharing\\Permission\\ViewSharePermissionPreset")},
                {QStringLiteral("permissions"),
                 QJsonArray{permission(TestServer::unifiedReadPermission, QStringLiteral("Read"), true),
                            permission(TestServer::unifiedUpdatePermission, QStringLiteral("Edit"), false)}},
                {QStringLiteral("properties"), properties},
                {QStringLiteral("sources"),
                 QJsonArray{QJsonObject{
                         {QStringLiteral("class"), QStringLiteral("KQA\\Files\\Sharing\\Source\\NodeShareSourceType")},
                         {QStringLiteral("value"), fileIdC}}}},
                {QStringLiteral("recipients"), recipients}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Everything set up here is shared by the tests; what differs between them is reset in
        // init().
        _state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(_server));
        // No validator may be running when the state is set by hand, or its late result could
        // replace Connected.
        QTRY_VERIFY(!_state->isValidatorRunning());
        _state->setState(AccountState::Connected);
        // The types must be registered before the engine loads QML that uses them.
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        QVERIFY(Systray::instance()->trayEngine());
    }

    // Runs before the dialog exists, so the first requests of a new dialog already meet the
    // emptied model. The request log is not emptied here: counts taken from it run on across
    // tests.
    void init()
    {
        serverShares() = {};
        // With this list empty the server answers recipient searches from its own defaults, which
        // is where Bob in shareWithARecipient comes from.
        _server.model.unifiedRecipients = {};
        _server.faults.clear();
        _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>();
    }

    void cleanup()
    {
        // The dialog goes first, so the warning guard is still in place while the QML objects are
        // torn down.
        _dialog.reset();
        _qmlWarnings.reset();
    }

    // Seeds nothing and does not wait for the listing: what it compares is there as soon as the
    // window is exposed.
    void moduleLoadsFromTheProgram()
    {
        QVERIFY(open());
        QVERIFY(_dialog->isVisible());
        // The dialog's own objects come from the module's file in the program's resources.
        const QUrl url = qmlContext(controller())->baseUrl();
        QCOMPARE(url.scheme(), QStringLiteral("qrc"));
        // The second argument puts the actual URL into the failure message.
        QVERIFY2(url.path().startsWith(QStringLiteral("/qt/qml/brackwind/desktopclient/sharing/")),
                 qPrintable(url.toString()));
        QCOMPARE(_dialog->property("localPath").toString(), QStringLiteral("/tmp/A/report.txt"));
        // The title holds the last part of the local path, "report.txt" out of
        // "/tmp/A/report.txt".
        QCOMPARE(_dialog->title(), QStringLiteral("Share \"report.txt\""));
        // Without the file's details the subtitle names the owner alone: the user, as the account
        // has no display name.
        QVERIFY(_state->account()->davDisplayName().isEmpty());
        QCOMPARE(text(QStringLiteral("shareDialogSubtitle")), QStringLiteral("alice"));
    }

    // Type a recipient, pick the suggestion, make the share editable and send it.
    void shareWithARecipient()
    {
        QVERIFY(open());
        QTRY_VERIFY(sharesLoaded());
        QQuickItem *field = item(QStringLiteral("shareRecipientSearchField"));
        QVERIFY(field);
        // The field stays disabled until the shares are listed, and a disabled field would not
        // take the focus that typeInto() waits for.
        QTRY_VERIFY(field->isEnabled());
        typeInto(field, QStringLiteral("bo"));
        QTRY_VERIFY(!shown(QStringLiteral("recipientSuggestionName")).isEmpty());
        QCOMPARE(shown(QStringLiteral("recipientSuggestionName")).first()->property("text").toString(),
                 QStringLiteral("Bob"));
        // No row is chosen when the suggestions open, so one Down moves from -1 to row 0, and
        // Return picks it.
        QTest::keyClick(_dialog.get(), Qt::Key_Down);
        QTest::keyClick(_dialog.get(), Qt::Key_Return);

        // The new share opens as a draft with Cancel and Save.
        QTRY_VERIFY(item(QStringLiteral("saveShareButton")));
        // Picking a suggestion also empties the search field.
        QCOMPARE(text(QStringLiteral("shareRecipientSearchField")), QString());
        QTRY_COMPARE(shown(QStringLiteral("recipientLabel")).size(), 1);
        QCOMPARE(text(QStringLiteral("recipientLabel")), QStringLiteral("Bob"));
        // The share is on the server as soon as the recipient is picked. Save does not create it
        // but moves it from "draft" to "active".
        QCOMPARE(serverShares().size(), 1);
        QCOMPARE(serverShares().at(0)[QStringLiteral("state")].toString(), QStringLiteral("draft"));

        QQuickItem *preset = item(QStringLiteral("permissionPresetSelector"));
        QVERIFY(preset);
        // Index 0 is the view preset, so the Down key below moves to index 1, the edit preset.
        QCOMPARE(preset->property("currentIndex").toInt(), 0);
        preset->forceActiveFocus();
        QTest::keyClick(_dialog.get(), Qt::Key_Down);
        // A preset is sent when it is chosen, not when Save is pressed, so the server has it while
        // the share is still a draft.
        QTRY_COMPARE(serverShares().at(0)[QStringLiteral("permission_preset")].toString(),
                     QStringLiteral("QM\\Core\\Sharing\\Permission\\EditSharePermissionPreset"));

        QTRY_VERIFY(item(QStringLiteral("saveShareButton"))->isEnabled());
        click(item(QStringLiteral("saveShareButton")));
        // A successful Save leads back to the list, so the row's appearance marks the end of the
        // activation.
        QTRY_VERIFY(item(QStringLiteral("shareRow")));
        QCOMPARE(serverShares().at(0)[QStringLiteral("state")].toString(), QStringLiteral("active"));
        QCOMPARE(text(QStringLiteral("shareRowTitle")), QStringLiteral("Bob"));
        QCOMPARE(text(QStringLiteral("shareRowSubtitle")), QStringLiteral("1 recipient(s)"));
    }

    // A public link is listed, not opened, and its URL is copied from its row.
    void createAndCopyAPublicLink()
    {
        QVERIFY(open());
        QTRY_VERIFY(sharesLoaded());
        QQuickItem *row = item(QStringLiteral("createPublicLinkRow"));
        QVERIFY(row);
        // The internal link's row has a button of the same name, so the search starts at this row.
        click(row->findChild<QQuickItem *>(QStringLiteral("shareActionButton")));
        QTRY_COMPARE(text(QStringLiteral("shareRowTitle")), QStringLiteral("Share link"));
        // With a public link in the list, the row that creates one is gone.
        QVERIFY(!item(QStringLiteral("createPublicLinkRow")));
        QVERIFY(!item(QStringLiteral("saveShareButton")));
        // A link becomes active by itself; no Save takes part.
        QTRY_COMPARE(serverShares().at(0)[QStringLiteral("state")].toString(), QStringLiteral("active"));

        QTRY_VERIFY(item(QStringLiteral("copyShareLinkButton")));
        // Emptied first, so that text copied earlier cannot pass the check below.
        QGuiApplication::clipboard()->clear();
        click(item(QStringLiteral("copyShareLinkButton")));
        QTRY_VERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("https://")));
    }

    // Until the shares are listed nothing can be made: the item may already have a public link.
    void failedListingBlocksCreationUntilRetried()
    {
        // The link has no display name, yet its row must read "Share link" once the listing
        // succeeds.
        addServerShare(QStringLiteral("7"), QStringLiteral("active"),
                       {recipient(TestServer::unifiedTokenRecipientClass, QStringLiteral("tok7"), {})});
        // The listing is requested on opening, so the fault has to be in place before open(). It
        // covers GET on the collection path and leaves the dialog's other requests alone.
        const int fault = _server.faults.addStatus("GET", sharesPathC, 500);
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("shareListError")));
        QVERIFY(!item(QStringLiteral("shareRecipientSearchField"))->isEnabled());
        // Sharing works for the file; only the listing is missing.
        QCOMPARE(text(QStringLiteral("shareRecipientSearchField")), QString());
        QCOMPARE(item(QStringLiteral("shareRecipientSearchField"))->property("placeholderText").toString(),
                 QStringLiteral("Search for recipients"));
        QQuickItem *createRow = item(QStringLiteral("createPublicLinkRow"));
        QVERIFY(createRow);
        // The row is still drawn, but its button is off: the dialog does not know yet that share 7
        // is such a link.
        QVERIFY(!createRow->findChild<QQuickItem *>(QStringLiteral("shareActionButton"))->isEnabled());

        // Removed before the retry, so that the second listing reaches the seeded share.
        _server.faults.remove(fault);
        click(item(QStringLiteral("retryShareListButton")));
        QTRY_VERIFY(sharesLoaded());
        QTRY_COMPARE(text(QStringLiteral("shareRowTitle")), QStringLiteral("Share link"));
        QVERIFY(!item(QStringLiteral("shareListError")));
        // The retried listing brought the existing link, so creating another is no longer offered.
        QVERIFY(!item(QStringLiteral("createPublicLinkRow")));
        QVERIFY(item(QStringLiteral("shareRecipientSearchField"))->isEnabled());
    }

    // While one deletion runs no other can be asked for.
    void oneDeletionAtATime()
    {
        // Two shares are needed: one to delete, and one whose button shows that deletion is
        // blocked meanwhile and possible again afterwards.
        addServerShare(
                QStringLiteral("1"), QStringLiteral("active"),
                {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"), QStringLiteral("Bob Ray"))});
        addServerShare(QStringLiteral("2"), QStringLiteral("active"),
                       {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("carol"),
                                  QStringLiteral("Carol Li"))});
        TestServer::Fault slow;
        slow.verb = "DELETE";
        slow.path = sharePathC;
        // The delay keeps destroyingShare true long enough for the polling below to see it and for
        // the buttons to be checked. A quick answer could come and go between two polls.
        slow.actions.delayMs = 1500;
        _server.faults.add(slow);
        QVERIFY(open());
        QTRY_COMPARE(shown(QStringLiteral("deleteShareRowButton")).size(), 2);

        click(shown(QStringLiteral("deleteShareRowButton")).first());
        // The row's button just asks for confirmation; the request follows from the confirm
        // button.
        QTRY_VERIFY(item(QStringLiteral("confirmDeleteShareButton")));
        click(item(QStringLiteral("confirmDeleteShareButton")));
        QTRY_VERIFY(controller()->property("destroyingShare").toBool());
        for (QQuickItem *button : shown(QStringLiteral("deleteShareRowButton")))
            QVERIFY(!button->isEnabled());

        // The longer timeout leaves ample room for the 1500 ms delay on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!controller()->property("destroyingShare").toBool(), 10000);
        QTRY_COMPARE(shown(QStringLiteral("deleteShareRowButton")).size(), 1);
        QVERIFY(shown(QStringLiteral("deleteShareRowButton")).first()->isEnabled());
        // The first row was share 1, so Carol's share 2 must be the one that remains.
        QCOMPARE(text(QStringLiteral("shareRowTitle")), QStringLiteral("Carol Li"));
        QCOMPARE(serverShares().size(), 1);
    }

    // A permission change the server refuses puts the switch back where the share has it.
    void refusedPermissionChangeShowsTheShare()
    {
        // The test has two halves: a preset change that the server accepts, then a single
        // permission that it refuses. The fault is added between them.
        addServerShare(
                QStringLiteral("3"), QStringLiteral("active"),
                {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"), QStringLiteral("Bob Ray"))});
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("configureShareButton")));
        click(item(QStringLiteral("configureShareButton")));
        QTRY_VERIFY(item(QStringLiteral("permissionPresetSelector")));
        QQuickItem *preset = item(QStringLiteral("permissionPresetSelector"));
        preset->forceActiveFocus();
        QTest::keyClick(_dialog.get(), Qt::Key_Down);
        // The answer is in: the switches are made from the share it describes.
        QObject *share = _dialog->property("selectedShare").value<QObject *>();
        QTRY_COMPARE(share->property("permissionPreset").toString(),
                     QStringLiteral("QM\\Core\\Sharing\\Permission\\EditSharePermissionPreset"));
        // The accepted answer must not move the selector: Down took it from 0 to 1 and it is still
        // there.
        QCOMPARE(preset->property("currentIndex").toInt(), 1);
        // The selector's own step to the next row, as its Down key takes it.
        QVERIFY(QMetaObject::invokeMethod(preset, "incrementCurrentIndex"));
        // The row after the edit preset brings out the switches of the single permissions.
        QTRY_VERIFY(!shown(QStringLiteral("permissionSwitch")).isEmpty());
        QQuickItem *toggle = shown(QStringLiteral("permissionSwitch")).last();
        // The state is read rather than assumed, so the check holds whichever way the last switch
        // stood.
        const bool before = toggle->property("checked").toBool();

        // Refuses requests for a single permission of share 3; a preset goes to the longer path
        // ending in "/permission/preset".
        _server.faults.addStatus("PUT", QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/share/3/permission"), 403);
        // A switch that was just created can be visible before it is laid out, and its centre
        // would then be in the wrong place.
        QTRY_VERIFY(toggle->width() > 0);
        click(toggle);
        // Wait for the error before comparing. The click flips the switch at once, and it is the
        // refusal that puts it back.
        QTRY_VERIFY(item(QStringLiteral("permissionUpdateError")));
        QCOMPARE(toggle->property("checked").toBool(), before);
    }

    // The server's names of permissions and settings are drawn as the text they are: tags in
    // them are neither drawn nor fetched.
    void serverNamesArePlainText()
    {
        // Used below for a setting and for a permission, so both places where the dialog draws
        // such names are covered.
        const QString markup = QStringLiteral("<b>Edit</b><img src=\"https://elsewhere.test/x.png\">");
        const QJsonObject hideDownload{
                {QStringLiteral("class"), QString::fromLatin1(TestServer::unifiedHideDownloadProperty)},
                {QStringLiteral("display_name"), markup},
                {QStringLiteral("type"), QStringLiteral("boolean")},
                {QStringLiteral("priority"), 3},
                {QStringLiteral("required"), false},
                {QStringLiteral("advanced"), false},
                {QStringLiteral("hint"), QString()},
                {QStringLiteral("value"), false}};
        addServerShare(
                QStringLiteral("8"), QStringLiteral("active"),
                {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"), QStringLiteral("Bob Ray"))},
                {hideDownload});
        // The JSON classes hand out copies, so an edit has to be put back at each level: the
        // permission into its array, the array into the share, the share into the server's list.
        QJsonObject share = serverShares().last().toObject();
        QJsonArray permissions = share.value(QStringLiteral("permissions")).toArray();
        // Index 1 is the Edit permission, as addServerShare() puts Read first.
        QJsonObject edit = permissions.at(1).toObject();
        edit.insert(QStringLiteral("display_name"), markup);
        permissions.replace(1, edit);
        share.insert(QStringLiteral("permissions"), permissions);
        // Without a preset the share shows its single permissions.
        share.insert(QStringLiteral("permission_preset"), QString());
        serverShares().replace(serverShares().size() - 1, share);
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("configureShareButton")));
        click(item(QStringLiteral("configureShareButton")));
        // Both kinds of name must be on screen before the search below, or it would find nothing
        // for want of items: the boolean field shows the setting, the two switches show Read and
        // Edit.
        QTRY_VERIFY(item(QStringLiteral("booleanFieldControl")));
        QTRY_COMPARE(shown(QStringLiteral("permissionSwitch")).size(), 2);

        QQuickItem *root = _dialog->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        // "<b>Edit</b>" is the start of the markup, so it matches the setting's name as well as
        // the permission's.
        const auto drawers = ParvellTest::markupDrawers(root, QStringLiteral("<b>Edit</b>"));
        // On failure the message is the class of the first offending item. The condition is
        // repeated because first() must not be called on an empty list.
        QVERIFY2(drawers.isEmpty(), drawers.isEmpty() ? "" : drawers.first()->metaObject()->className());
    }

    // A refused preset leaves the selector on the preset the share has.
    void refusedPresetShowsTheShare()
    {
        addServerShare(
                QStringLiteral("5"), QStringLiteral("active"),
                {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"), QStringLiteral("Bob Ray"))});
        // Added before opening, as this test needs no accepted change first.
        _server.faults.addStatus("PUT", QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/share/5/permission/preset"),
                                 403);
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("configureShareButton")));
        click(item(QStringLiteral("configureShareButton")));
        QTRY_VERIFY(item(QStringLiteral("permissionPresetSelector")));
        QQuickItem *preset = item(QStringLiteral("permissionPresetSelector"));
        preset->forceActiveFocus();
        QTest::keyClick(_dialog.get(), Qt::Key_Down);
        // The error shows that the refusal has arrived. Before it, the selector may still stand on
        // row 1, where the key put it.
        QTRY_VERIFY(item(QStringLiteral("permissionUpdateError")));
        QCOMPARE(preset->property("currentIndex").toInt(), 0);
        // The shown text is checked besides the index, since the two could disagree after a reset.
        QCOMPARE(preset->property("displayText").toString(), QStringLiteral("Can view"));
    }

    // A choice the server confirms stays chosen, in the same editor.
    void chosenValueStaysAfterTheAnswer()
    {
        // The property offers three values and starts on "daily", so one Down must lead to
        // "weekly" at index 1.
        const QJsonObject frequency{
                {QStringLiteral("class"), QStringLiteral("QM\\Core\\Sharing\\Property\\ReminderProperty")},
                {QStringLiteral("display_name"), QStringLiteral("Reminder")},
                {QStringLiteral("type"), QStringLiteral("enum")},
                {QStringLiteral("priority"), 2},
                {QStringLiteral("required"), false},
                {QStringLiteral("advanced"), false},
                {QStringLiteral("hint"), QString()},
                {QStringLiteral("valid_values"),
                 QJsonArray{QStringLiteral("daily"), QStringLiteral("weekly"), QStringLiteral("monthly")}},
                {QStringLiteral("value"), QStringLiteral("daily")}};
        addServerShare(
                QStringLiteral("9"), QStringLiteral("active"),
                {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"), QStringLiteral("Bob Ray"))},
                {frequency});
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("configureShareButton")));
        click(item(QStringLiteral("configureShareButton")));
        QTRY_VERIFY(item(QStringLiteral("enumFieldControl")));
        QQuickItem *choice = item(QStringLiteral("enumFieldControl"));
        QTRY_COMPARE(choice->property("displayText").toString(), QStringLiteral("daily"));
        choice->forceActiveFocus();
        QTest::keyClick(_dialog.get(), Qt::Key_Down);
        // Index 1 of the properties, as the note is at index 0. This shows that the server has the
        // value, not yet that the dialog has read the answer.
        QTRY_COMPARE(serverShares().at(0)[QStringLiteral("properties")][1][QStringLiteral("value")].toString(),
                     QStringLiteral("weekly"));
        QObject *share = _dialog->property("selectedShare").value<QObject *>();
        // The cast is needed to reach Share's own property(), which takes a class name and returns
        // a property object; QObject's function of that name would look up a Qt property.
        const auto *property = qobject_cast<Gui::Sharing::Share *>(share)->property(
                QStringLiteral("QM\\Core\\Sharing\\Property\\ReminderProperty"));
        QVERIFY(property);
        // Once the share holds the new value, the answer has been applied, and the editor can be
        // checked for what it did to it.
        QTRY_COMPARE(property->value().toString(), QStringLiteral("weekly"));
        // Compares pointers: an editor rebuilt by the answer would be another item, and would lose
        // the focus and an open list.
        QCOMPARE(item(QStringLiteral("enumFieldControl")), choice);
        QCOMPARE(choice->property("currentIndex").toInt(), 1);
        QCOMPARE(choice->property("displayText").toString(), QStringLiteral("weekly"));
    }

    // A reply about the share while the user types leaves the text being typed; closing the
    // dialog then sends it.
    void typedTextSurvivesRepliesAndIsSentOnClosing()
    {
        // No other test uses share 4. The request counts below depend on that, as the log is kept
        // between tests.
        addServerShare(
                QStringLiteral("4"), QStringLiteral("active"),
                {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"), QStringLiteral("Bob Ray"))});
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("configureShareButton")));
        click(item(QStringLiteral("configureShareButton")));
        QTRY_VERIFY(item(QStringLiteral("multilineFieldControl")));
        QQuickItem *note = item(QStringLiteral("multilineFieldControl"));
        typeInto(note, QStringLiteral("see page 3"));

        QObject *share = _dialog->property("selectedShare").value<QObject *>();
        QVERIFY(share);
        // Set up before the fetch, so that the signal cannot be missed.
        QSignalSpy refreshed(share, SIGNAL(propertiesChanged()));
        // Asks for the share again by hand, to get a reply at a known moment while the text is
        // still unsent.
        QVERIFY(QMetaObject::invokeMethod(
                controller(), "fetchShareDetails",
                Q_ARG(HKV::Gui::Sharing::Share *, qobject_cast<HKV::Gui::Sharing::Share *>(share))));
        QTRY_VERIFY(refreshed.size() > 0);
        // The same item with the same text: the reply neither rebuilt the editor nor wrote the
        // server's null note over it.
        QCOMPARE(item(QStringLiteral("multilineFieldControl")), note);
        QCOMPARE(note->property("text").toString(), QStringLiteral("see page 3"));
        // Typing alone sends nothing; without this check the single request counted after closing
        // could have been an earlier one.
        QCOMPARE(_server.log.count("PUT", QStringLiteral("/share/4/property")), 0);

        QTest::keyClick(_dialog.get(), Qt::Key_Escape);
        // The dialog is hidden but not deleted, as _dialog owns it until cleanup(), so the request
        // made on closing can still finish.
        QTRY_VERIFY(!_dialog->isVisible());
        // Exactly one request: ten typed characters must not lead to ten updates.
        QTRY_COMPARE(_server.log.count("PUT", QStringLiteral("/share/4/property")), 1);
        QTRY_COMPARE(serverShares().at(0)[QStringLiteral("properties")][0][QStringLiteral("value")].toString(),
                     QStringLiteral("see page 3"));
    }

    // Save asks the server to send the share; a refusal keeps it open with the reason.
    void refusedActivationKeepsTheShareOpen()
    {
        // The share starts as a draft, so its details offer Save at once.
        addServerShare(
                QStringLiteral("6"), QStringLiteral("draft"),
                {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"), QStringLiteral("Bob Ray"))});
        // The number is kept to lift the refusal for the second half of the test.
        const int fault
                = _server.faults.addStatus("PUT", QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/share/6/state"), 403);
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("configureShareButton")));
        click(item(QStringLiteral("configureShareButton")));
        QTRY_VERIFY(item(QStringLiteral("saveShareButton")));
        QTRY_VERIFY(item(QStringLiteral("saveShareButton"))->isEnabled());
        click(item(QStringLiteral("saveShareButton")));
        // Any reason will do; the wording is not fixed here.
        QTRY_VERIFY(!text(QStringLiteral("activationError")).isEmpty());
        // The button must be usable again after the refusal, as the second attempt below relies on
        // it.
        QVERIFY(item(QStringLiteral("saveShareButton"))->isEnabled());
        QCOMPARE(text(QStringLiteral("saveShareButton")), QStringLiteral("Save"));
        QCOMPARE(serverShares().at(0)[QStringLiteral("state")].toString(), QStringLiteral("draft"));

        // The error stays with the list; Save again sends the share.
        _server.faults.remove(fault);
        click(item(QStringLiteral("saveShareButton")));
        QTRY_VERIFY(item(QStringLiteral("shareRow")));
        QCOMPARE(serverShares().at(0)[QStringLiteral("state")].toString(), QStringLiteral("active"));
        // A successful Save clears the earlier error as well.
        QVERIFY(!item(QStringLiteral("activationError")));
    }

    // Cancel of a share not sent yet deletes it; the details stay until it is gone.
    void cancelDeletesTheDraft()
    {
        addServerShare(QStringLiteral("8"), QStringLiteral("draft"),
                       {recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("carol"),
                                  QStringLiteral("Carol Li"))});
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("configureShareButton")));
        // A draft found in the listing is shown as a row with this hint, not opened by itself.
        QCOMPARE(text(QStringLiteral("shareRowSubtitle")), QStringLiteral("Not active — select to finish"));
        click(item(QStringLiteral("configureShareButton")));
        QTRY_VERIFY(item(QStringLiteral("cancelShareButton")));
        click(item(QStringLiteral("cancelShareButton")));
        // The frame may go only when the deletion is done, so the next line reads the server
        // without polling. Closing the details too early would fail there.
        QTRY_VERIFY(!item(QStringLiteral("shareDetailsFrame")));
        QVERIFY(serverShares().isEmpty());
        QVERIFY(!item(QStringLiteral("shareRow")));
        // The deleted share was the only one, so no public link exists and creating one is
        // offered.
        QVERIFY(item(QStringLiteral("createPublicLinkRow")));
    }

    // The internal link is the account's private link of the file, copied when the controller
    // answers.
    void copyTheInternalLink()
    {
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("internalLinkRow")));
        QGuiApplication::clipboard()->clear();
        // Searched inside the row, since the public link's row has a button of the same name.
        click(item(QStringLiteral("internalLinkRow"))->findChild<QQuickItem *>(QStringLiteral("shareActionButton")));
        // The link ends in 42, the file id passed to open().
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://parvell.test/index.php/f/42"));
    }

    // The first column is the share as raw JSON, where no bytes at all stand for no share; the
    // second is the title expected for it.
    void shareTitle_data()
    {
        QTest::addColumn<QByteArray>("share");
        QTest::addColumn<QString>("title");

        QTest::newRow("none") << QByteArray() << "Share settings";
        QTest::newRow("empty recipient list") << QByteArray(R"({"id":"1","recipients":[]})") << "New share";
        // Shows the three cases in one title: Bob Ray goes by his display name, "staff" falls back
        // to its value because its display name is empty, and the third recipient has neither and
        // is left out.
        QTest::newRow("names, else values")
                << QByteArray(R"({"id":"1","recipients":[{"class":"u","value":"bob","display_name":"Bob Ray"},)"
                              R"({"class":"g","value":"staff","display_name":""},{"class":"u","value":""}]})")
                << "Share with Bob Ray, staff";
    }

    void shareTitle()
    {
        QFETCH(QByteArray, share);
        QFETCH(QString, title);

        QVERIFY(open());
        // Stays null for the empty row, so the function is also called with no share. It owns the
        // share until after the call.
        std::unique_ptr<Gui::Sharing::Share> object;
        if (!share.isEmpty()) {
            // Wraps the row's bytes in the envelope of a server answer, {"ocs":{"data":{...}}},
            // which is the form passed to fromJson().
            object = Gui::Sharing::Share::fromJson(QJsonDocument::fromJson("{\"ocs\":{\"data\":" + share + "}}"),
                                                   _state->account());
            QVERIFY(object);
        }
        QVariant result;
        // A function written in QML without type annotations takes and returns QVariant, so both
        // the share and the title are passed as one.
        QVERIFY(QMetaObject::invokeMethod(_dialog.get(), "shareTitle", Q_RETURN_ARG(QVariant, result),
                                          Q_ARG(QVariant, QVariant::fromValue<QObject *>(object.get()))));
        QCOMPARE(result.toString(), title);
    }

    // The suggestions by keyboard: Escape closes them, Down opens them again with no row chosen,
    // the ends hold, and Return picks the chosen row with its instance ("" when it has none).
    void suggestionsByKeyboard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("instance");

        // Starting from -1, Down goes to 0 and Up stays at 0, so Bob is picked.
        QTest::newRow("first, held") << QList<int>{Qt::Key_Down, Qt::Key_Up} << 0 << "bob"
                                     << "";
        // Three times Down goes to 0, 1 and 2, then Up goes back to 1, the group.
        QTest::newRow("back one") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << 1 << "office"
                                  << "";
        // Five times Down on three rows goes to 0, 1 and 2 and stays there: it neither wraps round
        // nor runs off the end.
        QTest::newRow("last, held") << QList<int>(5, Qt::Key_Down) << 2 << "tom"
                                    << "cloud.example.org";
    }

    void suggestionsByKeyboard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, current);
        QFETCH(QString, value);
        QFETCH(QString, instance);

        // The remote user is the one recipient with an instance, and the last in the list, so the
        // third data row picks it.
        QJsonObject remote
                = recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("tom"), QStringLiteral("Tom"));
        remote.insert(QStringLiteral("instance"), QStringLiteral("cloud.example.org"));
        _server.model.unifiedRecipients = {
                recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("bob"), QStringLiteral("Bob Ray")),
                recipient(TestServer::unifiedGroupRecipientClass, QStringLiteral("office"), QStringLiteral("Office")),
                remote};
        QVERIFY(open());
        QTRY_VERIFY(sharesLoaded());
        // The letter occurs in Bob Ray, Office and Tom, so the three of them fit the search.
        typeInto(item(QStringLiteral("shareRecipientSearchField")), QStringLiteral("o"));
        QTRY_COMPARE(shown(QStringLiteral("recipientSuggestionName")).size(), 3);
        QQuickItem *list = item(QStringLiteral("recipientListView"));
        QCOMPARE(list->property("currentIndex").toInt(), -1);
        QCOMPARE(shown(QStringLiteral("recipientSuggestionInstance")).at(2)->property("text").toString(),
                 QStringLiteral("cloud.example.org"));
        QCOMPARE(shown(QStringLiteral("recipientSuggestionInstance")).at(0)->property("text").toString(), QString());

        // Return with no row chosen picks nothing.
        QTest::keyClick(_dialog.get(), Qt::Key_Return);
        // The first Escape must close the list and leave the dialog open, as checked below.
        QTest::keyClick(_dialog.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("recipientListView")));
        QVERIFY(_dialog->isVisible());
        QTest::keyClick(_dialog.get(), Qt::Key_Down);
        QTRY_VERIFY(item(QStringLiteral("recipientListView")));
        // The list item is the same one as before it closed, so a row remembered from then would
        // show here.
        QCOMPARE(list->property("currentIndex").toInt(), -1);
        for (const int key : std::as_const(keys))
            QTest::keyClick(_dialog.get(), Qt::Key(key));
        // Read without polling: the keys move the row at once, with no request involved.
        QCOMPARE(list->property("currentIndex").toInt(), current);
        QTest::keyClick(_dialog.get(), Qt::Key_Return);

        // One share also shows that the earlier Return, pressed with no row chosen, made none.
        QTRY_COMPARE(serverShares().size(), 1);
        // Polled separately, so the check holds even if the recipient reaches the share after the
        // share was made.
        QTRY_COMPARE(serverShares().at(0)[QStringLiteral("recipients")].toArray().size(), 1);
        const QJsonObject picked = serverShares().at(0)[QStringLiteral("recipients")][0].toObject();
        QCOMPARE(picked[QStringLiteral("value")].toString(), value);
        // A missing key reads as an empty string, which is what the rows without an instance
        // expect.
        QCOMPARE(picked[QStringLiteral("instance")].toString(), instance);
    }

    // Suggestions that arrive after the user moved on stay closed until the field has the
    // focus again.
    void suggestionsOpenOnlyInTheFocusedField()
    {
        QVERIFY(open());
        QTRY_VERIFY(sharesLoaded());
        QQuickItem *field = item(QStringLiteral("shareRecipientSearchField"));
        typeInto(field, QStringLiteral("bo"));
        // Takes the focus away right after the last key, without waiting for the suggestions.
        shown(QStringLiteral("shareActionButton")).first()->forceActiveFocus();
        QTRY_VERIFY(!field->hasActiveFocus());
        QObject *model = field->property("recipientModel").value<QObject *>();
        QTRY_VERIFY(!model->property("fetchOngoing").toBool()
                    && _server.log.count("GET", QStringLiteral("/recipients")) > 0);
        // Found through the QObject tree because item() returns null for a list that is not drawn.
        // A count shows that suggestions are there, so their absence on screen is not for lack of
        // an answer.
        QTRY_VERIFY(field->findChild<QObject *>(QStringLiteral("recipientListView"))->property("count").toInt() != 0);
        QVERIFY(!item(QStringLiteral("recipientSuggestionName")));

        // The focus alone opens the list again, with nothing more typed.
        field->forceActiveFocus();
        QTRY_VERIFY(item(QStringLiteral("recipientSuggestionName")));
    }
    // A hovered suggestion is the current one; when more arrive and the list grows, the range
    // the keyboard's current row is kept in grows with it.
    void suggestionHoveredThenMoreArrive()
    {
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        // Runs however the test ends, including the early return of a failed check, so later tests
        // run with hover effects off.
        const auto noHover = qScopeGuard([] { QGuiApplication::styleHints()->setUseHoverEffects(false); });
        // Names run from "Person 0" upwards, so they fit both "p" and the later "pe".
        const auto people = [](int count) {
            QJsonArray found;
            for (int i = 0; i < count; ++i)
                found.append(recipient(TestServer::unifiedUserRecipientClass, QStringLiteral("user%1").arg(i),
                                       QStringLiteral("Person %1").arg(i)));
            return found;
        };
        _server.model.unifiedRecipients = people(2);
        QVERIFY(open());
        QTRY_VERIFY(sharesLoaded());
        QVERIFY(QTest::qWaitForWindowActive(_dialog.get()));
        QQuickItem *field = item(QStringLiteral("shareRecipientSearchField"));
        typeInto(field, QStringLiteral("p"));
        QTRY_COMPARE(shown(QStringLiteral("recipientSuggestionName")).size(), 2);
        QQuickItem *list = item(QStringLiteral("recipientListView"));
        QVERIFY(list);
        QQuickItem *first = shown(QStringLiteral("recipientSuggestionName")).first();
        // Moves the pointer without a click, so it is the hover that makes row 0 current.
        QTest::mouseMove(_dialog.get(), first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint());
        QTRY_COMPARE(list->property("currentIndex").toInt(), 0);
        // Taken as a number now, because the list changes its height below.
        const qreal shortList = list->height();

        // Changing the model does not reach the dialog by itself; the next key starts the search
        // that fetches the five.
        _server.model.unifiedRecipients = people(5);
        QTest::keyClick(_dialog.get(), 'e');
        QTRY_COMPARE(shown(QStringLiteral("recipientSuggestionName")).size(), 5);
        // Five rows against two is about 2.5 times the height if the rows are equally high, so
        // more than double shows that the list really grew.
        QTRY_VERIFY(list->height() > shortList * 2);
        // If the range kept the height of the two-row list, the current row would be held in the
        // upper part of the longer one.
        QCOMPARE(list->property("preferredHighlightEnd").toReal(), list->height());
    }
};

// Supplies main() with the application object. The include below is needed because the class with
// Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestShareDialog)
#include "testsharedialog.moc"
