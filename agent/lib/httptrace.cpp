#include "httptrace.h"

#include <strings.h>

namespace httptrace {

namespace {

const char* const secretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                     "Set-Cookie"};

bool isSecretName(const std::string& name) {
    for (const char* secret : secretHeaders) {
        if (strcasecmp(name.c_str(), secret) == 0)
            return true;
    }
    return false;
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isFolded(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The line with its value masked when its name is a secret one; masked tells the caller.
std::string maskLine(const std::string& line, bool& masked) {
    masked = false;
    size_t colon = line.find(':');
    if (colon == std::string::npos || !isSecretName(trimmed(line.substr(0, colon))))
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
        return url;
    return url.substr(0, start) + "***" + url.substr(at);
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
            if (previousMasked)
                line = line.substr(0, line.find_first_not_of(" \t")) + "***";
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
