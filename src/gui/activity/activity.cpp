/*
 * Builds Activity values from the server's JSON and derives from them what the user interface
 * shows. fromActivityJson() stores the rich subject twice, as a template with its parameters and
 * as finished text, so that later methods can rebuild the sentence without one of its parts.
 * Title, subtitle, icon name and buttons are computed on demand from the stored fields by const
 * methods, which share the static helpers for labels. A link is identified by its position in
 * links, which the action maps hand out, so the order of that list must not change.
 */
#include "activity.h"

#include "account.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace HKV {

namespace {

// True if the type is one of the names or descends from one in the MIME database, so a derived
// type needs no entry of its own.
bool inheritsAny(const QMimeType &mimeType, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(),
                       [&mimeType](const char *name) { return mimeType.inherits(QString::fromLatin1(name)); });
}

// Drops one final slash so that a path with a leading slash can be appended: a base ending in
// /cloud/ and the path /index.php give /cloud/index.php.
QString accountUrlText(const AccountPtr &account)
{
    QString text = account->url().toString();
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

ActivityLink ActivityLink::fromJson(const QJsonObject &json)
{
    ActivityLink link;
    // Labels are percent-decoded, so Open%20file is shown as Open file. Missing members leave
    // empty strings and false.
    link.label = QUrl::fromPercentEncoding(json.value(QLatin1String("label")).toString().toUtf8());
    link.link = json.value(QLatin1String("link")).toString();
    // The verb is read from the member called type. Besides HTTP verbs it can be REPLY or WEB,
    // which the code below and visibleLinks() tell apart.
    link.verb = json.value(QLatin1String("type")).toString().toUtf8();
    link.primary = json.value(QLatin1String("primary")).toBool();
    return link;
}

// Records which of the four verbs occur at least once. The comparison is case-sensitive, and other
// verbs are ignored.
ActivityLinkVerbs linkVerbs(const QList<ActivityLink> &links)
{
    ActivityLinkVerbs verbs;
    for (const ActivityLink &link : links) {
        if (link.verb == "POST")
            verbs.hasPost = true;
        else if (link.verb == "REPLY")
            verbs.hasReply = true;
        else if (link.verb == "WEB")
            verbs.hasWeb = true;
        else if (link.verb == "DELETE")
            verbs.hasDelete = true;
    }
    return verbs;
}

// Completes a link from the server with the account's scheme, host and port where it has no host
// of its own. With an account on port 8443, the link /apps/files gets the account's scheme and
// host and port 8443, while a link to another host keeps its own.
QUrl resolveActivityLink(const QUrl &accountUrl, const QString &link)
{
    QUrl url = QUrl::fromUserInput(link);
    // An empty link is invalid as well and so stays empty instead of turning into the account's
    // address.
    if (!url.isValid())
        return {};
    // fromUserInput() reads an absolute path as a local file, with the file scheme and no host, so
    // the scheme has to be replaced along with the host.
    if (url.host(QUrl::FullyDecoded).isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    }
    // The account's port means something only on the account's own host and scheme; given to
    // a foreign host it would point the link somewhere else.
    const bool accountOrigin = url.scheme() == accountUrl.scheme()
            && url.host(QUrl::FullyDecoded).compare(accountUrl.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0;
    // A port written in the link wins. If the account's URL names none, port() is -1 and setting
    // it changes nothing.
    if (url.port() == -1 && accountOrigin)
        url.setPort(accountUrl.port());
    return url;
}

// Reads one entry of the server's activity list. The account must not be null, as its URL, names
// and id are used throughout. Absent members leave empty or zero fields and do not reject the
// entry, so the caller gets an Activity for any object.
Activity Activity::fromActivityJson(const QJsonObject &json, const AccountPtr &account)
{
    Activity activity;
    activity.type = ActivityType;
    activity.objectType = json.value(QLatin1String("object_type")).toString();
    activity.objectId = json.value(QLatin1String("object_id")).toInt();
    activity.objectName = json.value(QLatin1String("object_name")).toString();

    // The id is accepted as a string or as a number: "4711" and 4711 both give 4711. Text that is
    // no number gives 0.
    const QJsonValue id = json.value(QLatin1String("activity_id"));
    if (id.isString()) {
        bool ok = false;
        activity.id = id.toString().toLongLong(&ok, 10);
        if (!ok)
            activity.id = 0;
    } else {
        activity.id = id.toInteger();
    }

    activity.fileAction = json.value(QLatin1String("type")).toString();
    activity.accName = account->displayName();
    activity.accountId = account->id();
    activity.subject = json.value(QLatin1String("subject")).toString();
    activity.message = json.value(QLatin1String("message")).toString();
    activity.file = activity.objectName;
    activity.link = resolveActivityLink(account->url(), json.value(QLatin1String("link")).toString());
    activity.dateTime = QDateTime::fromString(json.value(QLatin1String("datetime")).toString(), Qt::ISODate);
    activity.icon = json.value(QLatin1String("icon")).toString();
    // True only for file activities done by the account's own user; the user id is compared
    // exactly, including its case.
    activity.isCurrentUserFileActivity = activity.objectType == QLatin1String("files")
            && json.value(QLatin1String("user")).toString() == account->davUser();

    const QJsonArray subjectRich = json.value(QLatin1String("subject_rich")).toArray();
    // The member is a pair of template and parameters. With fewer than two elements the rich
    // fields stay empty and displaySubject() falls back to the plain subject.
    if (subjectRich.size() > 1) {
        activity.subjectRich = subjectRich.at(0).toString();
        const QJsonObject parameters = subjectRich.at(1).toObject();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            const QJsonObject object = it.value().toObject();
            RichSubjectParameter parameter;
            parameter.type = object.value(QLatin1String("type")).toString();
            parameter.id = object.value(QLatin1String("id")).toString();
            parameter.name = object.value(QLatin1String("name")).toString();
            parameter.path = object.value(QLatin1String("path")).toString();
            parameter.link = resolveActivityLink(account->url(), object.value(QLatin1String("link")).toString());
            activity.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
            // A calendar activity without a link of its own takes the first usable one among its
            // parameters, in the order of their keys.
            if (activity.objectType == QLatin1String("calendar") && activity.link.isEmpty())
                activity.link = parameter.link;
        }

        // A key starts with a letter and has at least two characters, so {file} is a placeholder
        // and {f} is not. The match includes the braces, which are stripped for the lookup.
        static const QRegularExpression placeholder(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
        static const QRegularExpression braces(QStringLiteral("[{}]"));
        activity.subjectDisplay = activity.subjectRich;
        // The matches come from the untouched template while the copy is edited, so replacements
        // of another length do not disturb the search. "{user} changed {file}" with the names
        // admin and a.txt becomes "admin changed a.txt".
        auto matches = placeholder.globalMatch(activity.subjectRich);
        while (matches.hasNext()) {
            const QString found = matches.next().captured(1);
            const QString key = QString(found).remove(braces);
            // A key without a parameter gives a default parameter with an empty name, so its
            // placeholder disappears from the text.
            const auto parameter = activity.subjectRichParameters.value(key).value<RichSubjectParameter>();
            activity.subjectDisplay.replace(found, parameter.name, Qt::CaseSensitive);
        }
    }

    const QJsonArray previews = json.value(QLatin1String("previews")).toArray();
    QMimeDatabase mimeDatabase;
    for (const QJsonValue &value : previews) {
        const QJsonObject object = value.toObject();
        PreviewData preview;
        preview.link = object.value(QLatin1String("link")).toString();
        preview.mimeType = object.value(QLatin1String("mimeType")).toString();
        preview.fileId = object.value(QLatin1String("fileId")).toInt();
        preview.view = object.value(QLatin1String("view")).toString();
        preview.filename = object.value(QLatin1String("filename")).toString();
        // Text and PDF files get the server's file type icon in place of a preview image. For
        // other types the source and the icon flag are taken from the JSON as they are.
        if (preview.mimeType.contains(QLatin1String("text/")) || preview.mimeType.contains(QLatin1String("/pdf"))) {
            preview.source = accountUrlText(account) + fileTypeIconPath(mimeDatabase.mimeTypeForName(preview.mimeType));
            preview.isMimeTypeIcon = true;
        } else {
            preview.source = object.value(QLatin1String("source")).toString();
            preview.isMimeTypeIcon = object.value(QLatin1String("isMimeTypeIcon")).toBool();
        }
        activity.previews.append(preview);
    }

    // With previews present, three known server icons are exchanged for images drawn by the
    // client. The file name is searched within the icon string, so the path before it does not
    // matter.
    if (!previews.isEmpty()) {
        if (activity.icon.contains(QLatin1String("add-color.svg")))
            activity.icon = QStringLiteral("image://svgimage-custom-color/add.svg");
        else if (activity.icon.contains(QLatin1String("delete.svg")))
            activity.icon = QStringLiteral("image://svgimage-custom-color/delete.svg");
        else if (activity.icon.contains(QLatin1String("change.svg")))
            activity.icon = QStringLiteral("image://svgimage-custom-color/change.svg");
    }

    // The server's order is kept, because the index of a link is what visibleLinks() and
    // previewActions() pass on.
    const QJsonArray actions = json.value(QLatin1String("actions")).toArray();
    for (const QJsonValue &action : actions)
        activity.links.append(ActivityLink::fromJson(action.toObject()));

    return activity;
}

// Gives the server path of the icon for a file type. The first matching test wins, so the order
// counts: text/csv descends from text/plain and gets the text icon before the spreadsheet test is
// reached. Types that no test matches keep file.svg.
QString Activity::fileTypeIconPath(const QMimeType &mimeType)
{
    QString icon = QStringLiteral("file.svg");
    const QString name = mimeType.name();
    if (!mimeType.isValid()) {
        icon = QStringLiteral("file.svg");
    } else if (mimeType.inherits(QStringLiteral("text/plain"))) {
        icon = QStringLiteral("text.svg");
    } else if (name.startsWith(QLatin1String("image"))) {
        icon = QStringLiteral("image.svg");
    } else if (name.startsWith(QLatin1String("audio"))) {
        icon = QStringLiteral("audio.svg");
    } else if (name.startsWith(QLatin1String("video"))) {
        icon = QStringLiteral("video.svg");
    } else if (inheritsAny(mimeType,
                           {"application/vnd.oasis.opendocument.text", "application/msword",
                            "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                            "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                            "application/vnd.ms-word.document.macroEnabled.12",
                            "application/vnd.ms-word.template.macroEnabled.12", "application/vnd.apple.pages"})) {
        icon = QStringLiteral("x-office-document.svg");
    } else if (mimeType.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics"))) {
        icon = QStringLiteral("x-office-drawing.svg");
    } else if (inheritsAny(mimeType,
                           {"application/vnd.oasis.opendocument.presentation", "application/vnd.ms-powerpoint",
                            "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                            "application/vnd.openxmlformats-officedocument.presentationml.template",
                            "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
                            "application/vnd.ms-powerpoint.addin.macroEnabled.12",
                            "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
                            "application/vnd.ms-powerpoint.template.macroEnabled.12",
                            "application/vnd.ms-powerpoint.slideshow.macroEnabled.12",
                            "application/vnd.apple.keynote"})) {
        icon = QStringLiteral("x-office-presentation.svg");
    } else if (inheritsAny(mimeType,
                           {"application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-excel",
                            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                            "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
                            "application/vnd.ms-excel.sheet.macroEnabled.12",
                            "application/vnd.ms-excel.template.macroEnabled.12",
                            "application/vnd.ms-excel.addin.macroEnabled.12",
                            "application/vnd.ms-excel.sheet.binary.macroEnabled.12",
                            "application/vnd.apple.numbers"})) {
        // Spreadsheets share the document icon; the server has none of their own.
        icon = QStringLiteral("x-office-document.svg");
    } else if (mimeType.inherits(QStringLiteral("application/pdf"))) {
        icon = QStringLiteral("application-pdf.svg");
    }
    // The path starts with a slash and is meant to follow accountUrlText(), which ends without
    // one.
    return QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon;
}

// Describes one button for the user interface. actionIndex is a position in links, or -1 for an
// action that has no link there. The verb entry is left out when there is no verb, so a reader has
// to allow for its absence.
QVariantMap Activity::actionMap(const QString &label, const QString &actionType, int actionIndex,
                                const QByteArray &verb)
{
    QVariantMap map{
            {QStringLiteral("label"), label},
            {QStringLiteral("actionType"), actionType},
            {QStringLiteral("actionIndex"), actionIndex},
    };
    if (!verb.isEmpty())
        map.insert(QStringLiteral("verb"), QString::fromUtf8(verb));
    return map;
}

// The last part of a path, for display: /Docs/report.txt gives report.txt. Where no usable last
// part exists, as in Docs/ or Docs/., the trimmed input is returned whole, so the result is empty
// only for blank input. Callers rely on that to test for a missing name.
QString Activity::displayNameForPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    const QString name = QFileInfo(trimmed).fileName();
    if (name.isEmpty() || name == QLatin1String("."))
        return trimmed;
    return name;
}

// Turns each run of white space into one blank and trims the ends, which closes the gaps left by a
// removed parameter.
QString Activity::collapseWhitespace(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return QString(text).replace(whitespace, QStringLiteral(" ")).trimmed();
}

QString Activity::richParameterLabel(const RichSubjectParameter &parameter)
{
    return displayNameForPath(parameter.path.isEmpty() ? parameter.name : parameter.path);
}

// Lists the parameters that have something to show, in the order of their keys. Those without a
// label are dropped here, so an empty label in an entry later on can only mean that nothing was
// found.
QList<Activity::RichParameterEntry> Activity::displayableRichParameters(const QVariantMap &parameters)
{
    QList<RichParameterEntry> entries;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        const auto parameter = it.value().value<RichSubjectParameter>();
        const QString label = richParameterLabel(parameter);
        if (!label.isEmpty())
            entries.append({it.key(), parameter.type, label});
    }
    return entries;
}

