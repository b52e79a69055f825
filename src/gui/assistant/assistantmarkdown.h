#pragma once

#include <QString>
#include <QUrl>

namespace HKV::Assistant {

// Whether a view may load an image from this source: the account's own server, the program's
// resources and the engine's image providers; nothing else, neither other hosts nor local files.
bool isAllowedImageSource(const QUrl &source, const QUrl &accountUrl);

// Markdown from the server as HTML for a rich-text view. Raw HTML in it stays text, and images
// from any other source become their alternative text, so drawing it fetches nothing else.
QString safeMarkdownHtml(const QString &markdown, const QUrl &accountUrl);

} // namespace HKV::Assistant
