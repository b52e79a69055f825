/*
 * Answers both requests for credentials at once, emitting the signal before the call returns, and
 * creates a plain AccessManager.
 */
#include "dummycredentials.h"

#include "accessmanager.h"

namespace HKV {

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

void DummyCredentials::fetchFromKeychain(const QString &)
{
    Q_EMIT fetched();
}

void DummyCredentials::askFromUser()
{
    Q_EMIT asked();
}

} // namespace HKV
