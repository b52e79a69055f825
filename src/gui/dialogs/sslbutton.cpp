/*
 * Shows an account's encryption state as an icon and tooltip, and builds a menu that describes the
 * server and its certificates. updateAccountState() picks the icon and remembers the account
 * state; slotUpdateMenu() reads that state again when the menu is about to open, so the entries
 * are as fresh as the opening. The peer's chain is trimmed and completed against the system's
 * authorities, then passed certificate by certificate to certificateMenu(), which returns a
 * submenu. Certificate values stay raw until they enter the markup or a menu title, and are
 * escaped or made plain there. The source of system authorities is one static shared by the
 * buttons.
 */
#include "sslbutton.h"

#include "account.h"
#include "accountstate.h"
#include "guiutility.h"
#include "utility.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace HKV {

Q_LOGGING_CATEGORY(lcSsl, "brackwind.gui.ssl", QtInfoMsg)

namespace {

// The function-local static is returned by reference, so that setSystemCaCertificatesSource() can
// assign through it. It starts as an empty function, and a replacement applies to every button in
// the process.
SslButton::CaCertificatesSource &caCertificatesSource()
{
    static SslButton::CaCertificatesSource source;
    return source;
}

QList<QSslCertificate> systemCaCertificates()
{
    // An empty std::function tests false, which is how clearing the source brings back the
    // system's store.
    if (const auto &source = caCertificatesSource())
        return source();
    return QSslConfiguration::systemCaCertificates();
}

QString joined(const QStringList &values)
{
    // Not escaped here: the result also goes into the menu title, where HTML entities would show
    // up literally. Whoever puts it into markup has to escape it.
    return values.join(QLatin1Char(';'));
}

// One row of a details table; none for an empty value. The value comes escaped.
QString row(const QString &label, const QString &escapedValue)
{
    if (escapedValue.isEmpty())
        return {};
    return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>%1</b></td>"
                          "<td style=\"vertical-align: bottom;\">%2</td></tr>")
            .arg(label, escapedValue);
}

QString fingerprint(const QSslCertificate &certificate, QCryptographicHash::Algorithm algorithm)
{
    return Utility::formatFingerprint(certificate.digest(algorithm).toHex(), false);
}

// Decided by names alone, with no look at the signature: common name and unit must both agree
// between subject and issuer, and units absent on both sides count as equal. The result only adds
// words to a title.
bool isSelfSigned(const QSslCertificate &certificate)
{
    return certificate.subjectInfo(QSslCertificate::CommonName) == certificate.issuerInfo(QSslCertificate::CommonName)
            && certificate.subjectInfo(QSslCertificate::OrganizationalUnitName)
            == certificate.issuerInfo(QSslCertificate::OrganizationalUnitName);
}

} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    // The menu has no entries until this first fires; filling it on aboutToShow means nothing has
    // to track changes of the certificates in between.
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

SslButton::~SslButton() = default;

void SslButton::setSystemCaCertificatesSource(CaCertificatesSource source)
{
    caCertificatesSource() = std::move(source);
}

void SslButton::updateAccountState(AccountState *accountState)
{
    // Without a connected account the button disappears and the stored state is left as it was; a
    // null pointer is accepted here.
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    // Held in a QPointer, so it turns null when the account state is destroyed; slotUpdateMenu()
    // relies on that.
    _accountState = accountState;

    const AccountPtr account = accountState->account();
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->sessionCipher();
        // Chained arg() calls fill the lowest remaining marker, so the bit count goes to %1 and
        // the cipher name to %2.
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    // clear() deletes only the actions the menu itself owns. A submenu's action belongs to the
    // submenu, which is a child of _menu, so without this line the submenus of earlier openings
    // would pile up until the button goes.
    qDeleteAll(_menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly));
    _menu->clear();
    // Checked after clearing, so that a vanished account leaves an empty menu instead of stale
    // lines.
    if (!_accountState)
        return;
    const AccountPtr account = _accountState->account();
    // Every entry is plain text: the version and the certificates' names come from the server.
    const auto addLine
            = [this](const QString &text) { _menu->addAction(Utility::plainActionText(text))->setEnabled(false); };

    addLine(tr("Server version: %1").arg(account->serverVersion()));
    if (account->isHttp2Supported())
        addLine(QStringLiteral("HTTP/2"));
    if (account->url().scheme() != QLatin1String("https")) {
        addLine(tr("The connection is not secure"));
        return;
    }

    const QSslCipher cipher = account->sessionCipher();
    addLine(QStringList{cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                        cipher.encryptionMethod()}
                    .join(QStringLiteral(", ")));
    if (account->sessionTicket().isEmpty())
        addLine(tr("No support for SSL session tickets/identifiers"));

    // A copy in the order Qt reports it, the server's own certificate first and its issuers after
    // it. The steps below cut and extend this copy.
    QList<QSslCertificate> chain = account->peerCertificateChain();
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    addLine(tr("Certificate information:"));

    // What lies above the first authority the system trusts is not what the trust rests on.
    const QList<QSslCertificate> systemCas = systemCaCertificates();
    for (qsizetype i = 0; i < chain.size(); ++i) {
        // Keeps the authority itself and drops what follows: with server, intermediate and root,
        // and the intermediate known to the system, i is 1 and resize(2) removes the root.
        if (systemCas.contains(chain.at(i))) {
            chain.resize(i + 1);
            break;
        }
    }
    // The anchor the chain ends in, when the system knows it: shown only, it proves nothing.
    const QSslCertificate &top = chain.constLast();
    for (const QSslCertificate &ca : systemCas) {
        if (ca.issuerInfo(QSslCertificate::CommonName) == top.issuerInfo(QSslCertificate::CommonName)
            && ca.issuerInfo(QSslCertificate::Organization) == top.issuerInfo(QSslCertificate::Organization)) {
            chain.append(ca);
            // The loop has to end here, since append() may reallocate the list and leave the
            // reference top dangling.
            break;
        }
    }

    const QList<QSslCertificate> approved = account->approvedCerts();
    int depth = 0;
    // Walks backwards, so the end of the chain comes first at depth 0 and the server's certificate
    // last. With three certificates the depths are 0, 1 and 2.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it, ++depth)
        _menu->addMenu(certificateMenu(_menu, *it, approved, depth, systemCas));
}

