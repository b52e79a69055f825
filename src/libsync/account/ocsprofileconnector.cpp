/*
 * Reads the profile actions of a user from the server and loads an SVG icon for them.
 * fetchHovercard() starts the request; its answer replaces _currentHovercard, after which one icon
 * job per action runs on its own and reports back by index into the action list. Finished icons go
 * into the shared pixmap cache, where a later hovercard can find them. Links and icons are server
 * data and pass through the helpers at the top, which limit links to web schemes and icons to SVG
 * that the XML check accepts.
 */
#include "ocsprofileconnector.h"

#include "account.h"
#include "iconjob.h"
#include "jsonapijob.h"
#include "serverxml.h"
#include "theme.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <optional>

namespace HKV {

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "brackwind.gui.ocsprofileconnector", QtInfoMsg)

namespace {

// The menu opens the link in a browser: a server-named link of another scheme could start any
// handler of the desktop (a local file, a custom URL handler), so only web links are handed on.
QUrl webLink(const QString &text)
{
    // QUrl gives the scheme in lower case, so HTTPS passes too. A text without a scheme, such as
    // the no-link default of jsonToAction(), has an empty one and ends as an empty URL.
    const QUrl link(text);
    const QString scheme = link.scheme();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        return link;
    qCWarning(lcOcsProfileConnector) << "Dropping hovercard link with scheme" << scheme;
    return {};
}

HovercardAction jsonToAction(const QJsonObject &jsonActionObject)
{
    const QString iconUrl = jsonActionObject.value(QLatin1String("icon")).toString(QStringLiteral("no-icon"));
    HovercardAction action(
            jsonActionObject.value(QLatin1String("title")).toString(QStringLiteral("No title")), QUrl(iconUrl),
            webLink(jsonActionObject.value(QLatin1String("hyperlink")).toString(QStringLiteral("no-link"))));
    QPixmap cached;
    if (QPixmapCache::find(iconUrl, &cached))
        action.icon = cached;
    return action;
}

Hovercard jsonToHovercard(const QJsonArray &jsonDataArray)
{
    Hovercard hovercard;
    hovercard.actions.reserve(jsonDataArray.size());
    for (const QJsonValue &jsonEntry : jsonDataArray) {
        // Entries that aren't objects are left out, so an action index counts the kept actions,
        // not the positions in the JSON array.
        if (jsonEntry.isObject())
            hovercard.actions.append(jsonToAction(jsonEntry.toObject()));
    }
    return hovercard;
}

// Only SVG is taken, and only after the check every server XML passes.
std::optional<QPixmap> createPixmapFromSvgData(const QByteArray &iconData)
{
    // The test is on the very first bytes: data that opens with an XML declaration or white space
    // is turned down.
    if (!iconData.startsWith("<svg"))
        return std::nullopt;
    if (const QString refusal = ServerXml::refusalReason(iconData); !refusal.isEmpty()) {
        qCWarning(lcOcsProfileConnector) << "Refusing icon:" << refusal;
        return std::nullopt;
    }
    QSvgRenderer renderer;
    if (!renderer.load(iconData))
        return std::nullopt;
    const int size = Theme::isHidpi() ? 32 : 16;
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the SVG need not cover the whole square.
    image.fill(QColor(QStringLiteral("transparent")));
    QPainter painter(&image);
    renderer.render(&painter);
    // The painter must let go of the image before its pixels are converted.
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : title(std::move(title))
    , iconUrl(std::move(iconUrl))
    , link(std::move(link))
{ }

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{ }

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    // Older servers get no request; the caller learns of it through error(), emitted before this
    // function returns.
    if (_account->serverVersionInt() < Account::makeServerVersion(23, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion()
                                      << "does not support profile page";
        Q_EMIT error();
        return;
    }
    // One segment whatever the id holds: a "/" or ".." in it must not reach another endpoint.
    const QString path
            = QStringLiteral("/ocs/v2.php/hovercard/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(userId));
    auto *job = new JsonApiJob(_account, path, this);
    // The escapes are already in the path, a/b having become a%2Fb, and the job has to be told so.
    job->setPathEncoded(true);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    const QJsonArray actions = json.object()
                                       .value(QLatin1String("ocs"))
                                       .toObject()
                                       .value(QLatin1String("data"))
                                       .toObject()
                                       .value(QLatin1String("actions"))
                                       .toArray();
    _currentHovercard = jsonToHovercard(actions);
    fetchIcons();
    Q_EMIT hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t i = 0; i < std::size_t(_currentHovercard.actions.size()); ++i)
        startFetchIconJob(i);
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const QUrl iconUrl = _currentHovercard.actions.at(qsizetype(hovercardActionIndex)).iconUrl;
    auto *iconJob = new IconJob(_account, iconUrl, this);
    // The index is captured rather than a pointer to the action, which would dangle once a new
    // hovercard replaces the list.
    connect(iconJob, &IconJob::jobFinished, this, [this, hovercardActionIndex](const QByteArray &iconData) {
        loadHovercardActionIcon(hovercardActionIndex, iconData);
    });
    connect(iconJob, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
        qCWarning(lcOcsProfileConnector) << "Could not fetch icon:" << errorType;
    });
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    // An answer can arrive after a later fetch put a shorter list in place: index 4 is dropped
    // when 3 actions are left.
    if (hovercardActionIndex >= std::size_t(_currentHovercard.actions.size()))
        return;
    if (const auto pixmap = createPixmapFromSvgData(iconData)) {
        setHovercardActionIcon(hovercardActionIndex, *pixmap);
        return;
    }
    qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData.left(256);
}

void OcsProfileConnector::setHovercardActionIcon(std::size_t hovercardActionIndex, const QPixmap &pixmap)
{
    auto &action = _currentHovercard.actions[qsizetype(hovercardActionIndex)];
    QPixmapCache::insert(action.iconUrl.toString(), pixmap);
    action.icon = pixmap;
    // Emitted after the icon is stored, so a slot that reads hovercard() at this index finds it
    // there.
    Q_EMIT iconLoaded(hovercardActionIndex);
}

} // namespace HKV
