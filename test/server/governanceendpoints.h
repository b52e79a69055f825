#pragma once

#include "remotetree.h"
#include "serverexchange.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace HKV::TestServer {

// The governance app's labels of files ("apps/governance/v1/labels/FILES/<file id>" below
// "ocs/v2.php/"): the labels of each kind it offers, and which of them each file carries.
// A kind is "sensitivity", "retention" or "hold"; the reading paths name it in lower case,
// the assigning and removing ones in upper case. A file id that no item of the user's files
// has is answered 404, as is a label the kind does not offer.
struct GovernanceLabels
{
    struct Label
    {
        QString id;
        QString name;
        int priority = 0;
        QString description;
        QString color;
    };
    QMap<QString, QList<Label>> offered; // by kind
    QMap<qint64, QMap<QString, QStringList>> assigned; // file id -> kind -> label ids, in assigning order
};

std::optional<ServerResponse> governanceEndpoint(GovernanceLabels &labels, const RemoteTree &files,
                                                 const ServerRequest &request, const QString &ocsPath, bool v1);

} // namespace HKV::TestServer