// The order of types ranks above the order of entries: for file and then files, an entry of type
// file wins even if one of type files stands before it. Without a match the entry is empty, which
// callers see from its label.
Activity::RichParameterEntry Activity::findRichParameterByType(const QList<RichParameterEntry> &entries,
                                                               const QStringList &types)
{
    for (const QString &type : types) {
        for (const RichParameterEntry &entry : entries) {
            if (entry.type == type)
                return entry;
        }
    }
    return {};
}

// Reversed on purpose of order: the later activity counts as the smaller one, so an ascending sort
// puts the newest first.
bool Activity::operator<(const Activity &other) const
{
    return dateTime > other.dateTime;
}

bool Activity::operator>(const Activity &other) const
{
    return dateTime < other.dateTime;
}

// Compares identity and not content or time. Two activities of the same moment are neither smaller
// nor greater than each other and can still be unequal here.
bool Activity::operator==(const Activity &other) const
{
    return type == other.type && id == other.id && accName == other.accName;
}

// Id and account name together, since ids from different accounts may coincide. The type, which
// operator== compares too, is not part of it.
Activity::Identifier Activity::ident() const
{
    return {id, accName};
}

// A sync result counts as an error whatever its status. A file item does so unless its status is
// unset or a success, which makes an ignored file an error here, though systemIconName() shows no
// warning sign for it.
bool Activity::isSyncError() const
{
    return type == SyncResultType
            || (type == SyncFileItemType && syncFileItemStatus != SyncFileItem::NoStatus
                && syncFileItemStatus != SyncFileItem::Success);
}

