#pragma once

#include "accountstate.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

namespace HKV {

class EditLocallyJob;
class EditLocallyTray;
class EditLocallyVerificationJob;

// The entry of edit-locally links ("parvell://open/<user id>/<path>?token=..."): it lets the
// server confirm each link's one-time token and then runs one EditLocallyJob per token. The
// token is a credential: it is never logged or shown.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();

    static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    // A failure of an edit-locally attempt: a notification, a message box and a log line.
    static void showError(const QString &message, const QString &informativeText);

    // The tray that shows notifications and the loading dialog, not owned; null for none.
    static void setTray(EditLocallyTray *tray);
    static EditLocallyTray *tray();

public Q_SLOTS:
    void handleRequest(const QUrl &url);
    void verify(const HKV::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const HKV::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    EditLocallyManager() = default;
    friend class TestEditLocally;

    // The jobs are deleted with deleteLater: an entry is removed inside the job's own signal.
    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _verificationJobsByToken;
    QHash<QString, QSharedPointer<EditLocallyJob>> _editJobsByToken;
};

} // namespace HKV
