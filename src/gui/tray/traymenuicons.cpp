/*
 * Builds the icons of the native tray menu from theme files, resource URLs, activity entries and
 * images on the account's server. SVGs are rendered to a fixed size, and paletteIcon() then tints
 * the image once for each icon mode, so the result fits one palette and must be rebuilt when the
 * palette changes. The colour-aware variants leave the colouring to Theme instead.
 * loadRemoteIcon() fills an action's icon later, from a job's answer, and keeps the finished icon
 * in a cache shared by all menus.
 */
#include "traymenuicons.h"

#include "httpcredentials.h"
#include "iconjob.h"
#include "iconutils.h"
#include "serverxml.h"
#include "theme.h"

#include <QAction>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

namespace HKV::NativeTrayMenu {

namespace {

Q_LOGGING_CATEGORY(lcTrayMenuIcons, "brackwind.gui.systray", QtInfoMsg)

const QString themeRootC = QStringLiteral(":/client/theme/");
constexpr qint64 maxIconSize = 8 * 1024 * 1024;

struct ModeColor
{
    QIcon::Mode mode;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// A selected entry is drawn on the highlight, so it needs the highlighted text colour.
// paletteKey() must cover each colour used here, or cached icons would keep outdated colours after
// a palette change.
constexpr ModeColor modeColors[] = {
        {QIcon::Normal, QPalette::Active, QPalette::Text},
        {QIcon::Active, QPalette::Active, QPalette::Text},
        {QIcon::Selected, QPalette::Active, QPalette::HighlightedText},
        {QIcon::Disabled, QPalette::Disabled, QPalette::Text},
};

QImage renderSvg(QSvgRenderer &renderer, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it is cleared before the SVG is drawn over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, aspectFitRect(renderer.defaultSize(), size));
    return image;
}

} // namespace

QImage renderSvgFile(const QString &path, const QSize &size)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    return renderSvg(renderer, size);
}

QRectF aspectFitRect(const QSize &source, const QSize &target)
{
    // Without a valid source size there is no ratio to keep, and the drawing fills the whole
    // target.
    if (!source.isValid() || !target.isValid())
        return QRectF(QPointF(0, 0), QSizeF(target));
    // A 48x24 source in a 16x16 target scales to 16x8 and lands at (0, 4). The offsets are divided
    // as floating point, so a 16x15 source is centred at y 0.5.
    const QSize scaled = source.scaled(target, Qt::KeepAspectRatio);
    return QRectF((target.width() - scaled.width()) / 2.0, (target.height() - scaled.height()) / 2.0, scaled.width(),
                  scaled.height());
}

QImage tintedImage(const QImage &image, const QColor &color)
{
    if (image.isNull() || !color.isValid())
        return image;
    return Ui::IconUtils::tinted(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), color,
                                 QImage::Format_ARGB32_Premultiplied);
}

// Gives the icon its own pixmap for each mode in modeColors, so that Qt need not derive the
// disabled or selected look from the normal one. A null image gives a null icon.
QIcon paletteIcon(const QImage &image, const QPalette &palette)
{
    if (image.isNull())
        return {};
    QIcon icon;
    for (const ModeColor &entry : modeColors)
        icon.addPixmap(QPixmap::fromImage(tintedImage(image, palette.color(entry.group, entry.role))), entry.mode,
                       QIcon::Off);
    return icon;
}

QIcon repaintIcon(const QIcon &icon, const QSize &size, const QPalette &palette)
{
    if (icon.isNull())
        return {};
    // Only the Normal pixmap is read; the other modes are tinted anew from it, and what the old
    // icon held for them is dropped.
    return paletteIcon(icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage(), palette);
}

QIcon themeIcon(const QString &fileName, const QSize &size, const QPalette &palette)
{
    return paletteIcon(renderSvgFile(themeRootC + fileName, size), palette);
}

QIcon blackThemeIcon(const QString &fileName, const QSize &size, const QPalette &palette)
{
    return paletteIcon(renderSvgFile(themeRootC + QStringLiteral("black/") + fileName, size), palette);
}

QIcon colorAwareThemeIcon(const QString &fileName)
{
    return Theme::createColorAwareIcon(themeRootC + fileName);
}

QIcon colorAwareBlackThemeIcon(const QString &fileName)
{
    return Theme::createColorAwareIcon(themeRootC + QStringLiteral("black/") + fileName);
}

// Resolves resource icons only: "qrc:/client/a.svg" becomes ":/client/a.svg". Any other scheme,
// http included, gives a null icon; web addresses are the task of loadRemoteIcon().
QIcon iconFromUrl(const QUrl &url)
{
    if (url.isEmpty())
        return {};
    // Icon URLs come from the server: a file path there would read this computer's files.
    if (url.scheme() == QLatin1String("qrc"))
        return QIcon(QLatin1Char(':') + url.path(QUrl::FullyDecoded));
    if (url.scheme().isEmpty()) {
        // A resource path is no valid URL; its text stays in the path.
        const QString text = url.path();
        if (text.startsWith(QLatin1String(":/")))
            return QIcon(text);
    }
    return {};
}

