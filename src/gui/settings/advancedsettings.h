#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace HKV {

class IgnoreListEditor;

namespace Ui {
class AdvancedSettings;
}

// The "Advanced" page: when to ask before syncing big folders and external storages, the
// server poll interval, moving removed files to the trash, the ignore-pattern editor and the
// debug archive. Every change is stored at once; settings a policy or the server enforces are
// shown disabled with who manages them.
class AdvancedSettings : public QWidget
{
    Q_OBJECT
public:
    // Given a continuation, asks where to write the debug archive and calls it once with the
    // path, or with an empty string when the user cancelled.
    using DebugArchivePathChooser = std::function<void(const std::function<void(const QString &path)> &)>;

    explicit AdvancedSettings(QWidget *parent = nullptr);
    ~AdvancedSettings() override;

    QSize sizeHint() const override;

    void setDebugArchivePathChooser(const DebugArchivePathChooser &chooser);

public Q_SLOTS:
    void slotStyleChanged();

private Q_SLOTS:
    void saveMiscSettings();
    void slotShowInExplorerNavigationPane(bool checked);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotRemotePollIntervalChanged(int seconds);
    void updatePollIntervalVisibility();

private:
    void customizeStyle();
    void updateMoveToTrashVfsWarningVisibility();
    void updateMoveToTrashVfsWarningIcon();

    Ui::AdvancedSettings *_ui;
    DebugArchivePathChooser _debugArchivePathChooser;
    QPointer<IgnoreListEditor> _ignoreEditor;
    bool _currentlyLoading = false;
};

} // namespace HKV
