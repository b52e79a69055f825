#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace HKV {

// Sends one notification action (an action button, a dismissal) to the URL the server named for
// it and reports the reply with the OCS status code found in it.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit NotificationConfirmJob(const AccountPtr &account);

    // Call before start.
    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    // replyCode: the status code of an OCS XML reply, else 0; also 0 for a link that was not sent.
    void jobFinished(const QString &reply, int replyCode);

protected:
    bool finished() override;

private:
    QByteArray _verb;
    QUrl _link;
};

} // namespace HKV
