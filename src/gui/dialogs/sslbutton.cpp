#include "sslbutton.h"

#include "account.h"
#include "accountstate.h"

#include <QMenu>
#include <QSslCertificate>
#include <QSslCipher>

namespace HKV {

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setMenu(_menu);
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
}

void SslButton::updateAccountState(AccountState *accountState)
{
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    _accountState = accountState;

    const AccountPtr account = accountState->account();
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->sessionCipher();
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    _menu->clear();
    if (!_accountState)
        return;
    const AccountPtr account = _accountState->account();
    if (account->url().scheme() != QLatin1String("https")) {
        _menu->addAction(tr("This connection is NOT secure as it is not encrypted.\n"))->setEnabled(false);
        return;
    }
    const QList<QSslCertificate> chain = account->peerCertificateChain();
    if (chain.isEmpty()) {
        _menu->addAction(tr("The server presented no certificate."))->setEnabled(false);
        return;
    }
    _menu->addAction(tr("Certificate information:"))->setEnabled(false);
    // Server first, root last, as the server sent it.
    for (const QSslCertificate &cert : chain) {
        const QString subject = cert.subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(' '));
        const QString issuer = cert.issuerInfo(QSslCertificate::CommonName).join(QLatin1Char(' '));
        QAction *action = _menu->addAction(subject.isEmpty() ? tr("Unknown") : subject);
        action->setToolTip(tr("Issued by %1, valid until %2")
                                   .arg(issuer, QLocale().toString(cert.expiryDate(), QLocale::ShortFormat)));
        action->setEnabled(false);
    }
}

} // namespace HKV
