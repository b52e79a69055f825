#pragma once

#include "vazerlib.h"

#include <QtCore/QtGlobal>

// Soft assertions log and go on: a sync client that stops on an inconsistency loses the
// user's pending work, so only HKV_ENFORCE ends the program.

namespace HKV::detail {
// Logs "<prefix>"cond" in file F, line N[ with message: M]" critical, or fatal when enforced.
[[gnu::cold]] VAZER_EXPORT void assertFailed(bool enforce, const char *condition, const char *file, int line,
                                             const char *function, const char *message);
} // namespace HKV::detail

#define HKV_ASSERT_IMPL(enforce, cond, message)                                                                        \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(cond)))                                                                                       \
            ::HKV::detail::assertFailed(enforce, #cond, __FILE__, __LINE__, Q_FUNC_INFO, message);                     \
    } while (false)

// Logs "ASSERT: "cond" in file F, line N" at critical level; execution goes on.
#define HKV_ASSERT(cond) HKV_ASSERT_IMPL(false, cond, nullptr)
#define HKV_ASSERT_X(cond, message) HKV_ASSERT_IMPL(false, cond, message)

// Logs "ENFORCE: ..." at fatal level, which ends the program.
#define HKV_ENFORCE(cond) HKV_ASSERT_IMPL(true, cond, nullptr)
#define HKV_ENFORCE_X(cond, message) HKV_ASSERT_IMPL(true, cond, message)
