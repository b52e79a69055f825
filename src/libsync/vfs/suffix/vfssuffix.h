#pragma once

#include "vfs.h"

namespace HKV {

// Virtual files as placeholder files named after the remote file with a suffix: one space byte
// with the remote modification time. Pin states and availability live in the journal; the
// sync run downloads a placeholder's content, never the strategy itself.
class VfsSuffix : public Vfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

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
    // The item's path names the hydrated file, its rename target the placeholder to make.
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
    HydrationJob *hydrateFile(const QByteArray &fileId, const QString &targetPath) override;

public Q_SLOTS:
    void fileStatusChanged(const QString &systemFileName, HKV::SyncFileStatus fileStatus) override;

protected:
    // Forgets journal records of real files whose names end in the suffix.
    void startImpl(const VfsSetupParams &params) override;
};

} // namespace HKV
