#pragma once

// libdrasnel is built without Qt, so Q_DECL_EXPORT is not at hand; the tree builds with hidden
// visibility by default.
#define DRASNEL_EXPORT __attribute__((visibility("default")))
