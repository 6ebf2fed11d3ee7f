#include "httptrace.h"

#include <cstdint>
#include <strings.h>

#include "logtext.h"
#include "utils/string.h"

namespace httptrace {

namespace {

const std::string kHidden = "***";
constexpr size_t npos = std::string::npos;

// Headers whose value is the shape of a request or an answer and never a secret. Every other
// value is hidden: a name cannot tell a secret apart (X-Pass, X-Passwd, X-Api-Pass, ...).
const char* const clearHeaders[] = {
    "accept",
    "accept-encoding",
    "accept-language",
    "cache-control",
    "connection",
    "content-encoding",
    "content-length",
    "content-type",
    "date",
    "etag",
    "expires",
    "host",
    "last-modified",
    "server",
    "transfer-encoding",
    "user-agent",
    "vary",
};

// How the value of a header is shown.
enum class ValueKind {
    Clear,   // as it is
    Address, // one address, masked (Location, Content-Location)
    Refresh, // "5; url=..." with its address masked
    Link,    // "<...>; rel=..., <...>" with each address masked
    Hidden,  // "***"
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

size_t skipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

ValueKind kindOf(const std::string& rawName) {
    const size_t first = rawName.find_first_not_of(" \t");
    if (first == npos)
        return ValueKind::Hidden;
    std::string name = rawName.substr(first, rawName.find_last_not_of(" \t") + 1 - first);
    utils::string::to_lower(name);
    for (const char* clear : clearHeaders) {
        if (name == clear)
            return ValueKind::Clear;
    }
    if (name == "location" || name == "content-location")
        return ValueKind::Address;
    if (name == "refresh")
        return ValueKind::Refresh;
    if (name == "link")
        return ValueKind::Link;
    return ValueKind::Hidden;
}

bool isFolded(const std::string& line) {
    return !line.empty() && isBlank(line[0]);
}

bool holdsLineEnd(const std::string& text) {
    return text.find_first_of("\r\n") != npos;
}

// Control characters escaped, tabs kept (a tab starts a folded line and ends no line).
std::string escaped(const std::string& line) {
    std::string out;
    size_t from = 0;
    for (size_t tab = line.find('\t'); from <= line.size(); tab = line.find('\t', from)) {
        const size_t end = tab == npos ? line.size() : tab;
        out += logText(std::string_view(line).substr(from, end - from), SIZE_MAX);
        if (tab == npos)
            break;
        out += '\t';
        from = tab + 1;
    }
    return out;
}

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeChar(char c) {
    return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the authority of an address begins: after a leading "scheme://" or "//"; npos for an
// address that begins with its path, query or fragment. Any other text ("user:pw@host/p", as
// a client may type it without a scheme) is taken as beginning with its authority, so that
// an "@" before its first "/" still hides what comes before it.
size_t authorityStart(const std::string& url) {
    if (url.compare(0, 2, "//") == 0)
        return 2;
    if (!url.empty() && isAsciiAlpha(url[0])) {
        size_t end = 1;
        while (end < url.size() && isSchemeChar(url[end]))
            ++end;
        if (url.compare(end, 3, "://") == 0)
            return end + 3;
    }
    if (url.empty() || url[0] == '/' || url[0] == '?' || url[0] == '#')
        return npos;
    return 0;
}

// One piece of a query or of a segment's parameters, already escaped: "name=***", or "***"
// whole when it has no name or its name holds "@" (in an address without a "/" before its
// query that would read as the end of a user information, once the values are gone).
std::string maskedPiece(const std::string& piece) {
    const size_t equals = piece.find('=');
    const bool named = equals != npos && piece.find('@') > equals;
    if (piece.empty())
        return piece;
    return named ? piece.substr(0, equals) + "=" + kHidden : kHidden;
}

// The path of an address (from the end of its user information to its query or fragment),
// already escaped, with the parameters of each segment (";jsessionid=...;v=...") masked as
// query values are; the segments themselves are shown as they are. The host may hold a ";"
// only by mistake, and is masked the same way then.
std::string maskPathParameters(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    size_t from = 0;
    for (;;) {
        const size_t slash = std::min(path.find('/', from), path.size());
        const size_t semicolon = std::min(path.find(';', from), slash);
        out.append(path, from, semicolon - from);
        while (semicolon < slash && from < slash) {
            // Each parameter up to the next ";" of the segment.
            from = (from < semicolon ? semicolon : from) + 1;
            const size_t end = std::min(path.find(';', from), slash);
            out += ";" + maskedPiece(path.substr(from, end - from));
            from = end;
        }
        if (slash == path.size())
            return out;
        out += '/';
        from = slash + 1;
    }
}

// A masked address in its pieces: the scheme, authority and path; the masked query (when the
// address has one) and the fragment ("", "#" or "#***").
struct MaskedParts {
    std::string head;
    bool hasQuery = false;
    std::string query;
    std::string fragment;
};

MaskedParts maskedParts(const std::string& raw) {
    const std::string url = escaped(raw);
    MaskedParts parts;
    size_t rest = 0;
    const size_t start = authorityStart(url);
    if (start != npos) {
        // The authority first, up to the first "/": the user information ends at its last
        // "@", whatever "?" or "#" it holds (a client may not have encoded them).
        const size_t end = std::min(url.find('/', start), url.size());
        const std::string authority = url.substr(start, end - start);
        const size_t at = authority.rfind('@');
        if (at != npos && authority.find_first_of("?#;") < at) {
            // Either a password holding "?", "#" or ";", or a query, fragment or parameter
            // holding "@" (as a parser that ends the authority there reads it, or a relative
            // address "seg;name@x=value"): neither reading may show.
            parts.head = url.substr(0, start) + kHidden;
            return parts;
        }
        parts.head = url.substr(0, start);
        if (at != npos) {
            parts.head += kHidden + "@";
            rest = start + at + 1;
        } else {
            rest = start;
        }
    }
    const size_t hash = url.find('#', rest);
    size_t question = url.find('?', rest);
    if (question > hash)
        question = npos;
    parts.head += maskPathParameters(url.substr(rest, std::min(question, hash) - rest));
    if (question != npos) {
        parts.hasQuery = true;
        parts.query =
            maskQuery(url.substr(question + 1, hash == npos ? npos : hash - question - 1));
    }
    if (hash != npos)
        parts.fragment = hash + 1 < url.size() ? "#" + kHidden : "#";
    return parts;
}

// The value of a Refresh header ("5", "5; url=https://...", "0;URL='...'") with its address
// masked into shown; false for a value of another shape.
bool maskRefresh(const std::string& value, std::string& shown) {
    size_t at = 0;
    while (at < value.size() && ((value[at] >= '0' && value[at] <= '9') || value[at] == '.'))
        ++at;
    if (at == 0)
        return false;
    at = skipBlanks(value, at);
    if (at == value.size()) {
        shown = value;
        return true;
    }
    if (value[at] != ';' && value[at] != ',')
        return false;
    at = skipBlanks(value, at + 1);
    if (value.size() - at >= 3 && strncasecmp(value.c_str() + at, "url", 3) == 0) {
        const size_t equals = skipBlanks(value, at + 3);
        if (equals < value.size() && value[equals] == '=')
            at = skipBlanks(value, equals + 1);
    }
    size_t end = value.size();
    if (at < value.size() && (value[at] == '\'' || value[at] == '"')) {
        end = value.find(value[at], at + 1);
        if (end == npos || skipBlanks(value, end + 1) != value.size())
            return false;
        ++at;
    }
    shown = value.substr(0, at) + maskUrl(value.substr(at, end - at)) + value.substr(end);
    return true;
}

// The value of a Link header ("<...>; rel=next, <...>; anchor=\"...\"") with the address of
// each link and of its anchor masked into shown, everything else kept; false for a value of
// another shape.
bool maskLink(const std::string& value, std::string& shown) {
    shown.clear();
    size_t at = 0;
    auto blanks = [&] {
        const size_t from = at;
        at = skipBlanks(value, at);
        shown.append(value, from, at - from);
    };
    auto tokenEnd = [&](const char* stops) {
        return std::min(value.find_first_of(stops, at), value.size());
    };
    blanks();
    if (at == value.size())
        return true;
    for (;;) {
        if (at == value.size() || value[at] != '<')
            return false;
        const size_t close = value.find('>', at + 1);
        if (close == npos)
            return false;
        shown += "<" + maskUrl(value.substr(at + 1, close - at - 1)) + ">";
        at = close + 1;
        blanks();
        while (at < value.size() && value[at] == ';') {
            shown += ';';
            ++at;
            blanks();
            const size_t nameEnd = tokenEnd("=;, \t\"<>");
            if (nameEnd == at)
                return false;
            const std::string name = value.substr(at, nameEnd - at);
            const bool anchor = strcasecmp(name.c_str(), "anchor") == 0;
            shown += name;
            at = nameEnd;
            blanks();
            if (at == value.size() || value[at] != '=')
                continue;
            shown += '=';
            ++at;
            blanks();
            if (at < value.size() && value[at] == '"') {
                size_t end = at + 1;
                bool pairs = false;
                while (end < value.size() && value[end] != '"') {
                    pairs = pairs || value[end] == '\\';
                    end += value[end] == '\\' ? 2 : 1;
                }
                // An anchor with quoted pairs is not read apart: the whole value is hidden.
                if (end >= value.size() || (anchor && pairs))
                    return false;
                const std::string inner = value.substr(at + 1, end - at - 1);
                shown += "\"" + (anchor ? maskUrl(inner) : inner) + "\"";
                at = end + 1;
            } else {
                const size_t end = tokenEnd(";, \t\"<>");
                const std::string token = value.substr(at, end - at);
                shown += anchor ? maskUrl(token) : token;
                at = end;
            }
            blanks();
        }
        if (at == value.size())
            return true;
        if (value[at] != ',')
            return false;
        shown += ',';
        ++at;
        blanks();
    }
}

// A header value (without the blanks after the colon) as its kind shows it; false when it
// must be hidden.
bool maskValue(ValueKind kind, const std::string& value, std::string& shown) {
    switch (kind) {
    case ValueKind::Clear:
        shown = value;
        return true;
    case ValueKind::Address:
        shown = maskUrl(value);
        return true;
    case ValueKind::Refresh:
        return maskRefresh(value, shown);
    case ValueKind::Link:
        return maskLink(value, shown);
    case ValueKind::Hidden:
        break;
    }
    return false;
}

// The escaped line with its value shown as its name allows; kind tells the caller what the
// header's folded continuation lines show.
std::string maskLine(const std::string& raw, ValueKind& kind) {
    const std::string line = escaped(raw);
    const size_t colon = line.find(':');
    if (colon == npos) {
        kind = ValueKind::Hidden;
        return kHidden;
    }
    kind = kindOf(line.substr(0, colon));
    const size_t valueStart = skipBlanks(line, colon + 1);
    std::string shown;
    // A line end inside a value would make a line of its own for whoever reads it: hidden.
    if (!holdsLineEnd(raw) && maskValue(kind, line.substr(valueStart), shown))
        return line.substr(0, valueStart) + shown;
    kind = ValueKind::Hidden;
    const bool blank = valueStart > colon + 1;
    return line.substr(0, colon + 1) + (blank ? " " : "") + kHidden;
}

bool isStatusLine(const std::string& line) {
    return line.compare(0, 5, "HTTP/") == 0;
}

} // namespace

std::string maskUrl(const std::string& url) {
    const MaskedParts parts = maskedParts(url);
    return parts.head + (parts.hasQuery ? "?" + parts.query : std::string()) + parts.fragment;
}

TracedAddress traceAddress(const std::string& url) {
    MaskedParts parts = maskedParts(url);
    return {parts.head + parts.fragment, std::move(parts.query)};
}

std::string maskQuery(const std::string& query) {
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t amp = query.find('&', from);
        out += maskedPiece(escaped(query.substr(from, amp == npos ? amp : amp - from)));
        if (amp == npos)
            return out;
        out += '&';
        from = amp + 1;
    }
}

std::string byLength(size_t length) {
    return "(" + std::to_string(length) + " bytes)";
}

std::string maskHeaderLine(const std::string& line) {
    ValueKind kind;
    return maskLine(line, kind);
}

std::string maskHeaderBlock(const char* data, size_t length) {
    std::string out;
    if (!data)
        return out;
    out.reserve(length);
    ValueKind previous = ValueKind::Hidden;
    // The first line of the block, and the first after an empty line, is a status line.
    bool statusNext = true;
    size_t at = 0;
    while (at < length) {
        size_t newline = at;
        while (newline < length && data[newline] != '\n')
            ++newline;
        size_t contentEnd = newline;
        if (contentEnd > at && data[contentEnd - 1] == '\r')
            --contentEnd;
        std::string line(data + at, contentEnd - at);
        if (line.empty()) {
            previous = ValueKind::Hidden;
            statusNext = true;
        } else if (statusNext && isStatusLine(line)) {
            line = escaped(line);
            previous = ValueKind::Hidden;
            statusNext = false;
        } else if (isFolded(line)) {
            // The continuation of a header is part of its value: in clear only for a header
            // shown in clear.
            line = previous == ValueKind::Clear && !holdsLineEnd(line)
                       ? escaped(line)
                       : line.substr(0, line.find_first_not_of(" \t")) + kHidden;
            statusNext = false;
        } else {
            line = maskLine(line, previous);
            statusNext = false;
        }
        out += line;
        out.append(data + contentEnd, (newline < length ? newline + 1 : newline) - contentEnd);
        at = newline < length ? newline + 1 : length;
    }
    return out;
}

} // namespace httptrace
