#pragma once

#include <QString>

namespace HKV {

class AbstractCredentials;

namespace CredentialsFactory {

// Fresh, empty credentials for a stored "authType"; never null, owned by the caller. An
// unknown type gives credentials that authenticate nothing.
AbstractCredentials *create(const QString &type);

} // namespace CredentialsFactory

} // namespace HKV
