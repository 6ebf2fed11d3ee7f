// Who holds the other end of a loopback TCP connection. Every process of the machine may
// connect to 127.0.0.1, so a server that acts for one user finds the user id that owns the
// peer's socket: the kernel's table of IPv4 TCP sockets of this network namespace
// (/proc/net/tcp) lists each socket with its two ends and its owner's uid, readable by all.
#pragma once

#include <cstddef>
#include <cstdint>

// One end of an IPv4 TCP connection: the address as it lies in a sockaddr_in (network byte
// order, read as a native number: the table prints it the same way), the port in host order.
struct tSocketEnd {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// The owner's uid of the socket listed in the table text (the bytes of /proc/net/tcp, header
// line first) whose local end is `local` and whose remote end is `remote`. TIME_WAIT entries
// hold no owner and are passed over. False when no entry has both ends, or when entries with
// both ends disagree on the owner. Any bytes are read without fault (a plain entry for tests
// and fuzzing); nothing is read beyond size.
bool socketOwnerInTable(const char* bytes, std::size_t size, tSocketEnd local, tSocketEnd remote,
                        std::uint32_t& uid);

// The uid owning the other end of the connected IPv4 socket fd, when that end is a socket of
// this network namespace (a loopback peer): its entry in /proc/net/tcp is the one whose local
// end is fd's peer and whose remote end is fd's own address. False when fd is no connected
// IPv4 socket, the table cannot be read, or the peer's entry is not there (it has gone).
bool peerSocketOwner(int fd, std::uint32_t& uid);