// A file item is either recent activity or a sync error, never both; server activities are always
// recent.
bool Activity::isRecentActivity() const
{
    return type == ActivityType || (type == SyncFileItemType && !isSyncError());
}

bool Activity::isNotification() const
{
    return type == NotificationType || type == OpenSettingsNotificationType;
}

// Needs at least one link. Name clashes, conflicts and invalid names cannot be dismissed even if
// they have links.
bool Activity::canBeDismissed() const
{
    return !links.isEmpty() && syncFileItemStatus != SyncFileItem::FileNameClash
            && syncFileItemStatus != SyncFileItem::Conflict && syncFileItemStatus != SyncFileItem::FileNameInvalid
            && syncFileItemStatus != SyncFileItem::FileNameInvalidOnServer;
}

// The plain subject steps in when there was no rich subject or when it came out empty.
QString Activity::displaySubject() const
{
    return subjectDisplay.isEmpty() ? subject : subjectDisplay;
}

// The first text that is not empty, from the rich subject through the plain one to the message;
// empty if all three are.
QString Activity::notificationPreviewText() const
{
    if (!subjectDisplay.isEmpty())
        return subjectDisplay;
    if (!subject.isEmpty())
        return subject;
    return message;
}

// The subject with one parameter cut out, for use beside a title that already names it. It starts
// again from the template, because in subjectDisplay the names can no longer be told from the
// text. "{user} changed {file}" without the key file, and with admin as the user, gives "admin
// changed".
QString Activity::subjectWithoutParameter(const QString &excludedKey) const
{
    if (subjectRich.isEmpty() || excludedKey.isEmpty())
        return displaySubject();
    QString result = subjectRich;
    for (auto it = subjectRichParameters.constBegin(); it != subjectRichParameters.constEnd(); ++it) {
        const QString placeholder = QLatin1Char('{') + it.key() + QLatin1Char('}');
        const QString replacement = it.key() == excludedKey ? QString() : it.value().value<RichSubjectParameter>().name;
        result.replace(placeholder, replacement, Qt::CaseSensitive);
    }
    return collapseWhitespace(result);
}

