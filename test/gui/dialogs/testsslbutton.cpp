#include "account.h"
#include "accountstate.h"
#include "connectedaccount.h"
#include "logcapture.h"
#include "scratchdir.h"
#include "sslbutton.h"
#include "testcertificates.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSslCipher>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

using namespace HKV;

namespace {

// A root authority, an intermediate one it signed, and a server certificate the intermediate
// signed that has no common name, only a unit, and two alternative names; plus one certificate
// signed by itself. Made fresh with the openssl command.
struct Chain
{
    ParvellTest::ScratchDir dir;
    QSslCertificate root;
    QSslCertificate intermediate;
    QSslCertificate server;
    QSslCertificate selfSigned;
    QString error;

    bool generate()
    {
        const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        const auto make = [&](const QString &name, const QString &subject, const QString &signer,
                              const QString &extension) {
            QStringList arguments{QStringLiteral("req"), QStringLiteral("-x509")};
            if (!signer.isEmpty())
                arguments << QStringLiteral("-CA") << signer + QStringLiteral(".pem") << QStringLiteral("-CAkey")
                          << signer + QStringLiteral(".key");
            arguments << key << QStringLiteral("-keyout") << name + QStringLiteral(".key") << QStringLiteral("-out")
                      << name + QStringLiteral(".pem") << QStringLiteral("-days") << QStringLiteral("30")
                      << QStringLiteral("-subj") << subject << QStringLiteral("-addext") << extension;
            if (!TestServer::runOpenssl(dir.path(), arguments, &error))
                return QSslCertificate();
            QFile file(dir.filePath(name + QStringLiteral(".pem")));
            return file.open(QIODevice::ReadOnly) ? QSslCertificate(file.readAll()) : QSslCertificate();
        };
        const QString authority = QStringLiteral("basicConstraints=critical,CA:TRUE");
        root = make(QStringLiteral("root"), QStringLiteral("/O=Parvell Test/CN=Parvell Test Root"), {}, authority);
        intermediate
                = make(QStringLiteral("intermediate"), QStringLiteral("/O=Parvell Test/CN=Parvell Test Intermediate"),
                       QStringLiteral("root"), authority);
        server = make(QStringLiteral("server"), QStringLiteral("/O=Parvell Test/OU=Files & Co"),
                      QStringLiteral("intermediate"),
                      QStringLiteral("subjectAltName=DNS:cloud.example,DNS:files.example"));
        selfSigned = make(QStringLiteral("self"), QStringLiteral("/O=Parvell Test/CN=alone.example"), {},
                          QStringLiteral("subjectAltName=DNS:alone.example"));
        return !root.isNull() && !intermediate.isNull() && !server.isNull() && !selfSigned.isNull();
    }
};

// What the menu showed: its lines, and per submenu its title and details.
struct MenuContent
{
    QStringList lines;
    QStringList titles;
    QStringList details;
};

// Opens the button's menu as a user does, by a click, and reads it while it is open.
MenuContent openMenu(SslButton &button)
{
    MenuContent content;
    QTimer::singleShot(0, &button, [&button, &content] {
        QMenu *menu = button.menu();
        for (QAction *action : menu->actions()) {
            if (QMenu *submenu = action->menu()) {
                content.titles.append(action->text());
                auto *details = qobject_cast<QWidgetAction *>(submenu->actions().value(0));
                auto *label = details ? qobject_cast<QLabel *>(details->defaultWidget()) : nullptr;
                content.details.append(label ? label->text() : QString());
            } else {
                QVERIFY(!action->isEnabled());
                content.lines.append(action->text());
            }
        }
        menu->close();
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    return content;
}

} // namespace

class TestSslButton : public QObject
{
    Q_OBJECT

    Chain _chain;

    // A connected account as if its server check had run over TLS.
    struct Fixture : ParvellTest::ConnectedAccount
    {
        SslButton button;
        explicit Fixture(const QString &scheme = QStringLiteral("https"))
        {
            QUrl url = account->url();
            url.setScheme(scheme);
            url.setHost(QStringLiteral("cloud.example"));
            account->setUrl(url);
            account->setServerVersion(QStringLiteral("30.0.1"));
            account->setSessionCipher(QSslCipher(QStringLiteral("ECDHE-ECDSA-AES256-GCM-SHA384")));
            account->setSessionTicket("ticket");
            button.updateAccountState(state.data());
            button.show();
        }
    };

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_chain.generate(), qPrintable(_chain.error)); }
    void cleanup() { SslButton::setSystemCaCertificatesSource({}); }

