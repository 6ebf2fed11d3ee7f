// A skip that CI does not accept. Tests that need chromium, a desktop session or root skip
// where those are missing; but `make test` installs chromium and the desktop's programs, and
// CI runs as root, so there such a skip means a start that broke, never a missing piece.
// `.ci/run` sets ONDREL_REQUIRE_ALL=1, and each such site skips through
// ONDREL_SKIP_UNLESS_REQUIRED(), which then fails the test with the same reason instead.
//
//   if (!browserStarted)
//       ONDREL_SKIP_UNLESS_REQUIRED() << "chromium cannot start here:\n" << output;
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

// Whether every test must run rather than skip: ONDREL_REQUIRE_ALL is "1".
inline bool everyTestRequired() {
    const char* value = std::getenv("ONDREL_REQUIRE_ALL");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace testsupport

// GTEST_SKIP(), or a fatal failure with the same streamed reason while everyTestRequired().
// Like GTEST_SKIP() it returns from the enclosing function.
#define ONDREL_SKIP_UNLESS_REQUIRED()                                                              \
    return GTEST_MESSAGE_(::testsupport::everyTestRequired()                                       \
                              ? "Failed: this test must run here (ONDREL_REQUIRE_ALL=1) but "      \
                                "would skip"                                                       \
                              : "Skipped",                                                         \
                          ::testsupport::everyTestRequired()                                       \
                              ? ::testing::TestPartResult::kFatalFailure                           \
                              : ::testing::TestPartResult::kSkip)

// The skip of a test that runs chromium, where `command -v chromium` finds none.
#define ONDREL_SKIP_UNLESS_CHROMIUM()                                                              \
    if (!::testsupport::chromiumOnPath().empty()) {                                                         \
    } else                                                                                         \
        ONDREL_SKIP_UNLESS_REQUIRED() << "chromium cannot start: it is not installed "             \
                                         "(scripts/install-deps.sh --tests installs it)"
