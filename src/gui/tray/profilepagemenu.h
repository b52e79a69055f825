#pragma once

#include "ocsprofileconnector.h"

#include <QMenu>
#include <QWidget>

#include <cstddef>

namespace HKV {

// The profile actions the server offers for another user, as a pop-up menu whose entries open
// their links in the browser.
class ProfilePageMenu : public QWidget
{
    Q_OBJECT
public:
    ProfilePageMenu(AccountPtr account, const QString &shareWithUserId, QWidget *parent = nullptr);

    void exec(const QPoint &globalPosition);

    void onHovercardFetched();
    void onIconLoaded(std::size_t hovercardActionIndex);

private:
    OcsProfileConnector _profileConnector;
    QMenu _menu;
};

} // namespace HKV
