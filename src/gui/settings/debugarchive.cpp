/*
 * Collects the settings file, logs and sync journals into a zip and adds two generated text
 * entries. createDebugArchiveFromPage drives the sequence: the chooser supplies a path,
 * createDebugArchive writes there, and a message reports success. Local files are optional and may
 * be skipped one by one, while the generated entries and the closing of the zip must succeed, or
 * the file is removed again. Control passes through a continuation, so a chooser may answer
 * immediately or later.
 */
#include "debugarchive.h"

#include "configfile.h"
#include "folderman.h"
#include "guiutility.h"
#include "kzip.h"
#include "logger.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>

namespace HKV {

Q_LOGGING_CATEGORY(lcDebugArchive, "brackwind.gui.debugarchive", QtInfoMsg)

namespace {

// Translation context for the free functions here. They have no tr() of their own class, so this
// name makes the lookup use the strings filed under the settings page.
const char pageContext[] = "HKV::AdvancedSettings";

void showFailure()
{
    Utility::showMessageBox(QMessageBox::Critical, QObject::tr("Failed to create debug archive"),
                            QObject::tr("Could not create debug archive in selected location!"), QMessageBox::Ok);
}

// The size is announced before the data and confirmed after it, so both must be the length of
// bytes. The chain stops at the first step that fails.
bool writeGeneratedEntry(KZip &zip, const QString &name, const QByteArray &bytes)
{
    return zip.prepareWriting(name, QString(), QString(), bytes.size(), 33188)
            && zip.writeData(bytes.constData(), bytes.size()) && zip.finishWriting(bytes.size());
}

} // namespace

// getSaveFileName blocks until the dialog closes, so the continuation has already run when this
// returns. Cancelling gives an empty path, which is passed on as it is.
void chooseDebugArchivePath(QWidget *parent, const std::function<void(const QString &path)> &continuation)
{
    const QString path = QFileDialog::getSaveFileName(
            parent, QCoreApplication::translate(pageContext, "Create Debug Archive"),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
            QCoreApplication::translate(pageContext, "Zip Archives") + QStringLiteral(" (*.zip)"));
    continuation(path);
}

QList<DebugArchiveEntry> createDebugArchiveFileList()
{
    QList<DebugArchiveEntry> list;
    const QString settingsFile = ConfigFile().configFile();
    list.append({settingsFile, QFileInfo(settingsFile).fileName()});

    const Logger *logger = Logger::instance();
    // A log folder takes precedence over a single log file; with neither set, no log is listed.
    // Only files directly in the folder are taken, not those in subfolders.
    if (const QString logDir = logger->logDir(); !logDir.isEmpty()) {
        const QFileInfoList logs = QDir(logDir).entryInfoList(QDir::Files, QDir::Unsorted);
        for (const QFileInfo &log : logs)
            list.append({log.absoluteFilePath(), QStringLiteral("logs/") + log.fileName()});
    } else if (const QString logFile = logger->logFile(); !logFile.isEmpty()) {
        list.append({logFile, QFileInfo(logFile).fileName()});
    }

    for (Folder *folder : FolderMan::instance()->map()) {
        const QString journal = folder->journalDb()->databaseFilePath();
        const QString name = QFileInfo(journal).fileName();
        list.append({journal, name});
        // SQLite can hold recent commits in the -wal file until a checkpoint, so the database
        // alone might lack the latest records. The entries keep their suffixes because SQLite
        // finds these files by name beside the database. They may be absent, hence the check.
        for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(journal + suffix))
                list.append({journal + suffix, name + suffix});
        }
    }
    return list;
}

bool createDebugArchive(const QString &path)
{
    QList<DebugArchiveEntry> entries = createDebugArchiveFileList();
    // Overwriting an earlier archive in the log folder must not put the archive inside itself.
    if (const QString target = QFileInfo(path).canonicalFilePath(); !target.isEmpty()) {
        entries.removeIf([&target](const DebugArchiveEntry &entry) {
            return QFileInfo(entry.localPath).canonicalFilePath() == target;
        });
    }

    // The logs and journals inside are this user's business: a new archive is the owner's alone.
    QFile file(path);
    // Declared after file so that it is destroyed first, since it works on that device until then.
    KZip zip(&file);
    // The device must be open before the archive on top of it. If the file fails, the zip is not
    // tried, and the log below picks the error text of whichever of the two failed.
    if (!file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !zip.open(QIODevice::WriteOnly)) {
        qCWarning(lcDebugArchive) << "Failed to open debug archive for writing:" << path
                                  << "because of error:" << (file.isOpen() ? zip.errorString() : file.errorString());
        showFailure();
        return false;
    }

    for (const DebugArchiveEntry &entry : std::as_const(entries)) {
        // A journal not made yet or a log removed meanwhile is left out; the rest still helps.
        if (!zip.addLocalFile(entry.localPath, entry.entryName))
            qCDebug(lcDebugArchive) << "Left out of the debug archive:" << entry.localPath << zip.errorString();
    }

    const QByteArray parameters
            = Utility::redactedCommandLine(QCoreApplication::arguments()).join(QLatin1Char(' ')).toUtf8();
    const QByteArray buildInfo
            = (Theme::instance()->aboutInfo() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8();
    // Unlike the local files, these entries decide the outcome: if the first fails the second is
    // not tried, and the whole archive counts as failed.
    const bool written = writeGeneratedEntry(zip, QStringLiteral("_client_parameters.txt"), parameters)
            && writeGeneratedEntry(zip, QStringLiteral("_client_buildinfo.txt"), buildInfo);

    // close() stands first so that it runs even when an entry failed. It writes the zip's central
    // directory, without which the file is not a readable archive, and it can fail itself, for
    // instance on a full disk.
    if (!zip.close() || !written || file.error() != QFileDevice::NoError) {
        qCWarning(lcDebugArchive) << "Failed to write debug archive:" << path
                                  << "because of error:" << zip.errorString() << file.errorString();
        // Closes the file and deletes it. The error is logged beforehand because remove() resets
        // the file's error state.
        file.remove();
        showFailure();
        return false;
    }
    return true;
}

void createDebugArchiveFromPage(QWidget *page, const DebugArchivePathChooser &chooser)
{
    // The continuation may run after the page is destroyed, so it holds a QPointer, which turns
    // null in that case, and not the bare pointer.
    QPointer<QWidget> guard(page);
    chooser([guard](const QString &path) {
        if (!guard || path.isEmpty())
            return;
        // There is no failure branch because createDebugArchive has shown its own message by then.
        if (createDebugArchive(path)) {
            Utility::showMessageBox(
                    QMessageBox::Information, QCoreApplication::translate(pageContext, "Debug Archive Created"),
                    QCoreApplication::translate(pageContext,
                                                "Redact information deemed sensitive before sharing! Debug archive "
                                                "created at %1")
                            .arg(Utility::shortenedName(path, guard)),
                    QMessageBox::Ok, guard);
        }
    });
}

} // namespace HKV
