/*
 * Turns outside text into one safe log line: cut at a byte limit, every control byte escaped, and
 * the full length noted when cut.
 */
#include "logtext.h"

#include <algorithm>
#include <cstdio>

std::string logText(std::string_view text, std::size_t limit) {
    const std::string_view kept = text.substr(0, std::min(text.size(), limit));
    std::string out;
    out.reserve(kept.size() + 32);
    for (const char c : kept) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and up pass unchanged, so UTF-8 text keeps its characters.
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // Room for "\xNN" and its NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    // With limit 3, "abcdef" gives "abc... (6 bytes)".
    if (kept.size() < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}
