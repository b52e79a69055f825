/*
 * Keeps the list of shares of one item in step with the server and turns user actions on them into
 * network requests. A request captures a share's id, not its pointer, and the reply looks the
 * share up again, since the list may have changed meanwhile. Creating a share is a chain of
 * create, attach source and add recipient, during which the new share waits in _pendingShare
 * outside the public list. Deletions run one at a time from a queue. Activating a draft waits
 * until its tracked edits have ended. Results and errors reach the view through signals and
 * change-checked properties.
 */
#include "sharingcontroller.h"

#include "unifiedsharingrequest.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "httplogger.h"

#include <QDate>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace HKV::Gui::Sharing {

// The default level is info, so the qCDebug lines about ignored calls stay silent unless the
// category is enabled, while the qCWarning lines about wrong use are printed.
Q_LOGGING_CATEGORY(lcSharingController, "brackwind.gui.sharing.sharingcontroller", QtInfoMsg)

SharingController::SharingController(QObject *parent)
    : QObject(parent)
{ }

SharingController::~SharingController() = default;

void SharingController::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    Q_EMIT accountChanged();
}

// The pointers are borrowed: the controller keeps ownership, and they stay valid until a new
// listing replaces the shares or a deletion removes one. A share still being created is not in the
// list.
QList<Share *> SharingController::shares() const
{
    QList<Share *> result;
    for (const auto &share : _shares)
        result.append(share.get());
    return result;
}

namespace {

// What the user is told of a failed reply: by its HTTP status, or else the transport's own text.
// Neither carries the request's URL, whose query may hold a link's secret.
QString transportText(const QNetworkReply &reply)
{
    // The attribute is an invalid variant when no HTTP response came, and toInt() then gives 0, so
    // a refused connection or a timeout takes the second return.
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() > 0)
        return networkReplyErrorString(reply);
    return HttpLogger::loggedErrorString(reply);
}

} // namespace

// Call this before start(), and before trackPendingUpdate() where both are used. Qt runs slots in
// the order they were connected, so a failure reported only on destruction must be handled before
// the pending count drops. The handler runs at most once per request. With this as the context
// object, nothing is called after the controller is gone.
template<typename Handler>
void SharingController::onFailure(UnifiedSharingRequest *request, const QString &defaultText, Handler handler)
{
    // A failed request reports its transport error first and its judged reply after it; the
    // user gets one text for it, the server's own message before the transport's.
    struct Failure
    {
        // Holds the transport's text until either a judged reply arrives or the request is
        // destroyed without one.
        QString networkText;
        bool reported = false;
    };
    // The three lambdas share this one record, and it is freed with the last of them, so it
    // outlives this call without belonging to the request.
    auto failure = std::make_shared<Failure>();
    connect(request, &AbstractNetworkJob::networkError, this, [failure, defaultText](QNetworkReply *reply) {
        // A null reply still stores the default text, because the destroyed handler below takes an
        // empty networkText to mean that no network error happened.
        failure->networkText = reply ? transportText(*reply) : defaultText;
    });
    connect(request, &OcsJob::ocsError, this, [request, failure, defaultText, handler](int, const QString &message) {
        // exchange() returns the previous value, so the first report passes and a repeated one
        // returns here.
        if (std::exchange(failure->reported, true))
            return;
        // A job may hand on its transport's text when the server sent no message of its own.
        const QString serverMessage = message == request->errorString() ? QString() : message;
        // With a server message "Quota exceeded" and a transport text "Forbidden" the user reads
        // "Quota exceeded"; with no server message, "Forbidden"; with neither, the default text.
        handler(!serverMessage.isEmpty()                  ? serverMessage
                        : !failure->networkText.isEmpty() ? failure->networkText
                                                          : defaultText);
    });
    // Covers a request that met a network error but was never judged: without this the caller
    // would wait forever, for example with creatingShare still set. A successful request has no
    // networkText and passes silently. The lambda leaves the request itself alone, since it is
    // already being destroyed.
    connect(request, &QObject::destroyed, this, [failure, handler] {
        if (!failure->reported && !failure->networkText.isEmpty())
            handler(failure->networkText);
    });
}

// Common gate of the methods that take a share from the view. The two texts are for the log only;
// the user is shown nothing when a call is refused here.
bool SharingController::checkShare(const Share *share, const char *withoutAccount, const char *notOwned) const
{
    if (!_account) {
        qCWarning(lcSharingController) << withoutAccount;
        return false;
    }
    if (!ownsShare(share)) {
        qCWarning(lcSharingController) << notOwned;
        return false;
    }
    return true;
}

