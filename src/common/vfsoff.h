/*
 * Fills the strategy interface with fixed, stateless answers, so that callers can use a folder
 * without virtual files like any other and need no special case. Queries describe files that are
 * fully local, and most operations succeed without doing anything. The base class still keeps the
 * setup parameters given to start().
 */
#pragma once

#include "vfs.h"

namespace HKV {

// The strategy of folders without virtual files: every remote file is a full local file.
class VAZER_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Off; }
    // Empty, as no file name carries a placeholder ending in this mode.
    QString fileSuffix() const override { return {}; }
    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }
    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item, const QString &filePath,
                                                               const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath,
                                                                            const SyncFileItem &item) override;
    // Constant true, although updatePlaceholderMarkInSync() gives the error side of its result:
    // there is no mark that could be out of date.
    bool isPlaceHolderInSync(const QString &filePath) const override { return true; }
    // An empty result is the success value here, so the caller sees no error although no file has
    // been created.
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override { return {}; }
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override { return {}; }
    bool needsMetadataUpdate(const SyncFileItem &item) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &fileName, const SyncFileItem &item,
                                                                     const QString &replacesFile,
                                                                     UpdateMetadataTypes updateType) override;
    bool isDehydratedPlaceholder(const QString &filePath) override { return false; }
    // False leaves the entry's type as the directory reader determined it, and neither pointer is
    // dereferenced.
    bool statTypeVirtualFile(vazer_file_stat_s *stat, void *statData) override { return false; }
    // Accepts any state but stores none: after setting OnlineOnly on a folder, pinState() still
    // gives AlwaysLocal for it.
    bool setPinState(const QString &folderPath, PinState state) override { return true; }
    Optional<PinState> pinState(const QString &folderPath) override { return PinState::AlwaysLocal; }
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &folderPath,
                                                                AvailabilityRecursivity recursiveCheck) override;
    // Null tells the caller that no hydration was started, so there is no job to wait for or to
    // own.
    HydrationJob *hydrateFile(const QByteArray &fileId, const QString &targetPath) override { return nullptr; }

public Q_SLOTS:
    void fileStatusChanged(const QString &systemFileName, HKV::SyncFileStatus fileStatus) override { }

protected:
    // With nothing to set up, start() amounts to storing the parameters.
    void startImpl(const VfsSetupParams &params) override { }
};

} // namespace HKV
