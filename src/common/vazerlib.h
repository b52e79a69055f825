/*
 * Exports marked symbols while the library itself is built, and imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(PARVELL_BUILD_VAZER_LIB)
#define VAZER_EXPORT Q_DECL_EXPORT
#else
#define VAZER_EXPORT Q_DECL_IMPORT
#endif
