/*
 * Sorts TLS errors by certificate, lays them out as an HTML page and reports whether the user
 * agrees to trust them. reviewErrors() must run first: it collects the certificates not yet
 * approved, and either finds none or fills the text view, using certificateSection() for the
 * details. Afterwards trustConnection() combines that finding with the state of the checkbox. Text
 * from certificates and errors is escaped before it joins the markup.
 */
#include "sslerrordialog.h"
#include "ui_sslerrordialog.h"

#include "account.h"
#include "theme.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTextDocument>
#include <QTimeZone>

#include <functional>

namespace HKV {

Q_LOGGING_CATEGORY(lcSslErrorDialog, "brackwind.gui.sslerrordialog", QtInfoMsg)

namespace {

// The result is already HTML, so callers insert it as it is; escaping it a second time would show
// the entities.
QString joined(const QStringList &values)
{
    return Utility::escape(values.join(QLatin1Char(';')));
}

QString orNotSpecified(const QString &value)
{
    // Expects an escaped value and returns markup, which is why the angle brackets of the
    // placeholder are written as entities.
    return value.isEmpty() ? SslErrorDialog::tr("&lt;not specified&gt;") : value;
}

QString fingerprint(const QSslCertificate &certificate, QCryptographicHash::Algorithm algorithm)
{
    return Utility::formatFingerprint(certificate.digest(algorithm).toHex(), true);
}

} // namespace

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::SslErrorDialog)
    , _account(std::move(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
    setWindowTitle(tr("Untrusted Certificate"));

    QPushButton *okButton = _ui->_dialogButtonBox->button(QDialogButtonBox::Ok);
    QPushButton *cancelButton = _ui->_dialogButtonBox->button(QDialogButtonBox::Cancel);
    // OK starts disabled and follows the checkbox: clicked() carries the new checked state
    // straight into setEnabled(). Where the theme forbids bad certificates the box itself is
    // disabled, so the user has no way to enable OK and can only cancel.
    okButton->setEnabled(false);
    _ui->_cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    connect(_ui->_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);
    okButton->setDefault(true);
    connect(okButton, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
}

SslErrorDialog::~SslErrorDialog()
{
    // _ui is a plain pointer and not a child of the dialog, so it has to be deleted by hand; the
    // widgets it points to belong to the dialog.
    delete _ui;
}

QString SslErrorDialog::documentStyleSheet()
{
    // The selectors are the ids written by reviewErrors() and certificateSection(); renaming one
    // there without changing it here loses its styling.
    return QStringLiteral("#cert {margin-left: 5px;} "
                          "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
                          "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
                          "#ccert { margin-left: 5px; }"
                          "#issuer { margin-left: 5px; }"
                          "tt { font-size: small; }");
}

bool SslErrorDialog::reviewErrors(const QList<QSslError> &errors)
{
    // Starts the collection afresh, so that a second call does not hand back certificates of the
    // first.
    _unknownCerts.clear();
    const QList<QSslCertificate> approved = _account->approvedCerts();
    QStringList errorStrings;
    QStringList additionalErrorStrings;
    for (const QSslError &error : errors) {
        const QSslCertificate certificate = error.certificate();
        // A certificate already collected is skipped too, so it gets one section however many
        // errors it has. With two errors for one certificate and one error without any, the result
        // is one unknown certificate and one additional error.
        if (approved.contains(certificate) || _unknownCerts.contains(certificate))
            continue;
        errorStrings.append(error.errorString());
        // Some errors concern no certificate. A null one must not enter the list of certificates
        // to trust, so only its text is kept.
        if (certificate.isNull())
            additionalErrorStrings.append(error.errorString());
        else
            _unknownCerts.append(certificate);
    }

    // Reached without any text when there were no errors or all belonged to approved certificates.
    // _unknownCerts is empty then, and _allTrusted lets trustConnection() agree without the
    // checkbox.
    if (errorStrings.isEmpty()) {
        _allTrusted = true;
        return true;
    }

    // Error texts come from the TLS library and its translations: they are shown as text, so
    // that nothing in them becomes a link the browser would open.
    QString html = QStringLiteral("<html><head>"
                                  "<link rel='stylesheet' type='text/css' href='format.css'>"
                                  "</head><body>");
    const QString host = _account->url().host(QUrl::FullyDecoded);
    html += QStringLiteral("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(host))
            + QStringLiteral("</h3>");
    html += QStringLiteral("<div id=\"ca_errors\">");
    for (const QSslCertificate &certificate : std::as_const(_unknownCerts)) {
        html += QStringLiteral("<div id=\"ca_error\">");
        // Goes through the full list again, because the first loop kept only one error for each
        // certificate.
        for (const QSslError &error : errors) {
            if (error.certificate() == certificate)
                html += QStringLiteral("<p>") + Utility::escape(error.errorString()) + QStringLiteral("</p>");
        }
        html += QStringLiteral("</div>");
        html += certificateSection(certificate);
        if (_unknownCerts.size() > 1)
            html += QStringLiteral("<hr/>");
    }
    if (!additionalErrorStrings.isEmpty()) {
        html += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const QString &text : std::as_const(additionalErrorStrings))
            html += QStringLiteral("<div id=\"ca_error\"><p>") + Utility::escape(text) + QStringLiteral("</p></div>");
    }
    html += QStringLiteral("</div></body></html>");

    auto *document = new QTextDocument(nullptr);
    // The style sheet has to be registered before setHtml(), which resolves the link to format.css
    // while it parses. The name must equal the href in the page's head.
    document->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), documentStyleSheet());
    document->setHtml(html);
    // The browser does not own a document it is given.
    document->setParent(_ui->_tbErrors);
    _ui->_tbErrors->setDocument(document);
    _ui->_tbErrors->show();
    return false;
}

