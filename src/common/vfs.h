#pragma once

#include "path.h"
#include "pinstate.h"
#include "result.h"
#include "syncfilestatus.h"
#include "syncfwd.h"
#include "vazerlib.h"

#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>

struct vazer_file_stat_s;

namespace HKV {

class SyncJournalDb;

// What a sync folder starts its virtual-file strategy with.
struct VAZER_EXPORT VfsSetupParams
{
    // The sync folder's canonical local path, ending with "/" so that item paths join directly.
    QString filesystemPath;
    // The same folder as a native path.
    FileSystem::Path rootPath;
    QString displayName;
    // The folder's key in the settings.
    QString alias;
    // The folder's unique identifier, a UUID with braces.
    QString navigationPaneClsid;
    // The folder's remote path, ending with "/".
    QString remotePath;
    AccountPtr account;
    // Owned by the folder; outlives the strategy.
    SyncJournalDb *journal = nullptr;
    QString providerName;
    QString providerVersion;
    // Full path of the file-manager socket.
    QString socketPath;
    bool multipleAccountsRegistered = false;

    const FileSystem::Path &root() const { return rootPath; }
};

// The virtual-file strategy of one sync folder: whether remote files appear as full local
// files or as placeholders hydrated on demand. Every operation but statTypeVirtualFile runs on
// the folder's thread; statTypeVirtualFile runs on the thread that reads a local directory.
class VAZER_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    // The numbers are stored in the settings: never change them.
    enum Mode { Off = 0, WithSuffix = 1, WindowsCfApi = 2, XAttr = 3, Drasnel = 4 };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult { Error = 0, Ok = 1, Locked = 2 };
    Q_ENUM(ConvertToPlaceholderResult)

    enum UpdateMetadataType { DatabaseMetadata = 1, FileMetadata = 2, AllMetadata = DatabaseMetadata | FileMetadata };
    Q_ENUM(UpdateMetadataType)
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)

    enum class AvailabilityError { DbError = 0, NoSuchItem = 1 };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity { RecursiveAvailability = 0, NotRecursiveAvailability = 1 };
    Q_ENUM(AvailabilityRecursivity)

    static QString modeToString(Mode mode);
    static Optional<Mode> modeFromString(const QString &text);
    // Whether the mode can serve the folder at path; every mode can on this platform.
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    // Keeps a copy of the parameters, then lets the strategy start.
    void start(const VfsSetupParams &params);
    const VfsSetupParams &params() const { return _setupParams; }

    // For strategies that keep pin states in the journal; only valid after start().
    bool setPinStateInDb(const QString &folderPath, PinState state);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    Result<VfsItemAvailability, AvailabilityError> availabilityInDb(const QString &folderPath);

    // The order of these virtual functions is part of the plug-in binary interface.
    virtual Mode mode() const = 0;
    virtual QString fileSuffix() const = 0;
    virtual void stop() = 0;
    virtual void unregisterFolder() = 0;
    virtual bool socketApiPinStateActionsShown() const = 0;
    virtual bool isHydrating() const = 0;
    virtual Result<ConvertToPlaceholderResult, QString>
    updateMetadata(const SyncFileItem &item, const QString &filePath, const QString &replacesFile) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath,
                                                                                    const SyncFileItem &item)
            = 0;
    virtual bool isPlaceHolderInSync(const QString &filePath) const = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) = 0;
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    virtual Result<ConvertToPlaceholderResult, QString>
    convertToPlaceholder(const QString &fileName, const SyncFileItem &item, const QString &replacesFile,
                         UpdateMetadataTypes updateType)
            = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;
    // Called for each local directory entry; statData points at the QByteArray holding the
    // listed directory's path in the file system's encoding. True when it set the entry's type.
    virtual bool statTypeVirtualFile(vazer_file_stat_s *stat, void *statData) = 0;
    // Paths relative to the sync folder root; the empty path is the root itself.
    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    virtual Optional<PinState> pinState(const QString &folderPath) = 0;
    virtual Result<VfsItemAvailability, AvailabilityError> availability(const QString &folderPath,
                                                                        AvailabilityRecursivity recursiveCheck)
            = 0;
    // Null when nothing was started; the strategy decides who owns the job.
    virtual HydrationJob *hydrateFile(const QByteArray &fileId, const QString &targetPath) = 0;

public Q_SLOTS:
    virtual void fileStatusChanged(const QString &systemFileName, HKV::SyncFileStatus fileStatus) = 0;

Q_SIGNALS:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);
    void error(const QString &error);
    void started();
    void needSync();

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

private:
    bool hasJournal() const;

    VfsSetupParams _setupParams;
};

} // namespace HKV

Q_DECLARE_OPERATORS_FOR_FLAGS(HKV::Vfs::UpdateMetadataTypes)
