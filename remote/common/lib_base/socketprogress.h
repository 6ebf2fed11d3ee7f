// How far the peer of a TCP connection has read what this side wrote: the bytes its kernel
// acknowledged, as counted by the kernel for the socket (TCP_INFO). A server that hands a large
// reply to a library which writes it over many passes cannot tell otherwise whether the client
// is reading it or holds it unread: the library tells only when it has written all.
#pragma once

#include <cstdint>

// The bytes the socket's peer has acknowledged in all since the connection began; false when
// the kernel does not tell (not a TCP socket, or a kernel older than the count).
bool socketBytesAcknowledged(int fd, std::uint64_t& bytes);
