#pragma once

#include "parvellsynclib.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QVariantList>

#include <optional>

namespace HKV {

// Chooses, without asking, the certificate of a hardware token that the account encrypts with:
// the newest one fit for e-mail protection that verifies cleanly. It remembers the choice by
// the certificate's SHA-256 fingerprint.
class PARVELLSYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY
                       sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    bool isSetup() const { return !_sha256Fingerprint.isEmpty(); }
    QVariantList discoveredCertificates() const { return _discoveredCertificates; }
    QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }

    void clear();

Q_SIGNALS:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize(const HKV::AccountPtr &account);

public Q_SLOTS:
    // The search runs on the global thread pool; its outcome is applied on this object's thread
    // before the future finishes.
    QFuture<void> searchForCertificates(const HKV::AccountPtr &account);
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

private:
    // What a search found; the worker computes it, this object's thread applies it.
    struct Discovery
    {
        bool failed = false;
        // Set once the search has reached the tokens: the list then replaces the old one.
        std::optional<QVariantList> certificates;
        QByteArray chosenFingerprint;
    };

    static Discovery discoverCertificates(const QByteArray &modulePath);
    static QByteArray processDiscoveredCertificates(const QVariantList &certificates);
    void applyDiscovery(const Discovery &discovery, const AccountPtr &account);

    QVariantList _discoveredCertificates;
    QByteArray _sha256Fingerprint;
};

} // namespace HKV
