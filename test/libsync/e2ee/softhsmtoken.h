#pragma once

#include "e2eetestutil.h"
#include "envguard.h"
#include "scratchdir.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ParvellTest {

// SoftHSM2 tokens in a temporary folder, for one test. The module reads its configuration only
// when it is initialised, and libp11 never finalises it: the helper finalises it when it starts
// and when it ends, so every test sees its own tokens and nothing of earlier ones.
class SoftHsmTokens
{
public:
    static QString modulePath() { return QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"); }
    static QByteArray userPin() { return "314159"; }

    SoftHsmTokens();
    ~SoftHsmTokens();
    Q_DISABLE_COPY_MOVE(SoftHsmTokens)

    bool isValid() const { return _valid; }

    // A new token; every token must exist before the first store().
    bool addToken(const QByteArray &label, const QByteArray &pin = userPin());
    // Puts the certificate on the token and, with withKey, its private key under the same id.
    bool store(const QByteArray &tokenLabel, const TestCertificate &certificate, const QByteArray &objectLabel,
               bool withKey = true, const QByteArray &pin = userPin());
    // The token labels in the order the module lists its slots.
    QList<QByteArray> tokenLabels() const;

    // Lets the module read its configuration again on its next initialisation.
    static void finalizeModule();

private:
    ScratchDir _dir;
    EnvGuard _env;
    bool _valid = false;
    int _nextId = 1;
};

// A certificate authority made once per process and added to the CA certificates of Qt's default
// TLS configuration, the trust store every certificate verification of the process reads.
const TestCertificate &trustedTestAuthority();

// A certificate of the trusted authority for e-mail protection, valid in the given span.
TestCertificate tokenCertificate(const QByteArray &commonName, const QDateTime &notBefore, const QDateTime &notAfter,
                                 const QByteArray &extendedKeyUsage = "emailProtection");

} // namespace ParvellTest
