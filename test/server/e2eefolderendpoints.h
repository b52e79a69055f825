#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// The end-to-end encryption interface of folders, below "ocs/v1.php/" and "ocs/v2.php/", at
// "apps/end_to_end_encryption/api/v1/" and (from api-version 2.0) ".../api/v2/", each followed by
// a path and the folder's numeric file id (leading zeros allowed). Answers are OCS envelopes in
// JSON when the request asks for it (query item "format" = "json"), else in XML. A refused
// request changes nothing.
// - "meta-data/<id>": GET answers {"meta-data": document}, in v2 with the header
//   "X-BW-E2EE-SIGNATURE" when a signature is stored (404 without a document). POST stores the
//   form field "metaData" (409 when a document is stored), PUT replaces a stored one (404 when
//   none is), DELETE removes it and resets the counter below. Each write needs a lock: the
//   token in the query item "e2e-token" for v1 POST and PUT, in the header "e2e-token"
//   otherwise. v2 writes keep the header "X-BW-E2EE-SIGNATURE" beside the document, v1 writes
//   keep none.
// - "lock/<id>": POST locks and answers {"e2e-token": token}; 423 while a lock is held. In v2 a
//   header "X-BW-E2EE-COUNTER" must exceed the counter of the last committed lock (409
//   otherwise, 400 when it is no number). DELETE with the token in the header "e2e-token"
//   unlocks (404 when not locked); with the query item "abort" = "true" the document and
//   signature, and those of the folders below written under the lock, are put back as they
//   were (the files and folders written under the lock stay), else the lock's counter is
//   committed. A lock nobody lifts ends
//   with rollback once its lifetime passes (ServerModel::advanceClock()).
// - "encrypted/<id>": PUT sets the folder's flag (403 for a file, the root or a folder with
//   items in it), DELETE clears it with the folder's metadata and lock.
// A write whose token is missing or matches no lock held on the folder or a folder above it
// is refused with 423. An id that names no item, or for "meta-data" and "lock" no encrypted
// folder, answers 404. State lives in RemoteItem::e2ee. Nothing for any other OCS path.
std::optional<ServerResponse> e2eeFolderEndpoint(ServerModel &model, ServerModel::User &user,
                                                 const ServerRequest &request, const QString &ocsPath, bool v1);

enum class E2eeLockCheck { Unlocked, Held, Refused };
// How the end-to-end locks on the item at path and the folders above it judge a write that
// carries token: no lock, a lock whose token it carries, or refused.
E2eeLockCheck e2eeLockCheck(const RemoteTree &tree, const QString &path, const QByteArray &token);

// Ends the lock on the encrypted folder item at path as an unlock with rollback does: its
// document returns to what it was at the lock.
void e2eeRollBackLock(RemoteTree &tree, const QString &path, RemoteItem &folder);
// Ends with rollback every lock of the tree taken before the time (by the server's clock), as
// the server does once a lock's lifetime passed. The number of locks so ended.
int e2eeExpireLocks(RemoteTree &tree, qint64 takenBefore);

} // namespace HKV::TestServer
