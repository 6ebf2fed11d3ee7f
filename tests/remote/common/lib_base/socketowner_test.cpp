// The owner of a loopback peer: the socket table's parser on fixed texts, and the lookup on
// real connections, made by this user and (under root) by a child running as another user.
#include "socketowner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "requiredskip.h"
#include "testsupport.h"

namespace {

// 127.0.0.1 as the table prints it on this machine (the address bytes read as a number).
std::uint32_t loopback() {
    return htonl(INADDR_LOOPBACK);
}

std::string hexEnd(std::uint32_t address, std::uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", address, port);
    return text;
}

const char* const header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                           "retrnsmt   uid  timeout inode\n";

// One line of the table as the kernel writes it.
std::string line(int slot, std::uint16_t localPort, std::uint16_t remotePort, const char* state,
                 const char* uid, std::uint32_t address = htonl(INADDR_LOOPBACK)) {
    return "   " + std::to_string(slot) + ": " + hexEnd(address, localPort) + " " +
           hexEnd(address, remotePort) + " " + state + " 00000000:00000000 00:00000000 00000000  " +
           uid +
           "        0 81234 1 "
           "0000000000000000 20 4 30 10 -1\n";
}

// A line of /proc/net/tcp6: both ends ::ffff:127.0.0.1 (mapped) or ::1.
std::string line6(int slot, std::uint16_t localPort, std::uint16_t remotePort, const char* state,
                  const char* uid, bool mapped) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "0000000000000000%08X", mapped ? htonl(0x0000FFFFu) : 0u);
    const std::string address = mapped ? hexEnd(loopback(), 0).substr(0, 8) : "01000000";
    auto end = [&](std::uint16_t port) {
        char text[8];
        std::snprintf(text, sizeof text, ":%04X", port);
        return prefix + address + text;
    };
    return "   " + std::to_string(slot) + ": " + end(localPort) + " " + end(remotePort) + " " +
           state + " 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 81234 1 0000000000000000 20 4 30 10 -1\n";
}

struct OwnerCase {
    const char* what;
    std::string table;
    bool found;
    std::uint32_t uid;
};

// The peer is 127.0.0.1:40000, the server 127.0.0.1:21021.
constexpr std::uint16_t peerPort = 40000;
constexpr std::uint16_t serverPort = 21021;

