/*
 * Pins down how an activity record is built from the server's JSON and how it then describes
 * itself: links, icons, title and subtitle, order, classification and offered actions.
 * makeAccount() supplies the account whose URL, user and id the parser uses, json() reads the
 * fixtures, and link() makes action links with a chosen verb. Tests whose cases differ only in
 * values are pairs: a slot ending in _data fills rows, and the slot it is named after runs once
 * per row. Nothing is sent to a server and no test waits; each result is computed directly from
 * its input.
 */
#include "account.h"
#include "activity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTest>

using namespace HKV;

namespace {

// The default URL has port 8443, which lets a test tell a link that took over the account's port
// from one left alone. The user is set because the parser compares it with the "user" member of an
// activity.
AccountPtr makeAccount(const QString &url = QStringLiteral("https://cloud.example.com:8443/"))
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(url));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

// JSON written with single quotes, which keeps the fixtures readable.
QJsonObject json(const QByteArray &text)
{
    // Every apostrophe becomes a double quote, so a fixture cannot hold one inside a value. Text
    // that does not parse gives an empty object without an error, and a typo in a fixture then
    // looks like missing members. The copy is there because replace() changes the array in place.
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// The label has a non-empty default because visibleLinks() leaves out links without one;
// testVisibleLinks() passes an empty label on purpose.
ActivityLink link(const char *verb, const QString &label = QStringLiteral("label"))
{
    // From here on the name means this variable, which hides the function.
    ActivityLink link;
    link.verb = verb;
    link.label = label;
    link.link = QStringLiteral("https://cloud.example.com/action");
    return link;
}

} // namespace

