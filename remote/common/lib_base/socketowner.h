// Who holds the other end of a loopback TCP connection. Every process of the machine may
// connect to 127.0.0.1, so a server that acts for one user finds the user id that owns the
// peer's socket. The kernel answers that for one connection at a time: a sock_diag lookup
// over netlink (NETLINK_SOCK_DIAG, inet_diag) with the connection's two ends, which costs the
// same however many sockets the machine holds. Only where the kernel has no such lookup at all
// are the tables of TCP sockets of this network namespace (/proc/net/tcp, /proc/net/tcp6),
// readable by all, read instead: they list each socket with its two ends and its owner's uid,
// and cost a read of every socket of the machine per lookup.
//
// Only an ESTABLISHED socket has an owner here: a socket whose process has closed it (an
// orphan in FIN_WAIT, or TIME_WAIT) is listed by the kernel with uid 0, which is no owner.
// An IPv6 socket connected to ::ffff:127.0.0.1 is an IPv4 connection to the kernel and is
// found like one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// One end of an IPv4 TCP connection: the address as it lies in a sockaddr_in (network byte
// order, read as a native number: the table prints it the same way), the port in host order.
struct tSocketEnd {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// The owner's uid of the ESTABLISHED socket listed in the table text (the bytes of
// /proc/net/tcp or /proc/net/tcp6, header line first) whose local end is `local` and whose
// remote end is `remote`; a tcp6 entry counts when both its ends are IPv4-mapped. Entries in
// any other state are passed over. False when no entry has both ends, or when entries with
// both ends disagree on the owner. Any bytes are read without fault (a plain entry for tests
// and fuzzing); nothing is read beyond size.
bool socketOwnerInTable(const char* bytes, std::size_t size, tSocketEnd local, tSocketEnd remote,
                        std::uint32_t& uid);

// What the kernel's answer to one exact lookup says.
enum class tDiagAnswer {
    Owner, // the peer's own socket, ESTABLISHED: uid is its owner
    // This lookup's answer names no owner: no such socket, an error, bytes that are no answer,
    // or another socket than the peer's. Once the peer's socket has gone, the kernel answers
    // the same ends with whatever else matches them: a listener on the peer's port, or a
    // socket closing.
    NoOwner,
    None, // no message of this lookup among the bytes (an earlier lookup's, come late)
};

// Reads the kernel's reply (the bytes of one receive on the netlink socket) to the lookup
// with this sequence number of the socket whose local end is `local` and remote end `remote`.
// Any bytes are read without fault; nothing is read beyond size.
tDiagAnswer socketOwnerInDiagReply(const void* bytes, std::size_t size, std::uint32_t sequence,
                                   tSocketEnd local, tSocketEnd remote, std::uint32_t& uid);

// The finder's line to the kernel's lookup: the netlink socket (NETLINK_SOCK_DIAG), or in a
// test a line of its own that hands the finder the kernel's answer bytes.
class tDiagLink {
public:
    virtual ~tDiagLink() = default;
    // Opens the line unless it is open: 0, or the errno of the failed open.
    virtual int open() = 0;
    // Sends one request whole; false when it did not go out.
    virtual bool send(const void* request, std::size_t size) = 0;
    // The bytes of one answer, waiting at most waitMs for them: their count; 0 when none came
    // in time; -1 when the line failed.
    virtual long receive(void* buffer, std::size_t size, int waitMs) = 0;
    virtual void close() = 0;
};

// The netlink socket: made by open, close-on-exec, never waited on beyond receive's bound.
std::unique_ptr<tDiagLink> makeNetlinkDiagLink();

// Finds the owners of peers, asking the kernel through one line for all its lookups (opened on
// first use, again after it failed). Whatever one lookup meets (an answer naming another
// socket, an error, a time-out, a late answer, no descriptor for the line) counts for that
// lookup only: the next one asks the kernel again. The tables are read instead only where the
// line cannot be opened at all (no sock_diag in this kernel), from then on. One thread at a
// time.
class tSocketOwnerFinder {
public:
    // link: the line to the kernel; null for the netlink socket.
    explicit tSocketOwnerFinder(std::unique_ptr<tDiagLink> link = nullptr);
    ~tSocketOwnerFinder();
    tSocketOwnerFinder(const tSocketOwnerFinder&) = delete;
    tSocketOwnerFinder& operator=(const tSocketOwnerFinder&) = delete;

    // The uid owning the other end of the connected socket fd, when that end is an
    // ESTABLISHED socket of this network namespace (a loopback peer). False when fd is no
    // connected IPv4 (or IPv4-mapped IPv6) socket, or the kernel does not name the peer's
    // socket in that state (it has gone or is closing), or cannot be asked just now.
    bool peerOwner(int fd, std::uint32_t& uid);

private:
    enum class Lookup { Owner, NoOwner, NotToBeHad };
    Lookup askKernel(tSocketEnd peer, tSocketEnd own, std::uint32_t& uid);

    std::unique_ptr<tDiagLink> link;
    bool tablesOnly = false;
    std::uint32_t sequence = 0;
};

// peerOwner of a finder made for this one call.
bool peerSocketOwner(int fd, std::uint32_t& uid);
