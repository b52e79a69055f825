/*
 * Exports the library's symbols while it is built, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(PARVELL_BUILD_SYNC_LIB)
#define PARVELLSYNC_EXPORT Q_DECL_EXPORT
#else
#define PARVELLSYNC_EXPORT Q_DECL_IMPORT
#endif
