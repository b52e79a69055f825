#pragma once

#include "activity.h"
#include "conflictsolver.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QUrl>

namespace HKV {

// The conflicts of an account, one row each: the server version (the existing file) and the
// local version (the conflict file) with what the user chose to keep, applied all at once.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(HKV::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY
                       conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)

public:
    enum class SyncConflictRoles : int {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
    };
    Q_ENUM(SyncConflictRoles)

    explicit SyncConflictsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    HKV::ActivityList conflictActivities() const { return _conflictActivities; }
    bool allExistingsSelected() const { return _allExistingsSelected; }
    bool allConflictingSelected() const { return _allConflictingSelected; }

public Q_SLOTS:
    void setConflictActivities(const HKV::ActivityList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

Q_SIGNALS:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

private:
    struct ConflictInfo
    {
        QString existingFileName;
        QString existingSize;
        QString conflictSize;
        QString existingDate;
        QString conflictDate;
        QUrl existingPreviewUrl;
        QUrl conflictPreviewUrl;
        bool existingSelected = false;
        bool conflictSelected = false;
        QString existingFilePath;
        QString conflictFilePath;

        ConflictSolver::Solution solution() const;
        // Something to do, and both files known.
        bool isValid() const;
    };

    void updateConflictsData();
    void select(const QModelIndex &index, bool selected, bool ConflictInfo::*flag, int role);
    void selectAll(bool selected, bool ConflictInfo::*flag, int role);
    bool &allSelected(bool ConflictInfo::*flag);
    void emitAllSelectedChanged(bool ConflictInfo::*flag);

    HKV::ActivityList _conflictActivities;
    QList<ConflictInfo> _data;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace HKV
