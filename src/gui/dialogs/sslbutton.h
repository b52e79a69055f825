#pragma once

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

#include <functional>

class QMenu;

namespace HKV {

class AccountState;

// The lock button of an account's connection: shows whether the connection is encrypted, and
// its menu, rebuilt each time it opens, tells the server version, the protocol and cipher, and
// the certificate chain from the trust anchor down to the server, one submenu with the details
// of each certificate.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);
    ~SslButton() override;

    void updateAccountState(HKV::AccountState *accountState);

    // Where the menu takes the system's certificate authorities from, the system's store unless
    // replaced; an empty function restores it. Tests put authorities of their own here.
    using CaCertificatesSource = std::function<QList<QSslCertificate>()>;
    static void setSystemCaCertificatesSource(CaCertificatesSource source);

private Q_SLOTS:
    void slotUpdateMenu();

private:
    static QMenu *certificateMenu(QWidget *parent, const QSslCertificate &certificate,
                                  const QList<QSslCertificate> &approved, int depth,
                                  const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace HKV
