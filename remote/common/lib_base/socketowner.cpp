#include "socketowner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// IPv4 sockets first: a peer connected to 127.0.0.1 from an IPv6 socket (::ffff:127.0.0.1) is
// in the second.
constexpr const char* socketTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
// A table lists every TCP socket of the namespace, about 150 bytes each; a busy machine's
// is a few megabytes. A larger one is not read to its end: the owner then counts as not found.
constexpr std::size_t maxTableSize = 64u * 1024u * 1024u;
// The kernel's state number of ESTABLISHED. Every other state is passed over: a closed
// socket's orphan (FIN_WAIT, TIME_WAIT) is listed with uid 0 whoever made it.
constexpr std::uint32_t established = 0x01;
// How long the kernel may take to answer a lookup. It answers while it takes the request, so
// this is only a bound on the unexpected.
constexpr int diagAnswerMs = 100;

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

// "0100007F:1F90": eight hex digits of the address, a colon, four of the port; or the tcp6
// form, four such words of the address ("0000000000000000FFFF00000100007F:1F90"), of which
// only an IPv4-mapped one is an IPv4 end.
bool parseEnd(std::string_view text, tSocketEnd& end) {
    std::uint32_t address = 0;
    std::uint32_t port = 0;
    if (text.size() == 37) {
        std::uint32_t words[4];
        for (std::size_t i = 0; i < 4; ++i)
            if (!parseHex(text.substr(i * 8, 8), 8, words[i]))
                return false;
        if (words[0] != 0 || words[1] != 0 || words[2] != htonl(0x0000FFFFu))
            return false;
        address = words[3];
        text.remove_prefix(24);
    }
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
        if (state != established || !sameEnd(lineLocal, local) || !sameEnd(lineRemote, remote))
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


namespace {

// The two ends of a connected socket as IPv4 ends: an AF_INET socket, or an AF_INET6 one whose
// ends are both IPv4-mapped.
bool ipv4Ends(int fd, tSocketEnd& own, tSocketEnd& peer) {
    sockaddr_storage ownAddress{}, peerAddress{};
    socklen_t ownLength = sizeof ownAddress, peerLength = sizeof peerAddress;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ownAddress), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0)
        return false;
    auto toEnd = [](const sockaddr_storage& address, socklen_t length, tSocketEnd& end) {
        if (address.ss_family == AF_INET && length == sizeof(sockaddr_in)) {
            const auto& in = reinterpret_cast<const sockaddr_in&>(address);
            end = {in.sin_addr.s_addr, ntohs(in.sin_port)};
            return true;
        }
        if (address.ss_family == AF_INET6 && length == sizeof(sockaddr_in6)) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
            if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
                return false;
            std::uint32_t address4 = 0;
            std::memcpy(&address4, in6.sin6_addr.s6_addr + 12, 4);
            end = {address4, ntohs(in6.sin6_port)};
            return true;
        }
        return false;
    };
    return toEnd(ownAddress, ownLength, own) && toEnd(peerAddress, peerLength, peer);
}

// The whole table at path; false when it cannot be read to its end.
bool readTable(const char* path, std::string& text) {
    const int table = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (table < 0)
        return false;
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
    return complete;
}

bool ownerInTables(tSocketEnd peer, tSocketEnd own, std::uint32_t& uid) {
    for (const char* path : socketTables) {
        std::string text;
        // The peer's own entry: its local end is our peer, its remote end is us.
        if (readTable(path, text) && socketOwnerInTable(text.data(), text.size(), peer, own, uid))
            return true;
    }
    return false;
}

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

} // namespace

tDiagAnswer socketOwnerInDiagReply(const void* bytes, std::size_t size, std::uint32_t sequence,
                                   tSocketEnd local, tSocketEnd remote, std::uint32_t& uid) {
    if (!bytes)
        return tDiagAnswer::None;
    const auto* at = static_cast<const unsigned char*>(bytes);
    // The reply of an exact lookup is one message: a socket, or an error. Messages of other
    // sequence numbers are left behind by an earlier lookup and passed over.
    while (size >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, at, sizeof header);
        // Bytes that are no message: whose answer they were cannot be told.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size)
            return tDiagAnswer::NoOwner;
        const unsigned char* body = at + NLMSG_HDRLEN;
        const std::size_t bodySize =
            header.nlmsg_len >= NLMSG_HDRLEN ? header.nlmsg_len - NLMSG_HDRLEN : 0;
        if (header.nlmsg_seq == sequence) {
            // An error ("no such socket" or any other) names nobody.
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY)
                return tDiagAnswer::NoOwner;
            inet_diag_msg message;
            if (bodySize < sizeof message)
                return tDiagAnswer::NoOwner;
            std::memcpy(&message, body, sizeof message);
            // The kernel looks the ends up as it would for an arriving packet: once the peer's
            // socket has gone, it answers with a listener on the peer's port or a socket
            // closing. Only the peer's own socket, with exactly its ends, has an owner here.
            std::uint32_t source = message.id.idiag_src[0], destination = message.id.idiag_dst[0];
            if (message.idiag_family == AF_INET6) {
                if (message.id.idiag_src[0] != 0 || message.id.idiag_src[1] != 0 ||
                    message.id.idiag_src[2] != htonl(0x0000FFFFu) ||
                    message.id.idiag_dst[0] != 0 || message.id.idiag_dst[1] != 0 ||
                    message.id.idiag_dst[2] != htonl(0x0000FFFFu))
                    return tDiagAnswer::NoOwner;
                source = message.id.idiag_src[3];
                destination = message.id.idiag_dst[3];
            } else if (message.idiag_family != AF_INET) {
                return tDiagAnswer::NoOwner;
            }
            if (source != local.address || ntohs(message.id.idiag_sport) != local.port ||
                destination != remote.address || ntohs(message.id.idiag_dport) != remote.port ||
                message.idiag_state != TCP_ESTABLISHED)
                return tDiagAnswer::NoOwner;
            uid = message.idiag_uid;
            return tDiagAnswer::Owner;
        }
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= size)
            break;
        at += step;
        size -= step;
    }
    return tDiagAnswer::None;
}