// Compares addresses without dereferencing the argument, so a pointer to a share already deleted
// simply fails to match. Null is not owned, and neither is the pending share, which keeps view
// actions away from it until creation has finished.
bool SharingController::ownsShare(const Share *share) const
{
    return share && std::any_of(_shares.begin(), _shares.end(), [share](const auto &s) { return s.get() == share; });
}

// Reply handlers use this to get from a captured id back to a live object. The pending share is
// included because the creation steps update it before it joins the list. Null means that the
// share has gone since the request was sent, and callers have to handle that.
Share *SharingController::findShare(const QString &id) const
{
    if (_pendingShare && _pendingShare->id() == id)
        return _pendingShare.get();
    for (const auto &share : _shares) {
        if (share->id() == id)
            return share.get();
    }
    return nullptr;
}

// Updates the existing object in place, so pointers held by the view stay valid. A reply for a
// share that has gone is dropped, and the null result tells the caller so.
Share *SharingController::updateShareFromJson(const QString &id, const QJsonDocument &json)
{
    Share *share = findShare(id);
    if (share)
        share->updateFromJson(json);
    return share;
}

// Replaces the whole list. The counts and activation marks belong to the old list and go with it;
// the pending share and the deletion queue are left alone.
void SharingController::setShares(ShareList shares)
{
    _pendingUpdateCounts.clear();
    _sharesAwaitingActivation.clear();
    _sharesWithFailedUpdates.clear();
    // The old shares live on in a local until sharesChanged has been delivered. Destroying them
    // earlier would leave the view with dangling pointers while it switches to the new list.
    ShareList old = std::exchange(_shares, std::move(shares));
    Q_EMIT sharesChanged();
    old.clear();
}

namespace {

// An empty instance is left out of a request.
std::optional<QString> optionalInstance(const QString &instance)
{
    return instance.isEmpty() ? std::nullopt : std::optional(instance);
}

// Tells whether the field changed, so that the setters below emit their signal on a real change
// and bindings are not re-evaluated for nothing.
template<typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

// More than a display flag: beginShareCreation() refuses to start while it is set, and the
// creation steps use it to tell whether their creation is still running.
void SharingController::setCreatingShare(bool value)
{
    if (assign(_creatingShare, value))
        Q_EMIT creatingShareChanged();
}

void SharingController::setShareCreationError(const QString &value)
{
    if (assign(_shareCreationError, value))
        Q_EMIT shareCreationErrorChanged();
}

void SharingController::setDestroyingShare(bool value)
{
    // Moving from one queued deletion to the next sets true over true, which emits nothing, so the
    // view sees one continuous busy period.
    if (assign(_destroyingShare, value))
        Q_EMIT destroyingShareChanged();
}

void SharingController::setShareDestructionError(const QString &value)
{
    if (assign(_shareDestructionError, value))
        Q_EMIT shareDestructionErrorChanged();
}

void SharingController::setInternalLinkError(const QString &value)
{
    if (assign(_internalLinkError, value))
        Q_EMIT internalLinkErrorChanged();
}

void SharingController::setLoadingShares(bool value)
{
    if (assign(_loadingShares, value))
        Q_EMIT loadingSharesChanged();
}

void SharingController::setSharesLoaded(bool value)
{
    if (assign(_sharesLoaded, value))
        Q_EMIT sharesLoadedChanged();
}

void SharingController::setShareListError(const QString &value)
{
    if (assign(_shareListError, value))
        Q_EMIT shareListErrorChanged();
}

// Remembers the item, so that reloadShares() can ask again without naming it. A refused call
// leaves the previous item and its list as they were.
void SharingController::initialize(const QString &fileId)
{
    if (!_account) {
        qCWarning(lcSharingController) << "attempted to initialize sharing without an account set";
        return;
    }
    if (fileId.isEmpty()) {
        qCWarning(lcSharingController) << "attempted to initialize sharing without a file ID";
        return;
    }
    _fileId = fileId;
    loadShares();
}

void SharingController::reloadShares()
{
    if (!_account || _fileId.isEmpty()) {
        qCWarning(lcSharingController) << "attempted to reload shares before sharing was initialized";
        return;
    }
    loadShares();
}

void SharingController::loadShares()
{
    // Numbers the listings so that the latest one wins. If listing 1 is still under way when a
    // reload starts listing 2, the reply to 1 finds 1 != 2 and is dropped, whether it succeeded or
    // failed.
    const quint64 generation = ++_listingGeneration;
    // Clears the error of the last attempt; the shares already listed stay until the new reply
    // replaces them.
    setShareListError({});
    setLoadingShares(true);
    auto job = new GetSharesJob(_account, QString::fromLatin1(nodeSourceClass), _fileId, std::nullopt, 100);
    connect(job, &GetSharesJob::sharesFetched, this, [this, generation](const QJsonDocument &json) {
        if (generation != _listingGeneration)
            return;
        ShareList shares;
        const QJsonArray data
                = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
        for (const QJsonValue &element : data) {
            // An element that is not an object is skipped rather than turned into a share without
            // an id.
            if (!element.isObject())
                continue;
            // Share::fromJson() is also given whole replies for a single share, with the data
            // under "ocs" and "data", so each list element is wrapped in the same envelope first.
            const QJsonDocument document(
                    QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), element}}}});
            shares.push_back(Share::fromJson(document, _account));
        }
        // The order matters to observers: the list is in place before sharesLoaded turns true, and
        // both are settled before the busy state ends.
        setShares(std::move(shares));
        setSharesLoaded(true);
        setLoadingShares(false);
    });
    // Without the list the dialog would offer actions (a public link) for a file whose shares
    // it does not know; it shows why instead and can ask again.
    onFailure(job, tr("Could not load the shares of this item."), [this, generation](const QString &error) {
        // A stale failure must neither show its error over a newer listing nor end that listing's
        // busy state.
        if (generation != _listingGeneration)
            return;
        setShareListError(error);
        setLoadingShares(false);
    });
    job->start();
}