QIcon iconFromImage(const QImage &image)
{
    if (image.isNull())
        return {};
    return QIcon(QPixmap::fromImage(image));
}

QIcon activityIcon(const QVariantMap &entry)
{
    const QString name = entry.value(QStringLiteral("systemIconName")).toString();
    if (name == QLatin1String("bell"))
        return colorAwareBlackThemeIcon(QStringLiteral("bell.svg"));
    if (name == QLatin1String("exclamationmark.triangle"))
        return colorAwareThemeIcon(QStringLiteral("warning.svg"));
    if (name == QLatin1String("trash"))
        return colorAwareThemeIcon(QStringLiteral("delete.svg"));
    if (name == QLatin1String("pencil"))
        return colorAwareThemeIcon(QStringLiteral("change.svg"));
    if (name == QLatin1String("message"))
        return colorAwareBlackThemeIcon(QStringLiteral("comment.svg"));
    if (name == QLatin1String("calendar"))
        return colorAwareBlackThemeIcon(QStringLiteral("calendar.svg"));
    // Entries with an unknown or missing name get the general activity icon.
    return colorAwareBlackThemeIcon(QStringLiteral("activity.svg"));
}

QImage decodeIconData(const QByteArray &data, const QSize &size)
{
    if (data.isEmpty())
        return {};
    // SVG is recognised from the bytes and rendered directly at the wanted size, which keeps it
    // sharp; other formats are decoded first and then scaled within that size.
    const QMimeType mime = QMimeDatabase().mimeTypeForData(data);
    if (mime.isValid() && mime.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer;
        if (!ServerXml::isAcceptable(data, maxIconSize) || !renderer.load(data))
            return {};
        return renderSvg(renderer, size);
    }
    QImage image = QImage::fromData(data);
    if (!image.isNull() && size.isValid())
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

bool isHttpUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Names the three palette colours that paletteIcon() uses, with alpha, so two palettes that differ
// only in other roles share their cached icons.
QString paletteKey(const QPalette &palette)
{
    return QStringLiteral("%1:%2:%3")
            .arg(palette.color(QPalette::Active, QPalette::Text).name(QColor::HexArgb),
                 palette.color(QPalette::Active, QPalette::HighlightedText).name(QColor::HexArgb),
                 palette.color(QPalette::Disabled, QPalette::Text).name(QColor::HexArgb));
}

QString remoteIconKey(const Account *account, const QSize &size, const QPalette &palette, const QUrl &url)
{
    if (!account)
        return {};
    // The strings are passed in one arg() call, which replaces all places at once. Chained calls
    // could take a "%20" or "%1" inside the URL for a placeholder.
    return QStringLiteral("%1:%2x%3:%4:%5")
            .arg(account->id(), QString::number(size.width()), QString::number(size.height()), paletteKey(palette),
                 url.toString());
}

// The static hash lives as long as the process, so an icon outlasts the action it was first loaded
// for and a rebuilt menu gets it at once. It has no lock, and its callers must stay on the GUI
// thread, as pixmaps require.
QHash<QString, QIcon> &remoteIconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

void loadRemoteIcon(QAction *action, const AccountStatePtr &accountState, const QUrl &url, const QSize &size,
                    const QPalette &palette)
{
    if (!action || !accountState || !accountState->account() || !isHttpUrl(url))
        return;
    const AccountPtr account = accountState->account();
    const QString key = remoteIconKey(account.data(), size, palette, url);
    if (key.isEmpty())
        return;
    const auto cached = remoteIconCache().constFind(key);
    if (cached != remoteIconCache().constEnd()) {
        action->setIcon(*cached);
        return;
    }
    // Only the account's own server is asked, and only with a URL free of user info; otherwise the
    // action keeps the icon it has.
    if (!url.userInfo().isEmpty() || !isAccountServer(account.data(), url)) {
        qCInfo(lcTrayMenuIcons) << "Not fetching an app icon from another server:"
                                << url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery);
        return;
    }

    auto *job = new IconJob(account, url, action);
    const QPointer<QAction> guarded(action);
    // With action as the context, the handler is dropped when the action is destroyed before the
    // answer arrives. Data that cannot be decoded is not cached, so the next call for the same key
    // asks the server again.
    QObject::connect(job, &IconJob::jobFinished, action, [guarded, key, size, palette](const QByteArray &data) {
        const QImage image = decodeIconData(data, size);
        if (image.isNull())
            return;
        const QIcon icon = paletteIcon(image, palette);
        remoteIconCache().insert(key, icon);
        if (guarded)
            guarded->setIcon(icon);
    });
}

} // namespace HKV::NativeTrayMenu
