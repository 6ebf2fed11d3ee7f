#include "socketprogress.h"

#include <cstddef>

// The kernel's own tcp_info: the C library's copy of it ends before the byte counts.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool socketBytesAcknowledged(int fd, std::uint64_t& bytes) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    // A kernel that fills less than the count leaves it out of what it reports.
    if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return false;
    bytes = info.tcpi_bytes_acked;
    return true;
}