// Refreshes one share in place. Views learn of the new details from the share object itself, as no
// controller signal is emitted here.
void SharingController::fetchShareDetails(Share *share)
{
    if (!checkShare(share, "attempted to fetch share details without an account set",
                    "attempted to fetch details for a share not owned by this controller"))
        return;
    const QString id = share->id();
    auto job = new GetShareJob(_account, id);
    connect(job, &GetShareJob::shareJsonFetched, this,
            [this, id](const QJsonDocument &json) { updateShareFromJson(id, json); });
    job->start();
}

// Needs no request: the account builds the URL, and the answer is emitted before this method
// returns. Connect to internalLinkResolved before calling it.
void SharingController::requestInternalLink(const QString &numericFileId)
{
    if (!_account)
        return;
    setInternalLinkError({});
    const QUrl url = _account->internalLinkUrl(numericFileId.toUtf8());
    if (url.isEmpty()) {
        setInternalLinkError(tr("Could not retrieve the internal link."));
        return;
    }
    // The fully encoded form holds only ASCII characters, so the link survives being pasted where
    // spaces or umlauts would break it.
    Q_EMIT internalLinkResolved(QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded)));
}

// Claims the single creation slot. After a true result each path has to end in
// finishShareCreation() or failShareCreation(), or later creations stay blocked. The old error is
// cleared only once the call is accepted, so a refused call leaves it on screen.
bool SharingController::beginShareCreation(const QString &fileId)
{
    if (!_account) {
        qCWarning(lcSharingController) << "attempted to create a new share without an account set";
        return false;
    }
    if (fileId.isEmpty()) {
        qCWarning(lcSharingController) << "attempted to create a new share without a file ID";
        return false;
    }
    if (_creatingShare) {
        qCDebug(lcSharingController) << "ignoring attempt to create a share while another creation is in progress";
        return false;
    }
    setShareCreationError({});
    setCreatingShare(true);
    return true;
}

// The recipient is checked before the creation slot is claimed, since returning afterwards would
// leave the slot taken. The final false means that the finished share is not activated here; that
// is left to activateShare().
void SharingController::createShareForRecipient(const QString &fileId, const QString &recipientType,
                                                const QString &recipientValue, const QString &recipientInstance)
{
    if (recipientType.isEmpty() || recipientValue.isEmpty()) {
        qCWarning(lcSharingController) << "attempted to create a share without a recipient";
        return;
    }
    if (!beginShareCreation(fileId))
        return;
    startShareCreation(fileId, recipientType, recipientValue, recipientInstance, false);
}

void SharingController::createPublicLink(const QString &fileId)
{
    // One public link per item: a second request is ignored while the list holds a share that
    // already is one.
    if (std::any_of(_shares.begin(), _shares.end(), [](const auto &share) { return share->publicLink(); })) {
        qCDebug(lcSharingController) << "ignoring attempt to create a second public link";
        return;
    }
    // Until the server listed the file's shares a public link may exist unseen.
    if (_account && !_sharesLoaded) {
        qCDebug(lcSharingController) << "ignoring attempt to create a public link before the shares are loaded";
        return;
    }
    if (!beginShareCreation(fileId))
        return;
    // A public link is a share whose recipient is a token, so the server has to generate the
    // secret before the share can be created. The secret then travels down the chain as the
    // recipient value.
    auto job = new GenerateSecretJob(_account);
    connect(job, &GenerateSecretJob::secretGenerated, this, [this, fileId](const QString &secret) {
        if (secret.isEmpty()) {
            // The empty share id tells failShareCreation() that the server holds nothing to delete
            // yet.
            failShareCreation(tr("The server did not generate a valid public-link identifier."), {});
            return;
        }
        startShareCreation(fileId, QString::fromLatin1(tokenRecipientClass), secret, {}, true);
    });
    onFailure(job, tr("Could not create the public link."),
              [this](const QString &error) { failShareCreation(error, {}); });
    job->start();
}

