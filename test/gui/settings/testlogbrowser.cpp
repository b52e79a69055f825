/*
 * Drives the log window through its logging switch, its folder button and its closing paths, and
 * compares the effect on the stored configuration, the process-wide logger and the file system.
 * The cases that touch the logger first move into a process with its own environment, because the
 * logger's folder is settled once per process. Before each case init() stores the automatic log
 * folder as off, so a choice left by an earlier case does not show. Folder requests to the desktop
 * are caught by a recorder, so no file manager starts.
 */
#include "configfile.h"
#include "logbrowser.h"
#include "logger.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "waitfor.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace HKV;
using namespace ParvellTest;

namespace {

// The logger is one per process and reads the runtime folder once: each case runs in a process
// of its own, whose runtime folder is the parent's scratch folder.
#define IN_OWN_LOGGER_PROCESS()                                                                                        \
    ScratchDir parentScratch;                                                                                          \
    PARVELL_IN_OWN_PROCESS({{"XDG_RUNTIME_DIR", parentScratch.path().toUtf8()}})

// lstat() describes a link itself instead of what it points to. The mask drops the file type bits,
// so a folder with st_mode 040700 gives 0700. A path that cannot be examined gives mode_t(-1),
// which no masked mode can equal.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Takes the first check box found, without a name, so it relies on the logging switch being that
// one. The result is null if the window has none.
QCheckBox *loggingSwitch(LogBrowser &window)
{
    return window.findChild<QCheckBox *>();
}

// Picks the button by its visible text, so the lookup depends on the untranslated English label.
// Callers use the result without a null check.
QPushButton *openFolderButton(LogBrowser &window)
{
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Open folder"))
            return button;
    }
    return nullptr;
}

} // namespace

// What the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    // The handler is called by method name through the meta-object system, so open() has to stay a
    // slot. While the recorder lives, it receives the file URLs of the whole process.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Takes the registration back, so that no later file URL is sent to a destroyed object.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

class TestLogBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode moves the standard paths to separate locations, away from the user's own settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The setting is stored on disk and outlives a case, so the starting state is written anew
    // each time.
    void init() { ConfigFile().setAutomaticLogDir(false); }

    void switchOnAndOff()
    {
        IN_OWN_LOGGER_PROCESS();
        Logger *logger = Logger::instance();
        const QString folder = logger->temporaryFolderLogDirPath();
        QCOMPARE(folder, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Parvell-logdir"));
        LogBrowser window(nullptr);
        QVERIFY(!loggingSwitch(window)->isChecked());

        loggingSwitch(window)->click();
        QVERIFY(ConfigFile().automaticLogDir());
        QCOMPARE(logger->logDir(), folder);
        // Owner-only access: debug logs must not be readable by other accounts.
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(QFileInfo(logger->logFile()).absolutePath(), folder);
        QVERIFY(logger->isLoggingToFile());

        loggingSwitch(window)->click();
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(logger->logDir().isEmpty());

        // The stored choice is what the next window shows.
        ConfigFile().setAutomaticLogDir(true);
        LogBrowser next(nullptr);
        QVERIFY(loggingSwitch(next)->isChecked());
    }

    // The log every start writes to the configured folder gives way to the temporary folder at
    // once, and comes back when the switch goes off.
    void switchOverTheConfiguredLog()
    {
        IN_OWN_LOGGER_PROCESS();
        Logger *logger = Logger::instance();
        const QString configured = ConfigFile().logDir();
        logger->setLogDir(configured);
        // A folder alone opens no log; this call starts the file in it, which gives the window a
        // running log to replace.
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        QVERIFY(logger->isLoggingToFile());
        LogBrowser window(nullptr);

        loggingSwitch(window)->click();
        QCOMPARE(QFileInfo(logger->logFile()).absolutePath(), logger->temporaryFolderLogDirPath());
        loggingSwitch(window)->click();
        QCOMPARE(logger->logDir(), configured);
        QCOMPARE(QFileInfo(logger->logFile()).absolutePath(), QFileInfo(configured).absoluteFilePath());
        // And again, without a restart.
        loggingSwitch(window)->click();
        QCOMPARE(QFileInfo(logger->logFile()).absolutePath(), logger->temporaryFolderLogDirPath());
    }

    // Logging the command line asked for is left alone; only the choice is stored.
    void switchOnWhileLoggingToFile()
    {
        IN_OWN_LOGGER_PROCESS();
        Logger *logger = Logger::instance();
        const QString file = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/own.log");
        logger->setLogFile(file);
        LogBrowser window(nullptr);
        loggingSwitch(window)->click();
        QVERIFY(ConfigFile().automaticLogDir());
        QCOMPARE(logger->logFile(), file);
        // An explicit log file takes precedence, so the switch neither sets a log folder nor
        // creates the temporary one.
        QVERIFY(logger->logDir().isEmpty());
        QVERIFY(!QFileInfo::exists(logger->temporaryFolderLogDirPath()));
    }

    // The folder holds debug logs: made for this user alone before it is opened, also where
    // another user could have made it first.
    void openFolder_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("opened");
        QTest::newRow("not there yet") << QStringLiteral("fresh") << true;
        QTest::newRow("not there yet, no runtime folder") << QStringLiteral("no runtime folder") << true;
        QTest::newRow("own folder, open to others") << QStringLiteral("open") << true;
        QTest::newRow("planted link") << QStringLiteral("link") << false;
    }

    void openFolder()
    {
        QFETCH(QString, setup);
        QFETCH(bool, opened);
        ScratchDir parentScratch;
        // Without a runtime folder the logs go below the home folder: a fresh one.
        const bool noRuntime = setup == QLatin1String("no runtime folder");
        // In the row without a runtime folder, XDG_RUNTIME_DIR gets an empty value and HOME
        // becomes the scratch folder. The other rows keep HOME and use the scratch folder as
        // runtime folder.
        PARVELL_IN_OWN_PROCESS({{"XDG_RUNTIME_DIR", noRuntime ? QByteArray() : parentScratch.path().toUtf8()},
                                {"HOME", noRuntime ? parentScratch.path().toUtf8() : qgetenv("HOME")}});
        ::umask(022);
        UrlRecorder desktop;
        LogBrowser window(nullptr);
        Logger *logger = Logger::instance();
        const QString folder = logger->temporaryFolderLogDirPath();
        // The process id keeps parallel runs apart. This folder lies outside the scratch folder,
        // so the link case removes it itself.
        const QString elsewhere = QDir::temp().filePath(QStringLiteral("elsewhere-%1").arg(::getpid()));
        if (setup == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(folder));
            // An explicit chmod() fixes the starting mode at 0755, whatever mkpath() produced.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        } else if (setup == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
            QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()) == 0);
        }

        openFolderButton(window)->click();

        if (!opened) {
            QVERIFY(desktop.urls.isEmpty());
            // The link's target must keep its 0755: tightening the mode through the link would
            // change a folder that is not the log folder.
            QCOMPARE(modeOf(elsewhere), mode_t(0755));
            QDir(elsewhere).removeRecursively();
            return;
        }
        // Comparing the whole list also proves that a single click asks the desktop once.
        QCOMPARE(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(QFileInfo(folder).isDir());
        // With the umask at 022 a plainly created folder would end up as 0755, so 0700 shows that
        // the mode was set on purpose, for a new folder as well as for one found open.
        QCOMPARE(modeOf(folder), mode_t(0700));
        // Opening logs nothing into it and changes no setting.
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(logger->logDir().isEmpty());
    }

    void closeKeepsGeometry()
    {
        {
            // The inner scope destroys the first window before the file is read, so what is found
            // there was really saved and not just held by a live window.
            LogBrowser window(nullptr);
            QCOMPARE(window.objectName(), QStringLiteral("LogBrowser"));
            QCOMPARE(window.windowTitle(), QStringLiteral("Log Output"));
            QVERIFY(!window.isModal());
            window.show();
            window.resize(777, 444);
            // Key events and sizes are dependable once the window system has shown the window.
            QVERIFY(ParvellTest::waitForWindowExposed(&window));
            QTest::keyClick(&window, Qt::Key_F12);
            QVERIFY(!window.isVisible());
        }
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(!settings.value(QStringLiteral("LogBrowser/geometry")).toByteArray().isEmpty());

        LogBrowser again(nullptr);
        // The size is restored by the constructor, before show() is called.
        QCOMPARE(again.size(), QSize(777, 444));
        // The Close button closes too, and keeps a new size.
        again.show();
        QVERIFY(ParvellTest::waitForWindowExposed(&again));
        again.resize(650, 420);
        auto *buttons = again.findChild<QDialogButtonBox *>();
        buttons->button(QDialogButtonBox::Close)->click();
        QVERIFY(!again.isVisible());
        LogBrowser third(nullptr);
        // 650 by 420 replaces the earlier 777 by 444, so closing with the button saves as closing
        // with the key does.
        QCOMPARE(third.size(), QSize(650, 420));
    }
};

QTEST_MAIN(TestLogBrowser)
#include "testlogbrowser.moc"