class SocketOwnerTable : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(SocketOwnerTable, FindsThePeersOwnEntryOnly) {
    const OwnerCase& c = GetParam();
    std::uint32_t uid = 12345;
    const bool found = socketOwnerInTable(c.table.data(), c.table.size(), {loopback(), peerPort},
                                          {loopback(), serverPort}, uid);
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(uid, c.found ? c.uid : 12345u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SocketOwnerTable,
    ::testing::Values(
        OwnerCase{"the peer's entry",
                  std::string(header) + line(0, serverPort, 0, "0A", "0") +
                      line(1, serverPort, peerPort, "01", "0") +
                      line(2, peerPort, serverPort, "01", "1000"),
                  true, 1000},
        OwnerCase{"only the server's own side",
                  std::string(header) + line(0, serverPort, peerPort, "01", "1000"), false, 0},
        OwnerCase{"another address",
                  std::string(header) +
                      line(0, peerPort, serverPort, "01", "1000", htonl(0x7F000002)),
                  false, 0},
        OwnerCase{"a TIME_WAIT entry beside the live one",
                  std::string(header) + line(0, peerPort, serverPort, "06", "0") +
                      line(1, peerPort, serverPort, "01", "1001"),
                  true, 1001},
        OwnerCase{"only a TIME_WAIT entry",
                  std::string(header) + line(0, peerPort, serverPort, "06", "0"), false, 0},
        OwnerCase{"two live entries of different owners",
                  std::string(header) + line(0, peerPort, serverPort, "01", "1000") +
                      line(1, peerPort, serverPort, "01", "0"),
                  false, 0},
        OwnerCase{"an orphan closing (FIN_WAIT1, FIN_WAIT2, CLOSE_WAIT, LAST_ACK) has no owner",
                  std::string(header) + line(0, peerPort, serverPort, "04", "0") +
                      line(1, peerPort, serverPort, "05", "0") +
                      line(2, peerPort, serverPort, "08", "0") +
                      line(3, peerPort, serverPort, "09", "0"),
                  false, 0},
        OwnerCase{"a live entry beside a closing one of another owner",
                  std::string(header) + line(0, peerPort, serverPort, "04", "0") +
                      line(1, peerPort, serverPort, "01", "1000"),
                  true, 1000},
        OwnerCase{"an IPv6 socket connected to ::ffff:127.0.0.1 (tcp6)",
                  std::string(header) + line6(0, peerPort, serverPort, "01", "1000", true), true,
                  1000},
        OwnerCase{"a tcp6 entry that is no IPv4-mapped address",
                  std::string(header) + line6(0, peerPort, serverPort, "01", "1000", false),
                  false, 0},
        OwnerCase{"the largest uid",
                  std::string(header) + line(0, peerPort, serverPort, "01", "4294967295"), true,
                  4294967295u},
        OwnerCase{"a uid beyond 32 bits",
                  std::string(header) + line(0, peerPort, serverPort, "01", "4294967296"), false,
                  0},
        OwnerCase{"a uid that is no number",
                  std::string(header) + line(0, peerPort, serverPort, "01", "10x0"), false, 0},
        OwnerCase{"the last line without its line break",
                  std::string(header) + line(0, peerPort, serverPort, "01", "77").substr(0, 90),
                  true, 77},
        OwnerCase{"a line cut before the uid",
                  std::string(header) + line(0, peerPort, serverPort, "01", "77").substr(0, 60),
                  false, 0},
        OwnerCase{"the entry in the header's place", line(0, peerPort, serverPort, "01", "77"),
                  false, 0},
        OwnerCase{"an address of seven digits",
                  std::string(header) + "   0: 100007F:9C40 0100007F:525D 01 00000000:00000000 "
                                        "00:00000000 00000000  77 0 1\n",
                  false, 0},
        OwnerCase{"nothing", "", false, 0}));

// The kernel's replies to one exact lookup, as they come from the netlink socket: a socket
// with the peer's ends unless told otherwise (a listener has no remote end).
struct DiagSocket {
    std::uint8_t family = AF_INET;
    std::uint8_t state = TCP_ESTABLISHED;
    std::uint32_t uid = 0;
    std::uint16_t localPort = peerPort;
    std::uint16_t remotePort = serverPort;
    std::uint32_t remoteAddress = htonl(INADDR_LOOPBACK);
};

// One answer of the kernel, as the netlink socket gives it: the header, then the message.
std::string diagAnswer(std::uint32_t sequence, const inet_diag_msg& message) {
    std::string bytes(NLMSG_SPACE(sizeof(inet_diag_msg)), '\0');
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_msg));
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_seq = sequence;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &message, sizeof message);
    return bytes;
}

std::string diagMessage(std::uint32_t sequence, const DiagSocket& socket) {
    inet_diag_msg message{};
    message.idiag_family = socket.family;
    message.idiag_state = socket.state;
    message.idiag_uid = socket.uid;
    message.id.idiag_sport = htons(socket.localPort);
    message.id.idiag_dport = htons(socket.remotePort);
    if (socket.family == AF_INET6) {
        for (auto* address : {message.id.idiag_src, message.id.idiag_dst})
            address[2] = htonl(0x0000FFFFu);
        message.id.idiag_src[3] = loopback();
        message.id.idiag_dst[3] = socket.remoteAddress;
    } else {
        message.id.idiag_src[0] = loopback();
        message.id.idiag_dst[0] = socket.remoteAddress;
    }
    return diagAnswer(sequence, message);
}

std::string diagMessage(std::uint32_t sequence, std::uint8_t family, std::uint8_t state,
                        std::uint32_t uid, std::uint16_t localPort = peerPort) {
    DiagSocket socket;
    socket.family = family;
    socket.state = state;
    socket.uid = uid;
    socket.localPort = localPort;
    return diagMessage(sequence, socket);
}

// What the kernel answers once the peer's socket has gone: a listener on the peer's port
// (SO_REUSEPORT lets the peer's process hold one), or a socket closing with no ports.
DiagSocket listenerOnThePeersPort(std::uint32_t uid) {
    DiagSocket socket;
    socket.state = TCP_LISTEN;
    socket.uid = uid;
    socket.remotePort = 0;
    socket.remoteAddress = 0;
    return socket;
}

DiagSocket closedWithoutPorts() {
    DiagSocket socket;
    socket.state = TCP_CLOSE;
    socket.localPort = 0;
    socket.remotePort = 0;
    return socket;
}

