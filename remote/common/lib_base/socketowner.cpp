#include "socketowner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace {

constexpr const char* socketTable = "/proc/net/tcp";
// The table lists every TCP socket of the namespace, about 150 bytes each; a busy machine's
// is a few megabytes. A larger one is not read to its end: the owner then counts as not found.
constexpr std::size_t maxTableSize = 64u * 1024u * 1024u;
// The kernel's state number of TIME_WAIT: such an entry is the kernel's own, with uid 0.
constexpr std::uint32_t timeWait = 0x06;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Exactly `digits` hex digits.
bool parseHex(std::string_view text, std::size_t digits, std::uint32_t& value) {
    if (text.size() != digits)
        return false;
    value = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0)
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

// "0100007F:1F90": eight hex digits of the address, a colon, four of the port.
bool parseEnd(std::string_view text, tSocketEnd& end) {
    std::uint32_t address = 0;
    std::uint32_t port = 0;
    if (text.size() != 13 || text[8] != ':' || !parseHex(text.substr(0, 8), 8, address) ||
        !parseHex(text.substr(9), 4, port))
        return false;
    end.address = address;
    end.port = static_cast<std::uint16_t>(port);
    return true;
}

bool parseDecimal(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

bool sameEnd(const tSocketEnd& a, const tSocketEnd& b) {
    return a.address == b.address && a.port == b.port;
}

// The fields of one line, separated by blanks: "sl", local, remote, state, queues, timer,
// retransmits, uid, ...
constexpr std::size_t fieldsNeeded = 8;

std::size_t splitFields(std::string_view line, std::string_view (&fields)[fieldsNeeded]) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < fieldsNeeded) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at >= line.size())
            break;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    return count;
}

} // namespace

bool socketOwnerInTable(const char* bytes, std::size_t size, tSocketEnd local, tSocketEnd remote,
                        std::uint32_t& uid) {
    if (!bytes)
        return false;
    const std::string_view table(bytes, size);
    bool found = false;
    std::uint32_t owner = 0;
    std::size_t at = table.find('\n'); // the header line
    while (at != std::string_view::npos && at < table.size()) {
        const std::size_t start = at + 1;
        std::size_t end = table.find('\n', start);
        const std::string_view line = table.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        at = end;

        std::string_view fields[fieldsNeeded];
        if (splitFields(line, fields) < fieldsNeeded)
            continue;
        tSocketEnd lineLocal, lineRemote;
        std::uint32_t state = 0, lineUid = 0;
        if (!parseEnd(fields[1], lineLocal) || !parseEnd(fields[2], lineRemote) ||
            !parseHex(fields[3], 2, state) || !parseDecimal(fields[7], lineUid))
            continue;
        if (state == timeWait || !sameEnd(lineLocal, local) || !sameEnd(lineRemote, remote))
            continue;
        // Two live sockets with the same two ends cannot exist; should the table say so, no
        // owner is trusted.
        if (found && lineUid != owner)
            return false;
        found = true;
        owner = lineUid;
    }
    if (found)
        uid = owner;
    return found;
}

bool peerSocketOwner(int fd, std::uint32_t& uid) {
    sockaddr_in own{}, peer{};
    socklen_t ownLength = sizeof own, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ownLength != sizeof own || peerLength != sizeof peer || own.sin_family != AF_INET ||
        peer.sin_family != AF_INET)
        return false;

    const int table = ::open(socketTable, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (table < 0)
        return false;
    std::string text;
    char chunk[65536];
    bool complete = false;
    while (text.size() < maxTableSize) {
        const ssize_t n = ::read(table, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(table);
    if (!complete)
        return false;

    // The peer's own entry: its local end is our peer, its remote end is us.
    tSocketEnd peerEnd{peer.sin_addr.s_addr, ntohs(peer.sin_port)};
    tSocketEnd ownEnd{own.sin_addr.s_addr, ntohs(own.sin_port)};
    return socketOwnerInTable(text.data(), text.size(), peerEnd, ownEnd, uid);
}
