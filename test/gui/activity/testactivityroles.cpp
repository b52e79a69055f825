/*
 * Puts rows into ActivityListModel and reads them back through its roles, tray previews and
 * triggers. The cases share two accounts of one user on one server, three sync folders in a
 * scratch directory and two recorders, for files the desktop and for addresses the browser is
 * asked to open. initTestCase() sets these up, and each case makes its own model and builds its
 * rows from row(). Recorders, folders, journals and the dialog opener outlast a case, so a case
 * clears or restores what it uses of them.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "activitylistmodel.h"
#include "conflictrecord.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "iconutils.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "utility.h"

#include <QDesktopServices>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace HKV;

namespace {

// The verb ends the address and both image sources, so a test can tell from each of them which
// link was used. An empty label can be passed for a link that must not be shown as a button.
ActivityLink link(const char *verb, const QString &label = QStringLiteral("label"))
{
    ActivityLink link;
    link.verb = verb;
    link.label = label;
    link.link = QStringLiteral("https://cloud.example.com/") + QString::fromLatin1(verb);
    link.imageSource = QStringLiteral("image://own/") + QString::fromLatin1(verb);
    link.imageSourceHovered = QStringLiteral("image://own-hovered/") + QString::fromLatin1(verb);
    return link;
}

} // namespace

// Records the local files the desktop is asked to open.
class FileOpener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

class TestActivityRoles : public QObject
{
    Q_OBJECT

    using Request = ActivityListModel::FileProblemDialogRequest;

    // Relative to the sync folder a. The name is the conflict-tagged copy of docs/one.txt, and
    // both the journal record and the dialog cases go by it.
    static QString clashCopy() { return QStringLiteral("docs/one (case clash from docs One.txt).txt"); }
    // Links the copy to the file it clashes with; the journal is later asked for the record by
    // that base path. The copy's size and time stay unset, which testCaseClashResolved fills in
    // before it tests the removal.
    static ConflictRecord clashRecord()
    {
        ConflictRecord record;
        record.path = clashCopy().toUtf8();
        record.initialBasePath = "docs/one.txt";
        record.baseFileId = "42";
        return record;
    }

    TestServer::Server _server;
    ParvellTest::ScratchDir _dir;
    // Two accounts of the same user on the same server: one display name, two ids.
    AccountState *_first = nullptr;
    // Both pointers come from AccountManager and go back to it in cleanupTestCase(); they must not
    // be used after that.
    AccountState *_second = nullptr;
    // Full path of a file whose name holds #, ? and %20, the characters that change meaning in a
    // URL.
    QString _weirdFile;
    FileOpener _fileOpener;
    // Filled in place of opening a browser. A case that looks at it clears it first, as earlier
    // cases leave their entries.
    QList<QUrl> _browsed;

    // A row of the first account with both its name and its id. Cases for the second account
    // change the id alone, because the two names are equal. Without further fields it has no
    // subject, file or link, so a case sets just what its role needs.
    Activity row(Activity::Type type = Activity::ActivityType, qint64 id = 1) const
    {
        Activity activity;
        activity.type = type;
        activity.id = id;
        activity.accName = _first->account()->displayName();
        activity.accountId = _first->account()->id();
        activity.dateTime = QDateTime::currentDateTime();
        return activity;
    }

    // Appends the row and reads the role from the last index, so it also works on a model that has
    // rows. addSyncFileItemToActivityList() takes rows of other types here too and does not drop
    // one for its id, which lets a case choose the type freely.
    static QVariant roleOf(const Activity &activity, int role, ActivityListModel &model)
    {
        model.addSyncFileItemToActivityList(activity);
        return model.index(model.rowCount() - 1).data(role);
    }

private Q_SLOTS:
    // The order matters: accounts first, as each folder belongs to one; then files and folders;
    // then the journal records, which need the folders' databases; and last the handlers that
    // stand in for desktop and browser.
    void initTestCase()
    {
        _first = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(_server));
        _second = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(_server));
        // A connection check still running could set the state after the lines below did, so both
        // are waited for first.
        QTRY_VERIFY(!_first->isValidatorRunning() && !_second->isValidatorRunning());
        _first->setState(AccountState::Connected);
        _second->setState(AccountState::Connected);
        // What the account cases rest on: with equal names, only the id tells the accounts apart.
        QCOMPARE(_first->account()->displayName(), _second->account()->displayName());
        QVERIFY(_first->account()->id() != _second->account()->id());

        _dir.writeFile(QStringLiteral("a/docs/one.txt"), "one");
        _dir.writeFile(QStringLiteral("b/docs/two.txt"), "two");
        _dir.writeFile(QStringLiteral("outside.txt"), "not synced");
        _weirdFile = _dir.writeFile(QStringLiteral("a/we#ird?%20name.txt"), "x");
        QVERIFY(QFile::link(_dir.filePath(QStringLiteral("outside.txt")), _dir.filePath(QStringLiteral("a/link"))));
        // The alias is also the name of the directory, and the local path ends in a slash.
        // addFolder() gives null on failure, which the lambda turns into false for QVERIFY.
        const auto addFolder = [this](AccountState *state, const QString &alias, const QString &remote) {
            FolderDefinition definition;
            definition.alias = alias;
            definition.localPath = _dir.filePath(alias) + QLatin1Char('/');
            definition.targetPath = remote;
            return FolderMan::instance()->addFolder(state, definition) != nullptr;
        };
        QVERIFY(addFolder(_first, QStringLiteral("a"), QStringLiteral("/A")));
        QVERIFY(addFolder(_second, QStringLiteral("b"), QStringLiteral("/B")));
        // A folder of the whole server, whose journal knows two files as end-to-end encrypted.
        QVERIFY(addFolder(_second, QStringLiteral("c"), QStringLiteral("/")));
        _dir.writeFile(QStringLiteral("c/docs/plain.txt"), "plain");
        // One file is encrypted by its status, the other has no status but a mangled name. Both
        // are ordinary files on disk, so that a missing path in testPaths comes from the journal
        // alone.
        for (const char *name : {"docs/secret.txt", "docs/mangled.txt"}) {
            _dir.writeFile(QStringLiteral("c/") + QString::fromLatin1(name), "secret");
            SyncJournalFileRecord record;
            record._path = name;
            record._type = VAzerEnums::ItemTypeFile;
            if (qstrcmp(name, "docs/secret.txt") == 0)
                record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            else
                record._e2eMangledName = "0123abcd";
            QVERIFY(FolderMan::instance()->folder(QStringLiteral("c"))->journalDb()->setFileRecord(record));
        }

        FolderMan::instance()->folder(QStringLiteral("a"))->journalDb()->setCaseConflictRecord(clashRecord());

        // From here on file URLs go to _fileOpener and web addresses to _browsed, so no program is
        // started by a test run.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &_fileOpener, "open");
        Utility::setBrowserOpener([this](const QUrl &url) {
            _browsed.append(url);
            return true;
        });
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        Utility::setBrowserOpener({});
        // Folders hold on to the state of their account, so they go before the accounts do, and
        // the deletes this queues are run last.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->removeAccountState(_first);
        AccountManager::instance()->removeAccountState(_second);
        NetworkTest::flushDeferredDeletes();
    }

    // path is given below the scratch directory and empty where no local file may be offered.
    // displayPath and displayLocation are the view from the server, with the folder's target in
    // front: folder a syncs /A, so a/docs/one.txt shows as A/docs/one.txt in A/docs.
    void testPaths_data()
    {
        QTest::addColumn<bool>("secondAccount");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fileAction");
        QTest::addColumn<QString>("renamedFile");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("displayPath");
        QTest::addColumn<QString>("displayLocation");
        const QString a = QStringLiteral("a");
        const QString one = QStringLiteral("docs/one.txt");
        QTest::newRow("file of the folder")
                << false << a << one << QString() << QString() << QStringLiteral("a/docs/one.txt")
                << QStringLiteral("A/docs/one.txt") << QStringLiteral("A/docs");
        // Without a folder alias the server path is matched against the folders' targets:
        // /A/docs/one.txt falls under /A and leads to a/docs/one.txt.
        QTest::newRow("server path without folder")
                << false << QString() << QStringLiteral("/A/docs/one.txt") << QString() << QString()
                << QStringLiteral("a/docs/one.txt") << QStringLiteral("A/docs/one.txt") << QStringLiteral("A/docs");
        // The path is the root of folder a, a directory and not a file in it, so all the answers
        // are empty.
        QTest::newRow("top of the server") << false << QString() << QStringLiteral("/A") << QString() << QString()
                                           << QString() << QString() << QString();
        QTest::newRow("missing file") << false << a << QStringLiteral("docs/gone.txt") << QString() << QString()
                                      << QString() << QString() << QString();
        // docs/old.txt is not there; for a rename the path comes from renamedFile, while the
        // display roles give nothing.
        QTest::newRow("renamed") << false << a << QStringLiteral("docs/old.txt") << QStringLiteral("file_renamed")
                                 << one << QStringLiteral("a/docs/one.txt") << QString() << QString();
        QTest::newRow("out of the folder") << false << a << QStringLiteral("../outside.txt") << QString() << QString()
                                           << QString() << QString() << QString();
        // The way out is hidden inside the path: docs/../../outside.txt climbs one level more than
        // it went down. A check for a leading .. would let it pass.
        QTest::newRow("deeper out of the folder") << false << a << QStringLiteral("docs/../../outside.txt") << QString()
                                                  << QString() << QString() << QString() << QString();
        QTest::newRow("symbolic link out of the folder") << false << a << QStringLiteral("link") << QString()
                                                         << QString() << QString() << QString() << QString();
        // The file exists and is synced, but in a folder of the second account, so folder a must
        // not hand it out.
        QTest::newRow("into another account's folder") << false << a << QStringLiteral("../b/docs/two.txt") << QString()
                                                       << QString() << QString() << QString() << QString();
        // The target is / here, so nothing is put in front and the display path starts with docs.
        QTest::newRow("plain file of a whole-server folder")
                << true << QStringLiteral("c") << QStringLiteral("docs/plain.txt") << QString() << QString()
                << QStringLiteral("c/docs/plain.txt") << QStringLiteral("docs/plain.txt") << QStringLiteral("docs");
        // Encrypted files keep their display texts but offer no local path, whether the journal
        // knows them by status or, as in the next row, by a mangled name.
        QTest::newRow("encrypted file") << true << QStringLiteral("c") << QStringLiteral("docs/secret.txt") << QString()
                                        << QString() << QString() << QStringLiteral("docs/secret.txt")
                                        << QStringLiteral("docs");
        QTest::newRow("file with a mangled name")
                << true << QStringLiteral("c") << QStringLiteral("docs/mangled.txt") << QString() << QString()
                << QString() << QStringLiteral("docs/mangled.txt") << QStringLiteral("docs");
        QTest::newRow("other account with the same name")
                << true << QStringLiteral("b") << QStringLiteral("docs/two.txt") << QString() << QString()
                << QStringLiteral("b/docs/two.txt") << QStringLiteral("B/docs/two.txt") << QStringLiteral("B/docs");
    }

    void testPaths()
    {
        QFETCH(bool, secondAccount);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, fileAction);
        QFETCH(QString, renamedFile);
        QFETCH(QString, path);
        // The model belongs to the first account even for rows of the second: the folder is looked
        // up through the row's account id, not the model's account.
        ActivityListModel model(_first);
        Activity activity = row(Activity::SyncFileItemType);
        if (secondAccount)
            activity.accountId = _second->account()->id();
        activity.folder = folder;
        activity.file = file;
        activity.fileAction = fileAction;
        activity.renamedFile = renamedFile;
        model.addSyncFileItemToActivityList(activity);
        const QModelIndex index = model.index(0);
        // Canonical, because the scratch directory may itself lie behind a symbolic link. An empty
        // column must stay an empty text; joined to the scratch directory it would name the
        // directory.
        const QString expected = path.isEmpty() ? QString() : QFileInfo(_dir.filePath(path)).canonicalFilePath();
        QCOMPARE(index.data(ActivityListModel::PathRole).toString(), expected);
        QCOMPARE(index.data(ActivityListModel::OpenablePathRole).toString(), expected);
        QTEST(index.data(ActivityListModel::DisplayPathRole).toString(), "displayPath");
        QTEST(index.data(ActivityListModel::DisplayLocationRole).toString(), "displayLocation");
    }

    // An empty text in the first two columns keeps what row() gave, and "-" in the first stands
    // for a row without account id. A name is accepted in place of a missing id, but an id that is
    // unknown is not made good by a known name.
    void testUnknownAccount_data()
    {
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("accName");
        QTest::addColumn<bool>("answered");
        QTest::newRow("own account") << QString() << QString() << true;
        QTest::newRow("own name without id") << QStringLiteral("-") << QString() << true;
        QTest::newRow("unknown name without id") << QStringLiteral("-") << QStringLiteral("nobody@nowhere") << false;
        QTest::newRow("unknown id") << QStringLiteral("no-such-id") << QString() << false;
    }

    void testUnknownAccount()
    {
        QFETCH(QString, accountId);
        QFETCH(QString, accName);
        QFETCH(bool, answered);
        Activity activity = row();
        activity.subject = QStringLiteral("subject");
        if (accountId == QLatin1String("-"))
            activity.accountId.clear();
        else if (!accountId.isEmpty())
            activity.accountId = accountId;
        if (!accName.isEmpty())
            activity.accName = accName;
        ActivityListModel model(_first);
        // A row whose account cannot be found gives an invalid QVariant for the role, though the
        // subject is set; ActivityRole behaves alike.
        QCOMPARE(roleOf(activity, ActivityListModel::ActionTextRole, model).isValid(), answered);
        QCOMPARE(model.index(0).data(ActivityListModel::ActivityRole).isValid(), answered);
    }

    // Type, sync status, file action, previews and icon address can each decide the icon. Sync
    // results and error statuses give the error sign, conflicts and case clashes the warning,
    // ignored files the info sign. In the rows without such a status the file action chooses, with
    // previews in its bordered form.
    void testIcon_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fileAction");
        QTest::addColumn<bool>("previews");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("expected");
        const int item = Activity::SyncFileItemType;
        const int none = SyncFileItem::NoStatus;
        const QString svg = QStringLiteral("image://svgimage-custom-color/");
        QTest::newRow("sync result") << int(Activity::SyncResultType) << none << QString() << false << QString()
                                     << svg + QStringLiteral("error.svg");
        QTest::newRow("fatal error") << item << int(SyncFileItem::FatalError) << QString() << false << QString()
                                     << svg + QStringLiteral("error.svg");
        QTest::newRow("blacklisted") << item << int(SyncFileItem::BlacklistedError) << QString() << false << QString()
                                     << svg + QStringLiteral("error.svg");
        QTest::newRow("conflict") << item << int(SyncFileItem::Conflict) << QString() << false << QString()
                                  << svg + QStringLiteral("warning.svg");
        QTest::newRow("case clash") << item << int(SyncFileItem::FileNameClash) << QString() << false << QString()
                                    << svg + QStringLiteral("warning.svg");
        QTest::newRow("ignored") << item << int(SyncFileItem::FileIgnored) << QString() << false << QString()
                                 << svg + QStringLiteral("info.svg");
        QTest::newRow("created") << item << int(SyncFileItem::Success) << QStringLiteral("file_created") << false
                                 << QString() << svg + QStringLiteral("add.svg");
        QTest::newRow("created with previews") << item << none << QStringLiteral("file_created") << true << QString()
                                               << svg + QStringLiteral("add-bordered.svg");
        QTest::newRow("deleted with previews") << item << none << QStringLiteral("file_deleted") << true << QString()
                                               << svg + QStringLiteral("delete-bordered.svg");
        QTest::newRow("changed with previews") << item << none << QStringLiteral("file_changed") << true << QString()
                                               << svg + QStringLiteral("change-bordered.svg");
        QTest::newRow("activity without icon") << int(Activity::ActivityType) << none << QString() << false << QString()
                                               << svg + QStringLiteral("activity.svg");
        QTest::newRow("activity icon") << int(Activity::ActivityType) << none << QString() << false
                                       << QStringLiteral("https://cloud.example.com/i.svg")
                                       << QStringLiteral("image://tray-image-provider/https://cloud.example.com/i.svg");
    }

    void testIcon()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(QString, fileAction);
        QFETCH(bool, previews);
        QFETCH(QString, icon);
        Activity activity = row(Activity::Type(type));
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        activity.fileAction = fileAction;
        activity.icon = icon;
        // An empty preview is enough, as only the presence of one is asked about.
        if (previews)
            activity.previews = {PreviewData()};
        ActivityListModel model(_first);
        const QString source = roleOf(activity, ActivityListModel::IconRole, model).toString();
        QTEST(source, "expected");
        // The row draws a badge: the theme holds the icon it names.
        const QString svgPrefix = QStringLiteral("image://svgimage-custom-color/");
        if (source.startsWith(svgPrefix))
            QVERIFY2(!Ui::IconUtils::createSvgImageWithCustomColor(source.mid(svgPrefix.size()), Qt::black).isNull(),
                     qPrintable(source));
    }

    // The chat data alone, without a chat object type, turns the row into one with the chat icon
    // and the user avatar as thumbnail. The thumbnail map then has three keys, without link, file
    // or mime type.
    void testChatRoles()
    {
        Activity chat = row(Activity::NotificationType, 4);
        chat.varloNotificationData.userAvatar = QStringLiteral("image://avatars/bob");
        chat.varloNotificationData.conversationToken = QStringLiteral("tok");
        chat.varloNotificationData.messageId = QStringLiteral("77");
        ActivityListModel model(_first);
        model.addNotificationToActivityList(chat);
        const QModelIndex index = model.index(0);
        QCOMPARE(index.data(ActivityListModel::IconRole).toString(),
                 QStringLiteral("image://svgimage-custom-color/varlo-bordered.svg"));
        QCOMPARE(index.data(ActivityListModel::ThumbnailRole).toMap(),
                 (QVariantMap{{QStringLiteral("source"), QStringLiteral("image://avatars/bob")},
                              {QStringLiteral("isMimeTypeIcon"), false},
                              {QStringLiteral("isUserAvatar"), true}}));
        QCOMPARE(index.data(ActivityListModel::VarloNotificationConversationTokenRole).toString(),
                 QStringLiteral("tok"));
        QCOMPARE(index.data(ActivityListModel::VarloNotificationMessageIdRole).toString(), QStringLiteral("77"));
        QCOMPARE(index.data(ActivityListModel::VarloNotificationUserAvatarRole).toString(),
                 QStringLiteral("image://avatars/bob"));
        QCOMPARE(index.data(ActivityListModel::ActionRole).toString(), QStringLiteral("Notification"));

        // Once the chat server took the reply, only the sent-text role changes.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setReplyMessageSent(0, QStringLiteral("on my way"));
        model.setReplyMessageSent(5, QStringLiteral("nowhere"));
        // Row 5 does not exist, so the second call changes nothing and one signal is left.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(),
                 QList<int>{ActivityListModel::VarloNotificationMessageSentRole});
        QCOMPARE(index.data(ActivityListModel::VarloNotificationMessageSentRole).toString(),
                 QStringLiteral("on my way"));
    }

    // The row has two previews and the first one is the thumbnail. Its source is put behind the
    // image provider's prefix, the other fields go through unchanged.
    void testThumbnailOfPreview()
    {
        Activity activity = row();
        PreviewData preview;
        preview.source = QStringLiteral("https://cloud.example.com/core/preview?fileId=3");
        preview.link = QStringLiteral("https://cloud.example.com/f/3");
        preview.mimeType = QStringLiteral("image/png");
        preview.fileId = 3;
        preview.view = QStringLiteral("files");
        preview.filename = QStringLiteral("p.png");
        activity.previews = {preview, PreviewData()};
        ActivityListModel model(_first);
        QCOMPARE(roleOf(activity, ActivityListModel::ThumbnailRole, model).toMap(),
                 (QVariantMap{{QStringLiteral("source"),
                               QStringLiteral(
                                       "image://tray-image-provider/https://cloud.example.com/core/preview?fileId=3")},
                              {QStringLiteral("link"), preview.link},
                              {QStringLiteral("mimeType"), preview.mimeType},
                              {QStringLiteral("fileId"), 3},
                              {QStringLiteral("view"), preview.view},
                              {QStringLiteral("isMimeTypeIcon"), false},
                              {QStringLiteral("filename"), preview.filename},
                              {QStringLiteral("isUserAvatar"), false}}));
        QVERIFY(!roleOf(row(Activity::ActivityType, 2), ActivityListModel::ThumbnailRole, model).isValid());
    }

    // The context menu starts with the fourth link, index 3: four links give {3}, six give {3, 4,
    // 5}, and up to three give an empty menu.
    void testLinks_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("contextMenu");
        QTest::newRow("none") << 0 << QList<int>{};
        QTest::newRow("three") << 3 << QList<int>{};
        QTest::newRow("four") << 4 << QList<int>{3};
        QTest::newRow("six") << 6 << QList<int>{3, 4, 5};
    }

    void testLinks()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, contextMenu);
        Activity activity = row(Activity::NotificationType);
        for (int i = 0; i < count; ++i)
            activity.links.append(link("GET", QStringLiteral("action %1").arg(i)));
        ActivityListModel model(_first);
        model.addNotificationToActivityList(activity);
        const QModelIndex index = model.index(0);
        QList<int> menu;
        for (const QVariant &entry : index.data(ActivityListModel::ActionsLinksContextMenuRole).toList()) {
            const QVariantMap map = entry.toMap();
            // actionIndex counts in the full list of links, not in the menu. The labels carry the
            // same number, so an index shifted by three would show here.
            QCOMPARE(map.value(QStringLiteral("label")).toString(),
                     QStringLiteral("action %1").arg(map.value(QStringLiteral("actionIndex")).toInt()));
            menu.append(map.value(QStringLiteral("actionIndex")).toInt());
        }
        QCOMPARE(menu, contextMenu);
        QCOMPARE(index.data(ActivityListModel::ActionsLinksRole).toList().size(), count);
        QCOMPARE(index.data(ActivityListModel::DismissableRole).toBool(), count > 0);
    }

    void testActionButtons()
    {
        Activity activity = row(Activity::NotificationType);
        activity.objectType = QStringLiteral("chat");
        activity.links = {link("WEB"), link("REPLY"), link("POST", QString()), link("DELETE"), link("GET")};
        activity.links[1].primary = true;
        ActivityListModel model(_first);
        model.addNotificationToActivityList(activity);
        const QVariantList buttons = model.index(0).data(ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        // The chat's web link, the unlabelled and the delete link are not offered; the fifth link is past the buttons.
        QCOMPARE(buttons.size(), 1);
        // The reply button gets this icon in place of the link's own images, hovered or not; the
        // other fields come from the link, with actionIndex 1 as its place among the links.
        const QString replyIcon = QStringLiteral("image://svgimage-custom-color/reply.svg/");
        QCOMPARE(buttons.first().toMap(),
                 (QVariantMap{{QStringLiteral("actionIndex"), 1},
                              {QStringLiteral("imageSource"), replyIcon},
                              {QStringLiteral("imageSourceHovered"), replyIcon},
                              {QStringLiteral("label"), QStringLiteral("label")},
                              {QStringLiteral("link"), QStringLiteral("https://cloud.example.com/REPLY")},
                              {QStringLiteral("primary"), true},
                              {QStringLiteral("verb"), QStringLiteral("REPLY")}}));

        activity.objectType = QStringLiteral("remote_share");
        // A new id, since a notification whose id is already listed would be left out.
        activity.id = 2;
        model.addNotificationToActivityList(activity);
        const QVariantList shareButtons
                = model.index(1).data(ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        // For this object type the web and the delete link are offered as well: indexes 0, 1 and
        // 3. Index 2 has no label and 4 is past the buttons, so the last button carries index 3.
        // The web button keeps its own image.
        QCOMPARE(shareButtons.size(), 3);
        QCOMPARE(shareButtons.first().toMap().value(QStringLiteral("imageSource")), QStringLiteral("image://own/WEB"));
        QCOMPARE(shareButtons.last().toMap().value(QStringLiteral("actionIndex")), 3);
    }

    void testPlainRoles()
    {
        ActivityListModel model(_first);
        Activity activity = row(Activity::ActivityType, 8);
        activity.objectType = QStringLiteral("files");
        activity.objectId = 42;
        activity.objectName = QStringLiteral("/docs/one.txt");
        // Both texts are set to tell them apart: the action text takes the display form, the
        // stored activity still has the plain one.
        activity.subject = QStringLiteral("plain");
        activity.subjectDisplay = QStringLiteral("rich");
        activity.message = QStringLiteral("message");
        activity.link = QUrl(QStringLiteral("https://cloud.example.com/x"));
        activity.isCurrentUserFileActivity = true;
        activity.dateTime = QDateTime::currentDateTime().addSecs(-3);
        // Stands in front, so that the row looked at has index 1 and a wrong 0 would show.
        model.addSyncFileItemToActivityList(row(Activity::SyncFileItemType, 1));
        model.addSyncFileItemToActivityList(activity);
        const QModelIndex index = model.index(1);
        QCOMPARE(index.data(ActivityListModel::AccountRole).toString(), activity.accName);
        QCOMPARE(index.data(ActivityListModel::ObjectTypeRole).toString(), QStringLiteral("files"));
        QCOMPARE(index.data(ActivityListModel::ObjectIdRole).toInt(), 42);
        QCOMPARE(index.data(ActivityListModel::ObjectNameRole).toString(), QStringLiteral("/docs/one.txt"));
        QCOMPARE(index.data(ActivityListModel::ActionTextRole).toString(), QStringLiteral("rich"));
        QCOMPARE(index.data(ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#222"));
        QCOMPARE(index.data(ActivityListModel::ActionRole).toString(), QStringLiteral("Activity"));
        QCOMPARE(index.data(ActivityListModel::MessageRole).toString(), QStringLiteral("message"));
        QCOMPARE(index.data(ActivityListModel::LinkRole).toString(), QStringLiteral("https://cloud.example.com/x"));
        QCOMPARE(index.data(ActivityListModel::PointInTimeRole).toString(), Utility::timeAgoInWords(activity.dateTime));
        QVERIFY(index.data(ActivityListModel::AccountConnectedRole).toBool());
        QVERIFY(index.data(ActivityListModel::DisplayActions).toBool());
        // The role has no answer for this row; a QVariant holding false would not do.
        QVERIFY(!index.data(ActivityListModel::ShareableRole).isValid());
        QVERIFY(index.data(ActivityListModel::IsCurrentUserFileActivityRole).toBool());
        QCOMPARE(index.data(ActivityListModel::ActivityIndexRole).toInt(), 1);
        QCOMPARE(index.data(ActivityListModel::ActivityRole).value<Activity>().subject, QStringLiteral("plain"));
        QCOMPARE(index.data(ActivityListModel::ActivityIntegrationRole).toBool(),
                 _first->account()->serverHasIntegration());
        QVERIFY(!index.data(Qt::UserRole + 100).isValid());
        QVERIFY(!model.index(2).data(ActivityListModel::ActionTextRole).isValid());

        // Id -1 marks the closing row for more activities: its text is grey and it shows no time,
        // although dateTime is set.
        activity.id = -1;
        activity.link.clear();
        model.addSyncFileItemToActivityList(activity);
        const QModelIndex more = model.index(2);
        QCOMPARE(more.data(ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        QCOMPARE(more.data(ActivityListModel::PointInTimeRole).toString(), QString());
        QCOMPARE(more.data(ActivityListModel::LinkRole).toString(), QString());

        const auto roles = model.roleNames();
        QCOMPARE(roles.value(ActivityListModel::IconRole), QByteArray("icon"));
        QCOMPARE(roles.value(ActivityListModel::ActivityRole), QByteArray("activity"));
        // The number itself is held: Qt::UserRole is 256, so this is 31 above it.
        QCOMPARE(int(ActivityListModel::ActivityRole), 287);
        QCOMPARE(roles.value(ActivityListModel::ActivityIntegrationRole), QByteArray("serverHasIntegration"));
        // These two roles answer to C++ callers, as checked above, but have no name for QML.
        QVERIFY(!roles.contains(ActivityListModel::AccountRole));
        QVERIFY(!roles.contains(ActivityListModel::AccountConnectedRole));
        QCOMPARE(roles.value(Qt::DisplayRole), QByteArray("display"));
    }

    // Maps several types to one word: both placeholder types read "Activity", and the settings row
    // counts as a notification.
    void testActionRole_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("action");
        QTest::newRow("fetching") << int(Activity::DummyFetchingActivityType) << QStringLiteral("Activity");
        QTest::newRow("settings") << int(Activity::OpenSettingsNotificationType) << QStringLiteral("Notification");
        QTest::newRow("sync result") << int(Activity::SyncResultType) << QStringLiteral("Sync");
        QTest::newRow("sync item") << int(Activity::SyncFileItemType) << QStringLiteral("File");
        QTest::newRow("more") << int(Activity::DummyMoreActivitiesAvailableType) << QStringLiteral("Activity");
    }

    void testActionRole()
    {
        QFETCH(int, type);
        ActivityListModel model(_first);
        QTEST(roleOf(row(Activity::Type(type)), ActivityListModel::ActionRole, model).toString(), "action");
    }

    // Details are shown for a row with the object type files, a local file that exists, and
    // neither a deletion nor an ignored status. The deleted and the ignored row name a file that
    // is there, so the false comes from action or status.
    void testShowFileDetails_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("fileAction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("shown");
        const QString files = QStringLiteral("files");
        const QString one = QStringLiteral("docs/one.txt");
        QTest::newRow("file") << files << QStringLiteral("file_changed") << int(SyncFileItem::NoStatus) << one << true;
        QTest::newRow("deleted") << files << QStringLiteral("file_deleted") << int(SyncFileItem::NoStatus) << one
                                 << false;
        QTest::newRow("ignored") << files << QString() << int(SyncFileItem::FileIgnored) << one << false;
        QTest::newRow("not files") << QStringLiteral("calendar") << QString() << int(SyncFileItem::NoStatus) << one
                                   << false;
        QTest::newRow("no local file") << files << QString() << int(SyncFileItem::NoStatus)
                                       << QStringLiteral("docs/gone.txt") << false;
    }

    void testShowFileDetails()
    {
        QFETCH(QString, objectType);
        QFETCH(QString, fileAction);
        QFETCH(int, status);
        QFETCH(QString, file);
        Activity activity = row(Activity::SyncFileItemType);
        activity.objectType = objectType;
        activity.fileAction = fileAction;
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        activity.folder = QStringLiteral("a");
        activity.file = file;
        ActivityListModel model(_first);
        QTEST(roleOf(activity, ActivityListModel::ShowFileDetailsRole, model).toBool(), "shown");
    }

    void testRecentActivityPreview()
    {
        ActivityListModel model(_first);
        QSignalSpy changed(&model, &ActivityListModel::recentActivityPreviewDataChanged);
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < 7; ++i) {
            Activity activity = row(Activity::ActivityType, i + 1);
            activity.objectName = QStringLiteral("file%1.txt").arg(i);
            activity.subject = QStringLiteral("changed");
            // Newest in the middle, so that the order is the preview's own.
            activity.dateTime = now.addSecs(-qAbs(3 - i) * 60);
            model.addSyncFileItemToActivityList(activity);
        }
        // Two rows that must stay out: a notification, and a row without object name. The nameless
        // one is a minute newer than the titled ones and would come first if it counted.
        Activity notification = row(Activity::NotificationType, 50);
        notification.subject = QStringLiteral("not recent");
        model.addNotificationToActivityList(notification);
        Activity nameless = row(Activity::SyncFileItemType, 51);
        nameless.dateTime = now.addSecs(60);
        model.addSyncFileItemToActivityList(nameless);

        const QVariantList five = model.recentActivityPreviewData(5);
        QCOMPARE(five.size(), 5);
        QStringList titles;
        for (const QVariant &entry : five)
            titles.append(entry.toMap().value(QStringLiteral("title")).toString());
        // Row i is |3 - i| minutes old: file3 is newest, 2 and 4 are one minute old, 1 and 5 two.
        // Rows of equal time keep the order of the list, so 2 comes before 4. 0 and 6, three
        // minutes old, are past the five.
        QCOMPARE(titles,
                 (QStringList{QStringLiteral("file3.txt"), QStringLiteral("file2.txt"), QStringLiteral("file4.txt"),
                              QStringLiteral("file1.txt"), QStringLiteral("file5.txt")}));
        const QVariantMap first = five.first().toMap();
        QCOMPARE(first.value(QStringLiteral("subtitle")).toString(), QStringLiteral("changed"));
        // The row's place in the list, not in the preview, so it can be used as a row index, as
        // the checks below do.
        QCOMPARE(first.value(QStringLiteral("activityIndex")).toInt(), 3);
        QCOMPARE(first.value(QStringLiteral("systemIconName")).toString(), QStringLiteral("doc"));
        QCOMPARE(first.value(QStringLiteral("icon")), model.index(3).data(ActivityListModel::IconRole));
        QCOMPARE(first.value(QStringLiteral("dateTime")), model.index(3).data(ActivityListModel::PointInTimeRole));
        // Asking for more than there is gives what there is: seven titled rows. Zero gives an
        // empty list.
        QCOMPARE(model.recentActivityPreviewData(9).size(), 7);
        QVERIFY(model.recentActivityPreviewData(0).isEmpty());

        // Signalled once for all the rows added in one pass of the event loop, and when the list
        // changed, not for rows that leave it as it is.
        QTRY_COMPARE(changed.size(), 1);
        // An error row has no place in this preview. The event loop runs once afterwards to let a
        // signal out that might have been queued.
        model.addErrorToActivityList(row(Activity::SyncResultType, 60), ActivityListModel::SyncError);
        model.removeActivityFromActivityList(row(Activity::SyncResultType, 60));
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
        model.removeActivityFromActivityList(3);
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(model.recentActivityPreviewData(5).first().toMap().value(QStringLiteral("title")).toString(),
                 QStringLiteral("file2.txt"));
    }

    // Read between passes, the kept preview is the one built anew from every row: also when a
    // later row is older, has no title, or rows before it were removed.
    void testRecentActivityPreviewFollowsEveryChange()
    {
        ActivityListModel model(_first);
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < 60; ++i) {
            Activity activity = row(Activity::ActivityType, i + 1);
            if (i % 4 != 3)
                activity.objectName = QStringLiteral("file%1.txt").arg(i);
            // Jumps between 0 and 12 minutes: 0, 7, 1, 8, 2 for the first five rows, so that a
            // later row is often older than one before.
            activity.dateTime = now.addSecs(((i * 7) % 13) * 60);
            model.addSyncFileItemToActivityList(activity);
            // Each ninth step removes one row somewhere in the list: at i = 8 nine rows are there
            // and 40 % 9 takes row 4.
            if (i % 9 == 8)
                model.removeActivityFromActivityList((i * 5) % model.rowCount());
            if (i % 3 == 0)
                continue; // several rows in one pass
            // The reference: six entries are asked for, another number than the five compared
            // next, and cut to five. Both must agree in content and order.
            const QVariantList full = model.recentActivityPreviewData(6).mid(0, 5);
            const ActivityList &rows = model.activityList();
            const auto titled = std::count_if(rows.cbegin(), rows.cend(),
                                              [](const Activity &a) { return !a.objectName.isEmpty(); });
            // Early on there are fewer than five titled rows. std::min is given its type, since
            // both arguments must have the same one.
            QCOMPARE(full.size(), std::min<qsizetype>(5, titled));
            QCOMPARE(model.recentActivityPreviewData(5), full);
        }
    }

    // The user's name becomes the title and the message the subtitle only for a chat that has
    // both. Otherwise the subject is the title and the subtitle is empty. A room gets the message
    // icon of a chat, but not its title.
    void testNotificationPreview_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("systemIconName");
        QTest::newRow("plain") << QStringLiteral("files") << QString() << QStringLiteral("text")
                               << QStringLiteral("subject") << QString() << QStringLiteral("bell");
        QTest::newRow("chat message") << QStringLiteral("chat") << QStringLiteral("Bob") << QStringLiteral("hi there")
                                      << QStringLiteral("Bob") << QStringLiteral("hi there")
                                      << QStringLiteral("message");
        QTest::newRow("chat without message") << QStringLiteral("chat") << QStringLiteral("Bob") << QString()
                                              << QStringLiteral("subject") << QString() << QStringLiteral("message");
        QTest::newRow("chat without user") << QStringLiteral("chat") << QString() << QStringLiteral("hi")
                                           << QStringLiteral("subject") << QString() << QStringLiteral("message");
        QTest::newRow("room") << QStringLiteral("room") << QStringLiteral("Bob") << QStringLiteral("hi")
                              << QStringLiteral("subject") << QString() << QStringLiteral("message");
    }

    void testNotificationPreview()
    {
        QFETCH(QString, objectType);
        QFETCH(QString, userName);
        QFETCH(QString, message);
        Activity activity = row(Activity::NotificationType, 3);
        activity.objectType = objectType;
        activity.subject = QStringLiteral("subject");
        activity.message = message;
        activity.links = {link("POST", QStringLiteral("Accept"))};
        // The name is read from the rich subject parameter "user"; a data row without a name
        // leaves the parameter out altogether rather than empty.
        if (!userName.isEmpty()) {
            RichSubjectParameter user;
            user.name = userName;
            activity.subjectRichParameters.insert(QStringLiteral("user"), QVariant::fromValue(user));
        }
        ActivityListModel model(_first);
        QSignalSpy changed(&model, &ActivityListModel::notificationPreviewDataChanged);
        model.addNotificationToActivityList(activity);
        QTRY_COMPARE(changed.size(), 1);
        const QVariantList list = model.notificationPreviewData();
        QCOMPARE(list.size(), 1);
        const QVariantMap entry = list.first().toMap();
        QTEST(entry.value(QStringLiteral("title")).toString(), "title");
        QTEST(entry.value(QStringLiteral("subtitle")).toString(), "subtitle");
        QTEST(entry.value(QStringLiteral("systemIconName")).toString(), "systemIconName");
        QCOMPARE(entry.value(QStringLiteral("activityIndex")).toInt(), 0);
        QCOMPARE(entry.value(QStringLiteral("opensSettings")).toBool(), false);
        QCOMPARE(entry.value(QStringLiteral("canDismiss")).toBool(), true);
        QCOMPARE(entry.value(QStringLiteral("actions")).toList(), activity.previewActions());
    }

    // The preview is sorted by time, newest first, and leaves out the sync result, which is no
    // notification. Rows go in as settings, newer, empty and come out as newer, settings.
    void testNotificationPreviewOrder()
    {
        ActivityListModel model(_first);
        const QDateTime now = QDateTime::currentDateTime();
        Activity settings = row(Activity::OpenSettingsNotificationType, 1);
        settings.subject = QStringLiteral("settings");
        settings.dateTime = now.addSecs(-60);
        Activity newer = row(Activity::NotificationType, 2);
        // No subject here: the title falls back to the message. The third row has neither and is
        // left out, although it is the newest.
        newer.message = QStringLiteral("newer");
        newer.dateTime = now;
        Activity empty = row(Activity::NotificationType, 3);
        empty.dateTime = now.addSecs(60);
        model.addNotificationToActivityList(settings);
        model.addNotificationToActivityList(newer);
        model.addNotificationToActivityList(empty);
        model.addSyncFileItemToActivityList(row(Activity::SyncResultType, 4));
        const QVariantList list = model.notificationPreviewData();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("newer"));
        QCOMPARE(list.at(1).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("settings"));
        QVERIFY(list.at(1).toMap().value(QStringLiteral("opensSettings")).toBool());
        QCOMPARE(list.at(1).toMap().value(QStringLiteral("activityIndex")).toInt(), 0);
    }

    // The desktop gets a local file's URL that names the very file, whatever its name holds.
    void testDefaultActionOpensLocalFile()
    {
        // The row is a settings notification with both a file and a link. The default action asks
        // for the settings dialog and opens the file; the link stays unused as long as a local
        // file is found.
        ActivityListModel model(_first);
        QSignalSpy settings(&model, &ActivityListModel::showSettingsDialog);
        Activity activity = row(Activity::OpenSettingsNotificationType, 5);
        activity.folder = QStringLiteral("a");
        activity.file = QStringLiteral("we#ird?%20name.txt");
        activity.link = QUrl(QStringLiteral("https://cloud.example.com/link"));
        model.addNotificationToActivityList(activity);
        _fileOpener.opened.clear();
        _browsed.clear();
        model.slotTriggerDefaultAction(0);
        QCOMPARE(settings.size(), 1);
        QCOMPARE(_fileOpener.opened.size(), 1);
        // If the path were read as a URL, # and ? would cut the name and %20 would become a space.
        // toLocalFile() gives the exact name back.
        QCOMPARE(_fileOpener.opened.first().toLocalFile(), QFileInfo(_weirdFile).canonicalFilePath());
        QVERIFY(_browsed.isEmpty());

        // Without a local file the link opens in the browser; a row past the end does nothing.
        Activity outside = row(Activity::NotificationType, 6);
        outside.folder = QStringLiteral("a");
        outside.file = QStringLiteral("../outside.txt");
        outside.link = QUrl(QStringLiteral("https://cloud.example.com/link"));
        model.addNotificationToActivityList(outside);
        // Row 1 names a file outside folder a, so no local file is offered and the link is taken.
        // Row 2 is past the end.
        model.slotTriggerDefaultAction(1);
        model.slotTriggerDefaultAction(2);
        QCOMPARE(_fileOpener.opened.size(), 1);
        QCOMPARE(_browsed, QList<QUrl>{QUrl(QStringLiteral("https://cloud.example.com/link"))});
    }

    // POST and DELETE go to the server, WEB to the browser. The verbs meant for local handling
    // fall back to a request when the row does not fit: a conflict status on a notification is not
    // enough, nor is a sync item without the status, nor a folder to whitelist without a file.
    void testTriggerAction_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("request");
        QTest::addColumn<bool>("browsed");
        const int notification = Activity::NotificationType;
        const int none = SyncFileItem::NoStatus;
        QTest::newRow("POST") << QByteArray("POST") << notification << none << true << false;
        QTest::newRow("DELETE") << QByteArray("DELETE") << notification << none << true << false;
        QTest::newRow("WEB") << QByteArray("WEB") << notification << none << false << true;
        QTest::newRow("fix conflict of a notification")
                << QByteArray("FIX_CONFLICT_LOCALLY") << notification << int(SyncFileItem::Conflict) << true << false;
        QTest::newRow("fix conflict of an item without problem")
                << QByteArray("FIX_CONFLICT_LOCALLY") << int(Activity::SyncFileItemType) << none << true << false;
        QTest::newRow("whitelist without file")
                << QByteArray("WHITELIST_FOLDER") << notification << none << true << false;
    }

    void testTriggerAction()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(bool, request);
        QFETCH(bool, browsed);
        ActivityListModel model(_first);
        Activity activity = row(Activity::Type(type), 9);
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        activity.links = {link("GET"), link(verb.constData())};
        model.addNotificationToActivityList(row(Activity::NotificationType, 8));
        model.addSyncFileItemToActivityList(activity);
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        _browsed.clear();
        model.slotTriggerAction(1, 1);
        // One link too far and one row too far: neither may send or open anything, so the counts
        // below come from the first call.
        model.slotTriggerAction(1, 2);
        model.slotTriggerAction(2, 0);
        QCOMPARE(requests.size(), request ? 1 : 0);
        if (request) {
            // The account goes by its id, which the second account of the same name does not share.
            QCOMPARE(requests.first().at(0).toString(), _first->account()->id());
            QCOMPARE(requests.first().at(1).toString(),
                     QStringLiteral("https://cloud.example.com/") + QString::fromLatin1(verb));
            QCOMPARE(requests.first().at(2).toByteArray(), verb);
            QCOMPARE(requests.first().at(3).toInt(), 1);
        }
        QCOMPARE(_browsed.size(), browsed ? 1 : 0);
        QCOMPARE(model.rowCount(), 2);
    }

    void testChatReply_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("errors");
        QTest::newRow("kept") << QStringLiteral("abc") << QStringLiteral("on my way") << 0;
        QTest::newRow("not a member") << QStringLiteral("other") << QString() << 1;
    }

    void testChatReply()
    {
        QFETCH(QString, token);
        // Conversation abc lists alice and other lists bob. The server takes the account's reply
        // in abc and refuses it in other, which gives one error and no mark.
        _server.model.conversations[QStringLiteral("abc")] = {{QStringLiteral("alice")}, {}, {}};
        _server.model.conversations[QStringLiteral("other")] = {{QStringLiteral("bob")}, {}, {}};
        ActivityListModel model(_first);
        model.addNotificationToActivityList(row(Activity::NotificationType, 1));
        Activity chat = row(Activity::NotificationType, 2);
        chat.varloNotificationData.conversationToken = token;
        model.addNotificationToActivityList(chat);
        QSignalSpy errors(Systray::instance(), &Systray::showErrorMessageDialog);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // Nothing goes without a token or a text.
        const qint64 before = _server.log.total();
        // One call lacks the token, the other the text. The count of the server's log must not
        // move.
        model.sendReplyMessage(1, QString(), QStringLiteral("on my way"), {});
        model.sendReplyMessage(1, token, QString(), {});
        QCOMPARE(_server.log.total(), before);

        model.sendReplyMessage(1, token, QStringLiteral("on my way"), {});
        // The row before it goes while the chat answers; the reply still marks its own row.
        model.removeActivityFromActivityList(0);
        // The reply takes either way out: a changed row or an error dialog. Waiting for whichever
        // comes first keeps the refused case from running into the timeout.
        QVERIFY(QTest::qWaitFor([&] { return !changed.isEmpty() || !errors.isEmpty(); }, 10000));
        // Index 0 is the chat row by now, which was row 1 when the reply was sent.
        QTEST(model.index(0).data(ActivityListModel::VarloNotificationMessageSentRole).toString(), "sent");
        QTEST(int(errors.size()), "errors");
    }

    // Each status has its kind of dialog. The conflicted copy and the file with the colon are not
    // written to disk, so these rows go by the names alone.
    void testFileProblemDialogs_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        // The kind of dialog asked for (-1: none) and the paths it is to show, inside folder "a".
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("paths");
        const int none = -1;
        const int conflict = SyncFileItem::Conflict;
        const int clash = SyncFileItem::FileNameClash;
        const int invalid = SyncFileItem::FileNameInvalid;
        const auto a = QStringLiteral("a");
        // Taking the tag in brackets out of this name gives docs/one.txt, the base; the dialog
        // gets the copy first and the base second.
        const auto conflicted = QStringLiteral("docs/one (conflicted copy 2026-01-02 030405).txt");
        QTest::newRow("conflict") << conflict << a << conflicted << int(Request::Conflict)
                                  << QStringList{conflicted, QStringLiteral("docs/one.txt")};
        // Here the row names the base file, and the second path comes from the clash record in the
        // journal of folder a.
        QTest::newRow("case clash") << clash << a << QStringLiteral("docs/one.txt") << int(Request::CaseClash)
                                    << QStringList{QStringLiteral("docs/one.txt"), clashCopy()};
        QTest::newRow("invalid name") << invalid << a << QStringLiteral("docs/in:valid.txt")
                                      << int(Request::InvalidName) << QStringList{QStringLiteral("docs/in:valid.txt")};
        QTest::newRow("invalid name on the server")
                << int(SyncFileItem::FileNameInvalidOnServer) << a << QStringLiteral("docs/in:valid.txt")
                << int(Request::InvalidNameOnServer) << QStringList{QStringLiteral("docs/in:valid.txt")};
        // Without a file every dialog would act on the sync folder itself.
        QTest::newRow("conflict without file") << conflict << a << QString() << none << QStringList();
        QTest::newRow("case clash without file") << clash << a << QString() << none << QStringList();
        QTest::newRow("invalid name without file") << invalid << a << QString() << none << QStringList();
        QTest::newRow("conflict without base")
                << conflict << a << QStringLiteral("docs/one.txt") << none << QStringList();
        // The journal of folder a has a clash record for docs/one.txt alone, so this row finds no
        // copy.
        QTest::newRow("case clash without record")
                << clash << a << QStringLiteral("docs/two.txt") << none << QStringList();
        QTest::newRow("invalid name outside the folder")
                << invalid << a << QStringLiteral("../outside.txt") << none << QStringList();
        QTest::newRow("conflict outside the folder")
                << conflict << a << QStringLiteral("../x (conflicted copy 2026-01-02 030405).txt") << none
                << QStringList();
        // No folder has the alias z, so there is no root to resolve the file against.
        QTest::newRow("unknown folder") << invalid << QStringLiteral("z") << QStringLiteral("docs/in:valid.txt") << none
                                        << QStringList();
    }

    // A sync problem's row asks for the dialog of its kind with the files of the row, inside the
    // row's folder, and never for one that would act on the folder itself.
    void testFileProblemDialogs()
    {
        QFETCH(int, status);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(int, kind);
        QFETCH(QStringList, paths);
        QList<Request> requests;
        // The opener is static and the lambda refers to a local list, so it must be reset before
        // the function returns. This is why that happens right after the trigger, ahead of the
        // checks, which may leave the function early.
        ActivityListModel::setFileProblemDialogOpener([&](const Request &request) { requests.append(request); });
        ActivityListModel model(_first);
        Activity activity = row(Activity::SyncFileItemType, 3);
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        activity.folder = folder;
        activity.file = file;
        // Looks like a path on purpose: the dialog's paths have to come from the file, not from
        // the message.
        activity.message = QStringLiteral("docs/message-not-a-path.txt");
        model.addSyncFileItemToActivityList(activity);
        _fileOpener.opened.clear();
        _browsed.clear();
        model.slotTriggerDefaultAction(0);
        ActivityListModel::setFileProblemDialogOpener({});

        QCOMPARE(requests.size(), kind == -1 ? 0 : 1);
        if (kind != -1) {
            QCOMPARE(int(requests.first().kind), kind);
            QCOMPARE(requests.first().folderAlias, folder);
            const QDir root(QFileInfo(_dir.filePath(QStringLiteral("a"))).canonicalFilePath());
            QStringList expected;
            for (const QString &path : std::as_const(paths))
                expected.append(root.filePath(path));
            QCOMPARE(requests.first().paths, expected);
        }
        QVERIFY(_fileOpener.opened.isEmpty());
        QVERIFY(_browsed.isEmpty());
    }

    void testCaseClashResolved_data()
    {
        QTest::addColumn<QByteArray>("written"); // into the copy after the sync stored it; empty: nothing
        QTest::newRow("as the sync stored it") << QByteArray();
        QTest::newRow("written into") << QByteArray("One, and more");
    }

    // A resolved case clash drops the clash and its conflict-tagged copy, never the user's file;
    // a copy the user wrote into stays with its record.
    void testCaseClashResolved()
    {
        QFETCH(QByteArray, written);
        // Both files are written anew for each data row, as each run ends with the copy removed.
        const QString kept = _dir.writeFile(QStringLiteral("a/docs/one.txt"), "one");
        const QString copy = _dir.writeFile(QStringLiteral("a/") + clashCopy(), "One");
        SyncJournalDb *journal = FolderMan::instance()->folder(QStringLiteral("a"))->journalDb();
        // The record notes size and time of the copy as the sync left it. The model can tell from
        // them whether the copy was changed afterwards; that is why the record is stored before
        // the second write.
        ConflictRecord record = clashRecord();
        record.copySize = FileSystem::getSize(copy);
        record.copyModtime = FileSystem::getModTime(copy);
        journal->setCaseConflictRecord(record);
        // The new text has 13 bytes against 3, so the size differs even if the file time does not.
        if (!written.isEmpty())
            _dir.writeFile(QStringLiteral("a/") + clashCopy(), written);
        QList<Request> requests;
        ActivityListModel::setFileProblemDialogOpener([&](const Request &request) { requests.append(request); });
        ActivityListModel model(_first);
        Activity activity = row(Activity::SyncFileItemType, 4);
        activity.syncFileItemStatus = SyncFileItem::FileNameClash;
        activity.folder = QStringLiteral("a");
        activity.file = QStringLiteral("docs/one.txt");
        activity.message = QStringLiteral("docs/one.txt clashes with docs/One.txt");
        model.addSyncFileItemToActivityList(activity);
        model.slotTriggerDefaultAction(0);
        // The request kept in the list is a copy with its resolved callback, so the opener is no
        // longer needed.
        ActivityListModel::setFileProblemDialogOpener({});
        QCOMPARE(requests.size(), 1);

        // Plays the part of the dialog, which is handed this callback, and reports a new name. The
        // renaming itself does not take place here, so docs/one.txt must still be there.
        requests.first().resolved(QStringLiteral("docs/One renamed.txt"));
        QVERIFY(QFileInfo::exists(kept));
        // The record and the copy share one fate: both go when the copy is as stored, both stay
        // when it was written into.
        QCOMPARE(journal->caseConflictRecordByBasePath(QStringLiteral("docs/one.txt")).isValid(), !written.isEmpty());
        if (written.isEmpty()) {
            QVERIFY(!QFileInfo::exists(copy));
        } else {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), written);
            file.close();
            QVERIFY(QFile::remove(copy)); // as the other cases found it
        }
        // Puts back the record initTestCase() had stored, without size and time, for the data row
        // or case that follows.
        journal->setCaseConflictRecord(clashRecord());
    }

    void testDismiss()
    {
        ActivityListModel model(_first);
        model.addNotificationToActivityList(row(Activity::NotificationType, 12345));
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        model.slotTriggerDismiss(0);
        model.slotTriggerDismiss(1);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(0).toString(), _first->account()->id());
        // The address is built from the account's URL and the notification id; the row itself has
        // no link to take it from.
        QCOMPARE(requests.first().at(1).toString(),
                 _first->account()->url().toString()
                         + QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/12345"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("DELETE"));
        QCOMPARE(requests.first().at(3).toInt(), 0);
        // The row stays until the server confirmed.
        QCOMPARE(model.rowCount(), 1);
    }
};

QTEST_MAIN(TestActivityRoles)
#include "testactivityroles.moc"