// Returns one self-contained block: the outer "cert" element opened at the top is closed by the
// last of the two closing tags at the end, after the "issuer" element.
QString SslErrorDialog::certificateSection(const QSslCertificate &certificate) const
{
    const QString br = QStringLiteral("<br/>");
    // Organisation, unit and country of the subject or the issuer; only the subject's empty
    // values are named as such.
    const auto names
            = [&](const std::function<QStringList(QSslCertificate::SubjectInfo)> &info, bool named) -> QString {
        const auto value = [&](QSslCertificate::SubjectInfo which) -> QString {
            const QString text = joined(info(which));
            return named ? orNotSpecified(text) : text;
        };
        return tr("Organization: %1").arg(value(QSslCertificate::Organization)) + br
                + tr("Unit: %1").arg(value(QSslCertificate::OrganizationalUnitName)) + br
                + tr("Country: %1").arg(value(QSslCertificate::CountryName));
    };
    // subjectInfo() and issuerInfo() are overloaded; these lambdas fix the overload and bind the
    // certificate, so that names() can serve both sides.
    const auto subject = [&](QSslCertificate::SubjectInfo which) { return certificate.subjectInfo(which); };
    const auto issuer = [&](QSslCertificate::SubjectInfo which) { return certificate.issuerInfo(which); };

    QString section = QStringLiteral("<div id=\"cert\"><h3>")
            + tr("with Certificate %1").arg(joined(certificate.subjectInfo(QSslCertificate::CommonName)))
            + QStringLiteral("</h3>");
    section += QStringLiteral("<div id=\"ccert\"><p>");
    section += names(subject, true);
    section += QStringLiteral("</p><p>");
    // SHA-1 fingerprints are shown only for certificates from the time they were still common.
    const QDateTime sha1Cutoff(QDate(2016, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Compared in UTC: a certificate valid from 31 December 2015 shows its SHA-1 fingerprint, one
    // valid from midnight on 1 January 2016 does not.
    if (certificate.effectiveDate() < sha1Cutoff) {
        section += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(fingerprint(certificate, QCryptographicHash::Sha1)) + br;
    }
    section += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(fingerprint(certificate, QCryptographicHash::Sha256)) + br;
    section += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(fingerprint(certificate, QCryptographicHash::Sha512)) + br;
    section += br;
    section += tr("Effective Date: %1").arg(certificate.effectiveDate().toString(Qt::TextDate)) + br;
    section += tr("Expiration Date: %1").arg(certificate.expiryDate().toString(Qt::TextDate));
    section += QStringLiteral("</p></div>");

    section += QStringLiteral("<h3>")
            + tr("Issuer: %1").arg(joined(certificate.issuerInfo(QSslCertificate::CommonName)))
            + QStringLiteral("</h3>");
    section += QStringLiteral("<div id=\"issuer\"><p>");
    section += names(issuer, false);
    section += QStringLiteral("</p></div></div>");
    return section;
}

bool SslErrorDialog::trustConnection()
{
    // Says nothing about how the dialog was closed: a ticked box followed by Cancel still gives
    // true here, so the caller must check the result of exec() as well.
    const bool trusted = _allTrusted || _ui->_cbTrustConnect->checkState() == Qt::Checked;
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << trusted;
    return trusted;
}

} // namespace HKV
