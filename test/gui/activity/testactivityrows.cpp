/*
 * Checks that ActivityRows gives back the Activity records put into it, field by field, after rows
 * are appended, replaced, removed and cleared. A plain ActivityList goes through the same edits
 * beside it and serves as the reference. One test alters a single row among alike ones through a
 * Change callback taken from its data table, another edits both lists step by step, and a third
 * looks rows up by equality. The helper compareRecords can end just itself on a mismatch, so loops
 * that have to stop at the first bad row ask QTest::currentTestFailed after calling it.
 */
#include "activityrows.h"

#include <QTest>

#include <functional>

using namespace HKV;

namespace {

using Change = std::function<void(Activity &)>;

// A row as the tray user makes it for a synced file.
Activity syncRow(int n)
{
    // Just n varies between rows: syncRow(3) is dated 1700000000003 ms and uses file-3.txt in its
    // file, its message and its preview. Account, link, folder and preview source are equal for
    // any n, so neighbours have most of their values in common.
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.objectType = QStringLiteral("files");
    activity.fileAction = QStringLiteral("file_created");
    activity.syncFileItemStatus = SyncFileItem::Success;
    activity.dateTime = QDateTime::fromMSecsSinceEpoch(1700000000000 + n);
    activity.file = QStringLiteral("dir/file-%1.txt").arg(n);
    activity.message = QStringLiteral("Synced file-%1.txt").arg(n);
    activity.link = QUrl(QStringLiteral("https://cloud.example.com"));
    activity.accName = QStringLiteral("alice@cloud.example.com");
    activity.accountId = QStringLiteral("0");
    activity.folder = QStringLiteral("1");
    PreviewData preview;
    preview.mimeType = QStringLiteral("text/plain");
    preview.filename = QStringLiteral("file-%1.txt").arg(n);
    preview.isMimeTypeIcon = true;
    preview.source = QStringLiteral("https://cloud.example.com/index.php/apps/theming/img/core/filetypes/text.svg");
    activity.previews.append(preview);
    return activity;
}

// Every field: Activity's own equality weighs three.
void compareRecords(const Activity &read, const Activity &given)
{
    // A failing QCOMPARE returns from this function and not from the test that called it. The
    // first field that differs is the one reported, and the caller goes on unless it asks whether
    // the test failed.
    QCOMPARE(read.type, given.type);
    QCOMPARE(read.id, given.id);
    QCOMPARE(read.fileAction, given.fileAction);
    QCOMPARE(read.objectId, given.objectId);
    QCOMPARE(read.varloNotificationData, given.varloNotificationData);
    QCOMPARE(read.objectType, given.objectType);
    QCOMPARE(read.objectName, given.objectName);
    QCOMPARE(read.subject, given.subject);
    QCOMPARE(read.subjectRich, given.subjectRich);
    QCOMPARE(read.subjectRichParameters, given.subjectRichParameters);
    QCOMPARE(read.subjectDisplay, given.subjectDisplay);
    QCOMPARE(read.message, given.message);
    QCOMPARE(read.folder, given.folder);
    QCOMPARE(read.file, given.file);
    QCOMPARE(read.renamedFile, given.renamedFile);
    QCOMPARE(read.link, given.link);
    QCOMPARE(read.dateTime, given.dateTime);
    QCOMPARE(read.expireAtMsecs, given.expireAtMsecs);
    QCOMPARE(read.accName, given.accName);
    QCOMPARE(read.accountId, given.accountId);
    QCOMPARE(read.icon, given.icon);
    QCOMPARE(read.isCurrentUserFileActivity, given.isCurrentUserFileActivity);
    QCOMPARE(read.previews, given.previews);
    QCOMPARE(read.syncFileItemStatus, given.syncFileItemStatus);
    QCOMPARE(read.syncResultStatus, given.syncResultStatus);
    QCOMPARE(read.links, given.links);
    QCOMPARE(read.shouldNotify, given.shouldNotify);
}

} // namespace

// The data table keeps its cells by meta type, which a std::function has to be declared for. The
// macro specialises a Qt template, so it stands at global scope, after the unnamed namespace has
// closed.
Q_DECLARE_METATYPE(Change)

class TestActivityRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A row that differs from the one before in any one field reads back with it, and the rows
    // around it keep theirs.
    void testRowsReadBackAsGiven_data()
    {
        QTest::addColumn<Change>("change");
        // Taking the lambda as a Change converts it to the column's type. Streamed into the row
        // directly, it would arrive as its own closure type and not match the column.
        const auto row = [](const char *name, Change change) { QTest::newRow(name) << change; };
        // The base case: the third row then differs from its neighbours by nothing but the values
        // syncRow derives from n.
        row("nothing but the row's own fields", [](Activity &) {});
        // The change is applied to syncRow(3), so file and message still name file-3.txt while the
        // preview names something else. The next rows break the same agreement between file,
        // message and preview in other ways.
        row("preview names another file", [](Activity &a) { a.previews.first().filename = QStringLiteral("other"); });
        row("preview without a name", [](Activity &a) { a.previews.first().filename.clear(); });
        row("two previews", [](Activity &a) { a.previews.append(a.previews.constFirst()); });
        row("no preview", [](Activity &a) { a.previews.clear(); });
        row("no file", [](Activity &a) { a.file.clear(); });
        row("message names another file", [](Activity &a) { a.message = QStringLiteral("Synced other.txt"); });
        // The name matches the changed row's own file, as that row comes from syncRow(3), but
        // stands at the start of the message and not at its end. Another row index in the test
        // would turn this into a foreign name.
        row("message around the file's name", [](Activity &a) { a.message = QStringLiteral("file-3.txt was synced"); });
        row("message names no file", [](Activity &a) { a.message = QStringLiteral("Disk full"); });
        row("no message", [](Activity &a) { a.message.clear(); });
        row("id", [](Activity &a) { a.id = -4711; });
        row("type", [](Activity &a) { a.type = Activity::NotificationType; });
        row("file action", [](Activity &a) { a.fileAction = QStringLiteral("file_deleted"); });
        row("object id", [](Activity &a) { a.objectId = 7; });
        row("chat data", [](Activity &a) { a.varloNotificationData.messageSent = QStringLiteral("hi"); });
        row("object type", [](Activity &a) { a.objectType = QStringLiteral("chat"); });
        row("object name", [](Activity &a) { a.objectName = QStringLiteral("name"); });
        row("subject", [](Activity &a) { a.subject = QStringLiteral("Disk full"); });
        row("rich subject", [](Activity &a) { a.subjectRich = QStringLiteral("{file} changed"); });
        // The parameter travels as a QVariant inside a map, so this case covers a nested value and
        // not a plain text.
        row("rich parameters", [](Activity &a) {
            RichSubjectParameter parameter;
            parameter.name = QStringLiteral("file.txt");
            a.subjectRichParameters.insert(QStringLiteral("file"), QVariant::fromValue(parameter));
        });
        row("display subject", [](Activity &a) { a.subjectDisplay = QStringLiteral("file.txt changed"); });
        row("folder", [](Activity &a) { a.folder = QStringLiteral("2"); });
        row("renamed file", [](Activity &a) { a.renamedFile = QStringLiteral("dir/renamed.txt"); });
        row("link", [](Activity &a) { a.link = QUrl(QStringLiteral("https://other.example.com")); });
        row("expiry", [](Activity &a) { a.expireAtMsecs = 1700000100000; });
        row("account name", [](Activity &a) { a.accName = QStringLiteral("bob@cloud.example.com"); });
        row("account id", [](Activity &a) { a.accountId = QStringLiteral("1"); });
        row("icon", [](Activity &a) { a.icon = QStringLiteral("icon.svg"); });
        row("own file activity", [](Activity &a) { a.isCurrentUserFileActivity = true; });
        row("preview mime type", [](Activity &a) { a.previews.first().mimeType = QStringLiteral("image/png"); });
        row("file status", [](Activity &a) { a.syncFileItemStatus = SyncFileItem::NormalError; });
        row("run status", [](Activity &a) { a.syncResultStatus = SyncResult::Error; });
        row("links", [](Activity &a) {
            ActivityLink link;
            link.verb = "FIX_CONFLICT_LOCALLY";
            a.links.append(link);
        });
        row("no notification", [](Activity &a) { a.shouldNotify = false; });
    }

    void testRowsReadBackAsGiven()
    {
        QFETCH(Change, change);
        // Index 2 is changed, which leaves two alike rows before it and one after. The last row
        // shows whether a value of the changed one is carried over into its successor.
        ActivityList given{syncRow(1), syncRow(2), syncRow(3), syncRow(4)};
        change(given[2]);
        ActivityRows rows;
        for (const Activity &activity : std::as_const(given))
            rows.append(activity);
        QCOMPARE(rows.size(), given.size());
        for (qsizetype row = 0; row < given.size(); ++row) {
            compareRecords(rows.at(row), given.at(row));
            // Stops at the first bad row and adds its index, which the field comparison can't
            // report by itself.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("row %1").arg(row)));
            // These accessors answer for one field without a whole record being asked for, and
            // have to agree with the record read above.
            QCOMPARE(rows.dateTime(row), given.at(row).dateTime);
            QCOMPARE(rows.type(row), given.at(row).type);
            QCOMPARE(rows.isRecentActivity(row), given.at(row).isRecentActivity());
            QCOMPARE(rows.isNotification(row), given.at(row).isNotification());
            // syncRow sets no id, so unchanged rows are equal to one another and the expected
            // index is 0 for each of them. With the changed id, the row at index 2 is found at 2
            // and the others still at 0.
            QCOMPARE(rows.indexOf(given.at(row)), given.indexOf(given.at(row)));
        }
        // The second way to read the rows, as one list, has to yield the same records as reading
        // them one at a time.
        const ActivityList list = rows.toList();
        QCOMPARE(list.size(), given.size());
        for (qsizetype row = 0; row < given.size(); ++row)
            compareRecords(list.at(row), given.at(row));
    }

    // A row replaced or removed among rows that share what they have in common leaves the others
    // as they were.
    void testReplaceAndRemoveLeaveTheOthers()
    {
        ActivityRows rows;
        ActivityList given;
        for (int n = 0; n < 5; ++n) {
            given.append(syncRow(n));
            rows.append(given.constLast());
        }
        // The changed row differs in chat data and subject from rows it otherwise resembles, so
        // the replacement can't simply keep what the old row shared with them.
        given[2].varloNotificationData.messageSent = QStringLiteral("sent");
        given[2].subject = QStringLiteral("changed");
        // The replacement comes first, while index 2 means the same row in both lists. After the
        // removal of row 0 the changed row sits at index 1, and the appended one makes it five
        // rows again: files 1 to 5.
        rows.replace(2, given.at(2));
        rows.remove(0, 1);
        given.removeFirst();
        rows.append(syncRow(5));
        given.append(syncRow(5));
        // Run after each stage of edits. Its checks return from the lambda alone, which is why the
        // test asks for a failure after these calls.
        const auto compareAll = [&rows, &given] {
            QCOMPARE(rows.size(), given.size());
            for (qsizetype row = 0; row < given.size(); ++row) {
                compareRecords(rows.at(row), given.at(row));
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QStringLiteral("row %1").arg(row)));
            }
        };
        compareAll();
        if (QTest::currentTestFailed())
            return;

        // Most rows gone: the texts of the others are kept anew.
        rows.remove(1, 3);
        // The arguments are a start and a count: three rows from index 1 go, and the rows for
        // files 1 and 5 remain.
        given.remove(1, 3);
        compareAll();
        if (QTest::currentTestFailed())
            return;
        // Appending after the large removal shows that the container still takes new rows beside
        // the two that were left.
        rows.append(syncRow(6));
        given.append(syncRow(6));
        compareAll();
        if (QTest::currentTestFailed())
            return;
        // Empties the container by removal and not by clear. The row appended next has no
        // neighbour left to take common values from.
        rows.remove(0, rows.size());
        QVERIFY(rows.isEmpty());
        rows.append(syncRow(7));
        compareRecords(rows.at(0), syncRow(7));
    }

    // Equality is Activity's: type, id and account name.
    void testIndexOf()
    {
        ActivityRows rows;
        Activity notification;
        notification.type = Activity::NotificationType;
        notification.id = 12;
        notification.accName = QStringLiteral("alice@cloud.example.com");
        rows.append(syncRow(1));
        rows.append(notification);
        // Differs in the subject alone, which equality leaves out, so the stored notification at
        // index 1 is still found.
        Activity same = notification;
        same.subject = QStringLiteral("another subject");
        QCOMPARE(rows.indexOf(same), 1);
        Activity otherAccount = notification;
        otherAccount.accName = QStringLiteral("bob@cloud.example.com");
        QCOMPARE(rows.indexOf(otherAccount), -1);
        // Id and account name stay the same here, so the type alone has to keep the two apart.
        Activity otherType = notification;
        otherType.type = Activity::ActivityType;
        QVERIFY(!rows.contains(otherType));
        // The notification was found before, so its absence afterwards is due to the clearing.
        rows.clear();
        QVERIFY(rows.isEmpty());
        QVERIFY(!rows.contains(notification));
    }
};

// A core application is enough, as the tests handle records and open no window.
QTEST_GUILESS_MAIN(TestActivityRows)
#include "testactivityrows.moc"