// First step of the chain: creates an empty share, to which the next steps attach the item and the
// recipient. The recipient data is only carried along here.
void SharingController::startShareCreation(const QString &fileId, const QString &recipientType,
                                           const QString &recipientValue, const QString &recipientInstance,
                                           bool publicLink)
{
    if (!_creatingShare)
        return;
    auto job = new CreateShareJob(_account);
    // The parameters are references that end with this call, while the reply comes later, so [=]
    // copies them into the lambda.
    connect(job, &CreateShareJob::shareCreated, this, [=, this](const QJsonDocument &json) {
        // If the creation has ended in the meantime, the reply must not install a new pending
        // share.
        if (!_creatingShare)
            return;
        auto share = Share::fromJson(json, _account);
        // The later steps address the share by id, so a reply without one ends the creation. There
        // is also no id by which it could be deleted.
        if (share->id().isEmpty()) {
            qCWarning(lcSharingController) << "share created without a valid Share object";
            failShareCreation(tr("The server returned an invalid share."), {});
            return;
        }
        // Read before the move below, which leaves share null.
        const QString id = share->id();
        _pendingShare = std::move(share);
        // From here on a share exists on the server, so later failures pass its id and have it
        // deleted again.
        attachShareSource(id, fileId, recipientType, recipientValue, recipientInstance, publicLink);
    });
    onFailure(job, tr("Could not create the share."), [this](const QString &error) { failShareCreation(error, {}); });
    job->start();
}

// Second step: puts the item into the new share. The reply updates the pending share, then the
// chain goes on to the recipient, or finishes at once when no recipient type was given.
void SharingController::attachShareSource(const QString &shareId, const QString &fileId, const QString &recipientType,
                                          const QString &recipientValue, const QString &recipientInstance,
                                          bool publicLink)
{
    auto job = new AddSourceJob(_account, shareId, fileId);
    connect(job, &UpdateShareJob::shareUpdated, this, [=, this](const QJsonDocument &json) {
        if (!updateShareFromJson(shareId, json)) {
            failShareCreation(tr("The newly created share is no longer available."), shareId);
        } else if (recipientType.isEmpty()) {
            finishShareCreation(shareId, publicLink);
        } else {
            addInitialRecipient(shareId, recipientType, recipientValue, recipientInstance, publicLink);
        }
    });
    onFailure(job, tr("Could not attach the item to the share."),
              [this, shareId](const QString &error) { failShareCreation(error, shareId); });
    job->start();
}

// Last request of the chain. An empty instance is left out, and the publicLink flag is passed on
// to decide whether the finished share is activated.
void SharingController::addInitialRecipient(const QString &shareId, const QString &recipientType,
                                            const QString &recipientValue, const QString &recipientInstance,
                                            bool publicLink)
{
    auto job = new AddRecipientJob(_account, shareId, recipientType, recipientValue,
                                   optionalInstance(recipientInstance));
    connect(job, &UpdateShareJob::shareUpdated, this, [=, this](const QJsonDocument &json) {
        if (updateShareFromJson(shareId, json))
            finishShareCreation(shareId, publicLink);
        else
            failShareCreation(tr("The newly created share is no longer available."), shareId);
    });
    onFailure(job, tr("Could not add the recipient."),
              [this, shareId](const QString &error) { failShareCreation(error, shareId); });
    job->start();
}

// Moves the pending share into the list and frees the creation slot. An id that does not match the
// pending share means that this creation's object is gone, which counts as a failure and deletes
// the share on the server.
void SharingController::finishShareCreation(const QString &shareId, bool activate)
{
    if (!_pendingShare || _pendingShare->id() != shareId) {
        failShareCreation(tr("The newly created share is no longer available."), shareId);
        return;
    }
    // Taken before the move. Only the unique_ptr moves, not the object, so this pointer stays good
    // once the list owns the share.
    Share *share = _pendingShare.get();
    _shares.push_back(std::move(_pendingShare));
    // Cleared before the signals, so that a slot reacting to shareCreated can already start the
    // next creation.
    setCreatingShare(false);
    Q_EMIT shareCreated(share);
    Q_EMIT sharesChanged();
    // A slot of the two signals may have changed the list, so ownership is checked again before
    // the pointer is used. A new link goes straight to activation, without the wait for edits that
    // activateShare() has.
    if (activate && ownsShare(share))
        sendShareActivation(share);
}