std::string diagError(std::uint32_t sequence, int error) {
    std::string bytes(NLMSG_SPACE(sizeof(nlmsgerr)), '\0');
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
    header.nlmsg_type = NLMSG_ERROR;
    header.nlmsg_seq = sequence;
    nlmsgerr body{};
    body.error = -error;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
    return bytes;
}

struct DiagCase {
    const char* what;
    std::string reply;
    tDiagAnswer answer;
    std::uint32_t uid;
};

class SocketOwnerDiag : public ::testing::TestWithParam<DiagCase> {};

TEST_P(SocketOwnerDiag, ReadsTheKernelsAnswer) {
    const DiagCase& c = GetParam();
    std::uint32_t uid = 12345;
    EXPECT_EQ(socketOwnerInDiagReply(c.reply.data(), c.reply.size(), 7, {loopback(), peerPort},
                                     {loopback(), serverPort}, uid),
              c.answer)
        << c.what;
    EXPECT_EQ(uid, c.answer == tDiagAnswer::Owner ? c.uid : 12345u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SocketOwnerDiag,
    ::testing::Values(
        DiagCase{"an ESTABLISHED socket", diagMessage(7, AF_INET, TCP_ESTABLISHED, 1000),
                 tDiagAnswer::Owner, 1000},
        DiagCase{"an IPv6 socket with IPv4-mapped ends",
                 diagMessage(7, AF_INET6, TCP_ESTABLISHED, 1001), tDiagAnswer::Owner, 1001},
        DiagCase{"an orphan in FIN_WAIT1, listed as root's",
                 diagMessage(7, AF_INET, TCP_FIN_WAIT1, 0), tDiagAnswer::NoOwner, 0},
        DiagCase{"TIME_WAIT", diagMessage(7, AF_INET, TCP_TIME_WAIT, 0), tDiagAnswer::NoOwner, 0},
        DiagCase{"a listener on the peer's port", diagMessage(7, listenerOnThePeersPort(1000)),
                 tDiagAnswer::NoOwner, 0},
        DiagCase{"a socket closing, with no ports", diagMessage(7, closedWithoutPorts()),
                 tDiagAnswer::NoOwner, 0},
        DiagCase{"no such socket", diagError(7, ENOENT), tDiagAnswer::NoOwner, 0},
        DiagCase{"the lookup not supported", diagError(7, EOPNOTSUPP), tDiagAnswer::NoOwner, 0},
        DiagCase{"an earlier lookup's answer first",
                 diagMessage(6, AF_INET, TCP_ESTABLISHED, 0) +
                     diagMessage(7, AF_INET, TCP_ESTABLISHED, 1002),
                 tDiagAnswer::Owner, 1002},
        DiagCase{"only an earlier lookup's answer", diagMessage(6, AF_INET, TCP_ESTABLISHED, 0),
                 tDiagAnswer::None, 0},
        DiagCase{"a socket with other ends", diagMessage(7, AF_INET, TCP_ESTABLISHED, 0, 1),
                 tDiagAnswer::NoOwner, 0},
        DiagCase{"a cut answer", diagMessage(7, AF_INET, TCP_ESTABLISHED, 1000).substr(0, 30),
                 tDiagAnswer::NoOwner, 0},
        DiagCase{"a length beyond the bytes",
                 diagMessage(7, AF_INET, TCP_ESTABLISHED, 1000).substr(0, 70), tDiagAnswer::NoOwner,
                 0},
        DiagCase{"nothing", "", tDiagAnswer::None, 0}));

TEST(SocketOwner, NullBytesFindNothing) {
    std::uint32_t uid = 0;
    EXPECT_FALSE(socketOwnerInTable(nullptr, 10, {}, {}, uid));
    EXPECT_EQ(socketOwnerInDiagReply(nullptr, 10, 1, {}, {}, uid), tDiagAnswer::None);
}

// A connected pair on the loopback address: the accepted end's peer and the client itself.
struct LoopbackPair {
    LoopbackPair() {
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            accepted = listener.accept();
    }
    ~LoopbackPair() {
        if (accepted >= 0)
            ::close(accepted);
        if (client >= 0)
            ::close(client);
    }
    testsupport::LoopbackListener listener;
    int client = -1;
    int accepted = -1;
};

// A line to the kernel that answers each lookup as a row says. It reads the finder's request
// for its sequence number and the ends it asks for, and counts what the finder did.
struct LineUse {
    int lookup = 1; // the test's count of its lookups, which the script answers by
    int opens = 0;
    int sends = 0;
    int closes = 0;
};

// What one receive on the line gets: bytes, or a failure of the line.
struct Reception {
    std::string bytes;
    bool fails = false;
};

using Script = std::function<std::vector<Reception>(int lookup, std::uint32_t sequence,
                                                    const inet_diag_sockid& asked)>;

class ScriptedLink : public tDiagLink {
public:
    ScriptedLink(LineUse& use, std::vector<int> openErrors, Script script)
        : use(use), openErrors(std::move(openErrors)), script(std::move(script)) {}

    int open() override {
        if (isOpen)
            return 0;
        ++use.opens;
        if (!openErrors.empty()) {
            const int error = openErrors.front();
            openErrors.erase(openErrors.begin());
            if (error != 0)
                return error;
        }
        isOpen = true;
        return 0;
    }
    bool send(const void* request, std::size_t size) override {
        EXPECT_TRUE(isOpen);
        EXPECT_EQ(size, sizeof(nlmsghdr) + sizeof(inet_diag_req_v2));
        nlmsghdr header;
        inet_diag_req_v2 asked;
        std::memcpy(&header, request, sizeof header);
        std::memcpy(&asked, static_cast<const char*>(request) + sizeof header, sizeof asked);
        ++use.sends;
        pending = script(use.lookup, header.nlmsg_seq, asked.id);
        return true;
    }
    long receive(void* buffer, std::size_t size, int) override {
        if (pending.empty())
            return 0; // nothing in time
        Reception next = std::move(pending.front());
        pending.erase(pending.begin());
        if (next.fails)
            return -1;
        const std::size_t n = std::min(size, next.bytes.size());
        std::memcpy(buffer, next.bytes.data(), n);
        return static_cast<long>(n);
    }
    void close() override {
        if (isOpen)
            ++use.closes;
        isOpen = false;
    }

private:
    LineUse& use;
    std::vector<int> openErrors;
    Script script;
    std::vector<Reception> pending;
    bool isOpen = false;
};

// The kernel's answer naming a socket: the one asked for, changed as the row says.
std::string socketNamed(std::uint32_t sequence, const inet_diag_sockid& asked, std::uint8_t state,
                        std::uint32_t uid,
                        const std::function<void(inet_diag_sockid&)>& change = nullptr) {
    inet_diag_msg message{};
    message.idiag_family = AF_INET;
    message.idiag_state = state;
    message.idiag_uid = uid;
    message.id = asked;
    if (change)
        change(message.id);
    return diagAnswer(sequence, message);
}

constexpr std::uint32_t anotherUser = 4242;
constexpr std::uint32_t theLaterOwner = 777;

struct FinderCase {
    const char* what;
    std::vector<int> openErrors; // of the line's opens, in turn (0: it opens)
    // The first lookup's receptions; the second is answered with the peer's own socket of
    // theLaterOwner.
    std::function<std::vector<Reception>(std::uint32_t sequence, const inet_diag_sockid& asked)>
        first;
    std::optional<std::uint32_t> firstOwner; // what the first lookup finds; none: refused
    bool lateAnswerBeforeTheSecond = false;  // the first lookup's answer comes late
    bool tables = false;                     // both lookups read the tables (this user's)
};

class SocketOwnerFinder : public ::testing::TestWithParam<FinderCase> {};

// Whatever the kernel answers one lookup, the connection is refused unless the answer names
// the peer's own socket; and the next lookup asks the kernel again. Only a kernel without the
// lookup sends the finder to the tables (where the tables would find this user's peer).
TEST_P(SocketOwnerFinder, OneAnswerCountsForItsLookupOnly) {
    const FinderCase& c = GetParam();
    LineUse use;
    Script script = [&c](int lookup, std::uint32_t sequence, const inet_diag_sockid& asked) {
        if (lookup == 1)
            return c.first(sequence, asked);
        std::vector<Reception> answers;
        if (c.lateAnswerBeforeTheSecond)
            answers.push_back({socketNamed(sequence - 1, asked, TCP_ESTABLISHED, 0)});
        answers.push_back({socketNamed(sequence, asked, TCP_ESTABLISHED, theLaterOwner)});
        return answers;
    };
    tSocketOwnerFinder finder(std::make_unique<ScriptedLink>(use, c.openErrors, script));
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);

    std::uint32_t uid = 12345;
    const bool found = finder.peerOwner(pair.accepted, uid);
    if (c.tables) {
        EXPECT_TRUE(found) << c.what;
        EXPECT_EQ(uid, ::geteuid()) << c.what;
    } else {
        EXPECT_EQ(found, c.firstOwner.has_value()) << c.what;
        if (found && c.firstOwner) {
            EXPECT_EQ(uid, *c.firstOwner) << c.what;
        }
    }

    use.lookup = 2;
    const int sentBefore = use.sends;
    uid = 12345;
    EXPECT_TRUE(finder.peerOwner(pair.accepted, uid)) << c.what;
    EXPECT_EQ(uid, c.tables ? ::geteuid() : theLaterOwner) << c.what;
    EXPECT_EQ(use.sends - sentBefore, c.tables ? 0 : 1)
        << c.what << ": whether the next lookup went to the kernel";
}