// QTEST(value, "column") compares a value with the named column of the current row, so the names
// given to addColumn() must match those in QFETCH and QTEST exactly; a mismatch shows up only when
// the test runs.
class TestActivity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The id is accepted as a JSON number or as a string of digits; everything else shown here
    // gives 0.
    void testActivityId_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("id");
        QTest::newRow("number") << QByteArray("{'activity_id': 4711}") << qint64(4711);
        QTest::newRow("string of digits") << QByteArray("{'activity_id': '4711'}") << qint64(4711);
        // This is 2^33, which a 32-bit conversion on the way would cut to 0.
        QTest::newRow("beyond 32 bits") << QByteArray("{'activity_id': '8589934592'}") << qint64(8589934592);
        // One letter spoils the whole string: the result is 0, not the leading 47.
        QTest::newRow("string with a letter") << QByteArray("{'activity_id': '47a11'}") << qint64(0);
        QTest::newRow("missing") << QByteArray("{}") << qint64(0);
    }

    // The type is checked on each row, because it is set even when the body is empty.
    void testActivityId()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, id);
        const Activity activity = Activity::fromActivityJson(json(body), makeAccount());
        QCOMPARE(activity.id, id);
        QCOMPARE(activity.type, Activity::ActivityType);
    }

    // Walks one full record through the parser and then varies the two conditions of
    // isCurrentUserFileActivity one at a time.
    void testFields()
    {
        // One account serves the whole test, because its id and display name are compared with
        // those in the record.
        const AccountPtr account = makeAccount();
        const Activity activity = Activity::fromActivityJson(
                json("{"
                     "'activity_id': 12, 'type': 'file_created', 'object_type': 'files', 'object_id': 33,"
                     "'object_name': '/docs/a.txt', 'subject': 'You created a.txt', 'message': 'm',"
                     "'link': '/apps/files/', 'datetime': '2026-03-01T10:00:00+00:00', 'user': 'alice',"
                     "'icon': 'https://cloud.example.com/core/img/actions/add-color.svg'}"),
                account);
        // The JSON member "type" ends up in fileAction; the record's own type is the enum that
        // testActivityId() checks.
        QCOMPARE(activity.fileAction, QStringLiteral("file_created"));
        QCOMPARE(activity.objectId, 33);
        // The one member "object_name" fills both file and objectName.
        QCOMPARE(activity.file, QStringLiteral("/docs/a.txt"));
        QCOMPARE(activity.objectName, QStringLiteral("/docs/a.txt"));
        QCOMPARE(activity.accName, account->displayName());
        QCOMPARE(activity.accountId, account->id());
        QCOMPARE(activity.dateTime, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
        // A server path is completed with the account's scheme, host and port.
        QCOMPARE(activity.link, QUrl(QStringLiteral("https://cloud.example.com:8443/apps/files/")));
        // True needs both: the object type is "files" and the user is the account's own.
        QVERIFY(activity.isCurrentUserFileActivity);
        // Without previews the server's icon stays as it is.
        QCOMPARE(activity.icon, QStringLiteral("https://cloud.example.com/core/img/actions/add-color.svg"));

        // Right object type, but another user.
        const Activity byOther = Activity::fromActivityJson(json("{'object_type': 'files', 'user': 'bob'}"), account);
        QVERIFY(!byOther.isCurrentUserFileActivity);
        // Right user, but not a file.
        const Activity notFiles
                = Activity::fromActivityJson(json("{'object_type': 'calendar', 'user': 'alice'}"), account);
        QVERIFY(!notFiles.isCurrentUserFileActivity);
    }

    // The account's port is added only to a link with the account's scheme and host and no port of
    // its own. Links that differ in any of these come back unchanged.
    void testResolveLink_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QUrl>("expected");
        const QString account = QStringLiteral("https://cloud.example.com:8443/");
        QTest::newRow("server path") << account << QStringLiteral("/apps/files/")
                                     << QUrl(QStringLiteral("https://cloud.example.com:8443/apps/files/"));
        QTest::newRow("account host without port")
                << account << QStringLiteral("https://cloud.example.com/index.php/apps/deck")
                << QUrl(QStringLiteral("https://cloud.example.com:8443/index.php/apps/deck"));
        QTest::newRow("foreign host") << account << QStringLiteral("https://other.example.net/page")
                                      << QUrl(QStringLiteral("https://other.example.net/page"));
        // Hosts must be compared whole. A plain prefix test would take this one for the account's
        // host and alter the link.
        QTest::newRow("foreign host that starts like the account's")
                << account << QStringLiteral("https://cloud.example.com.evil.net/page")
                << QUrl(QStringLiteral("https://cloud.example.com.evil.net/page"));
        QTest::newRow("foreign host with its own port") << account << QStringLiteral("https://other.example.net:9000/x")
                                                        << QUrl(QStringLiteral("https://other.example.net:9000/x"));
        // Port 8443 belongs to the account's https address, so an http link must not take it over.
        QTest::newRow("account host, other scheme") << account << QStringLiteral("http://cloud.example.com/x")
                                                    << QUrl(QStringLiteral("http://cloud.example.com/x"));
        // A port given in the link wins over the account's 8443.
        QTest::newRow("account host, own port") << account << QStringLiteral("https://cloud.example.com:9443/x")
                                                << QUrl(QStringLiteral("https://cloud.example.com:9443/x"));
        QTest::newRow("account without port")
                << QStringLiteral("https://cloud.example.com/") << QStringLiteral("/apps/files/")
                << QUrl(QStringLiteral("https://cloud.example.com/apps/files/"));
        // An empty link stays an empty URL and does not turn into the server's root.
        QTest::newRow("empty") << account << QString() << QUrl();
    }

    // The function needs only the account's URL, so no account object is made here.
    void testResolveLink()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, link);
        QFETCH(QUrl, expected);
        QCOMPARE(resolveActivityLink(QUrl(accountUrl), link), expected);
    }

    // Follows a rich subject from the JSON through the display text to the split into title and
    // subtitle.
    void testRichSubject()
    {
        // The array holds two elements: the template and an object with one parameter for each
        // placeholder name.
        const Activity activity = Activity::fromActivityJson(
                json("{"
                     "'subject_rich': ['{user} shared {file} with you',"
                     "{'user': {'type': 'user', 'id': 'user1', 'name': 'user1'},"
                     "'file': {'type': 'file', 'id': '7', 'name': 'x.txt', 'path': '/docs/x.txt',"
                     "'link': 'https://other.example.net/f/7'}}]}"),
                makeAccount());
        // The template is kept as received; only the display text has the placeholders replaced by
        // the parameters' names.
        QCOMPARE(activity.subjectRich, QStringLiteral("{user} shared {file} with you"));
        QCOMPARE(activity.subjectDisplay, QStringLiteral("user1 shared x.txt with you"));
        QCOMPARE(activity.displaySubject(), QStringLiteral("user1 shared x.txt with you"));
        // A missing key would give a default-made parameter here and not an error; the check of
        // the path is what catches that.
        const auto file = activity.subjectRichParameters.value(QStringLiteral("file")).value<RichSubjectParameter>();
        QCOMPARE(file.path, QStringLiteral("/docs/x.txt"));
        // A parameter's link on a foreign host does not take the account's port either.
        QCOMPARE(file.link, QUrl(QStringLiteral("https://other.example.net/f/7")));

        // The file is preferred to the user, although the user comes first in the template.
        const Activity::RichParameterEntry primary = activity.primaryRichParameter();
        QCOMPARE(primary.key, QStringLiteral("file"));
        QCOMPARE(primary.label, QStringLiteral("x.txt"));
        // Taking out {file} leaves two spaces between "shared" and "with"; the expected text shows
        // that they are folded into one.
        QCOMPARE(activity.subjectWithoutParameter(QStringLiteral("file")), QStringLiteral("user1 shared with you"));
        // An empty key removes nothing, which suits an activity without a primary parameter.
        QCOMPARE(activity.subjectWithoutParameter(QString()), activity.displaySubject());
        // Not a file event, so the title comes from the rich parameter and leaves it out of the subtitle.
        QCOMPARE(activity.previewTitleAndSubtitle(),
                 qMakePair(QStringLiteral("x.txt"), QStringLiteral("user1 shared with you")));
    }

    // Covers templates that are incomplete or whose placeholders and parameters do not match.
    void testRichSubjectEdges_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("subjectRich");
        QTest::addColumn<QString>("subjectDisplay");
        // Without the parameter object the rich subject is ignored as a whole, and the template is
        // not kept either.
        QTest::newRow("one element only")
                << QByteArray("{'subject_rich': ['{user} did it']}") << QString() << QString();
        // A name that starts with a digit is not a placeholder: {1x} stays in the text although a
        // parameter of that name exists.
        QTest::newRow("key starting with a digit")
                << QByteArray("{'subject_rich': ['{1x} and {user}', {'user': {'name': 'bob'}, '1x': {'name': 'no'}}]}")
                << QStringLiteral("{1x} and {user}") << QStringLiteral("{1x} and bob");
        // A valid placeholder without a parameter becomes empty text. The space before it remains,
        // so the result is "bob and " with a trailing space.
        QTest::newRow("placeholder without parameter")
                << QByteArray("{'subject_rich': ['{user} and {other}', {'user': {'name': 'bob'}}]}")
                << QStringLiteral("{user} and {other}") << QStringLiteral("bob and ");
        // Every occurrence is replaced, not just the first.
        QTest::newRow("placeholder twice")
                << QByteArray("{'subject_rich': ['{user}, {user}', {'user': {'name': 'bob'}}]}")
                << QStringLiteral("{user}, {user}") << QStringLiteral("bob, bob");
    }

    void testRichSubjectEdges()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, subjectRich);
        QFETCH(QString, subjectDisplay);
        const Activity activity = Activity::fromActivityJson(json(body), makeAccount());
        QCOMPARE(activity.subjectRich, subjectRich);
        QCOMPARE(activity.subjectDisplay, subjectDisplay);
        // A rejected rich subject must not leave parameters behind, since primaryRichParameter()
        // reads them without looking at the template.
        if (subjectRich.isEmpty())
            QVERIFY(activity.subjectRichParameters.isEmpty());
    }

    // A calendar activity without a link of its own takes one from its rich parameters; other
    // object types do not.
    void testCalendarLink()
    {
        const QByteArray body
                = "{'object_type': '%1',"
                  "'subject_rich': ['{a} {b} {c}', {'a': {'name': 'a'},"
                  "'b': {'name': 'b', 'link': '/apps/calendar/b'}, 'c': {'name': 'c', 'link': '/apps/calendar/c'}}]}";
        // QByteArray has no arg(), hence the detour through QString. It fills in only %1 and
        // leaves the braces of the template alone.
        const Activity calendar = Activity::fromActivityJson(
                json(QString::fromUtf8(body).arg(QStringLiteral("calendar")).toUtf8()), makeAccount());
        // Parameter a has no link, so b is the first that can supply one, and c is not looked at.
        // The path is resolved against the account like other links.
        QCOMPARE(calendar.link, QUrl(QStringLiteral("https://cloud.example.com:8443/apps/calendar/b")));
        const Activity files = Activity::fromActivityJson(
                json(QString::fromUtf8(body).arg(QStringLiteral("files")).toUtf8()), makeAccount());
        // The same parameters with links, but for files the activity's link stays empty.
        QVERIFY(files.link.isEmpty());
    }

    // For document types the server's preview source is replaced by a file type icon; an image
    // keeps its thumbnail.
    void testPreviews_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isMimeTypeIcon");
        // The icon address is built from the account's URL and therefore has port 8443, while the
        // thumbnail's address below is expected exactly as the server sent it.
        const QString filetypes
                = QStringLiteral("https://cloud.example.com:8443/index.php/apps/theming/img/core/filetypes/");
        QTest::newRow("text") << QStringLiteral("text/plain") << filetypes + QStringLiteral("text.svg") << true;
        // Markdown shares the icon of plain text.
        QTest::newRow("markdown") << QStringLiteral("text/markdown") << filetypes + QStringLiteral("text.svg") << true;
        QTest::newRow("pdf") << QStringLiteral("application/pdf") << filetypes + QStringLiteral("application-pdf.svg")
                             << true;
        QTest::newRow("image") << QStringLiteral("image/png") << QStringLiteral("https://cloud.example.com/thumb")
                               << false;
    }

    // The fixture stays the same for all rows except the MIME type, so that alone decides the
    // source and the icon flag.
    void testPreviews()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, source);
        QFETCH(bool, isMimeTypeIcon);
        // The JSON says isMimeTypeIcon is false on every row. Where the result is true, it was
        // derived from the MIME type.
        QJsonObject preview{{QStringLiteral("link"), QStringLiteral("https://cloud.example.com/f/3")},
                            {QStringLiteral("mimeType"), mimeType},
                            {QStringLiteral("fileId"), 3},
                            {QStringLiteral("view"), QStringLiteral("files")},
                            {QStringLiteral("filename"), QStringLiteral("a")},
                            {QStringLiteral("source"), QStringLiteral("https://cloud.example.com/thumb")},
                            {QStringLiteral("isMimeTypeIcon"), false}};
        const Activity activity = Activity::fromActivityJson(
                QJsonObject{{QStringLiteral("previews"), QJsonArray{preview}}}, makeAccount());
        QCOMPARE(activity.previews.size(), 1);
        const PreviewData &data = activity.previews.first();
        QCOMPARE(data.source, source);
        QCOMPARE(data.isMimeTypeIcon, isMimeTypeIcon);
        QCOMPARE(data.fileId, 3);
        QCOMPARE(data.view, QStringLiteral("files"));
        QCOMPARE(data.filename, QStringLiteral("a"));
    }

    // Some of the server's action icons are swapped for local ones that can be coloured, but only
    // when the activity has previews.
    void testIconWithPreviews_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("withPreviews");
        const QString server = QStringLiteral("https://cloud.example.com/core/img/actions/");
        // The file name changes as well: add-color.svg on the server corresponds to add.svg among
        // the local icons.
        QTest::newRow("add") << server + QStringLiteral("add-color.svg")
                             << QStringLiteral("image://svgimage-custom-color/add.svg");
        QTest::newRow("delete") << server + QStringLiteral("delete.svg")
                                << QStringLiteral("image://svgimage-custom-color/delete.svg");
        // Unlike add-color.svg, the coloured delete icon is not mapped and stays the server's.
        QTest::newRow("delete-color") << server + QStringLiteral("delete-color.svg")
                                      << server + QStringLiteral("delete-color.svg");
        QTest::newRow("change") << server + QStringLiteral("change.svg")
                                << QStringLiteral("image://svgimage-custom-color/change.svg");
        QTest::newRow("other") << server + QStringLiteral("share.svg") << server + QStringLiteral("share.svg");
    }

    // Parses the same body twice, without and with a preview, so a difference in the icon can come
    // only from the preview.
    void testIconWithPreviews()
    {
        QFETCH(QString, icon);
        QFETCH(QString, withPreviews);
        // The content of the preview is of no interest here; one with nothing but a MIME type is
        // enough.
        const QJsonObject preview{{QStringLiteral("mimeType"), QStringLiteral("image/png")}};
        QJsonObject body{{QStringLiteral("icon"), icon}};
        QCOMPARE(Activity::fromActivityJson(body, makeAccount()).icon, icon);
        body.insert(QStringLiteral("previews"), QJsonArray{preview});
        QCOMPARE(Activity::fromActivityJson(body, makeAccount()).icon, withPreviews);
    }

    // Maps MIME types to icon file names, including types that match only by inheritance and types
    // that match nothing.
    void testFileTypeIconPath_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        // The MIME database returns an invalid type for an unknown name, and that has to give the
        // generic icon too.
        QTest::newRow("invalid") << QStringLiteral("no/such-type") << QStringLiteral("file.svg");
        QTest::newRow("plain text") << QStringLiteral("text/plain") << QStringLiteral("text.svg");
        // C source has no entry of its own; it is a text file because the MIME database lets it
        // inherit text/plain.
        QTest::newRow("inherits text") << QStringLiteral("text/x-csrc") << QStringLiteral("text.svg");
        QTest::newRow("image") << QStringLiteral("image/jpeg") << QStringLiteral("image.svg");
        QTest::newRow("audio") << QStringLiteral("audio/mpeg") << QStringLiteral("audio.svg");
        QTest::newRow("video") << QStringLiteral("video/mp4") << QStringLiteral("video.svg");
        QTest::newRow("word") << QStringLiteral("application/msword") << QStringLiteral("x-office-document.svg");
        QTest::newRow("odt") << QStringLiteral("application/vnd.oasis.opendocument.text")
                             << QStringLiteral("x-office-document.svg");
        // Shares the beginning of its name with the text document above, yet gets another icon, so
        // the prefix alone cannot decide.
        QTest::newRow("drawing") << QStringLiteral("application/vnd.oasis.opendocument.graphics")
                                 << QStringLiteral("x-office-drawing.svg");
        QTest::newRow("presentation") << QStringLiteral("application/vnd.ms-powerpoint")
                                      << QStringLiteral("x-office-presentation.svg");
        QTest::newRow("spreadsheet") << QStringLiteral("application/vnd.ms-excel")
                                     << QStringLiteral("x-office-document.svg");
        QTest::newRow("pdf") << QStringLiteral("application/pdf") << QStringLiteral("application-pdf.svg");
        // A valid type outside all the groups falls back to the same icon as an invalid one.
        QTest::newRow("zip") << QStringLiteral("application/zip") << QStringLiteral("file.svg");
    }

    // The path has no host: the function is static and knows no account. testPreviews() shows the
    // same path with the account's URL in front.
    void testFileTypeIconPath()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        QCOMPARE(Activity::fileTypeIconPath(QMimeDatabase().mimeTypeForName(mimeType)),
                 QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon);
    }

    // Equality and order look at different members: equality at type, id and account name, order
    // at the date. Two records can therefore be equal and still have an order between them.
    void testEqualityAndOrder()
    {
        Activity a;
        a.type = Activity::NotificationType;
        a.id = 5;
        a.accName = QStringLiteral("alice@cloud");
        a.subject = QStringLiteral("one");
        a.dateTime = QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC);
        // A copy that keeps type, id and account name but differs in subject, folder and date,
        // which must not matter for equality.
        Activity b = a;
        b.subject = QStringLiteral("two");
        b.folder = QStringLiteral("f");
        b.dateTime = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        QVERIFY(a == b);
        QVERIFY(!(a != b));
        // The identity is the pair of id and account name; the type is not part of it, although
        // equality looks at it.
        QCOMPARE(a.ident(), qMakePair(qint64(5), QStringLiteral("alice@cloud")));

        // Ids count within one account only, so the same id under another account name is another
        // record.
        Activity otherAccount = a;
        otherAccount.accName = QStringLiteral("alice@other");
        QVERIFY(a != otherAccount);
        Activity otherType = a;
        otherType.type = Activity::ActivityType;
        QVERIFY(a != otherType);

        // Newest first, also through the meta-type's comparison (which tells equal records first).
        QVERIFY(a < b);
        // The record of 2 January sorts before that of 1 January: "less" means newer.
        QVERIFY(b > a);
        QVERIFY(!(b < a));
        Activity older = b;
        // A different id is needed here. With id 5 the record would equal a, and the variant
        // comparison would answer Equivalent without looking at the dates.
        older.id = 6;
        const QVariant left = QVariant::fromValue(a);
        const QVariant right = QVariant::fromValue(older);
        QCOMPARE(QVariant::compare(left, right), QPartialOrdering::Less);
        QCOMPARE(QVariant::compare(right, left), QPartialOrdering::Greater);
        // Same dates as in the a < b check above, but a and b are equal records, and for variants
        // that settles it.
        QCOMPARE(QVariant::compare(left, QVariant::fromValue(b)), QPartialOrdering::Equivalent);
    }

    // At most one of the three flags is true on any row, so the groups do not overlap.
    void testClassification_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("syncError");
        QTest::addColumn<bool>("recent");
        QTest::addColumn<bool>("notification");
        QTest::newRow("activity") << int(Activity::ActivityType) << int(SyncFileItem::NoStatus) << false << true
                                  << false;
        // A synced item falls under recent activity or sync errors depending on its status; the
        // next two rows show the other side.
        QTest::newRow("synced item") << int(Activity::SyncFileItemType) << int(SyncFileItem::Success) << false << true
                                     << false;
        QTest::newRow("item error") << int(Activity::SyncFileItemType) << int(SyncFileItem::NormalError) << true
                                    << false << false;
        // An ignored file counts as a sync error as well, not only a real failure.
        QTest::newRow("ignored item") << int(Activity::SyncFileItemType) << int(SyncFileItem::FileIgnored) << true
                                      << false << false;
        // The type alone makes this an error; the status is not set.
        QTest::newRow("sync result") << int(Activity::SyncResultType) << int(SyncFileItem::NoStatus) << true << false
                                     << false;
        QTest::newRow("notification") << int(Activity::NotificationType) << int(SyncFileItem::NoStatus) << false
                                      << false << true;
        QTest::newRow("settings notice") << int(Activity::OpenSettingsNotificationType) << int(SyncFileItem::NoStatus)
                                         << false << false << true;
        // A placeholder row belongs to none of the groups.
        QTest::newRow("fetching row") << int(Activity::DummyFetchingActivityType) << int(SyncFileItem::NoStatus)
                                      << false << false << false;
    }

    void testClassification()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        Activity activity;
        // The rows carry enum values as int; they are cast back here, so a new row has to name the
        // enum and not a bare number.
        activity.type = Activity::Type(type);
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        QTEST(activity.isSyncError(), "syncError");
        QTEST(activity.isRecentActivity(), "recent");
        QTEST(activity.isNotification(), "notification");
    }

    // Dismissing needs at least one link and a status that is not a conflict or a file name
    // problem.
    void testCanBeDismissed_data()
    {
        QTest::addColumn<bool>("hasLinks");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dismissable");
        QTest::newRow("no links") << false << int(SyncFileItem::NoStatus) << false;
        QTest::newRow("links") << true << int(SyncFileItem::NoStatus) << true;
        // This status and the three that follow block dismissal even though links are present.
        QTest::newRow("conflict") << true << int(SyncFileItem::Conflict) << false;
        QTest::newRow("case clash") << true << int(SyncFileItem::FileNameClash) << false;
        QTest::newRow("invalid name") << true << int(SyncFileItem::FileNameInvalid) << false;
        QTest::newRow("invalid on server") << true << int(SyncFileItem::FileNameInvalidOnServer) << false;
        // Not every error blocks it: an ordinary one can still be dismissed.
        QTest::newRow("error") << true << int(SyncFileItem::NormalError) << true;
    }

    void testCanBeDismissed()
    {
        QFETCH(bool, hasLinks);
        QFETCH(int, status);
        Activity activity;
        // Fixed for all rows, so that only the links and the status make a difference.
        activity.type = Activity::NotificationType;
        if (hasLinks)
            activity.links = {link("GET")};
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        QTEST(activity.canBeDismissed(), "dismissable");
    }

    // Several rows set an object type or a file action that would suggest another icon, to fix
    // which property wins.
    void testSystemIconName_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("fileAction");
        QTest::addColumn<QString>("name");
        const int none = SyncFileItem::NoStatus;
        QTest::newRow("fetching") << int(Activity::DummyFetchingActivityType) << none << QString() << QString()
                                  << QStringLiteral("clock");
        QTest::newRow("more") << int(Activity::DummyMoreActivitiesAvailableType) << none << QString() << QString()
                              << QStringLiteral("clock");
        QTest::newRow("notification") << int(Activity::NotificationType) << none << QString() << QString()
                                      << QStringLiteral("bell");
        QTest::newRow("sync result") << int(Activity::SyncResultType) << none << QString() << QString()
                                     << QStringLiteral("exclamationmark.triangle");
        // The error wins over the file action: a conflict on a deleted file shows the triangle,
        // not the trash.
        QTest::newRow("item error") << int(Activity::SyncFileItemType) << int(SyncFileItem::Conflict) << QString()
                                    << QStringLiteral("file_deleted") << QStringLiteral("exclamationmark.triangle");
        // An ignored item is a sync error for isSyncError(), but its icon still follows the file
        // action.
        QTest::newRow("ignored deletion") << int(Activity::SyncFileItemType) << int(SyncFileItem::FileIgnored)
                                          << QString() << QStringLiteral("file_deleted") << QStringLiteral("trash");
        QTest::newRow("item renamed") << int(Activity::SyncFileItemType) << int(SyncFileItem::Success) << QString()
                                      << QStringLiteral("file_renamed") << QStringLiteral("pencil");
        QTest::newRow("item") << int(Activity::SyncFileItemType) << none << QString() << QStringLiteral("file_created")
                              << QStringLiteral("doc");
        // For a server activity the object type is looked at before the file action, so a call
        // keeps its own icon even with "file_deleted".
        QTest::newRow("call") << int(Activity::ActivityType) << none << QStringLiteral("call")
                              << QStringLiteral("file_deleted") << QStringLiteral("message");
        QTest::newRow("calendar") << int(Activity::ActivityType) << none << QStringLiteral("calendar") << QString()
                                  << QStringLiteral("calendar");
        QTest::newRow("deleted") << int(Activity::ActivityType) << none << QStringLiteral("files")
                                 << QStringLiteral("file_deleted") << QStringLiteral("trash");
        // The pencil is for synced items only; a renamed file in a server activity gets the plain
        // document.
        QTest::newRow("renamed activity") << int(Activity::ActivityType) << none << QStringLiteral("files")
                                          << QStringLiteral("file_renamed") << QStringLiteral("doc");
    }

    // The members are set directly and not parsed, because the parser always yields an activity
    // and could not give the other types.
    void testSystemIconName()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(QString, objectType);
        QFETCH(QString, fileAction);
        Activity activity;
        activity.type = Activity::Type(type);
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        activity.objectType = objectType;
        activity.fileAction = fileAction;
        QTEST(activity.systemIconName(), "name");
    }

    // Which links show depends on the object type, on the label and on an upper limit for the
    // index. Link 3 appears in no row because it has no label.
    void testVisibleLinks_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<int>("maxIndex");
        QTest::addColumn<QList<int>>("visible");
        // Links: 0 GET, 1 DELETE, 2 WEB, 3 POST without label, 4 REPLY.
        QTest::newRow("remote share") << QStringLiteral("remote_share") << -1 << QList<int>{0, 1, 2, 4};
        // Chat leaves out both DELETE and WEB.
        QTest::newRow("chat") << QStringLiteral("chat") << -1 << QList<int>{0, 4};
        // Outside chat and remote shares only DELETE is dropped, besides the link without a label.
        QTest::newRow("other") << QStringLiteral("files") << -1 << QList<int>{0, 2, 4};
        // The limit is inclusive and refers to the position in the full list: 4 is cut off by it,
        // 3 is missing for its empty label. In the rows above, -1 means no limit.
        QTest::newRow("up to index 3") << QStringLiteral("remote_share") << 3 << QList<int>{0, 1, 2};
        QTest::newRow("up to index 0") << QStringLiteral("files") << 0 << QList<int>{0};
    }

    // Checks the returned links and their indexes together.
    void testVisibleLinks()
    {
        QFETCH(QString, objectType);
        QFETCH(int, maxIndex);
        QFETCH(QList<int>, visible);
        Activity activity;
        activity.objectType = objectType;
        activity.links = {link("GET"), link("DELETE"), link("WEB"), link("POST", QString()), link("REPLY")};
        QList<int> indexes;
        for (const Activity::IndexedLink &indexed : activity.visibleLinks(maxIndex)) {
            // The index must point into the full list and not into the filtered one. With link 1
            // hidden, WEB still has index 2, and using its position 1 would pick DELETE.
            QCOMPARE(indexed.link.verb, activity.links.at(indexed.index).verb);
            indexes.append(indexed.index);
        }
        QCOMPARE(indexes, visible);
    }

    // The actions are those of the visible links in order, followed by an extra one for
    // dismissing.
    void testPreviewActions()
    {
        Activity activity;
        activity.type = Activity::NotificationType;
        activity.objectType = QStringLiteral("chat");
        activity.links = {link("REPLY", QStringLiteral("Reply")), link("POST", QStringLiteral("Accept"))};
        const QVariantList actions = activity.previewActions();
        // Two links give three actions, since a notification with links can be dismissed.
        QCOMPARE(actions.size(), 3);
        // The outer parentheses are needed: the macro would otherwise split its arguments at the
        // commas inside the braces.
        QCOMPARE(actions.at(0).toMap(),
                 (QVariantMap{{QStringLiteral("label"), QStringLiteral("Reply")},
                              {QStringLiteral("actionType"), QStringLiteral("openActivities")},
                              {QStringLiteral("actionIndex"), 0},
                              {QStringLiteral("verb"), QStringLiteral("REPLY")}}));
        // A reply opens the activities, whereas a POST link is triggered directly; its index 1 is
        // its place in the links.
        QCOMPARE(actions.at(1).toMap().value(QStringLiteral("actionType")), QStringLiteral("trigger"));
        QCOMPARE(actions.at(1).toMap().value(QStringLiteral("actionIndex")), 1);
        // No link stands behind this action, so its index is -1 and the verb is given for it.
        QCOMPARE(actions.at(2).toMap(),
                 (QVariantMap{{QStringLiteral("label"), QStringLiteral("Dismiss")},
                              {QStringLiteral("actionType"), QStringLiteral("dismiss")},
                              {QStringLiteral("actionIndex"), -1},
                              {QStringLiteral("verb"), QStringLiteral("DELETE")}}));

        // Without links the notification cannot be dismissed, so the extra action disappears too
        // and the list is empty.
        activity.links.clear();
        QVERIFY(activity.previewActions().isEmpty());
        // An empty verb leaves the key out of the map; it is not stored as an empty value.
        QVERIFY(!Activity::actionMap(QStringLiteral("x"), QStringLiteral("y"), 1, {}).contains(QStringLiteral("verb")));
    }

    // Reads single links first and then the list of actions of an activity.
    void testLinkFromJson()
    {
        const ActivityLink parsed = ActivityLink::fromJson(
                json("{'label': 'Accept%20call', 'link': '/ocs/v2.php/x?a=%20', 'type': 'POST', 'primary': true}"));
        // Only the label is percent-decoded. In the link %20 must stay, because decoding would
        // change the address that gets requested.
        QCOMPARE(parsed.label, QStringLiteral("Accept call"));
        QCOMPARE(parsed.link, QStringLiteral("/ocs/v2.php/x?a=%20"));
        QCOMPARE(parsed.verb, QByteArray("POST"));
        QVERIFY(parsed.primary);
        QVERIFY(parsed.imageSource.isEmpty());
        // A link counts as primary only when the JSON says so.
        QVERIFY(!ActivityLink::fromJson(json("{'type': 'GET'}")).primary);

        const Activity activity = Activity::fromActivityJson(
                json("{'actions': [{'type': 'GET', 'label': 'a'}, {'type': 'WEB'}]}"), makeAccount());
        // The second action has no label and is still kept: leaving it out is up to
        // visibleLinks(), not to the parser.
        QCOMPARE(activity.links.size(), 2);
        QCOMPARE(activity.links.at(1).verb, QByteArray("WEB"));
    }

    // The flags stand for POST, REPLY, WEB and DELETE, in this order.
    void testLinkVerbs_data()
    {
        QTest::addColumn<QByteArrayList>("verbs");
        QTest::addColumn<QList<bool>>("flags");
        QTest::newRow("none") << QByteArrayList{} << QList<bool>{false, false, false, false};
        // The verbs are given in another order than the flags, since their order in the list must
        // not matter.
        QTest::newRow("post and delete") << QByteArrayList{"DELETE", "POST"} << QList<bool>{true, false, false, true};
        // GET has no flag, so it changes nothing.
        QTest::newRow("reply and web") << QByteArrayList{"WEB", "REPLY", "GET"}
                                       << QList<bool>{false, true, true, false};
        // Verbs are compared with case; "post" is not recognised as POST.
        QTest::newRow("lower case") << QByteArrayList{"post"} << QList<bool>{false, false, false, false};
    }

    void testLinkVerbs()
    {
        QFETCH(QByteArrayList, verbs);
        QFETCH(QList<bool>, flags);
        QList<ActivityLink> links;
        for (const QByteArray &verb : verbs)
            links.append(link(verb.constData()));
        const ActivityLinkVerbs found = linkVerbs(links);
        // The order in this list has to match that of the flags column. The parentheses keep the
        // macro from splitting at the commas.
        QCOMPARE((QList<bool>{found.hasPost, found.hasReply, found.hasWeb, found.hasDelete}), flags);
    }

    // Surrounding blanks are removed first, then the part after the last slash is taken.
    void testDisplayNameForPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // Nothing but blanks leaves an empty name.
        QTest::newRow("empty") << QStringLiteral("  ") << QString();
        QTest::newRow("relative with directory") << QStringLiteral("docs/sub/a.txt") << QStringLiteral("a.txt");
        // Nothing follows the last slash, so the whole trimmed path is used and the name does not
        // come out empty.
        QTest::newRow("trailing slash") << QStringLiteral(" docs/sub/ ") << QStringLiteral("docs/sub/");
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral(".");
        QTest::newRow("plain name") << QStringLiteral("a.txt ") << QStringLiteral("a.txt");
    }

    void testDisplayNameForPath()
    {
        QFETCH(QString, path);
        QTEST(Activity::displayNameForPath(path), "name");
    }

    // A mixed run of spaces, tabs and newlines becomes one space, and none remain at either end.
    void testCollapseWhitespace()
    {
        QCOMPARE(Activity::collapseWhitespace(QStringLiteral("  a \t\n b  c ")), QStringLiteral("a b c"));
    }

    // The title comes from the first that is present: a preview's file name, the object name, the
    // subject. The subtitle is then chosen so that it does not repeat the title.
    void testPreviewTitleAndSubtitle_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("previewFilename");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        const int activity = Activity::ActivityType;
        const int item = Activity::SyncFileItemType;
        // Both names are given and the preview's wins; its directory is cut off, so "/docs/p.png"
        // becomes "p.png".
        QTest::newRow("preview file name") << activity << QStringLiteral("/docs/p.png") << QStringLiteral("/docs/o.txt")
                                           << QStringLiteral("You changed it") << QString() << QStringLiteral("p.png")
                                           << QStringLiteral("You changed it");
        // For a server activity the subject is the subtitle, even when there is a message.
        QTest::newRow("object name") << activity << QString() << QStringLiteral("/docs/o.txt")
                                     << QStringLiteral("You changed it") << QStringLiteral("m")
                                     << QStringLiteral("o.txt") << QStringLiteral("You changed it");
        // For a synced item it is the other way round: the message comes before the subject.
        QTest::newRow("synced item message")
                << item << QString() << QStringLiteral("o.txt") << QStringLiteral("Uploaded")
                << QStringLiteral("Downloaded") << QStringLiteral("o.txt") << QStringLiteral("Downloaded");
        // With no message the synced item falls back to its subject.
        QTest::newRow("synced item subject")
                << item << QString() << QStringLiteral("o.txt") << QStringLiteral("Uploaded") << QString()
                << QStringLiteral("o.txt") << QStringLiteral("Uploaded");
        // Without any name the subject moves up to be the title, and the message takes its place
        // below.
        QTest::newRow("no name") << activity << QString() << QString() << QStringLiteral("Something")
                                 << QStringLiteral("details") << QStringLiteral("Something")
                                 << QStringLiteral("details");
        // The subject would repeat the title, so the message is used.
        QTest::newRow("subtitle equal to title")
                << activity << QString() << QStringLiteral("same") << QStringLiteral("same") << QStringLiteral("m")
                << QStringLiteral("same") << QStringLiteral("m");
    }

    // No rich parameters are set here, which keeps them out of the choice; testRichSubject()
    // covers a title taken from one.
    void testPreviewTitleAndSubtitle()
    {
        QFETCH(int, type);
        QFETCH(QString, previewFilename);
        Activity activity;
        activity.type = Activity::Type(type);
        if (!previewFilename.isEmpty()) {
            PreviewData preview;
            preview.filename = previewFilename;
            // The first preview has no file name, so the search must go on to the next and not
            // stop at the first entry.
            activity.previews = {PreviewData(), preview};
        }
        QFETCH(QString, objectName);
        QFETCH(QString, subject);
        QFETCH(QString, message);
        activity.objectName = objectName;
        activity.subject = subject;
        activity.message = message;
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        // The pair is built in the order title, subtitle, as the method returns it.
        QCOMPARE(activity.previewTitleAndSubtitle(), qMakePair(title, subtitle));
    }

    // In each row with a result the winner stands last, so taking the first parameter would fail.
    // The ranking is files, then events and to-dos, then other types, then calendars; a user is
    // never chosen.
    void testPrimaryRichParameter_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("key");
        // Parameters are keyed a, b, c, ... in the order of the types given; each is named after its key.
        QTest::newRow("file wins") << QStringList{QStringLiteral("user"), QStringLiteral("event"),
                                                  QStringLiteral("files")}
                                   << QStringLiteral("c");
        // A to-do ranks with events and beats the calendar named before it.
        QTest::newRow("event after files")
                << QStringList{QStringLiteral("user"), QStringLiteral("calendar"), QStringLiteral("todo")}
                << QStringLiteral("c");
        // A type without a rank of its own, here a circle, is still more telling than a user or a
        // calendar.
        QTest::newRow("neither user nor calendar")
                << QStringList{QStringLiteral("user"), QStringLiteral("calendar"), QStringLiteral("circle")}
                << QStringLiteral("c");
        // With nothing better around, the calendar is taken.
        QTest::newRow("calendar before user only")
                << QStringList{QStringLiteral("user"), QStringLiteral("calendar")} << QStringLiteral("b");
        // Users alone give no primary parameter, which shows as an empty key.
        QTest::newRow("users only") << QStringList{QStringLiteral("user")} << QString();
    }

    void testPrimaryRichParameter()
    {
        QFETCH(QStringList, types);
        Activity activity;
        for (int i = 0; i < types.size(); ++i) {
            RichSubjectParameter parameter;
            parameter.type = types.at(i);
            // Index 0 gives "a", 1 gives "b" and 2 gives "c"; a row can hold up to 26 types before
            // the names leave the alphabet.
            parameter.name = QString(QChar(u'a' + i));
            activity.subjectRichParameters.insert(parameter.name, QVariant::fromValue(parameter));
        }
        QTEST(activity.primaryRichParameter().key, "key");
    }

    // The display subject is preferred to the plain subject, and that to the message. Each step
    // adds a stronger text and leaves the weaker ones set, so it is the order that is tested and
    // not mere presence.
    void testNotificationPreviewText()
    {
        Activity activity;
        activity.message = QStringLiteral("message");
        QCOMPARE(activity.notificationPreviewText(), QStringLiteral("message"));
        activity.subject = QStringLiteral("subject");
        QCOMPARE(activity.notificationPreviewText(), QStringLiteral("subject"));
        activity.subjectDisplay = QStringLiteral("display");
        QCOMPARE(activity.notificationPreviewText(), QStringLiteral("display"));
    }
};

// Runs with a QCoreApplication, so no display or platform plugin is needed; a test that used
// widgets or windows here would need another main macro.
QTEST_GUILESS_MAIN(TestActivity)
#include "testactivity.moc"
