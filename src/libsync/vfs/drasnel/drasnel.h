#pragma once

#include "path.h"
#include "placeholderattributes.h"
#include "vfs.h"

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QUuid>

class QFile;
class QProcess;

namespace HKV {

// The owner text with which this account claims a sync root: "<application>:<account id>".
QString syncRootOwner(const QUuid &accountId);
// The FUSE helper: "drasnel" in the program's folder, else where the build installs it.
FileSystem::Path drasnelExecutable();
// "drasnel/config.json" of the configuration folders; empty when there is none.
FileSystem::Path drasnelConfigFile();

// Virtual files as placeholder records in extended attributes, served by our FUSE helper
// mounted over the sync folder. Every placeholder, hydrated or not, carries its record; pin
// states live there too, not in the journal. The helper reads and writes the same records.
//
// A folder whose sync root cannot be claimed is not served: the error is emitted once at the
// start, and every placeholder operation fails with it, so that a run reports the folder's
// problem instead of leaving empty files that nothing fills.
class Drasnel : public Vfs
{
    Q_OBJECT

public:
    explicit Drasnel(QObject *parent = nullptr);
    ~Drasnel() override;

    Mode mode() const override;
    QString fileSuffix() const override;
    void stop() override;
    void unregisterFolder() override;
    bool socketApiPinStateActionsShown() const override;
    bool isHydrating() const override;
    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item, const QString &filePath,
                                                               const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath,
                                                                            const SyncFileItem &item) override;
    bool isPlaceHolderInSync(const QString &filePath) const override;
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &item) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &fileName, const SyncFileItem &item,
                                                                     const QString &replacesFile,
                                                                     UpdateMetadataTypes updateType) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(vazer_file_stat_s *stat, void *statData) override;
    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &folderPath,
                                                                AvailabilityRecursivity recursiveCheck) override;
    // The content goes to a temporary file beside the target and is copied into the placeholder
    // only once complete; a failed job leaves the placeholder as it was.
    HydrationJob *hydrateFile(const QByteArray &fileId, const QString &targetPath) override;

public Q_SLOTS:
    void fileStatusChanged(const QString &systemFileName, HKV::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;

private Q_SLOTS:
    void slotHydrateJobFinished();

private:
    struct Hydration
    {
        HydrationJob *job = nullptr;
        // The job's device, on temporaryFile; the job owns it.
        QFile *file = nullptr;
        QString temporaryFile;
        // The placeholder's record before the hydration, to put back when it fails.
        ::Drasnel::PlaceHolderAttributes placeholder = ::Drasnel::PlaceHolderAttributes::fromData({}, {});
    };

    Result<void, QString> writePlaceholder(const QString &path, const SyncFileItem &item);
    // Takes the hydration out and schedules its job's deletion.
    void endHydration(const QByteArray &fileId, bool restorePlaceholder);
    void reportFailure(const HydrationJob *job, const QString &text);
    static void cleanUp(const Hydration &hydration, bool restorePlaceholder);

    QMap<QByteArray, Hydration> _hydrationJobs;
    QPointer<QProcess> _process;
    qint64 _helperPid = 0;
    // Why the folder cannot be served; empty once the sync root is claimed.
    QString _setupError;
};

} // namespace HKV