// Picks a symbol name from the type first and then from finer details. For file items a problem
// status is tested before the file action, so a deletion that failed shows the warning sign and
// not the trash.
QString Activity::systemIconName() const
{
    switch (type) {
    case DummyFetchingActivityType:
    case DummyMoreActivitiesAvailableType:
        return QStringLiteral("clock");
    case OpenSettingsNotificationType:
    case NotificationType:
        return QStringLiteral("bell");
    case SyncResultType:
        return QStringLiteral("exclamationmark.triangle");
    case SyncFileItemType:
        if (syncFileItemStatus != SyncFileItem::NoStatus && syncFileItemStatus != SyncFileItem::FileIgnored
            && syncFileItemStatus != SyncFileItem::Success)
            return QStringLiteral("exclamationmark.triangle");
        if (fileAction == QLatin1String("file_deleted"))
            return QStringLiteral("trash");
        if (fileAction == QLatin1String("file_renamed"))
            return QStringLiteral("pencil");
        return QStringLiteral("doc");
    case ActivityType:
        // For server activities the object type is tested before the action, so a chat, room, call
        // or calendar entry keeps its own symbol whatever was done to it.
        if (objectType == QLatin1String("chat") || objectType == QLatin1String("room")
            || objectType == QLatin1String("call"))
            return QStringLiteral("message");
        if (objectType == QLatin1String("calendar"))
            return QStringLiteral("calendar");
        if (fileAction == QLatin1String("file_deleted"))
            return QStringLiteral("trash");
        return QStringLiteral("doc");
    }
    // Reached only if type holds a value that no case names.
    return QStringLiteral("doc");
}

