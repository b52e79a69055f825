/*
 * Serves the labels of a file from a path split at its slashes: the first part is the file id, and
 * the number and case of the remaining parts choose between listing the assigned labels, listing
 * what a kind offers, and changing one label. The file id is checked before the rest of the path.
 * Changes go straight into the caller's GovernanceLabels, so later requests see them.
 */
#include "governanceendpoints.h"

#include "ocsresponse.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace HKV::TestServer {

namespace {
const QString prefix = QStringLiteral("apps/governance/v1/labels/FILES/");
// Order of the groups in the list of assigned labels, and the lower-case keys used in both maps.
const QStringList kinds{QStringLiteral("sensitivity"), QStringLiteral("retention"), QStringLiteral("hold")};

QJsonObject labelJson(const GovernanceLabels::Label &label, const QString &kind, bool assigned)
{
    return QJsonObject{{QStringLiteral("id"), label.id},
                       {QStringLiteral("name"), label.name},
                       {QStringLiteral("priority"), label.priority},
                       {QStringLiteral("description"), label.description},
                       {QStringLiteral("color"), label.color},
                       {QStringLiteral("type"), kind},
                       {QStringLiteral("isAssigned"), assigned}};
}
} // namespace

std::optional<ServerResponse> governanceEndpoint(GovernanceLabels &labels, const RemoteTree &files,
                                                 const ServerRequest &request, const QString &ocsPath, bool v1)
{
    if (!ocsPath.startsWith(prefix))
        return std::nullopt;
    const bool json = wantsOcsJson(request);
    const QStringList parts = ocsPath.mid(prefix.size()).split(QLatin1Char('/'));

    bool numeric = false;
    const qint64 fileId = parts.first().toLongLong(&numeric);
    if (!numeric || fileId <= 0 || !files.pathOfFileId(fileId))
        return ocsStatusAnswer(v1, 404, QJsonArray(), QStringLiteral("No such file"), json);
    // A reference into the shared map, so edits below persist; a mere read also creates an empty
    // entry for the file.
    QMap<QString, QStringList> &ofFile = labels.assigned[fileId];

    if (parts.size() == 1) {
        if (request.verb != "GET")
            return ocsStatusAnswer(v1, 405, QJsonArray(), QStringLiteral("Only GET"), json);
        QJsonArray data;
        for (const QString &kind : kinds) {
            // Walks the offered labels, so the answer follows their order and not that of
            // assigning; an assigned id that is no longer offered is left out.
            for (const GovernanceLabels::Label &label : labels.offered.value(kind)) {
                if (ofFile.value(kind).contains(label.id))
                    data.append(labelJson(label, kind, true));
            }
        }
        return ocsStatusAnswer(v1, 200, data, {}, json);
    }

    // Compared without changing case, so an upper-case kind does not list anything here and falls
    // through to the label branch.
    if (parts.size() == 3 && parts[2] == QLatin1String("available") && kinds.contains(parts[1])) {
        if (request.verb != "GET")
            return ocsStatusAnswer(v1, 405, QJsonArray(), QStringLiteral("Only GET"), json);
        QJsonArray data;
        for (const GovernanceLabels::Label &label : labels.offered.value(parts[1]))
            data.append(labelJson(label, parts[1], ofFile.value(parts[1]).contains(label.id)));
        return ocsStatusAnswer(v1, 200, data, {}, json);
    }

    // Only an all upper-case kind passes: "HOLD" is lowered to "hold" and raised back to the same
    // text, while "Hold" and "hold" differ from "HOLD" and get 404. Any part count but three
    // leaves the kind empty, which also guards the access to the third part.
    const QString kind = parts.size() == 3 ? parts[1].toLower() : QString();
    if (kind.isEmpty() || parts[1] != kind.toUpper() || !kinds.contains(kind))
        return ocsStatusAnswer(v1, 404, QJsonArray(), QStringLiteral("Invalid query"), json);
    const QString &labelId = parts[2];
    const QList<GovernanceLabels::Label> offered = labels.offered.value(kind);
    // Precedes the verb check, so an unknown label gives 404 even for a verb that would otherwise
    // get 405.
    if (std::none_of(offered.cbegin(), offered.cend(),
                     [&](const GovernanceLabels::Label &label) { return label.id == labelId; }))
        return ocsStatusAnswer(v1, 404, QJsonArray(), QStringLiteral("No such label"), json);
    QStringList &assigned = ofFile[kind];
    if (request.verb == "POST") {
        // Assigning twice succeeds without a duplicate entry.
        if (!assigned.contains(labelId))
            assigned.append(labelId);
    } else if (request.verb == "DELETE") {
        // removeAll returns the number removed; 0 means the label was not on the file, so a second
        // DELETE gets 404.
        if (!assigned.removeAll(labelId))
            return ocsStatusAnswer(v1, 404, QJsonArray(), QStringLiteral("Label not assigned"), json);
    } else {
        return ocsStatusAnswer(v1, 405, QJsonArray(), QStringLiteral("Only POST and DELETE"), json);
    }
    return ocsStatusAnswer(v1, 200, QJsonArray(), {}, json);
}

} // namespace HKV::TestServer
