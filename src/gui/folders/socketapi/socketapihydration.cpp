// The on-demand download of a virtual file, asked for by the FUSE helper when a program opens a
// placeholder on its mount.

#include "socketapi.h"

#include "folder.h"
#include "hydrationjob.h"
#include "vfs.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <memory>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

void SocketApi::command_V2_HYDRATE_FILE(const QSharedPointer<SocketApiJobV2> &job)
{
    const QJsonObject &arguments = job->arguments();
    const QByteArray fileId = arguments.value(QLatin1String("fileId")).toString().toUtf8();
    const FileData fileData = FileData::get(arguments.value(QLatin1String("file")).toString());
    if (!fileData.folder) {
        job->failure(QStringLiteral("cannot hydrate unknown file"));
        return;
    }

    const auto fail = [&job](const QString &error) {
        job->success({{QStringLiteral("status"), QStringLiteral("ERROR")}, {QStringLiteral("error"), error}});
    };
    // Any local client may send this: the content of the file the id names must not land on
    // another path, so path and id have to name the same virtual file.
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (fileId.isEmpty() || !record.isValid() || record._fileId != fileId) {
        qCWarning(lcSocketApi) << "Refusing hydration of" << fileData.localPath << "with file id" << fileId;
        fail(QStringLiteral("the file id does not belong to the file"));
        return;
    }
    // Content of a file of its own may hold changes not uploaded yet: only a placeholder is
    // filled from the server.
    if (record._type != VAzerEnums::ItemTypeVirtualFile && record._type != VAzerEnums::ItemTypeVirtualFileDownload) {
        qCWarning(lcSocketApi) << "Refusing hydration of" << fileData.localPath << "which is no placeholder";
        fail(QStringLiteral("the file is not a placeholder"));
        return;
    }

    if (HydrationJob *running = _hydrations.value(fileId)) {
        qCDebug(lcSocketApi) << "Hydration job for" << fileId << "already running";
        replyWhenHydrated(running, job);
        return;
    }
    HydrationJob *hydration = fileData.folder->vfs().hydrateFile(fileId, fileData.localPath);
    if (!hydration) {
        // The request waits for a reply in every case; a helper would otherwise hang.
        qCDebug(lcSocketApi) << "No hydration job for" << fileId;
        fail(QStringLiteral("the file cannot be downloaded now"));
        return;
    }
    _hydrations.insert(fileId, hydration);
    replyWhenHydrated(hydration, job);
    hydration->start();
}

void SocketApi::replyWhenHydrated(HydrationJob *hydration, const QSharedPointer<SocketApiJobV2> &job)
{
    const QByteArray fileId = hydration->fileId();
    const auto answered = std::make_shared<bool>(false);
    const auto reply = [job, answered](const QString &error) {
        *answered = true;
        if (error.isEmpty())
            job->success({{QStringLiteral("status"), QStringLiteral("OK")}});
        else
            job->success({{QStringLiteral("status"), QStringLiteral("ERROR")}, {QStringLiteral("error"), error}});
    };
    const auto done = [this, hydration, fileId] {
        if (_hydrations.value(fileId) == hydration)
            _hydrations.remove(fileId);
        hydration->deleteLater();
    };
    connect(hydration, &HydrationJob::finished, this, [reply, done] {
        reply({});
        done();
    });
    connect(hydration, &HydrationJob::error, this, [reply, done](const QString &message) {
        reply(message);
        done();
    });
    // The plug-in deletes its running downloads without a result when the folder goes; the
    // helper waits for an answer all the same.
    connect(hydration, &QObject::destroyed, this, [reply, answered] {
        if (!*answered)
            reply(QStringLiteral("the folder of the file was removed"));
    });
}

} // namespace HKV
