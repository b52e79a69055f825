#pragma once

#include "activitylistmodel.h"

namespace HKV {

// Opens the dialog that resolves the file problem of an activity row: the conflict dialog, the
// case-clash dialog or the invalid file-name dialog; a request that names the wrong number of
// files opens nothing.
void openFileProblemDialog(const ActivityListModel::FileProblemDialogRequest &request);

} // namespace HKV
