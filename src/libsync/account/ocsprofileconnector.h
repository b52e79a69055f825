#pragma once

#include "parvellsynclib.h"
#include "syncfwd.h"

#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <cstddef>

namespace HKV {

// One profile action offered next to a user.
struct PARVELLSYNC_EXPORT HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString title;
    QUrl iconUrl;
    QPixmap icon; // null until loaded
    QUrl link; // http or https only; empty when the server named anything else
};

struct PARVELLSYNC_EXPORT Hovercard
{
    QList<HovercardAction> actions;
};

// Fetches the hovercard of a user and then the icon of each of its actions; icons are SVG only
// and kept in the process-wide pixmap cache under their URL.
class PARVELLSYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchHovercard(const QString &userId);
    // Its action indices are those iconLoaded() reports.
    const Hovercard &hovercard() const { return _currentHovercard; }

Q_SIGNALS:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);
    void fetchIcons();
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);
    void setHovercardActionIcon(std::size_t hovercardActionIndex, const QPixmap &pixmap);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::Hovercard)
