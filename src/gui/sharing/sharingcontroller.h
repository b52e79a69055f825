#pragma once

#include "syncfwd.h"
#include "unifiedshare.h"

#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

class QNetworkReply;

namespace HKV::Gui::Sharing {

class UnifiedSharingRequest;

// The shares of one file of one account as the share dialog shows and edits them. Every change
// is sent to the server at once and taken from its answer; a new share is built in several
// requests and only listed once all of them succeeded.
class SharingController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HKV::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QList<HKV::Gui::Sharing::Share *> shares READ shares NOTIFY sharesChanged)
    Q_PROPERTY(bool creatingShare READ creatingShare NOTIFY creatingShareChanged)
    Q_PROPERTY(QString shareCreationError READ shareCreationError NOTIFY shareCreationErrorChanged)
    Q_PROPERTY(bool destroyingShare READ destroyingShare NOTIFY destroyingShareChanged)
    Q_PROPERTY(QString shareDestructionError READ shareDestructionError NOTIFY shareDestructionErrorChanged)
    Q_PROPERTY(QString internalLinkError READ internalLinkError NOTIFY internalLinkErrorChanged)
    // The listing of the file's shares: running, answered, and why it failed. Until it was
    // answered the dialog cannot tell whether a public link exists, so none is made.
    Q_PROPERTY(bool loadingShares READ loadingShares NOTIFY loadingSharesChanged)
    Q_PROPERTY(bool sharesLoaded READ sharesLoaded NOTIFY sharesLoadedChanged)
    Q_PROPERTY(QString shareListError READ shareListError NOTIFY shareListErrorChanged)
public:
    explicit SharingController(QObject *parent = nullptr);
    ~SharingController() override;

    AccountPtr account() const { return _account; }
    void setAccount(const AccountPtr &account);
    QList<Share *> shares() const;
    bool creatingShare() const { return _creatingShare; }
    QString shareCreationError() const { return _shareCreationError; }
    bool destroyingShare() const { return _destroyingShare; }
    QString shareDestructionError() const { return _shareDestructionError; }
    QString internalLinkError() const { return _internalLinkError; }
    bool loadingShares() const { return _loadingShares; }
    bool sharesLoaded() const { return _sharesLoaded; }
    QString shareListError() const { return _shareListError; }

public Q_SLOTS:
    void initialize(const QString &fileId);
    // Lists the shares of the file given to initialize() again, after a failed listing.
    void reloadShares();
    void createShareForRecipient(const QString &fileId, const QString &recipientType, const QString &recipientValue,
                                 const QString &recipientInstance = QString());
    void createPublicLink(const QString &fileId);
    void fetchShareDetails(HKV::Gui::Sharing::Share *share);
    void requestInternalLink(const QString &numericFileId);
    void destroyShare(HKV::Gui::Sharing::Share *share);
    void addRecipient(HKV::Gui::Sharing::Share *share, const QString &recipientType, const QString &recipientValue,
                      const QString &recipientInstance = QString());
    void removeRecipient(HKV::Gui::Sharing::Share *share, const QString &recipientType, const QString &recipientValue,
                         const QString &recipientInstance = QString());
    void updateRecipientSecret(HKV::Gui::Sharing::Share *share, const QString &recipientType,
                               const QString &recipientValue, const QString &recipientInstance = QString());
    void setPermission(HKV::Gui::Sharing::Share *share, const QString &permissionClass, bool enabled);
    void setRecipientPermission(HKV::Gui::Sharing::Share *share, const QString &recipientType,
                                const QString &recipientValue, const QString &recipientInstance,
                                const QString &permissionClass, bool enabled);
    void setPermissionPreset(HKV::Gui::Sharing::Share *share, const QString &permissionPreset);
    void setProperty(HKV::Gui::Sharing::Share *share, const QString &propertyClass, const QString &value);
    void activateShare(HKV::Gui::Sharing::Share *share);

