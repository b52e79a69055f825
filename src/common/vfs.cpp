/*
 * Holds the parts shared by the virtual-file strategies: the text names of the modes, the start
 * sequence, and pin state and availability answered from the sync journal. start() stores the
 * setup parameters, and the journal helpers read the journal pointer from them, so they give
 * failure or empty results until a journal has been supplied.
 */
#include "vfs.h"

#include "asserts.h"
#include "syncjournaldb.h"

namespace HKV {

QString Vfs::modeToString(Mode mode)
{
    // Off leaves the switch and shares the final return with any value outside the enum.
    switch (mode) {
    case Off:
        break;
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    case Drasnel:
        return QStringLiteral("drasnel");
    }
    return QStringLiteral("off");
}

Optional<Vfs::Mode> Vfs::modeFromString(const QString &text)
{
    // Searching through modeToString keeps the names in one place, but a new mode must be added to
    // this list too. The match is exact: "xattr" gives XAttr, while "XATTR" gives an empty result,
    // which differs from Off.
    for (const Mode mode : {Off, WithSuffix, WindowsCfApi, XAttr, Drasnel}) {
        if (text == modeToString(mode))
            return mode;
    }
    return {};
}

Result<void, QString> Vfs::checkAvailability(const QString &path, Mode mode)
{
    Q_UNUSED(path)
    Q_UNUSED(mode)
    return {};
}

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{ }

Vfs::~Vfs() = default;

void Vfs::start(const VfsSetupParams &params)
{
    // Stored first, so that startImpl can already use params() and the journal helpers.
    _setupParams = params;
    startImpl(params);
}

bool Vfs::hasJournal() const
{
    HKV_ASSERT_X(_setupParams.journal, "pin states are kept in the journal, which is only known after start()");
    return _setupParams.journal != nullptr;
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    // Wiping first lets a state set on a folder override every state stored inside it.
    if (!hasJournal())
        return false;
    const QByteArray path = folderPath.toUtf8();
    auto pinStates = _setupParams.journal->internalPinStates();
    pinStates.wipeForPathAndBelow(path);
    // Inherited is expressed by having no entry, so the wipe alone is enough for it.
    if (state != PinState::Inherited)
        pinStates.setForPath(path, state);
    return true;
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    if (!hasJournal())
        return {};
    return _setupParams.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

Result<VfsItemAvailability, Vfs::AvailabilityError> Vfs::availabilityInDb(const QString &folderPath)
{
    if (!hasJournal())
        return AvailabilityError::DbError;
    const QByteArray path = folderPath.toUtf8();
    const auto pin = _setupParams.journal->internalPinStates().effectiveForPathRecursive(path);
    const auto hydration = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    if (!hydration)
        return AvailabilityError::DbError;

    // The files decide first and the pin only refines a uniform result. One hydrated and one
    // dehydrated file give Mixed whatever the pin; dehydrated files alone give OnlineOnly if
    // pinned so, otherwise AllDehydrated.
    if (hydration->hasDehydrated) {
        if (hydration->hasHydrated)
            return VfsItemAvailability::Mixed;
        if (pin && *pin == PinState::OnlineOnly)
            return VfsItemAvailability::OnlineOnly;
        return VfsItemAvailability::AllDehydrated;
    }
    if (hydration->hasHydrated) {
        if (pin && *pin == PinState::AlwaysLocal)
            return VfsItemAvailability::AlwaysLocal;
        return VfsItemAvailability::AllHydrated;
    }
    // The query worked but found no file of either kind.
    return AvailabilityError::NoSuchItem;
}

} // namespace HKV
