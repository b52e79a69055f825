/*
 * Turns a link into an edit job in two stages, both keyed by the link's token. handleRequest
 * parses the URL and finds the account, verify runs an EditLocallyVerificationJob, and its
 * finished signal leads to editLocally, which runs an EditLocallyJob. Two hashes own the running
 * jobs, and an entry goes when its job reports an end. The tray pointer may be null, so its uses
 * here are guarded.
 */
#include "editlocallymanager.h"

#include "accountmanager.h"
#include "editlocallyjob.h"
#include "editlocallytray.h"
#include "editlocallyverificationjob.h"
#include "guiutility.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "brackwind.gui.editlocallymanager", QtInfoMsg)

namespace {
// At file level, so that the static showError reaches it without an instance.
EditLocallyTray *editLocallyTray = nullptr;

// The jobs get no QObject parent, so the shared pointers alone decide their lifetime. The custom
// deleter only posts the deletion, and the object lasts until control is back in the event loop.
template<typename Job>
QSharedPointer<Job> makeJob(Job *job)
{
    return QSharedPointer<Job>(job, &QObject::deleteLater);
}
} // namespace

EditLocallyManager *EditLocallyManager::instance()
{
    static auto *manager = new EditLocallyManager;
    return manager;
}

void EditLocallyManager::setTray(EditLocallyTray *tray)
{
    editLocallyTray = tray;
}

EditLocallyTray *EditLocallyManager::tray()
{
    return editLocallyTray;
}

// Splits "/u1/Docs/a.txt" into user id "u1" and relPath "Docs/a.txt". Empty parts are dropped, so
// doubled or trailing slashes vanish from the path. With fewer than two parts all fields come back
// empty; with no token only that field does.
EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " + parts.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data;
    data.userId = parts.takeFirst();
    data.relPath = parts.join(QLatin1Char('/'));
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token")))
        data.token = query.queryItemValue(QStringLiteral("token"));
    else
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    return data;
}

void EditLocallyManager::showError(const QString &message, const QString &informativeText)
{
    if (editLocallyTray)
        editLocallyTray->showMessage(message, informativeText, EditLocallyTray::MessageIcon::Critical);

    // show() does not block, so the box has to outlive this call; WA_DeleteOnClose frees it once
    // the user closes it.
    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The message is our words around escaped names; the second line may be the path a link
    // named, shown as written whatever it holds.
    box->setTextFormat(Qt::RichText);
    box->setText(message);
    // The path may be one word wider than the box: shortened in its middle, not cut at its edge.
    box->setInformativeText(Utility::shortenedWords(informativeText, nullptr));
    // The label exists only after setInformativeText got a text, so this lookup has to follow it
    // and may find nothing.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->addButton(QMessageBox::Ok);
    box->show();
    box->activateWindow();
    box->raise();

    qCWarning(lcEditLocallyManager) << message << informativeText;
}

// The parsed data goes on unchecked: an empty token, a bad path or a null account is turned down
// by the verification job's start(), which ends in its error signal.
void EditLocallyManager::handleRequest(const QUrl &url)
{
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    const AccountStatePtr accountState = AccountManager::instance()->accountFromUserId(data.userId);
    verify(accountState, data.relPath, data.token);
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    if (editLocallyTray)
        editLocallyTray->createEditFileLocallyLoadingDialog(QString());

    // A pending verification of the same token is replaced, and with it silenced.
    if (const auto older = _verificationJobsByToken.value(token))
        older->disconnect(this);
    // The local pointer keeps the job alive through start() below, which can emit error at once
    // and so remove the hash entry.
    auto job = makeJob(new EditLocallyVerificationJob(accountState, relPath, token));
    _verificationJobsByToken.insert(token, job);
    // A weak handle, since the lambdas live in the job's own connections. It lets removeJob spare
    // the entry of a newer verification that took over the same token.
    const QPointer<EditLocallyVerificationJob> jobHandle = job.data();
    const auto removeJob = [this, jobHandle, token] {
        if (_verificationJobsByToken.value(token).data() == jobHandle)
            _verificationJobsByToken.remove(token);
    };

    const auto fail = [removeJob](const QString &informativeText) {
        if (editLocallyTray)
            editLocallyTray->destroyEditFileLocallyLoadingDialog();
        removeJob();
        showError(tr("Could not validate the request to open a file from server."), informativeText);
    };
    // The job's own two texts are dropped here; the user sees the general message from fail
    // instead.
    connect(job.data(), &EditLocallyVerificationJob::error, this, [fail] { fail(tr("Please try again.")); });
    // Why the account did not connect is the one thing the user can act on.
    connect(job.data(), &EditLocallyVerificationJob::accountUnavailable, this, fail);
    connect(job.data(), &EditLocallyVerificationJob::finished, this, [this, removeJob, accountState, relPath, token] {
        if (editLocallyTray)
            editLocallyTray->destroyEditFileLocallyLoadingDialog();
        // The token moves from one hash to the other: its verification entry is gone before
        // editLocally adds an edit entry.
        removeJob();
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
        editLocally(accountState, relPath, token);
    });
    job->start();
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // While a job for this token runs, a second request is ignored, where verify would replace the
    // older job.
    if (_editJobsByToken.contains(token))
        return;
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;

    auto job = makeJob(new EditLocallyJob(accountState, relPath));
    _editJobsByToken.insert(token, job);
    const auto removeJob = [this, token] { _editJobsByToken.remove(token); };
    // Connected before startSetup, so that an end reported during the setup still removes the
    // entry.
    connect(job.data(), &EditLocallyJob::error, this, removeJob);
    connect(job.data(), &EditLocallyJob::finished, this, removeJob);
    job->startSetup();
}

} // namespace HKV