namespace {

class NetlinkDiagLink : public tDiagLink {
public:
    ~NetlinkDiagLink() override { close(); }

    int open() override {
        if (diag >= 0)
            return 0;
        diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
        return diag >= 0 ? 0 : errno;
    }

    bool send(const void* request, std::size_t size) override {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        ssize_t sent;
        do
            sent = ::sendto(diag, request, size, 0, reinterpret_cast<sockaddr*>(&kernel),
                            sizeof kernel);
        while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(size);
    }

    long receive(void* buffer, std::size_t size, int waitMs) override {
        for (;;) {
            const ssize_t n = ::recv(diag, buffer, size, 0);
            if (n >= 0)
                return n > 0 ? static_cast<long>(n) : -1;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return -1; // ENOBUFS among them: answers were lost
            pollfd ready{diag, POLLIN, 0};
            const int polled = ::poll(&ready, 1, waitMs);
            if (polled == 0)
                return 0;
            if (polled < 0 && errno != EINTR)
                return -1;
            waitMs = 0; // a wakeup that brings nothing is the end of the wait
        }
    }

    void close() override {
        if (diag >= 0)
            ::close(diag);
        diag = -1;
    }

private:
    int diag = -1;
};

// A failure to open the line that another moment may not meet: no descriptor or no memory
// just now. Any other failure says this kernel does not do the lookup.
bool shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

std::unique_ptr<tDiagLink> makeNetlinkDiagLink() {
    return std::make_unique<NetlinkDiagLink>();
}

tSocketOwnerFinder::tSocketOwnerFinder(std::unique_ptr<tDiagLink> kernelLink)
    : link(kernelLink ? std::move(kernelLink) : makeNetlinkDiagLink()) {}

tSocketOwnerFinder::~tSocketOwnerFinder() {
    link->close();
}

tSocketOwnerFinder::Lookup tSocketOwnerFinder::askKernel(tSocketEnd peer, tSocketEnd own,
                                                         std::uint32_t& uid) {
    if (const int error = link->open(); error != 0)
        return shortage(error) ? Lookup::NoOwner : Lookup::NotToBeHad;
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST; // one socket, looked up by its ends: no dump
    message.header.nlmsg_seq = ++sequence;
    inet_diag_req_v2& request = message.request;
    request.sdiag_family = AF_INET; // finds an IPv6 socket with IPv4-mapped ends as well
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    // The peer's own socket: its source is our peer, its destination is us.
    request.id.idiag_src[0] = peer.address;
    request.id.idiag_sport = htons(peer.port);
    request.id.idiag_dst[0] = own.address;
    request.id.idiag_dport = htons(own.port);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!link->send(&message, sizeof message)) {
        link->close();
        return Lookup::NoOwner;
    }
    // An answer of ours is one message far below this size; room for one left over as well.
    alignas(nlmsghdr) unsigned char reply[8192];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(diagAnswerMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const long n = link->receive(reply, sizeof reply,
                                     static_cast<int>(std::max<long long>(0, left.count())));
        if (n < 0) {
            link->close();
            return Lookup::NoOwner;
        }
        // No answer in time: a late one carries this lookup's sequence number, which the next
        // lookup passes over.
        if (n == 0)
            return Lookup::NoOwner;
        switch (
            socketOwnerInDiagReply(reply, static_cast<std::size_t>(n), sequence, peer, own, uid)) {
        case tDiagAnswer::Owner:
            return Lookup::Owner;
        case tDiagAnswer::NoOwner:
            return Lookup::NoOwner;
        case tDiagAnswer::None:
            break; // an earlier lookup's answer: ours follows it
        }
    }
}

bool tSocketOwnerFinder::peerOwner(int fd, std::uint32_t& uid) {
    tSocketEnd own, peer;
    if (!ipv4Ends(fd, own, peer))
        return false;
    if (!tablesOnly) {
        switch (askKernel(peer, own, uid)) {
        case Lookup::Owner:
            return true;
        case Lookup::NoOwner:
            return false;
        case Lookup::NotToBeHad:
            tablesOnly = true;
            break;
        }
    }
    return ownerInTables(peer, own, uid);
}

bool peerSocketOwner(int fd, std::uint32_t& uid) {
    tSocketOwnerFinder finder;
    return finder.peerOwner(fd, uid);
}
