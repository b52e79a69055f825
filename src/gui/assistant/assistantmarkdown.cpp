/*
 * Converts Markdown to HTML through a temporary QTextDocument, replacing the images whose source
 * is refused. One pass over the blocks notes where those images are and what their alternative
 * text is; a second pass edits the document before it is exported. The source check looks at the
 * URL alone and loads nothing.
 */
#include "assistantmarkdown.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

namespace HKV::Assistant {

bool isAllowedImageSource(const QUrl &source, const QUrl &accountUrl)
{
    const QString scheme = source.scheme().toLower();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("image"))
        return true;
    // A relative source has an empty scheme and is refused here, as are file and data URLs.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    return !accountUrl.host().isEmpty() && source.scheme().compare(accountUrl.scheme(), Qt::CaseInsensitive) == 0
            && source.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0
            && source.port(443) == accountUrl.port(443) && source.userInfo().isEmpty();
}

QString safeMarkdownHtml(const QString &markdown, const QUrl &accountUrl)
{
    QTextDocument document;
    document.setMarkdown(markdown,
                         QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub)
                                 | QTextDocument::MarkdownNoHTML);

    // Collected first: replacing a fragment while walking the blocks would invalidate the walk.
    QList<QPair<int, int>> refused; // position, length
    QStringList altTexts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat())
                continue;
            const QUrl source(format.toImageFormat().name());
            if (isAllowedImageSource(source, accountUrl))
                continue;
            refused.append({fragment.position(), fragment.length()});
            altTexts.append(format.stringProperty(QTextFormat::ImageAltText));
        }
    }
    // Runs from the last image to the first, because a replacement shifts everything behind it.
    // With images at 4 and 10, putting five characters at 4 first would move the second one to 14.
    for (qsizetype i = refused.size() - 1; i >= 0; --i) {
        QTextCursor cursor(&document);
        cursor.setPosition(refused.at(i).first);
        cursor.setPosition(refused.at(i).first + refused.at(i).second, QTextCursor::KeepAnchor);
        // The plain format keeps the new text from taking over the image format of the fragment it
        // replaces.
        cursor.insertText(altTexts.at(i), QTextCharFormat());
    }
    return document.toHtml();
}

} // namespace HKV::Assistant
