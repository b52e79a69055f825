#pragma once

#include "vfs.h"

namespace HKV {

// Virtual files as placeholders under the file's own name: one space byte with the remote
// modification time, marked by an extended attribute. Pin states and availability live in the
// journal; local discovery learns from the marker and the pin state what a file needs, and the
// sync run downloads a placeholder's content, never the strategy itself.
class VfsXAttr : public Vfs
{
    Q_OBJECT

public:
    explicit VfsXAttr(QObject *parent = nullptr);
    ~VfsXAttr() override;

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
    // Turns the hydrated file into its placeholder in place.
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
    void startImpl(const VfsSetupParams &params) override;
};

} // namespace HKV
