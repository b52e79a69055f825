#pragma once

#include <QDialog>

#include <functional>

namespace HKV {

namespace Ui {
class ConflictDialog;
}
class ConflictSolver;

// Resolves one sync conflict: the local version (the conflict file) and the server version (the
// file it belongs to) side by side, either or both ticked to keep. The dialog closes as accepted
// only once the choice is on disk.
class ConflictDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;

    // A dialog of its own for the conflict, without parent and deleted once closed, opened
    // without blocking; onAccepted runs once the choice is on disk.
    static ConflictDialog *openFor(const QString &localVersionFilename, const QString &remoteVersionFilename,
                                   const std::function<void()> &onAccepted);

    QString baseFilename() const { return _baseFilename; }
    QString localVersionFilename() const;
    QString remoteVersionFilename() const;

public Q_SLOTS:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    void updateWidgets();
    void updateButtonState();

    QString _baseFilename;
    Ui::ConflictDialog *_ui;
    ConflictSolver *_solver;
};

} // namespace HKV
