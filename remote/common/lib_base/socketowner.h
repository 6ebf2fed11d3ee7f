// Who holds the other end of a loopback TCP connection. Every process of the machine may
// connect to 127.0.0.1, so a server that acts for one user finds the user id that owns the
// peer's socket. The kernel answers that for one connection at a time: a sock_diag lookup
// over netlink (NETLINK_SOCK_DIAG, inet_diag) with the connection's two ends, which costs the
// same however many sockets the machine holds. Where that lookup is not to be had, the tables
// of TCP sockets of this network namespace (/proc/net/tcp, /proc/net/tcp6), readable by all,
// list each socket with its two ends and its owner's uid.
//
// Only an ESTABLISHED socket has an owner here: a socket whose process has closed it (an
// orphan in FIN_WAIT, or TIME_WAIT) is listed by the kernel with uid 0, which is no owner.
// An IPv6 socket connected to ::ffff:127.0.0.1 is an IPv4 connection to the kernel and is
// found like one.
#pragma once

#include <cstddef>
#include <cstdint>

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

// What the kernel said to one exact lookup.
enum class tDiagAnswer {
    Owner,       // the socket is ESTABLISHED; uid is its owner
    NoOwner,     // no such socket, or it is in another state
    Unavailable, // the kernel does not do this lookup, or the bytes are no answer to it
};

// Reads the kernel's reply (the bytes of one receive on the netlink socket) to the lookup
// with this sequence number of the socket whose local end is `local` and remote end `remote`.
// Any bytes are read without fault; nothing is read beyond size.
tDiagAnswer socketOwnerInDiagReply(const void* bytes, std::size_t size, std::uint32_t sequence,
                                   tSocketEnd local, tSocketEnd remote, std::uint32_t& uid);

// Finds the owners of peers, keeping one netlink socket for all its lookups (made on first
// use, close-on-exec, never waited on). Falls back to the tables for good once the kernel has
// refused the lookup. One thread at a time.
class tSocketOwnerFinder {
public:
    tSocketOwnerFinder() = default;
    ~tSocketOwnerFinder();
    tSocketOwnerFinder(const tSocketOwnerFinder&) = delete;
    tSocketOwnerFinder& operator=(const tSocketOwnerFinder&) = delete;

    // The uid owning the other end of the connected socket fd, when that end is an
    // ESTABLISHED socket of this network namespace (a loopback peer). False when fd is no
    // connected IPv4 (or IPv4-mapped IPv6) socket, or the peer's socket is not there in that
    // state (it has gone or is closing), or neither the lookup nor the tables can be read.
    bool peerOwner(int fd, std::uint32_t& uid);

private:
    // The kernel's lookup; Unavailable sends the caller to the tables.
    tDiagAnswer askKernel(tSocketEnd peer, tSocketEnd own, std::uint32_t& uid);
    bool openDiag();
    void closeDiag();

    int diag = -1;
    bool diagRefused = false;
    std::uint32_t sequence = 0;
};

// peerOwner of a finder made for this one call.
bool peerSocketOwner(int fd, std::uint32_t& uid);
