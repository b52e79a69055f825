pragma Singleton

import QtQuick
import QtQuick.Controls

import Style

// The picture of a recipient from what the server sends for it: an inline SVG first, else the
// icon of the colour scheme in use, which the tray's provider fetches from the account's server.
QtObject {
    function source(svgUrl, light, dark) {
        if (svgUrl && svgUrl.length > 0)
            return svgUrl;
        const chosen = Style.darkMode ? dark : light;
        if (!chosen || chosen.length === 0)
            return "";
        return "image://tray-image-provider/" + chosen;
    }
}