// Finds the parameter that best names what the activity is about: a file first, then an event,
// task or card, then anything but users and calendars. With the parameters user, calendar and
// event, the event is chosen. The entry is empty if there are only users or no labels at all.
Activity::RichParameterEntry Activity::primaryRichParameter() const
{
    const QList<RichParameterEntry> entries = displayableRichParameters(subjectRichParameters);
    RichParameterEntry entry = findRichParameterByType(entries, {QStringLiteral("file"), QStringLiteral("files")});
    if (!entry.label.isEmpty())
        return entry;
    entry = findRichParameterByType(entries,
                                    {QStringLiteral("event"), QStringLiteral("calendar-event"), QStringLiteral("task"),
                                     QStringLiteral("todo"), QStringLiteral("plovan-card"),
                                     QStringLiteral("plovan-board")});
    if (!entry.label.isEmpty())
        return entry;
    for (const RichParameterEntry &candidate : entries) {
        if (candidate.type != QLatin1String("user") && candidate.type != QLatin1String("calendar"))
            return candidate;
    }
    // The second pass lets calendars in, so a calendar is named when nothing more specific exists.
    // Users are still left out.
    for (const RichParameterEntry &candidate : entries) {
        if (candidate.type != QLatin1String("user"))
            return candidate;
    }
    return {};
}