// Undoes a creation at whatever step it stopped. With an id, the half-built share is deleted on
// the server as well; nobody listens to that deletion, so the error shown stays that of the failed
// step. When no creation is running the call does nothing.
void SharingController::failShareCreation(const QString &error, const QString &shareId)
{
    if (!_creatingShare)
        return;
    setShareCreationError(error);
    setCreatingShare(false);
    if (!shareId.isEmpty())
        (new DeleteShareJob(_account, shareId))->start();
    _pendingShare.reset();
}

// Only one deletion runs at a time. A share already queued is not queued twice, and asking again
// for the one being deleted does no harm: its id is skipped when its turn comes after it has left
// the list.
void SharingController::destroyShare(Share *share)
{
    if (!checkShare(share, "attempted to destroy a share without an account set",
                    "attempted to destroy a share not owned by this controller"))
        return;
    if (_destroyingShare) {
        // The view that asked has closed on the promise of a deletion: it is kept, not dropped.
        if (!_queuedDestructions.contains(share->id())) {
            qCDebug(lcSharingController) << "queueing the deletion of a share while another deletion is in progress";
            _queuedDestructions.append(share->id());
        }
        return;
    }
    startShareDestruction(share->id());
}

// Takes an id instead of a pointer because a queued share's object may have been replaced by a
// reload before its turn.
void SharingController::startShareDestruction(const QString &shareId)
{
    setShareDestructionError({});
    setDestroyingShare(true);
    auto job = new DeleteShareJob(_account, shareId);
    connect(job, &OcsJob::jobFinished, this, [this, shareId] {
        const auto it = std::find_if(_shares.begin(), _shares.end(),
                                     [&](const auto &share) { return share->id() == shareId; });
        // The list was replaced while the deletion ran and no longer holds this share, so there is
        // nothing to remove here, but the queue must still move on.
        if (it == _shares.end()) {
            startNextQueuedDestruction();
            return;
        }
        // Drops the bookkeeping too, so that edits still running for this share cannot lead to an
        // activation when they end.
        _pendingUpdateCounts.remove(shareId);
        _sharesAwaitingActivation.remove(shareId);
        _sharesWithFailedUpdates.remove(shareId);
        // Ownership is taken out before the erase, so that the object survives until the view has
        // handled sharesChanged; it is freed last.
        std::unique_ptr<Share> removed = std::move(*it);
        _shares.erase(it);
        // Runs after the erase, so that a queued repeat of the same id is no longer found in the
        // list.
        startNextQueuedDestruction();
        Q_EMIT sharesChanged();
        removed.reset();
    });
    onFailure(job, tr("Could not delete the share."), [this](const QString &error) {
        // The share stays listed after a failed deletion, and the queue continues with the next
        // one.
        setShareDestructionError(error);
        startNextQueuedDestruction();
    });
    job->start();
}

// Takes ids in the order they were asked for, passing over those no longer listed, until one can
// be started. The busy flag drops only when the queue runs empty.
void SharingController::startNextQueuedDestruction()
{
    while (!_queuedDestructions.isEmpty()) {
        const QString next = _queuedDestructions.takeFirst();
        const bool listed
                = std::any_of(_shares.begin(), _shares.end(), [&](const auto &share) { return share->id() == next; });
        if (listed) {
            // Keeps an earlier deletion's error on screen beside the one that follows.
            const QString error = _shareDestructionError;
            startShareDestruction(next);
            // startShareDestruction() has just cleared the error, so it is put back. If A failed
            // and B follows, A's error stays visible while B runs, and is replaced only if B fails
            // too.
            if (!error.isEmpty())
                setShareDestructionError(error);
            return;
        }
    }
    setDestroyingShare(false);
}

// The outcome comes by signal: recipientAdded once the reply has been applied, or
// recipientAdditionFailed. The failure signal looks the share up at that moment, so its slots may
// receive null.
void SharingController::addRecipient(Share *share, const QString &recipientType, const QString &recipientValue,
                                     const QString &recipientInstance)
{
    if (!checkShare(share, "attempted to add a new recipient to a share without an account set",
                    "attempted to add a recipient to a share not owned by this controller"))
        return;
    const QString id = share->id();
    auto job = new AddRecipientJob(_account, id, recipientType, recipientValue, optionalInstance(recipientInstance));
    connect(job, &UpdateShareJob::shareUpdated, this, [this, id](const QJsonDocument &json) {
        if (Share *found = updateShareFromJson(id, json))
            Q_EMIT recipientAdded(found);
    });
    onFailure(job, tr("Could not add the recipient."),
              [this, id](const QString &error) { Q_EMIT recipientAdditionFailed(findShare(id), error); });
    job->start();
}

