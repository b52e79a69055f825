#include "sharingcontroller.h"

#include "unifiedsharingrequest.h"

#include <QLoggingCategory>

namespace HKV::Gui::Sharing {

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

QList<Share *> SharingController::shares() const
{
    QList<Share *> result;
    for (const auto &share : _shares)
        result.append(share.get());
    return result;
}

void SharingController::initialize(const QString &) { }
void SharingController::reloadShares() { }
void SharingController::createShareForRecipient(const QString &, const QString &, const QString &, const QString &) { }
void SharingController::createPublicLink(const QString &) { }
void SharingController::fetchShareDetails(Share *) { }
void SharingController::requestInternalLink(const QString &) { }
void SharingController::destroyShare(Share *) { }
void SharingController::addRecipient(Share *, const QString &, const QString &, const QString &) { }
void SharingController::removeRecipient(Share *, const QString &, const QString &, const QString &) { }
void SharingController::updateRecipientSecret(Share *, const QString &, const QString &, const QString &) { }
void SharingController::setPermission(Share *, const QString &, bool) { }
void SharingController::setRecipientPermission(Share *, const QString &, const QString &, const QString &,
                                               const QString &, bool)
{ }
void SharingController::setPermissionPreset(Share *, const QString &) { }
void SharingController::setProperty(Share *, const QString &, const QString &) { }
void SharingController::activateShare(Share *) { }

} // namespace HKV::Gui::Sharing
