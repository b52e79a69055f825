#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// Recipient classes of the unified sharing app besides the public link's token class.
inline constexpr auto unifiedUserRecipientClass = "QM\\Core\\Sharing\\Recipient\\UserShareRecipientType";
inline constexpr auto unifiedGroupRecipientClass = "QM\\Core\\Sharing\\Recipient\\GroupShareRecipientType";
inline constexpr auto unifiedTokenRecipientClass = "QM\\Core\\Sharing\\Recipient\\TokenShareRecipientType";
// Classes of the settings and permissions every new share declares.
inline constexpr auto unifiedExpirationProperty = "QM\\Core\\Sharing\\Property\\ExpirationDateProperty";
inline constexpr auto unifiedPasswordProperty = "QM\\Core\\Sharing\\Property\\PasswordProperty";
inline constexpr auto unifiedNoteProperty = "QM\\Core\\Sharing\\Property\\NoteProperty";
inline constexpr auto unifiedHideDownloadProperty = "QM\\Core\\Sharing\\Property\\HideDownloadProperty";
inline constexpr auto unifiedReadPermission = "QM\\Core\\Sharing\\Permission\\ReadSharePermission";
inline constexpr auto unifiedUpdatePermission = "QM\\Core\\Sharing\\Permission\\UpdateSharePermission";
inline constexpr auto unifiedDeletePermission = "QM\\Core\\Sharing\\Permission\\DeleteSharePermission";

// The unified sharing interface ("apps/sharing/api/v1/..." below "ocs/v2.php/"): shares built
// in steps (created as drafts, given a source and recipients, set active), their permissions,
// presets, settings and recipient secrets, the listing by source, the recipient search and the
// secret generator. Shares live in ServerModel::User::unifiedShares. An expiration date must be
// a real "YYYY-MM-DD" day within the declared bounds, the hide-download switch a JSON Boolean,
// and a password is stored but never answered. Nothing for any other OCS path.
std::optional<ServerResponse> unifiedSharingEndpoint(ServerModel &model, ServerModel::User &user,
                                                     const ServerRequest &request, const QString &ocsPath, bool v1);

} // namespace HKV::TestServer
