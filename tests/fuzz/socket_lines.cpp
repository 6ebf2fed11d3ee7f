// What the socket layer reads line by line from a peer: the first byte picks the line rule
// (tSocket's, tSocketAPI's, the FTP reader's) and the second the buffer size; the rest is what
// the peer sent, read line after line as the readers do. A line is a prefix of what was taken,
// NUL-terminated inside the buffer. The same bytes go through tSockClient's line take and the
// hexadecimal trace.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sockets.h"
#include "tsockclient.h"

namespace {

void readLines(const char* bytes, int size, const tLineRule& rule, int maxLength) {
    std::vector<char> buffer(static_cast<size_t>(maxLength) + 1, '\x7f');
    int at = 0;
    while (at < size) {
        int consumed = -1;
        const int count =
            ReadLineFromBytes(bytes + at, size - at, buffer.data(), maxLength, rule, &consumed);
        if (count < 0 || consumed < 0 || consumed > size - at || buffer[maxLength] != '\x7f')
            std::abort();
        if (maxLength > 0 && (count > maxLength - 1 || buffer[count] != '\0'))
            std::abort();
        // Every byte taken is stored, unless the line was dropped (0).
        if (count > 0 && (count != consumed || std::memcmp(buffer.data(), bytes + at, count) != 0))
            std::abort();
        if (consumed == 0)
            break;
        at += consumed;
    }
}

} // namespace

int fuzz_socket_lines(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const tLineRule* rules[] = {&lineRuleSocket, &lineRuleApi, &lineRuleFtp};
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const int length = static_cast<int>(size - 2);
    readLines(bytes, length, *rules[data[0] % 3], data[1]);

    bool ended = false;
    const int take = SockClientLineTake(bytes, length, ended);
    if (take < 0 || take > length || (ended && bytes[take - 1] != '\n') ||
        (take > 0 && std::memchr(bytes, '\n', static_cast<size_t>(take - (ended ? 1 : 0)))))
        std::abort();
    DumpBuffer(bytes, length);
    return 0;
}
