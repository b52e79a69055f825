/*
 * Requests a user's hovercard on construction and fills a pop-up menu with its actions when the
 * reply arrives by signal. Menu entries and hovercard actions keep the same order, so an icon that
 * is loaded later finds its entry by index alone.
 */
#include "profilepagemenu.h"

#include "guiutility.h"

namespace HKV {

ProfilePageMenu::ProfilePageMenu(AccountPtr account, const QString &shareWithUserId, QWidget *parent)
    : QWidget(parent)
    , _profileConnector(std::move(account))
{
    connect(&_profileConnector, &OcsProfileConnector::hovercardFetched, this, &ProfilePageMenu::onHovercardFetched);
    connect(&_profileConnector, &OcsProfileConnector::iconLoaded, this, &ProfilePageMenu::onIconLoaded);
    _profileConnector.fetchHovercard(shareWithUserId);
}

void ProfilePageMenu::exec(const QPoint &globalPosition)
{
    _menu.exec(globalPosition);
}

void ProfilePageMenu::onHovercardFetched()
{
    // Clearing first keeps the indexes of the two lists equal when a hovercard is fetched again.
    _menu.clear();
    const auto actions = _profileConnector.hovercard().actions;
    for (const HovercardAction &hovercardAction : actions) {
        QAction *action = _menu.addAction(QIcon(hovercardAction.icon), Utility::plainActionText(hovercardAction.title));
        const QUrl link = hovercardAction.link;
        // The link is captured by value, as the local list is gone when the entry is clicked.
        connect(action, &QAction::triggered, action, [link] { Utility::openBrowser(link); });
    }
}

void ProfilePageMenu::onIconLoaded(std::size_t hovercardActionIndex)
{
    const auto &hovercardActions = _profileConnector.hovercard().actions;
    const auto menuActions = _menu.actions();
    // Index 2 with two menu entries stops here, so at() below stays in range.
    if (hovercardActionIndex >= std::size_t(hovercardActions.size())
        || hovercardActionIndex >= std::size_t(menuActions.size())) {
        return;
    }
    menuActions.at(qsizetype(hovercardActionIndex))
            ->setIcon(QIcon(hovercardActions.at(qsizetype(hovercardActionIndex)).icon));
}

} // namespace HKV