Q_SIGNALS:
    void accountChanged();
    void sharesChanged();
    void creatingShareChanged();
    void shareCreationErrorChanged();
    void shareCreated(HKV::Gui::Sharing::Share *share);
    void destroyingShareChanged();
    void shareDestructionErrorChanged();
    void internalLinkErrorChanged();
    void internalLinkResolved(const QString &url);
    void recipientAdded(HKV::Gui::Sharing::Share *share);
    void recipientAdditionFailed(HKV::Gui::Sharing::Share *share, const QString &error);
    void recipientRemoved(HKV::Gui::Sharing::Share *share);
    void recipientRemovalFailed(HKV::Gui::Sharing::Share *share, const QString &error);
    void recipientSecretUpdated(HKV::Gui::Sharing::Share *share);
    void recipientSecretUpdateFailed(HKV::Gui::Sharing::Share *share, const QString &error);
    void propertyUpdated(HKV::Gui::Sharing::Share *share);
    void propertyUpdateFailed(HKV::Gui::Sharing::Share *share, const QString &error);
    void permissionUpdateFailed(HKV::Gui::Sharing::Share *share, const QString &error);
    void recipientPermissionUpdateFailed(HKV::Gui::Sharing::Share *share, const QString &error);
    void shareActivated(HKV::Gui::Sharing::Share *share);
    void shareActivationFailed(HKV::Gui::Sharing::Share *share, const QString &error);
    void loadingSharesChanged();
    void sharesLoadedChanged();
    void shareListErrorChanged();

private:
    using ShareList = std::vector<std::unique_ptr<Share>>;

    bool ownsShare(const Share *share) const;
    // The account and ownership guards of the slots that take a share; a failed one is logged.
    bool checkShare(const Share *share, const char *withoutAccount, const char *notOwned) const;
    Share *findShare(const QString &id) const;
    Share *updateShareFromJson(const QString &id, const QJsonDocument &json);
    void setShares(ShareList shares);

    void setCreatingShare(bool creating);
    void setShareCreationError(const QString &error);
    void setDestroyingShare(bool destroying);
    void setShareDestructionError(const QString &error);
    void setInternalLinkError(const QString &error);
    void setLoadingShares(bool loading);
    void setSharesLoaded(bool loaded);
    void setShareListError(const QString &error);

    void loadShares();

    // Creation, in the order a new share passes through it.
    bool beginShareCreation(const QString &fileId);
    void startShareCreation(const QString &fileId, const QString &recipientType, const QString &recipientValue,
                            const QString &recipientInstance, bool publicLink);
    void attachShareSource(const QString &shareId, const QString &fileId, const QString &recipientType,
                           const QString &recipientValue, const QString &recipientInstance, bool publicLink);
    void addInitialRecipient(const QString &shareId, const QString &recipientType, const QString &recipientValue,
                             const QString &recipientInstance, bool publicLink);
    void finishShareCreation(const QString &shareId, bool activate);
    void failShareCreation(const QString &error, const QString &shareId);

    // Deletion; a deletion asked for while one runs waits for it.
    void startShareDestruction(const QString &shareId);
    void startNextQueuedDestruction();

    // Draft activation.
    void sendShareActivation(Share *share);
    void trackPendingUpdate(const QString &shareId, UnifiedSharingRequest *request);
    void markUpdateFailed(const QString &shareId);
    void trackedUpdateDestroyed(const QString &shareId);

    // Connects both failure signals of a request to one handler that receives the text (the
    // server's message, the reply's error, else the default).
    template<typename Handler>
    void onFailure(UnifiedSharingRequest *request, const QString &defaultText, Handler handler);

    AccountPtr _account;
    ShareList _shares;
    std::unique_ptr<Share> _pendingShare;
    bool _creatingShare = false;
    QString _shareCreationError;
    bool _destroyingShare = false;
    QString _shareDestructionError;
    QString _internalLinkError;
    QHash<QString, int> _pendingUpdateCounts;
    QSet<QString> _sharesAwaitingActivation;
    QSet<QString> _sharesWithFailedUpdates;

    QString _fileId;
    bool _loadingShares = false;
    bool _sharesLoaded = false;
    QString _shareListError;
    // Counts listings so that only the answer of the latest one is taken.
    quint64 _listingGeneration = 0;
    QStringList _queuedDestructions;
};

} // namespace HKV::Gui::Sharing