// Builds the two lines of a preview. The title comes from the first source that has one: preview
// file name, primary parameter, object and file names, and at last the subject itself. The
// subtitle is then chosen so that it does not repeat the title.
QPair<QString, QString> Activity::previewTitleAndSubtitle() const
{
    QString title;
    for (const PreviewData &preview : previews) {
        title = displayNameForPath(preview.filename);
        if (!title.isEmpty())
            break;
    }

    // Set only if the title came from a parameter, which is then cut from the subtitle. With a
    // title from a file name it stays empty and subjectWithoutParameter() returns the full
    // subject.
    QString excludedKey;
    if (title.isEmpty()) {
        const RichParameterEntry primary = primaryRichParameter();
        title = primary.label;
        excludedKey = primary.key;
    }

    if (title.isEmpty()) {
        for (const QString &candidate : {objectName, file, renamedFile}) {
            title = displayNameForPath(candidate);
            if (!title.isEmpty())
                break;
        }
    }

    QString subtitle;
    // For local sync items the message comes first and the subject stands in for an empty one; the
    // other types show the subject.
    if (type == SyncFileItemType)
        subtitle = message.isEmpty() ? displaySubject() : message;
    else
        subtitle = subjectWithoutParameter(excludedKey);

    // Without any name the subject moves up to the title, and the message takes its place below.
    if (title.isEmpty()) {
        title = displaySubject();
        subtitle = message;
    }
    // The same text twice is avoided by falling back to the message, which may be empty.
    if (subtitle == title)
        subtitle = message;
    return {title, subtitle};
}

// Filters the links that get a button but keeps each one's position in links: if link 0 is hidden,
// the first result has index 1. maxIndex limits the positions looked at and not the number of
// results, so 2 covers links 0 to 2 and may yield fewer than three. A negative value means no
// limit.
QList<Activity::IndexedLink> Activity::visibleLinks(int maxIndex) const
{
    QList<IndexedLink> visible;
    for (int i = 0; i < links.size() && (maxIndex < 0 || i <= maxIndex); ++i) {
        const ActivityLink &link = links.at(i);
        // DELETE links are hidden except for remote shares; previewActions() offers its own
        // dismiss action with that verb.
        if (link.verb == "DELETE" && objectType != QLatin1String("remote_share"))
            continue;
        if (link.verb == "WEB" && objectType == QLatin1String("chat"))
            continue;
        if (link.label.isEmpty())
            continue;
        visible.append({i, link});
    }
    return visible;
}

QVariantList Activity::previewActions() const
{
    QVariantList actions;
    for (const IndexedLink &indexed : visibleLinks()) {
        // A reply cannot be sent by a mere click, so its button opens the activities, while the
        // other verbs are triggered directly.
        const QString actionType
                = indexed.link.verb == "REPLY" ? QStringLiteral("openActivities") : QStringLiteral("trigger");
        actions.append(actionMap(indexed.link.label, actionType, indexed.index, indexed.link.verb));
    }
    if (canBeDismissed()) {
        // This action belongs to no entry of links, hence the index -1, and is told apart by its
        // action type dismiss.
        actions.append(actionMap(QCoreApplication::translate("ActivityItemContent", "Dismiss"),
                                 QStringLiteral("dismiss"), -1, "DELETE"));
    }
    return actions;
}

} // namespace HKV
