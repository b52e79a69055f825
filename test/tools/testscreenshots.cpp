#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// tools/screenshots.sh as a user runs it: every window is drawn, none blank, no QML warning
// (the program behind it fails on either).
class TestScreenshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rendersEveryWindow()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess script;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PARVELL_SKIP_BUILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PARVELL_BUILD_DIR"), QStringLiteral(PARVELL_BUILD_DIR));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        script.setProcessEnvironment(environment);
        script.start(QStringLiteral("sh"), {QStringLiteral(PARVELL_SOURCE_DIR "/tools/screenshots.sh"), folder.path()});
        // As long as the test's own time-out allows: the script takes minutes on a loaded machine.
        QVERIFY(script.waitForFinished(-1));
        // The script's own words: the end of the failed step's log, then how the step ended. Qt
        // Test cuts a message short after its first kilobyte, which the step's log lines fill:
        // the whole goes to the log, and the message names the failed checks and the reason.
        const QByteArray errors = script.readAllStandardError();
        const bool passed = script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
        QByteArray reason;
        if (!passed) {
            qWarning().noquote() << errors;
            const QList<QByteArray> lines = errors.trimmed().split('\n');
            for (const QByteArray &line : lines) {
                if (line.startsWith("FAIL!") || line.startsWith("QFATAL") || line.contains("   Loc: ["))
                    reason += line.left(300) + '\n';
            }
            reason += lines.last();
        }
        QVERIFY2(passed, reason.constData());

        const QStringList windows{"tray-menu",
                                  "tray-account-menu",
                                  "activities",
                                  "search",
                                  "call-notification",
                                  "assistant",
                                  "edit-locally",
                                  "token-discovery",
                                  "user-status",
                                  "user-status-emoji-picker",
                                  "share-dialog",
                                  "settings-account",
                                  "settings-general",
                                  "settings-advanced",
                                  "settings-info",
                                  "settings-network",
                                  "folder-wizard",
                                  "ignore-list-editor",
                                  "log-window",
                                  "proxy-credentials",
                                  "conflict",
                                  "resolve-conflicts",
                                  "invalid-filename",
                                  "case-clash",
                                  "untrusted-certificate",
                                  "download-error",
                                  "file-details",
                                  "file-details-sharing",
                                  "governance-labels",
                                  "wizard-server",
                                  "wizard-browser-login",
                                  "wizard-credentials",
                                  "wizard-sync-options",
                                  "wizard-advanced-options",
                                  "wizard-proxy-settings",
                                  "wizard-secure-connection-failed",
                                  "wizard-client-certificate"};
        for (const auto &name : windows) {
            const QImage picture(folder.filePath(name + QStringLiteral(".png")));
            QVERIFY2(!picture.isNull(), qPrintable(name));
            QVERIFY2(picture.width() >= 100 && picture.height() >= 30, qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestScreenshots)
#include "testscreenshots.moc"