std::vector<Reception> none(std::uint32_t, const inet_diag_sockid&) {
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Table, SocketOwnerFinder,
    ::testing::Values(
        FinderCase{"a listener on the peer's port (the peer's socket has gone)",
                   {},
                   [](std::uint32_t sequence, const inet_diag_sockid& asked) {
                       return std::vector<Reception>{{socketNamed(
                           sequence, asked, TCP_LISTEN, anotherUser, [](inet_diag_sockid& id) {
                               id.idiag_dport = 0;
                               id.idiag_dst[0] = 0;
                           })}};
                   },
                   std::nullopt},
        FinderCase{"a socket closing, with no ports",
                   {},
                   [](std::uint32_t sequence, const inet_diag_sockid& asked) {
                       return std::vector<Reception>{
                           {socketNamed(sequence, asked, TCP_CLOSE, 0, [](inet_diag_sockid& id) {
                               id.idiag_sport = 0;
                               id.idiag_dport = 0;
                           })}};
                   },
                   std::nullopt},
        FinderCase{"an error other than no such socket",
                   {},
                   [](std::uint32_t sequence, const inet_diag_sockid&) {
                       return std::vector<Reception>{{diagError(sequence, EOPNOTSUPP)}};
                   },
                   std::nullopt},
        FinderCase{"no such socket",
                   {},
                   [](std::uint32_t sequence, const inet_diag_sockid&) {
                       return std::vector<Reception>{{diagError(sequence, ENOENT)}};
                   },
                   std::nullopt},
        FinderCase{"the peer's own socket, of another user",
                   {},
                   [](std::uint32_t sequence, const inet_diag_sockid& asked) {
                       return std::vector<Reception>{
                           {socketNamed(sequence, asked, TCP_ESTABLISHED, anotherUser)}};
                   },
                   anotherUser},
        FinderCase{"bytes that are no answer",
                   {},
                   [](std::uint32_t, const inet_diag_sockid&) {
                       return std::vector<Reception>{{std::string(40, '\xff')}};
                   },
                   std::nullopt},
        FinderCase{"no answer in time", {}, none, std::nullopt},
        FinderCase{"no answer in time, which comes before the next lookup's",
                   {},
                   none,
                   std::nullopt,
                   true},
        FinderCase{"the line fails",
                   {},
                   [](std::uint32_t, const inet_diag_sockid&) {
                       return std::vector<Reception>{{"", true}};
                   },
                   std::nullopt},
        FinderCase{"no descriptor for the line just now", {EMFILE}, none, std::nullopt},
        FinderCase{
            "no sock_diag in this kernel", {EPROTONOSUPPORT}, none, std::nullopt, false, true}));

