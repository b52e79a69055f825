#pragma once

#include "syncfwd.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

namespace HKV {

namespace Ui {
class SslErrorDialog;
}

// Shows the certificates of a connection's TLS errors that the user has not approved yet, and
// asks whether to trust them. Stores nothing: the caller hands the answer to the account.
class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    // True when every failing certificate was approved before: nothing needs to be shown.
    // Otherwise the errors are laid out in the dialog.
    bool reviewErrors(const QList<QSslError> &errors);
    QList<QSslCertificate> certificatesToTrust() const { return _unknownCerts; }
    bool trustConnection();

private:
    QString certificateSection(const QSslCertificate &certificate) const;
    static QString documentStyleSheet();

    bool _allTrusted = false;
    QList<QSslCertificate> _unknownCerts;
    Ui::SslErrorDialog *_ui;
    AccountPtr _account;
};

} // namespace HKV
