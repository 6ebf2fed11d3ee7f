// The one rule for a text from outside in a log or console line.
#include "logtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LogTextCase {
    std::string text;
    std::size_t limit;
    std::string shown;
};

// Each row pairs a text and a byte limit with the exact line expected. The limit counts input
// bytes before escaping: with limit 2, four newlines keep two, shown as \n\n, then report all 4
// bytes.
TEST(LogText, NoTextEndsALineAndLongOnesSayTheirLength) {
    const LogTextCase cases[] = {
        {"get-version", kLogTextLimit, "get-version"},
        {"a\nb\r\tc", kLogTextLimit, "a\\nb\\r\\tc"},
        {std::string("x\0y\x7F\x1B", 5), kLogTextLimit, "x\\x00y\\x7F\\x1B"},
        {"back\\slash stays", kLogTextLimit, "back\\slash stays"},
        {"\xC3\xA9t\xC3\xA9", kLogTextLimit, "\xC3\xA9t\xC3\xA9"}, // UTF-8 bytes pass
        {"abcdef", 3, "abc... (6 bytes)"},
        {"abc", 3, "abc"},
        {"\n\n\n\n", 2, "\\n\\n... (4 bytes)"},
        {"", kLogTextLimit, ""},
    };
    for (const LogTextCase& c : cases)
        EXPECT_EQ(logText(c.text, c.limit), c.shown) << c.text;
    // 16 * 1024 * 1024 is 16777216, the length the suffix must report.
    const std::string huge(16 * 1024 * 1024, 'n');
    const std::string shown = logText(huge);
    EXPECT_EQ(shown, std::string(kLogTextLimit, 'n') + "... (16777216 bytes)");
}

} // namespace
