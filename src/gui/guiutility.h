#pragma once

#include <QUrl>

#include <functional>

class QWidget;

namespace HKV::Utility {

// Opens an http or https URL in the user's browser; false, having opened nothing, for any
// other URL or when the desktop could not open it (then a warning box when parent is given).
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

// What openBrowser() hands the URL to, QDesktopServices::openUrl unless replaced; an empty
// function restores that. Tests put a browser of their own here.
using BrowserOpener = std::function<bool(const QUrl &url)>;
void setBrowserOpener(BrowserOpener opener);

} // namespace HKV::Utility
