/*
 * Asks for a basic-authentication password without blocking: a short timer, then a job that finds
 * out what the server expects, then a dialog. Another authentication type skips the dialog and
 * goes straight to asked(). Accepting the dialog stores the password, marks the credentials ready
 * and starts persisting them before asked(); rejecting it changes nothing, so receivers must look
 * at the credentials to tell the outcomes apart.
 */
#include "httpcredentialsgui.h"

#include "account.h"
#include "determineauthtypejob.h"
#include "theme.h"
#include "utility.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTimer>

namespace HKV {

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "brackwind.sync.credentials.http.gui", QtInfoMsg)

void HttpCredentialsGui::askFromUser()
{
    // The caller may still be setting the state up that reacts to asked().
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    // Not a child of these credentials: the job holds the account, which owns the credentials,
    // so the account could go only while the job is being destroyed, destroying it again.
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis());
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        if (type == DetermineAuthTypeJob::Basic) {
            showDialog();
            return;
        }
        qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
        Q_EMIT asked();
    });
    job->start();
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    // Tested from the newest version down, so the first match is the right page: 12.0.4 fails the
    // test for 13 and takes the path of 12, while 10.x matches nothing and gets no link.
    const int version = account->serverVersionInt();
    QString path;
    if (version >= Account::makeServerVersion(13, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security");
    else if (version >= Account::makeServerVersion(12, 0, 0))
        path = QStringLiteral("/index.php/settings/personal#security");
    else if (version >= Account::makeServerVersion(11, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security#security");
    else
        return {};

    QString base = account->url().toString();
    // The paths start with a slash, so a base ending in "/cloud/" is cut to "/cloud" to avoid a
    // double one.
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(base + path);
}

void HttpCredentialsGui::showDialog()
{
    // The label shows rich text, so names are escaped or a "<" in them would be read as markup.
    // Passing the three values in one arg() call also keeps a "%2" inside a name from being
    // replaced.
    QString message = tr("Please enter %1 password:<br><br>Username: %2<br>Account: %3<br>")
                              .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                                   Utility::escape(_account->displayName()));
    const QString link = requestAppPasswordText(_account);
    if (!link.isEmpty())
        message += QLatin1String("<br>") + link + QLatin1String("<br>");
    if (!_fetchErrorString.isEmpty()) {
        message += QLatin1String("<br>")
                + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
                + QLatin1String("<br>");
    }

    auto *dialog = new QInputDialog;
    // The dialog has no parent; this attribute is what frees it after closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(message);
    dialog->setTextValue(_previousPassword);
    dialog->setTextEchoMode(QLineEdit::Password);
    // The message holds line breaks and perhaps a link, which the label must render and open in
    // the browser.
    if (auto *label = dialog->findChild<QLabel *>()) {
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
    }
    dialog->open();
    // open() returns at once and the result comes later from the event loop, so connecting after
    // it misses nothing.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            _password = dialog->textValue();
            _ready = true;
            persist();
        }
        Q_EMIT asked();
    });
}

} // namespace HKV
