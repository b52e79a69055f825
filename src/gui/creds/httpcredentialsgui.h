#pragma once

#include "httpcredentials.h"

namespace HKV {

// Basic-authentication credentials that ask the user for the password, in a dialog with a
// link to the server's app-password page, when the server expects basic authentication.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    HttpCredentialsGui() = default;
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
                       const QByteArray &clientCertPassword)
        : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
    { }

    // Returns at once; asked() follows once, when the question is over.
    void askFromUser() override;

    // The line with the link to the account's app-password page; empty for old servers.
    static QString requestAppPasswordText(const Account *account);

public Q_SLOTS:
    // Opens the password dialog without waiting for it.
    void showDialog();
    void askFromUserAsync();
};

} // namespace HKV