QMenu *SslButton::certificateMenu(QWidget *parent, const QSslCertificate &certificate,
                                  const QList<QSslCertificate> &approved, int depth,
                                  const QList<QSslCertificate> &systemCaCertificates)
{
    const QString commonName = joined(certificate.subjectInfo(QSslCertificate::CommonName));
    const QString unit = joined(certificate.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString organization = joined(certificate.subjectInfo(QSslCertificate::Organization));
    const QString country = joined(certificate.subjectInfo(QSslCertificate::CountryName));
    const QString state = joined(certificate.subjectInfo(QSslCertificate::StateOrProvinceName));
    QString issuer = joined(certificate.issuerInfo(QSslCertificate::CommonName));
    // An issuer without a common name is shown by its organizational unit.
    if (issuer.isEmpty())
        issuer = joined(certificate.issuerInfo(QSslCertificate::OrganizationalUnitName));
    const QString sha1 = fingerprint(certificate, QCryptographicHash::Sha1);
    const QByteArray sha256Hex = certificate.digest(QCryptographicHash::Sha256).toHex();
    // A SHA-256 digest has 64 hex digits, so each half holds 32 and the fingerprint takes two
    // lines. The halves are escaped separately because the break between them must remain markup.
    const qsizetype half = sha256Hex.size() / 2;
    const QString sha256 = Utility::escape(Utility::formatFingerprint(sha256Hex.left(half), false))
            + QStringLiteral("<br/>") + Utility::escape(Utility::formatFingerprint(sha256Hex.mid(half), false));
    const QString serial = QString::fromUtf8(certificate.serialNumber());
    const QString effective = certificate.effectiveDate().date().toString(Qt::TextDate);
    const QString expiry = certificate.expiryDate().date().toString(Qt::TextDate);
    // values() drops the kind of each entry, so DNS names and addresses end up in one list.
    const QStringList alternativeNames = certificate.subjectAlternativeNames().values();
    // Escaping comes before the replacement, otherwise the inserted breaks would be escaped too.
    // The space serves as separator, so a space inside a name also starts a new line.
    const QString escapedAlternativeNames = Utility::escape(alternativeNames.join(QLatin1Char(' ')))
                                                    .replace(QLatin1Char(' '), QStringLiteral("<br/>"));

    // Fields the certificate lacks vanish from the tables, because row() returns nothing for an
    // empty value.
    QString details = QStringLiteral("<html><body>") + tr("<h3>Certificate Details</h3>") + QStringLiteral("<table>")
            + row(tr("Common Name (CN):"), Utility::escape(commonName))
            + row(tr("Subject Alternative Names:"), escapedAlternativeNames)
            + row(tr("Organization (O):"), Utility::escape(organization))
            + row(tr("Organizational Unit (OU):"), Utility::escape(unit))
            + row(tr("State/Province:"), Utility::escape(state)) + row(tr("Country:"), Utility::escape(country))
            + row(tr("Serial:"), Utility::escape(serial)) + QStringLiteral("</table>") + tr("<h3>Issuer</h3>")
            + QStringLiteral("<table>") + row(tr("Issuer:"), Utility::escape(issuer))
            + row(tr("Issued on:"), Utility::escape(effective)) + row(tr("Expires on:"), Utility::escape(expiry))
            + QStringLiteral("</table>") + tr("<h3>Fingerprints</h3>") + QStringLiteral("<table>")
            + row(tr("SHA-256:"), sha256) + row(tr("SHA-1:"), Utility::escape(sha1)) + QStringLiteral("</table>");
    if (approved.contains(certificate))
        details += tr("<p><b>Note:</b> This certificate was manually approved</p>");
    details += QStringLiteral("</body></html>");

    QString title;
    // Two spaces per level and an arrow: depth 2 gives four spaces before the arrow, depth 0 gets
    // neither.
    if (depth > 0)
        title = QString(depth * 2, QLatin1Char(' ')) + QChar(0x21AA) + QLatin1Char(' ');
    const QString name = commonName.isEmpty() ? unit : commonName;
    // Tested before isSelfSigned(), because root authorities normally sign themselves and would
    // otherwise carry the self-signed remark although the system knows them.
    if (systemCaCertificates.contains(certificate))
        title += name;
    else if (isSelfSigned(certificate))
        title += tr("%1 (self-signed)").arg(name);
    else
        title += tr("%1").arg(name);

    // The submenu owns its parts, so that the next rebuild takes them all away.
    auto *menu = new QMenu(parent);
    menu->menuAction()->setText(Utility::plainActionText(title));
    // The details are our own markup around escaped values.
    auto *label = new QLabel(menu);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);
    auto *action = new QWidgetAction(menu);
    // The action takes ownership of the label, so deleting the menu deletes the action and the
    // label with it.
    action->setDefaultWidget(label);
    menu->addAction(action);
    return menu;
}

} // namespace HKV
