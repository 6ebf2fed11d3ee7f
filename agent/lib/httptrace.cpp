#include "httptrace.h"

#include <cstdint>

#include "logtext.h"
#include "utils/string.h"

namespace httptrace {

namespace {

// A header whose name holds one of these words carries a secret.
const char* const secretWords[] = {"auth",    "token",  "key",     "secret",
                                   "session", "cookie", "password"};

bool isSecretName(std::string name) {
    utils::string::to_lower(name);
    for (const char* word : secretWords) {
        if (name.find(word) != std::string::npos)
            return true;
    }
    return false;
}

bool isFolded(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Control characters escaped, tabs kept (a tab starts a folded line and ends no line).
std::string escaped(const std::string& line) {
    std::string out;
    size_t from = 0;
    for (size_t tab = line.find('\t'); from <= line.size(); tab = line.find('\t', from)) {
        const size_t end = tab == std::string::npos ? line.size() : tab;
        out += logText(std::string_view(line).substr(from, end - from), SIZE_MAX);
        if (tab == std::string::npos)
            break;
        out += '\t';
        from = tab + 1;
    }
    return out;
}

// The escaped line with its value masked when its name is a secret one; masked tells the
// caller. The name is judged in its escaped form, so a line read again is judged the same.
std::string maskLine(const std::string& raw, bool& masked) {
    const std::string line = escaped(raw);
    masked = false;
    size_t colon = line.find(':');
    if (colon == std::string::npos || !isSecretName(line.substr(0, colon)))
        return line;
    masked = true;
    bool blank = colon + 1 < line.size() && (line[colon + 1] == ' ' || line[colon + 1] == '\t');
    return line.substr(0, colon + 1) + (blank ? " ***" : "***");
}

} // namespace

std::string maskUrl(const std::string& url) {
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    // The authority ends at the first "/" after the scheme; an "@" before it ends the user
    // information, which may itself hold "?" or "#" when the client did not encode them.
    size_t end = url.find('/', start);
    if (end == std::string::npos)
        end = url.size();
    size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start)
        return escaped(url);
    return escaped(url.substr(0, start) + "***" + url.substr(at));
}

std::string maskQuery(const std::string& query) {
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t amp = query.find('&', from);
        const std::string piece = query.substr(from, amp == std::string::npos ? amp : amp - from);
        const size_t equals = piece.find('=');
        if (!piece.empty())
            out += equals == std::string::npos ? "***" : escaped(piece.substr(0, equals)) + "=***";
        if (amp == std::string::npos)
            return out;
        out += '&';
        from = amp + 1;
    }
}

std::string byLength(size_t length) {
    return "(" + std::to_string(length) + " bytes)";
}

std::string maskHeaderLine(const std::string& line) {
    bool masked;
    return maskLine(line, masked);
}

std::string maskHeaderBlock(const char* data, size_t length) {
    std::string out;
    if (!data)
        return out;
    out.reserve(length);
    bool previousMasked = false;
    size_t at = 0;
    while (at < length) {
        size_t newline = at;
        while (newline < length && data[newline] != '\n')
            ++newline;
        size_t contentEnd = newline;
        if (contentEnd > at && data[contentEnd - 1] == '\r')
            --contentEnd;
        std::string line(data + at, contentEnd - at);
        if (isFolded(line)) {
            // The continuation of a secret header is part of its value.
            line = previousMasked ? line.substr(0, line.find_first_not_of(" \t")) + "***"
                                  : escaped(line);
        } else {
            line = maskLine(line, previousMasked);
        }
        out += line;
        out.append(data + contentEnd, (newline < length ? newline + 1 : newline) - contentEnd);
        at = newline < length ? newline + 1 : length;
    }
    return out;
}

} // namespace httptrace
