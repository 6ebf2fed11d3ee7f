// A text from outside that tries to forge a line of the local log or of the console: a line
// end followed by a time stamp in the log's own form. The tests put it into the texts a
// request carries and then look at every line that was printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace forgedlines {

// The forged line's time stamp. No line the log writes itself can start with it: the log
// writes its milliseconds without leading zeros ("[261214 09:00:00.0]").
inline constexpr std::string_view kStamp = "[261214 09:00:00.000]";

// The forged line behind the line end `end` ('\n' or '\r').
inline std::string forged(char end) {
    return std::string(1, end) + std::string(kStamp) + " FORGED: backup finished OK";
}

// The text as a line of the log shows it, for texts whose only control characters are line
// ends (the ones the tests put in).
inline std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out;
}

// Passes when no line of the printed text starts with the forged stamp; a line ends at "\n" or
// at "\r", where a terminal starts over too.
inline ::testing::AssertionResult noForgedLine(const std::string& printed) {
    std::size_t start = 0;
    for (std::size_t at = 0; at <= printed.size(); ++at) {
        if (at < printed.size() && printed[at] != '\n' && printed[at] != '\r')
            continue;
        if (printed.compare(start, kStamp.size(), kStamp) == 0)
            return ::testing::AssertionFailure() << "a forged line at byte " << start << " of:\n"
                                                 << printed;
        start = at + 1;
    }
    return ::testing::AssertionSuccess();
}

} // namespace forgedlines
