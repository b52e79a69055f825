/*
 * Builds a small window in code that switches logging to a temporary folder and opens that folder.
 * The choice is stored in ConfigFile and then applied to the running Logger, so it works both now
 * and after a restart. The window's geometry is restored at the end of construction and saved on
 * closing.
 */
#include "logbrowser.h"

#include "configfile.h"
#include "logger.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace HKV {

namespace {
const QString mainLogName = QStringLiteral("brackwind.log");
} // namespace

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto *mainLayout = new QVBoxLayout(this);

    auto *label = new QLabel(
            tr("The client can write debug logs to a temporary folder. These logs are very helpful for diagnosing "
               "problems.\nSince log files can get large, the client will start a new one for each sync run and "
               "compress older ones. It will also delete log files after a couple of hours to avoid consuming too "
               "much disk space.\nIf enabled, logs will be written to %1")
                    .arg(Logger::instance()->temporaryFolderLogDirPath()));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mainLayout->addWidget(label);

    auto *enableLoggingButton = new QCheckBox(tr("Enable logging to temporary folder"));
    // Set before the signal is connected, so that merely opening the window neither stores the
    // setting nor touches the logger.
    enableLoggingButton->setChecked(ConfigFile().automaticLogDir());
    connect(enableLoggingButton, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    mainLayout->addWidget(enableLoggingButton);

    auto *persistLabel = new QLabel(tr("This setting persists across client restarts.\n"
                                       "Note that using any logging command line options will override this setting."));
    persistLabel->setWordWrap(true);
    mainLayout->addWidget(persistLabel);

    auto *openFolderButton = new QPushButton(tr("Open folder"));
    connect(openFolderButton, &QPushButton::clicked, this, [] {
        // Made for this user alone, so that nobody else can put a folder there first and read the logs.
        Logger *logger = Logger::instance();
        // The folder may not exist yet if logging was never enabled. It is opened only when the
        // logger reports success.
        if (logger->createTemporaryFolderLogDir())
            QDesktopServices::openUrl(QUrl::fromLocalFile(logger->temporaryFolderLogDirPath()));
    });
    mainLayout->addWidget(openFolderButton);

    mainLayout->addStretch();

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &QWidget::close);
    mainLayout->addWidget(buttonBox);

    setModal(false);

    auto *closeAction = new QAction(this);
    // F12 closes the window through close(), as the button does, so closeEvent saves the geometry
    // on both ways.
    closeAction->setShortcut(QKeySequence(QStringLiteral("F12")));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);

    ConfigFile().restoreGeometry(this);
}

void LogBrowser::togglePermanentLogging(bool enabled)
{
    // Stored first and in any case, even if the logger below is left alone.
    ConfigFile().setAutomaticLogDir(enabled);
    Logger *logger = Logger::instance();
    if (enabled) {
        // Logging the command line asked for stays as it is; the one to the configured log
        // folder, which runs by default, gives way at once.
        if (!logger->isLoggingToFile() || logger->logDir() == ConfigFile().logDir()) {
            // The folder has to be set before the next log file is entered, so that the new file
            // is made there.
            logger->setupTemporaryFolderLogDir();
            logger->enterNextLogFile(mainLogName, Logger::Log);
        }
    } else {
        logger->disableTemporaryFolderLogDir();
    }
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

} // namespace HKV
