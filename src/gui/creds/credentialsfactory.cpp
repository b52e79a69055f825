/*
 * Maps a stored authentication type to a newly allocated credentials object: an empty type counts
 * as "http", and an unrecognised one, such as "HTTP" in capitals, is logged and gets the dummy
 * kind, so callers need no null check.
 */
#include "credentialsfactory.h"

#include "dummycredentials.h"
#include "httpcredentialsgui.h"
#include "webflowcredentials.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcGuiCredentials, "brackwind.gui.credentials", QtInfoMsg)

namespace CredentialsFactory {

AbstractCredentials *create(const QString &type)
{
    if (type.isEmpty() || type == QLatin1String("http"))
        return new HttpCredentialsGui;
    if (type == QLatin1String("dummy"))
        return new DummyCredentials;
    if (type == QLatin1String("webflow"))
        return new WebFlowCredentials;
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", type.toLocal8Bit().constData());
    return new DummyCredentials;
}

} // namespace CredentialsFactory

} // namespace HKV