// Mirrors addRecipient(). The recipient is named by type, value and instance together, and the
// list of recipients changes only when the server's reply is applied.
void SharingController::removeRecipient(Share *share, const QString &recipientType, const QString &recipientValue,
                                        const QString &recipientInstance)
{
    if (!checkShare(share, "attempted to remove a recipient from a share without an account set",
                    "attempted to remove a recipient from a share not owned by this controller"))
        return;
    const QString id = share->id();
    auto job = new RemoveRecipientJob(_account, id, recipientType, recipientValue, optionalInstance(recipientInstance));
    connect(job, &UpdateShareJob::shareUpdated, this, [this, id](const QJsonDocument &json) {
        if (Share *found = updateShareFromJson(id, json))
            Q_EMIT recipientRemoved(found);
    });
    onFailure(job, tr("Could not remove the recipient."),
              [this, id](const QString &error) { Q_EMIT recipientRemovalFailed(findShare(id), error); });
    job->start();
}

// Takes two requests in a row: the server generates a secret, which is then set on the recipient.
// The old secret stays in force unless the second request succeeds, and a failure of either one
// ends in recipientSecretUpdateFailed.
void SharingController::updateRecipientSecret(Share *share, const QString &recipientType, const QString &recipientValue,
                                              const QString &recipientInstance)
{
    if (!checkShare(share, "attempted to update a recipient secret without an account set",
                    "attempted to update a recipient secret on a share not owned by this controller"))
        return;
    const QString id = share->id();
    auto job = new GenerateSecretJob(_account);
    connect(job, &GenerateSecretJob::secretGenerated, this, [=, this](const QString &secret) {
        Share *found = findShare(id);
        // Both cases stop before the second request: the share may have gone while the secret was
        // generated, or the secret is empty. In the first case the signal carries null.
        if (!found || secret.isEmpty()) {
            Q_EMIT recipientSecretUpdateFailed(found, tr("The server did not generate a valid sharing link."));
            return;
        }
        auto update = new SetRecipientSecretJob(_account, id, recipientType, recipientValue, secret,
                                                optionalInstance(recipientInstance));
        connect(update, &UpdateShareJob::shareUpdated, this, [this, id](const QJsonDocument &json) {
            if (Share *updated = updateShareFromJson(id, json))
                Q_EMIT recipientSecretUpdated(updated);
        });
        // Each request needs its own failure handling; the handlers connected to the first one do
        // not cover this one.
        onFailure(update, tr("Could not update the sharing link."),
                  [this, id](const QString &error) { Q_EMIT recipientSecretUpdateFailed(findShare(id), error); });
        update->start();
    });
    onFailure(job, tr("Could not generate a sharing link."),
              [this, id](const QString &error) { Q_EMIT recipientSecretUpdateFailed(findShare(id), error); });
    job->start();
}

// The pattern shared by the edits that can hold back an activation: connect the reply, then
// onFailure(), then trackPendingUpdate(), then start. A failure is marked before its signal is
// emitted, so that a waiting activation learns of it.
void SharingController::setPermission(Share *share, const QString &permissionClass, bool enabled)
{
    if (!checkShare(share, "attempted to set permission without an account set",
                    "attempted to set permission on a share not owned by this controller"))
        return;
    const QString id = share->id();
    auto job = new SetPermissionJob(_account, id, permissionClass, enabled);
    connect(job, &UpdateShareJob::shareUpdated, this,
            [this, id](const QJsonDocument &json) { updateShareFromJson(id, json); });
    onFailure(job, tr("Could not update the permissions."), [this, id](const QString &error) {
        markUpdateFailed(id);
        Q_EMIT permissionUpdateFailed(findShare(id), error);
    });
    trackPendingUpdate(id, job);
    job->start();
}

// Changes one permission of one recipient, while setPermission() changes it for the share as a
// whole. An incomplete identity is refused before anything is sent.
void SharingController::setRecipientPermission(Share *share, const QString &recipientType,
                                               const QString &recipientValue, const QString &recipientInstance,
                                               const QString &permissionClass, bool enabled)
{
    if (!checkShare(share, "attempted to set a recipient permission without an account set",
                    "attempted to set a recipient permission on a share not owned by this controller"))
        return;
    if (recipientType.isEmpty() || recipientValue.isEmpty() || permissionClass.isEmpty()) {
        qCWarning(lcSharingController) << "attempted to set a recipient permission with incomplete identity";
        return;
    }
    const QString id = share->id();
    auto job = new SetRecipientPermissionJob(_account, id, recipientType, recipientValue,
                                             optionalInstance(recipientInstance), permissionClass, enabled);
    connect(job, &UpdateShareJob::shareUpdated, this, [=, this](const QJsonDocument &json) {
        Share *found = updateShareFromJson(id, json);
        if (!found)
            return;
        // The recipients are read after the reply has been applied, so the search runs over the
        // current objects. Type, value and instance must all match, as the same value may occur
        // under another type or instance.
        for (Recipient *recipient : found->recipients()) {
            if (recipient->className() == recipientType && recipient->value() == recipientValue
                && recipient->instanceString() == recipientInstance) {
                // Sets the confirmed value on the recipient as well, in addition to what the reply
                // brought.
                recipient->setPermissionEnabled(permissionClass, enabled);
                return;
            }
        }
    });
    onFailure(job, tr("Could not update the recipient permissions."), [this, id](const QString &error) {
        markUpdateFailed(id);
        Q_EMIT recipientPermissionUpdateFailed(findShare(id), error);
    });
    trackPendingUpdate(id, job);
    job->start();
}

