// The HTTP trace's masks over what a client or a server may send. The first byte picks one:
//   0  a block of response headers as received: every line end kept, no other control
//      character but tabs, and masking what was masked changes nothing;
//   1  an address and a query as given: the same, and every query piece ends in "***";
//   2  an address built from the bytes, with a secret in each place that must be hidden
//      (user information, path parameters, query values, fragment);
//   3  a block of header lines built from the bytes: the values of headers off the short list
//      of harmless ones, their folded continuations, and the user information, path
//      parameters, query values and fragments of the addresses in Location, Content-Location,
//      Refresh and Link.
// A built secret always holds '!', which nothing shown in clear holds: no '!' may survive a
// mask, and each mask leaves its own output as it is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "httptrace.h"

namespace {

constexpr char kMarker = '!';

void check(bool holds) {
    if (!holds)
        std::abort();
}

bool escapedAndLineEndsKept(const std::string& raw, const std::string& masked) {
    if (std::count(masked.begin(), masked.end(), '\n') != std::count(raw.begin(), raw.end(), '\n'))
        return false;
    for (size_t at = 0; at < masked.size(); ++at) {
        const auto byte = static_cast<unsigned char>(masked[at]);
        const bool lineEnd =
            byte == '\n' || (byte == '\r' && (at + 1 == masked.size() || masked[at + 1] == '\n'));
        if ((byte < 0x20 || byte == 0x7F) && byte != '\t' && !lineEnd)
            return false;
    }
    return true;
}

bool printable(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

bool hidesSecrets(const std::string& shown) {
    return shown.find(kMarker) == std::string::npos;
}

void headerBlock(const std::string& text) {
    const std::string masked = httptrace::maskHeaderBlock(text.data(), text.size());
    check(escapedAndLineEndsKept(text, masked));
    check(httptrace::maskHeaderBlock(masked.data(), masked.size()) == masked);
}

void address(const std::string& text) {
    const std::string masked = httptrace::maskUrl(text);
    check(printable(masked) && httptrace::maskUrl(masked) == masked);
    const httptrace::TracedAddress traced = httptrace::traceAddress(text);
    check(httptrace::maskUrl(traced.address) == traced.address);

    const std::string query = httptrace::maskQuery(text);
    size_t from = 0;
    for (;;) {
        const size_t amp = query.find('&', from);
        const std::string piece = query.substr(from, amp == std::string::npos ? amp : amp - from);
        check(piece.empty() ||
              (piece.size() >= 3 && piece.compare(piece.size() - 3, 3, "***") == 0));
        if (amp == std::string::npos)
            break;
        from = amp + 1;
    }
    check(printable(query) && httptrace::maskQuery(query) == query);
}

// The input bytes, taken one piece at a time; past the end every byte is 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool flag() { return next() & 1; }
    bool more() const { return at < size; }
    // Up to 15 bytes, without those in stops.
    std::string piece(const std::string& stops) {
        std::string text;
        for (int length = next() % 16; length > 0 && more(); --length) {
            const char c = static_cast<char>(next());
            if (stops.find(c) == std::string::npos)
                text += c;
        }
        return text;
    }
    // What the trace may show: never the marker.
    std::string visible(const std::string& stops) { return piece(stops + kMarker); }
    // What it must hide: the marker and any other byte but the stops.
    std::string secret(const std::string& stops) { return kMarker + piece(stops); }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Up to two parameters of a path segment (";name=secret", ";secret"), each value a secret.
std::string builtParameters(Bytes& in, const std::string& stops) {
    std::string parameters;
    for (int count = in.next() % 3; count > 0; --count)
        parameters +=
            ";" + (in.flag() ? in.visible("=;/?#" + stops) + "=" + in.secret(";/?#" + stops)
                             : in.secret("=;/?#" + stops));
    return parameters;
}

// An address with a secret in each place the mask hides; stops are bytes that would end it
// where it stands (a line end in a header, ">" in a Link).
std::string builtAddress(Bytes& in, const std::string& stops) {
    static const char* const starts[] = {"http://", "HTTPS://", "//", "", "", ""};
    const int form = in.next() % 6;
    std::string url = starts[form];
    if (form < 3 || form == 4) {
        if (in.flag())
            url += in.secret("/" + stops) + "@";
        url += in.visible("/?#@;" + stops);
    }
    // A host with parameters (by mistake), or a relative address whose first segment has
    // them ("app;jsessionid=...", ";jsessionid=...").
    if (form != 3)
        url += builtParameters(in, stops);
    if (form == 3 || in.flag()) {
        // One to three segments, each with its parameters.
        for (int segments = in.next() % 3; segments >= 0; --segments)
            url += "/" + in.visible("/?#;" + stops) + builtParameters(in, stops);
    }
    if (in.flag()) {
        url += "?";
        for (int pieces = in.next() % 4; pieces >= 0; --pieces) {
            url += in.flag() ? in.visible("=&#" + stops) + "=" + in.secret("&#" + stops)
                             : in.secret("=&#" + stops);
            if (pieces > 0)
                url += "&";
        }
    }
    if (in.flag())
        url += "#" + in.secret(stops);
    return url;
}

void builtAddresses(Bytes& in) {
    const std::string url = builtAddress(in, "");
    const std::string masked = httptrace::maskUrl(url);
    const httptrace::TracedAddress traced = httptrace::traceAddress(url);
    check(hidesSecrets(masked) && hidesSecrets(traced.address) && hidesSecrets(traced.query));
    check(httptrace::maskUrl(masked) == masked);
}

void builtHeaderBlock(Bytes& in) {
    static const char* const clearNames[] = {"Content-Type", "content-length", "DATE", "Server",
                                             "Accept",       "User-Agent",     "Host", "ETag"};
    static const char* const secretNames[] = {"Authorization", "Cookie",          "Set-Cookie",
                                              "X-Pass",        "X-Passwd",        "X-Api-Pass",
                                              "X-Api-Key",     "WWW-Authenticate"};
    const std::string lineEnds = "\r\n";
    std::string block = "HTTP/1.1 200 OK\r\n";
    bool previousClear = false;
    for (int lines = 0; lines < 12 && in.more(); ++lines) {
        std::string line;
        const int kind = in.next() % 9;
        switch (kind) {
        case 0:
            line = std::string(clearNames[in.next() % 8]) + ":" + in.visible(lineEnds);
            break;
        case 1:
            line = std::string(secretNames[in.next() % 8]) + ": " + in.secret(lineEnds);
            break;
        case 2:
            line = "X-" + in.visible(":" + lineEnds) + ":" + in.secret(lineEnds);
            break;
        case 3:
            line = std::string(in.flag() ? "Location" : "content-location") + ": " +
                   builtAddress(in, lineEnds);
            break;
        case 4:
            line = in.flag() ? "Refresh: 5; url=" + builtAddress(in, lineEnds)
                             : "Refresh: 0;URL='" + builtAddress(in, "'" + lineEnds) + "'";
            break;
        case 5:
            line = "Link: <" + builtAddress(in, ">" + lineEnds) + ">; rel=next";
            if (in.flag())
                line += "; anchor=\"" + builtAddress(in, "\"\\" + lineEnds) + "\"";
            if (in.flag())
                line += ", <" + builtAddress(in, ">" + lineEnds) + ">";
            break;
        case 6:
            line = (in.flag() ? " " : "\t") +
                   (previousClear ? in.visible(lineEnds) : in.secret(lineEnds));
            break;
        case 7:
            // A request's header item with a line end in it: one line to maskHeaderLine.
            line = std::string(clearNames[in.next() % 8]) + ": " + in.visible(lineEnds) +
                   "\r\nAuthorization: " + in.secret(lineEnds);
            check(hidesSecrets(httptrace::maskHeaderLine(line)));
            line.clear();
            break;
        default:
            block += "\r\nHTTP/1.1 100 Continue";
            break;
        }
        if (kind != 6)
            previousClear = kind == 0;
        if (!line.empty() && kind != 6)
            check(hidesSecrets(httptrace::maskHeaderLine(line)));
        block += line + (in.flag() ? "\r\n" : "\n");
    }
    const std::string masked = httptrace::maskHeaderBlock(block.data(), block.size());
    check(hidesSecrets(masked));
    check(escapedAndLineEndsKept(block, masked));
    check(httptrace::maskHeaderBlock(masked.data(), masked.size()) == masked);
}

} // namespace

int fuzz_http_trace(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    Bytes in(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        headerBlock(rest);
        break;
    case 1:
        address(rest);
        break;
    case 2:
        builtAddresses(in);
        break;
    default:
        builtHeaderBlock(in);
        break;
    }
    return 0;
}