    // Without encryption the menu says so after the version; the button is the broken lock.
    void plainConnection_data()
    {
        QTest::addColumn<bool>("http2");
        QTest::newRow("HTTP/1.1") << false;
        QTest::newRow("HTTP/2") << true;
    }
    void plainConnection()
    {
        QFETCH(bool, http2);
        Fixture f(QStringLiteral("http"));
        f.account->setHttp2Supported(http2);
        QCOMPARE(f.button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        QStringList expected{QStringLiteral("Server version: 30.0.1")};
        if (http2)
            expected << QStringLiteral("HTTP/2");
        expected << QStringLiteral("The connection is not secure");
        const MenuContent menu = openMenu(f.button);
        QCOMPARE(menu.lines, expected);
        QVERIFY(menu.titles.isEmpty());
    }

    // The chain up to the first authority the system trusts, the anchor found for it on top;
    // the cipher line, and the missing session ticket told.
    void chainDownFromTheAnchor_data()
    {
        QTest::addColumn<bool>("intermediateTrusted");
        QTest::addColumn<QStringList>("titles");
        // Sent with the root above it; trusted, the intermediate ends the chain, and the
        // system's root is put above it for the view.
        QTest::newRow("intermediate trusted") << true
                                              << QStringList{QStringLiteral("Parvell Test Root"),
                                                             QStringLiteral("  \u21aa Parvell Test Intermediate"),
                                                             QStringLiteral("    \u21aa Files && Co")};
        QTest::newRow("nothing trusted") << false
                                         << QStringList{QStringLiteral("Parvell Test Root (self-signed)"),
                                                        QStringLiteral("  \u21aa Parvell Test Intermediate"),
                                                        QStringLiteral("    \u21aa Files && Co")};
    }
    void chainDownFromTheAnchor()
    {
        QFETCH(bool, intermediateTrusted);
        QFETCH(QStringList, titles);
        Fixture f;
        f.account->setSessionTicket({});
        f.account->setPeerCertificateChain({_chain.server, _chain.intermediate, _chain.root});
        const QList<QSslCertificate> trusted = intermediateTrusted
                ? QList<QSslCertificate>{_chain.selfSigned, _chain.root, _chain.intermediate}
                : QList<QSslCertificate>{_chain.selfSigned};
        SslButton::setSystemCaCertificatesSource([trusted] { return trusted; });

        const MenuContent menu = openMenu(f.button);
        const QSslCipher cipher = f.account->sessionCipher();
        QVERIFY(!cipher.isNull());
        QCOMPARE(menu.lines,
                 (QStringList{QStringLiteral("Server version: 30.0.1"),
                              QStringList{cipher.protocolString(), cipher.authenticationMethod(),
                                          cipher.keyExchangeMethod(), cipher.encryptionMethod()}
                                      .join(QStringLiteral(", ")),
                              QStringLiteral("No support for SSL session tickets/identifiers"),
                              QStringLiteral("Certificate information:")}));
        QCOMPARE(menu.titles, titles);
    }

    // The details of a certificate: its names (one alternative name a line, none a row of its own
    // when it has none), the issuer, both fingerprints, and the note on one approved by hand.
    void certificateDetails()
    {
        Fixture f;
        f.account->setPeerCertificateChain({_chain.server, _chain.intermediate});
        f.account->setApprovedCerts({_chain.server});
        const MenuContent menu = openMenu(f.button);
        QCOMPARE(menu.titles.size(), 2);
        const QString intermediate = menu.details.at(0);
        const QString server = menu.details.at(1);

        QVERIFY(server.contains(QStringLiteral("<b>Organizational Unit (OU):</b></td>"
                                               "<td style=\"vertical-align: bottom;\">Files &amp; Co</td>")));
        QVERIFY(!server.contains(QStringLiteral("Common Name (CN):")));
        // One name a line, in the order the certificate's map keeps them.
        QVERIFY(server.contains(QStringLiteral(">cloud.example<br/>files.example</td>"))
                || server.contains(QStringLiteral(">files.example<br/>cloud.example</td>")));
        QVERIFY(server.contains(QStringLiteral(">Parvell Test Intermediate</td>")));
        const QByteArray sha256 = _chain.server.digest(QCryptographicHash::Sha256).toHex();
        const auto pairs = [](const QByteArray &hex) {
            QStringList grouped;
            for (qsizetype i = 0; i < hex.size(); i += 2)
                grouped.append(QString::fromLatin1(hex.mid(i, 2)));
            return grouped.join(QLatin1Char(' '));
        };
        QVERIFY(server.contains(pairs(sha256.left(32)) + QStringLiteral("<br/>") + pairs(sha256.mid(32))));
        QVERIFY(server.contains(pairs(_chain.server.digest(QCryptographicHash::Sha1).toHex())));
        QVERIFY(server.contains(QStringLiteral("This certificate was manually approved")));

        QVERIFY(intermediate.contains(QStringLiteral(">Parvell Test Intermediate</td>")));
        QVERIFY(!intermediate.contains(QStringLiteral("Subject Alternative Names:")));
        QVERIFY(!intermediate.contains(QStringLiteral("manually approved")));
    }

    // A server that sent no chain: a warning, and the menu ends after the cipher.
    void emptyChain()
    {
        Fixture f;
        ParvellTest::LogCapture log;
        const MenuContent menu = openMenu(f.button);
        QCOMPARE(menu.lines.size(), 2);
        QVERIFY(menu.titles.isEmpty());
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Empty certificate chain")), 1);
    }

    // Each opening builds the menu anew, leaving nothing of the last one behind.
    void rebuiltOnEveryOpening()
    {
        Fixture f;
        f.account->setPeerCertificateChain({_chain.server, _chain.intermediate});
        openMenu(f.button);
        const MenuContent again = openMenu(f.button);
        QCOMPARE(again.titles.size(), 2);
        QCOMPARE(f.button.menu()->findChildren<QMenu *>(Qt::FindDirectChildrenOnly).size(), 2);
    }
};

QTEST_MAIN(TestSslButton)
#include "testsslbutton.moc"