// Whatever waits for the kernel's answer waits for as long as it is told, on a pipe: nothing
// comes unless the test writes. The test writes only when the wait has not ended within
// `HangBound` (an unbounded wait would never end), so a wait ignored fails the test instead
// of hanging it; the normal wait is far below that bound and its length is never measured.
constexpr auto HangBound = std::chrono::seconds(30);

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : ends)
            if (fd >= 0)
                ::close(fd);
    }
    // Bytes that are no answer of the kernel's.
    void wake() { (void)!::write(ends[1], std::string(64, '\xff').data(), 64); }
    int ends[2] = {-1, -1};
};

// A line on which no answer ever comes: each receive waits on the pipe as long as it is told
// (a negative wait: for good), and adds up the waits it was given.
class SilentLink : public tDiagLink {
public:
    SilentLink(int readEnd, std::atomic<long long>& askedMs) : readEnd(readEnd), askedMs(askedMs) {}
    int open() override { return 0; }
    bool send(const void*, std::size_t) override { return true; }
    long receive(void* buffer, std::size_t size, int waitMs) override {
        askedMs += waitMs < 0 ? 1000000 : waitMs;
        pollfd ready{readEnd, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) != 1)
            return 0;
        const ssize_t n = ::read(readEnd, buffer, size);
        return n > 0 ? static_cast<long>(n) : -1;
    }
    void close() override {}

