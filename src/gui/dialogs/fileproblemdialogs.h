#pragma once

#include "activitylistmodel.h"

namespace HKV {

// Opens the dialog that resolves the file problem of an activity row: the conflict dialog for
// a conflict; problems without a dialog yet are logged as not shown.
void openFileProblemDialog(const ActivityListModel::FileProblemDialogRequest &request);

} // namespace HKV
