/*
 * Runs the account wizard's controller against a loopback server that presents a self-signed
 * certificate, once per data row. The certificates, the server and the account hook are set up
 * once and shared by both rows, while each row builds its own controller and dialog answerer. The
 * answerer's callback presses the buttons of the SslErrorDialog, and the row then compares the
 * controller's display name and failure signal with the answer given.
 */
#include "accountdialogs.h"
#include "accountmanager.h"
#include "accountwizardcontroller.h"
#include "dialoganswerer.h"
#include "loopbackserver.h"
#include "server.h"
#include "sslerrordialog.h"
#include "untrustedcertificates.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HKV;
using HKV::TestServer::UntrustedCertificates;

// The set-up wizard asks about a server's untrusted certificate with the program's window: a
// trusted one lets the server step go on, a refused one ends in the secure-connection failure.
class TestWizardCertificate : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    UntrustedCertificates _certificates;
    TestServer::Server _server;
    // Declared after _server, so it is destroyed before the handler and model it was built on.
    std::unique_ptr<TestServer::LoopbackServer> _loopback;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY2(_certificates.generate(_dir.path()), qPrintable(_certificates.errorString()));
        _loopback = std::make_unique<TestServer::LoopbackServer>(_server.handler, _server.model);
        // Port 0 lets the system pick a free port, so the test takes the address from url().
        QVERIFY(_loopback->listen(QHostAddress::LocalHost, 0,
                                  _certificates.serverConfiguration(UntrustedCertificates::SelfSigned)));
        AccountManager::setAccountCreatedHook(&AccountDialogs::attach);
    }

    void cleanupTestCase() { AccountManager::setAccountCreatedHook({}); }

    void testSelfSignedServer_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::newRow("trusted") << true;
        QTest::newRow("refused") << false;
    }

    void testSelfSignedServer()
    {
        QFETCH(bool, trust);
        // Has to exist before the URL is submitted, since the dialog comes up while the wait below
        // runs the event loop.
        ParvellTest::DialogAnswerer<SslErrorDialog> user([trust](SslErrorDialog *dialog) {
            auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"));
            if (trust) {
                dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
                buttons->button(QDialogButtonBox::Ok)->click();
            } else {
                buttons->button(QDialogButtonBox::Cancel)->click();
            }
        });
        AccountWizardController controller;
        QSignalSpy failed(&controller, &AccountWizardController::secureConnectionFailed);
        controller.setServerUrl(_loopback->url().toString());
        controller.submitServerUrl();
        // Being idle is not enough to stop: an outcome must be there too, either a server name or
        // a failure.
        QVERIFY(QTest::qWaitFor(
                [&] { return !controller.busy() && (!controller.serverDisplayName().isEmpty() || !failed.isEmpty()); },
                30000));
        QCOMPARE(user.shown, 1);
        QCOMPARE(!controller.serverDisplayName().isEmpty(), trust);
        QCOMPARE(failed.size(), trust ? 0 : 1);
        if (!trust) {
            QCOMPARE(failed.first().at(0).toString(), _loopback->url().host());
            QVERIFY(!failed.first().at(1).toBool());
        }
    }
};

QTEST_MAIN(TestWizardCertificate)
#include "testwizardcertificate.moc"
