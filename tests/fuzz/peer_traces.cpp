// What the traces show of bytes a peer sent. With an even first byte: one TLS protocol
// message, the next bytes giving the direction, the version (from a list of the ones OpenSSL
// reports, or as sent) and the content type; the entry is one header line and a dump that
// shows every byte. With an odd one: a block of HTTP response headers, masked for the HTTP
// trace; masking keeps every line end, leaves no other control character but tabs, and
// masking what was masked changes nothing. With the second bit set as well: an address's
// query, masked for the trace: every value is "***", and masking again changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "httptrace.h"
#include "ssldiagnostics.h"

namespace {

void traceEntry(const uint8_t* data, size_t size) {
    if (size < 4)
        return;
    static const int versions[] = {2,      0x0300, 0x0301, 0x0302, 0x0303,
                                   0x0304, 0xFEFF, 0xFEFD, 0x0100};
    const int version = data[1] & 0x80 ? (data[1] & 0x7F) << 8 | data[2]
                                       : versions[data[2] % (sizeof versions / sizeof *versions)];
    const std::string entry =
        formatTLSTraceEntry(data[0] & 1, version, data[3], data + 4, size - 4);
    // The header line, then three characters for each byte of the message.
    const size_t headerEnd = entry.find('\n');
    if (headerEnd == std::string::npos || headerEnd + 1 + 3 * (size - 4) > entry.size())
        std::abort();
}

void headerBlock(const char* text, size_t length) {
    const std::string masked = httptrace::maskHeaderBlock(text, length);
    if (std::count(masked.begin(), masked.end(), '\n') != std::count(text, text + length, '\n'))
        std::abort();
    for (size_t at = 0; at < masked.size(); ++at) {
        const auto byte = static_cast<unsigned char>(masked[at]);
        const bool lineEnd = byte == '\n' || (byte == '\r' && (at + 1 == masked.size() ||
                                                               masked[at + 1] == '\n'));
        if ((byte < 0x20 || byte == 0x7F) && byte != '\t' && !lineEnd)
            std::abort();
    }
    if (httptrace::maskHeaderBlock(masked.data(), masked.size()) != masked)
        std::abort();
}

void query(const char* text, size_t length) {
    const std::string masked = httptrace::maskQuery(std::string(text, length));
    // Each piece is a name and "=***", or "***" alone.
    size_t from = 0;
    for (;;) {
        const size_t amp = masked.find('&', from);
        const std::string piece = masked.substr(from, amp == std::string::npos ? amp : amp - from);
        if (!piece.empty() && (piece.size() < 3 || piece.compare(piece.size() - 3, 3, "***") != 0))
            std::abort();
        if (amp == std::string::npos)
            break;
        from = amp + 1;
    }
    if (httptrace::maskQuery(masked) != masked)
        std::abort();
}

} // namespace

int fuzz_peer_traces(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    if ((data[0] & 3) == 3)
        query(reinterpret_cast<const char*>(data + 1), size - 1);
    else if (data[0] & 1)
        headerBlock(reinterpret_cast<const char*>(data + 1), size - 1);
    else
        traceEntry(data + 1, size - 1);
    return 0;
}