private:
    int readEnd;
    std::atomic<long long>& askedMs;
};

// The lookup waits a bounded time for an answer that never comes, and then the peer has no
// owner (its connection is refused); it does not wait again for that lookup.
TEST(SocketOwner, ALookupNeverAnsweredEndsWithinItsBound) {
    Pipe line;
    std::atomic<long long> askedMs{0};
    tSocketOwnerFinder finder(std::make_unique<SilentLink>(line.ends[0], askedMs));
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    std::uint32_t uid = 12345;
    auto lookup =
        std::async(std::launch::async, [&] { return finder.peerOwner(pair.accepted, uid); });
    const bool ended = lookup.wait_for(HangBound) == std::future_status::ready;
    if (!ended)
        line.wake();
    EXPECT_TRUE(ended) << "the lookup still waited after " << HangBound.count() << " s";
    EXPECT_FALSE(lookup.get()) << "no answer names no owner";
    EXPECT_LE(askedMs.load(), 1000) << "the waits asked of the line add up to more than 1 s";
}

// The netlink line itself waits no longer than it is told: with no lookup sent, nothing comes.
TEST(SocketOwner, TheKernelsLineWaitsAsLongAsItIsTold) {
    std::unique_ptr<tDiagLink> link = makeNetlinkDiagLink();
    ASSERT_EQ(link->open(), 0) << "no sock_diag line in this kernel";
    alignas(nlmsghdr) unsigned char answer[8192];
    auto received =
        std::async(std::launch::async, [&] { return link->receive(answer, sizeof answer, 50); });
    const bool ended = received.wait_for(HangBound) == std::future_status::ready;
    if (!ended) {
        // A lookup of a socket that is not there: the kernel's answer ends the wait.
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.request.sdiag_family = AF_INET;
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_states = ~0u;
        message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        link->send(&message, sizeof message);
    }
    EXPECT_TRUE(ended) << "the line still waited after " << HangBound.count() << " s";
    EXPECT_EQ(received.get(), 0) << "nothing was asked: nothing came";
    link->close();
}

TEST(SocketOwner, ALoopbackPeerOfThisUserIsThisUser) {
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    std::uint32_t uid = 12345;
    ASSERT_TRUE(peerSocketOwner(pair.accepted, uid));
    EXPECT_EQ(uid, ::geteuid());
    // The other direction works the same: the listener's process owns the accepted socket.
    ASSERT_TRUE(peerSocketOwner(pair.client, uid));
    EXPECT_EQ(uid, ::geteuid());
}

TEST(SocketOwner, APeerThatHasGoneHasNoOwner) {
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    // An abortive close: the peer's socket leaves the table at once.
    linger abort{1, 0};
    ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(pair.client);
    pair.client = -1;
    std::uint32_t uid = 12345;
    EXPECT_FALSE(peerSocketOwner(pair.accepted, uid));
}

TEST(SocketOwner, NoConnectedInternetSocketHasNoOwner) {
    std::uint32_t uid = 0;
    EXPECT_FALSE(peerSocketOwner(-1, uid));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_FALSE(peerSocketOwner(fds[0], uid));
    ::close(fds[0]);
    ::close(fds[1]);
    testsupport::LoopbackListener listener;
    EXPECT_FALSE(peerSocketOwner(listener.handle(), uid));
}

TEST(SocketOwner, APeerOfAnotherUserIsThatUser) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "only root can connect as another user";
    testsupport::LoopbackListener listener;
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        int fd = -1;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
            byte = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(done[0], &byte, 1); // holds the connection until the parent has looked
        ::_exit(0);
    }
    char connected = 0;
    ASSERT_EQ(::read(ready[0], &connected, 1), 1);
    ASSERT_EQ(connected, 1);
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    std::uint32_t uid = 0;
    EXPECT_TRUE(peerSocketOwner(accepted, uid));
    EXPECT_EQ(uid, 65534u);
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(accepted);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

} // namespace
