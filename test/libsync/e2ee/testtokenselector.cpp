/*
 * Searches SoftHSM tokens for certificates and checks what a search leaves in the selector: the
 * list, the chosen fingerprint and the signals sent on the way. A search runs asynchronously, so
 * search() keeps the event loop turning until its future finishes, and the checks come after that.
 * Signal spies have to be attached before the search starts, and a choice that is meant to exist
 * beforehand is set before the spies, so that it isn't counted as a change.
 */
#include "account.h"
#include "clientsideencryptiontokenselector.h"

#include "softhsmtoken.h"

#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace HKV;
using namespace ParvellTest;

namespace {
// Midnight UTC on the first of the month, so utc(2023) is the start of 1 January 2023 whatever the
// time zone of the machine.
QDateTime utc(int year, int month = 1)
{
    return QDateTime(QDate(year, month, 1), QTime(0, 0), Qt::UTC);
}

// The Base64 text of the 32 digest bytes, 44 characters long. The selector reports its
// fingerprints in this form, so the two compare directly.
QByteArray fingerprintOf(const TestCertificate &certificate)
{
    return certificate.certificate().digest(QCryptographicHash::Sha256).toBase64();
}

// An entry without a subject gives an empty string instead of being skipped, so the result is as
// long as the list and a comparison notices it.
QStringList subjects(const QVariantList &certificates)
{
    QStringList result;
    for (const QVariant &entry : certificates)
        result.append(entry.toMap().value(QStringLiteral("subject")).toString());
    return result;
}

// The module path is a parameter so that failedSearchKeepsTheChoice() can pass one that doesn't
// load.
AccountPtr tokenAccount(const QString &modulePath = SoftHsmTokens::modulePath())
{
    AccountPtr account = Account::create();
    account->setEncryptionHardwareTokenDriverPath(modulePath);
    return account;
}

// Runs a search to its end, applied outcome included.
void search(ClientSideEncryptionTokenSelector &selector, const AccountPtr &account)
{
    const QFuture<void> future = selector.searchForCertificates(account);
    // On a timeout the macro records the failure and leaves this function only; the calling test
    // goes on to its own checks, which may then fail as well.
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
}
} // namespace