// Applies a named set of permissions in one request. It reports failures through
// permissionUpdateFailed, the same signal as setPermission().
void SharingController::setPermissionPreset(Share *share, const QString &permissionPreset)
{
    if (!checkShare(share, "attempted to set permission preset without an account set",
                    "attempted to set a permission preset on a share not owned by this controller"))
        return;
    if (permissionPreset.isEmpty()) {
        qCDebug(lcSharingController) << "ignoring attempt to set a null/empty permission preset";
        return;
    }
    const QString id = share->id();
    auto job = new SetPermissionPresetJob(_account, id, permissionPreset);
    connect(job, &UpdateShareJob::shareUpdated, this,
            [this, id](const QJsonDocument &json) { updateShareFromJson(id, json); });
    onFailure(job, tr("Could not update the permissions."), [this, id](const QString &error) {
        markUpdateFailed(id);
        Q_EMIT permissionUpdateFailed(findShare(id), error);
    });
    trackPendingUpdate(id, job);
    job->start();
}

namespace {

// A property's value as its editor shows it: no value and null both read as "".
QString valueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// "YYYY-MM-DD" naming a real day; the server's bounds may carry a time after the day.
std::optional<QDate> strictDate(const QString &text)
{
    // The pattern fixes the number of digits and QDate checks the calendar: "2025-2-3" fails the
    // first test, while "2025-02-30" passes it and is then rejected as no real day.
    static const QRegularExpression isoDay(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const auto match = isoDay.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    return date.isValid() ? std::optional(date) : std::nullopt;
}

std::optional<QDate> boundDate(const QVariant &bound)
{
    const QString text = valueText(bound);
    // Keeps the day part only: "2025-03-01T12:00:00" becomes "2025-03-01". A missing or unreadable
    // bound gives nullopt, which setProperty() treats as no limit.
    return strictDate(text.left(10));
}

} // namespace

// Takes the editor's text, checks it against the property's type and sends it in the form that
// type needs. Rejected input is reported at once through propertyUpdateFailed, without a request.
// A property class the share does not list is sent as text, unchecked.
void SharingController::setProperty(Share *share, const QString &propertyClass, const QString &value)
{
    if (!checkShare(share, "attempted to set a share property without an account set",
                    "attempted to set a property on a share not owned by this controller"))
        return;
    if (propertyClass.isEmpty()) {
        qCWarning(lcSharingController) << "attempted to set a share property without a property class";
        return;
    }
    const QString id = share->id();
    // Filled for booleans only; while it is empty, the text itself is sent.
    std::optional<QJsonValue> typedValue;
    if (const Property *property = share->property(propertyClass)) {
        // An untouched field must not clear what the server holds but does not show (a link
        // password is not echoed): a value equal to the shown one is not sent.
        if (valueText(property->value()) == value) {
            qCDebug(lcSharingController) << "ignoring a share property set to the value it has";
            return;
        }
        if (property->type() == QLatin1String("boolean")) {
            // An empty text is rejected too: a boolean has no cleared state here.
            if (value != QLatin1String("true") && value != QLatin1String("false")) {
                Q_EMIT propertyUpdateFailed(share, tr("The sharing setting needs a yes or no value."));
                return;
            }
            typedValue = QJsonValue(value == QLatin1String("true"));
        } else if (property->type() == QLatin1String("date") && !value.isEmpty()) {
            const auto date = strictDate(value);
            if (!date) {
                Q_EMIT propertyUpdateFailed(share, tr("The date must be a valid date in the form YYYY-MM-DD."));
                return;
            }
            // Both bounds are inclusive. With a minimum of 2025-03-01 and a maximum of 2025-03-31,
            // the last day of March is accepted and 2025-04-01 is refused.
            const auto minimum = boundDate(property->minDate());
            const auto maximum = boundDate(property->maxDate());
            if ((minimum && *date < *minimum) || (maximum && *date > *maximum)) {
                Q_EMIT propertyUpdateFailed(share, tr("The date is outside the allowed range."));
                return;
            }
        }
    }
    // Three forms can go out: a JSON boolean, the text as typed, or no value at all when the text
    // is empty, which is how a date or text is cleared.
    auto job = typedValue
            ? new SetPropertyJob(_account, id, propertyClass, *typedValue)
            : new SetPropertyJob(_account, id, propertyClass, value.isEmpty() ? std::nullopt : std::optional(value));
    connect(job, &UpdateShareJob::shareUpdated, this, [this, id](const QJsonDocument &json) {
        if (Share *found = updateShareFromJson(id, json))
            Q_EMIT propertyUpdated(found);
    });
    onFailure(job, tr("Could not update the sharing setting."), [this, id](const QString &error) {
        markUpdateFailed(id);
        Q_EMIT propertyUpdateFailed(findShare(id), error);
    });
    trackPendingUpdate(id, job);
    job->start();
}

// Sends a draft, but not ahead of its own edits: if permission or property requests are still
// running, the activation is noted and trackedUpdateDestroyed() carries on from there. Otherwise
// recipients could get the share with settings the user had just changed.
void SharingController::activateShare(Share *share)
{
    if (!checkShare(share, "attempted to activate a share without an account set",
                    "attempted to activate a share not owned by this controller"))
        return;
    if (share->state() != Share::Draft) {
        qCDebug(lcSharingController) << "ignoring attempt to activate a share that is not a draft";
        return;
    }
    const QString id = share->id();
    // A second click while the first is still waiting adds nothing.
    if (_sharesAwaitingActivation.contains(id))
        return;
    // value() gives 0 for an id without an entry and does not insert one.
    if (_pendingUpdateCounts.value(id) >= 1) {
        _sharesAwaitingActivation.insert(id);
        return;
    }
    sendShareActivation(share);
}

// Checks again because time may have passed since the user asked. Ownership comes first, so that
// state() is not called on a share that has gone.
void SharingController::sendShareActivation(Share *share)
{
    if (!ownsShare(share) || share->state() != Share::Draft)
        return;
    const QString id = share->id();
    auto job = new SetShareStateJob(_account, id, Share::Active);
    connect(job, &UpdateShareJob::shareUpdated, this, [this, id](const QJsonDocument &json) {
        Share *found = updateShareFromJson(id, json);
        // An accepted request is not proof enough: the state in the reply must really be active.
        // If the share has gone meanwhile, the failure signal carries null.
        if (found && found->state() == Share::Active)
            Q_EMIT shareActivated(found);
        else
            Q_EMIT shareActivationFailed(found, tr("The server did not activate the share."));
    });
    onFailure(job, tr("Could not send the share."),
              [this, id](const QString &error) { Q_EMIT shareActivationFailed(findShare(id), error); });
    job->start();
}

// Counts the running edits of a draft; shares in another state have no activation to hold back.
// The end is taken from destroyed, which comes after success and failure alike, so the count
// cannot miss an outcome.
void SharingController::trackPendingUpdate(const QString &shareId, UnifiedSharingRequest *request)
{
    const Share *share = findShare(shareId);
    if (!share || share->state() != Share::Draft)
        return;
    ++_pendingUpdateCounts[shareId];
    connect(request, &QObject::destroyed, this, [this, shareId] { trackedUpdateDestroyed(shareId); });
}

// With two edits running and an activation waiting, the first end lowers the count from 2 to 1 and
// returns; the second reaches 0, removes the entry and settles the activation. An id without a
// share or a count is ignored, as after a new listing cleared the counts.
void SharingController::trackedUpdateDestroyed(const QString &shareId)
{
    Share *share = findShare(shareId);
    const auto count = _pendingUpdateCounts.find(shareId);
    if (!share || count == _pendingUpdateCounts.end())
        return;
    if (--*count > 0)
        return;
    _pendingUpdateCounts.erase(count);
    // remove() returns false when nobody asked for an activation, and then the finished edits need
    // no follow-up.
    if (!_sharesAwaitingActivation.remove(shareId))
        return;
    // One failed edit is enough to hold the share back as a draft. Both marks are gone by now, so
    // the user can try again from a clean start.
    if (_sharesWithFailedUpdates.remove(shareId))
        Q_EMIT shareActivationFailed(share, tr("Could not save all changes to the share."));
    else
        sendShareActivation(share);
}

// Records a failure only while an activation is waiting on it. An edit that failed earlier has
// already been reported by its own signal and does not block a later activation.
void SharingController::markUpdateFailed(const QString &shareId)
{
    if (findShare(shareId) && _sharesAwaitingActivation.contains(shareId))
        _sharesWithFailedUpdates.insert(shareId);
}

} // namespace HKV::Gui::Sharing