class TestTokenSelector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { trustedTestAuthority(); }

    void newestValidCertificateIsChosen_data()
    {
        QTest::addColumn<bool>("newestExpired");
        QTest::addColumn<bool>("alreadyChosen");
        QTest::newRow("newest valid") << false << false;
        QTest::newRow("newest expired") << true << false;
        QTest::newRow("choice already made") << false << true;
    }

    // Stored in the order 2021, 2023, 2022 but expected as 2023, 2022, 2021, so the order in the
    // token can't produce the expected list by chance.
    void newestValidCertificateIsChosen()
    {
        QFETCH(bool, newestExpired);
        QFETCH(bool, alreadyChosen);
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        const QDateTime future = QDateTime::currentDateTimeUtc().addYears(2);
        const TestCertificate since2021 = tokenCertificate("since 2021", utc(2021), future);
        // In the "newest expired" row this one is valid from January 2023 to January 2024, which
        // is over. It still has to head the list; it just can't be chosen.
        const TestCertificate since2023 = tokenCertificate("since 2023", utc(2023), newestExpired ? utc(2024) : future);
        const TestCertificate since2022 = tokenCertificate("since 2022", utc(2022), future);
        QVERIFY(tokens.store("alpha", since2021, "a"));
        QVERIFY(tokens.store("alpha", since2023, "b"));
        QVERIFY(tokens.store("alpha", since2022, "c"));

        ClientSideEncryptionTokenSelector selector;
        // The list and the choice part ways here: with the 2023 certificate expired, the list
        // starts with it while the fingerprint is that of 2022.
        const QByteArray expected = fingerprintOf(newestExpired ? since2022 : since2023);
        // Set ahead of the spies. The search then arrives at the same fingerprint, so
        // sha256FingerprintChanged stays silent, while isSetupChanged still comes once.
        if (alreadyChosen)
            selector.setSha256Fingerprint(expected);
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy fingerprintChanged(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        search(selector, tokenAccount());

        QCOMPARE(subjects(selector.discoveredCertificates()),
                 QStringList(
                         {QStringLiteral("since 2023"), QStringLiteral("since 2022"), QStringLiteral("since 2021")}));
        const QVariantMap first = selector.discoveredCertificates().constFirst().toMap();
        // Pins the number of keys in an entry, so a key added to or dropped from the map has to be
        // reflected here.
        QCOMPARE(first.keys().size(), 8);
        QCOMPARE(first.value(QStringLiteral("sha256Fingerprint")).toByteArray(), fingerprintOf(since2023));
        // The last argument of store() comes back as the label: "b" went in with the 2023
        // certificate.
        QCOMPARE(first.value(QStringLiteral("label")).toString(), QStringLiteral("b"));
        QCOMPARE(selector.sha256Fingerprint(), expected);
        QVERIFY(selector.isSetup());
        QCOMPARE(setupChanged.count(), 1);
        QCOMPARE(fingerprintChanged.count(), alreadyChosen ? 0 : 1);
        QCOMPARE(failed.count(), 0);
    }

    void unfitCertificatesAreNotListed_data()
    {
        QTest::addColumn<QByteArray>("extendedKeyUsage");
        QTest::addColumn<bool>("selfSigned");
        // This row and the next differ from the last in their issuer: they are signed by the test
        // authority and fall out over their key usage, whereas the last has an e-mail usage and
        // falls out although it has one.
        QTest::newRow("client authentication only") << QByteArray("clientAuth") << false;
        QTest::newRow("no extended key usage") << QByteArray() << false;
        QTest::newRow("self-signed for e-mail") << QByteArray("emailProtection") << true;
    }

    void unfitCertificatesAreNotListed()
    {
        QFETCH(QByteArray, extendedKeyUsage);
        QFETCH(bool, selfSigned);
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        CertificateOptions options;
        options.commonName = "unfit";
        options.extendedKeyUsage = extendedKeyUsage;
        // A null issuer makes the certificate self-signed.
        QVERIFY(tokens.store("alpha", makeCertificate(options, selfSigned ? nullptr : &trustedTestAuthority()), "a"));

        ClientSideEncryptionTokenSelector selector;
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        search(selector, tokenAccount());
        QVERIFY(selector.discoveredCertificates().isEmpty());
        QVERIFY(!selector.isSetup());
        QCOMPARE(setupChanged.count(), 0);
        // Finding nothing suitable is an ordinary outcome, not a failure: the list is empty and no
        // signal is sent.
        QCOMPARE(failed.count(), 0);
    }

    // The worker only computes: the list, the fingerprint and the signals belong to the selector's
    // thread, and the search's future finishes only once they are in place.
    void outcomeIsAppliedOnTheSelectorsThread()
    {
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        const TestCertificate certificate
                = tokenCertificate("alice", utc(2022), QDateTime::currentDateTimeUtc().addYears(1));
        QVERIFY(tokens.store("alpha", certificate, "a"));

        ClientSideEncryptionTokenSelector selector;
        QList<QThread *> signalThreads;
        const auto record = [&signalThreads] { signalThreads.append(QThread::currentThread()); };
        // A direct connection runs the lambda in the thread that emits, which is what makes
        // currentThread() meaningful. A queued or automatic one would move the call to the test's
        // thread and hide an emission from the worker.
        connect(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged, this, record, Qt::DirectConnection);
        connect(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged, this, record,
                Qt::DirectConnection);
        QFutureWatcher<void> watcher;
        bool appliedWhenFinished = false;
        connect(&watcher, &QFutureWatcher<void>::finished, this,
                [&] { appliedWhenFinished = selector.isSetup() && selector.discoveredCertificates().size() == 1; });
        watcher.setFuture(selector.searchForCertificates(tokenAccount()));
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isFinished(), 60000);
        QTRY_VERIFY(appliedWhenFinished);
        // One entry for each of the two signals, both from the thread the selector was created in.
        QCOMPARE(signalThreads, QList<QThread *>({thread(), thread()}));
        QCOMPARE(selector.sha256Fingerprint(), fingerprintOf(certificate));
    }

    // An account let go while its search runs is destroyed on its own thread, not the worker's.
    void accountLetGoDuringSearch()
    {
        SoftHsmTokens tokens;
        QVERIFY(tokens.addToken("alpha"));
        ClientSideEncryptionTokenSelector selector;
        AccountPtr account = tokenAccount();
        // Atomic because the lambda may write it from another thread while the test polls it. Null
        // means that the account still exists.
        std::atomic<QThread *> destroyedOn = nullptr;
        connect(
                account.data(), &QObject::destroyed, this, [&destroyedOn] { destroyedOn = QThread::currentThread(); },
                Qt::DirectConnection);
        const QFuture<void> future = selector.searchForCertificates(account);
        // From here on the test holds no reference, so the account lives only as long as something
        // else holds one.
        account.reset();
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        // A finished future doesn't prove that the last reference is gone, so the destruction is
        // waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(destroyedOn.load() != nullptr, 60000);
        QCOMPARE(destroyedOn.load(), thread());
    }

    void failedSearchKeepsTheChoice_data()
    {
        QTest::addColumn<QString>("modulePath");
        QTest::newRow("no module path") << QString();
        QTest::newRow("no such module") << QStringLiteral("/nonexistent/libpkcs11.so");
    }

    void failedSearchKeepsTheChoice()
    {
        QFETCH(QString, modulePath);
        ClientSideEncryptionTokenSelector selector;
        // Any value will do, as it is only compared afterwards; it has to outlive the failed
        // search unchanged.
        selector.setSha256Fingerprint("earlier");
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        const AccountPtr account = tokenAccount(modulePath);
        search(selector, account);
        QCOMPARE(failed.count(), 1);
        // First emission, first argument: the signal names the account whose search failed.
        QCOMPARE(failed.constFirst().constFirst().value<AccountPtr>(), account);
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("earlier"));
        QCOMPARE(setupChanged.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTokenSelector)
#include "testtokenselector.moc"
