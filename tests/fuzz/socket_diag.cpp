// The kernel's answer to one socket lookup as the peer-owner check reads it (socketowner.h):
// any bytes are read without fault, and an owner is found only in a message of the lookup's
// sequence number. The first 16 bytes choose the sequence number and the two ends looked for
// (address and port of each, as they lie in memory), the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "socketowner.h"

int fuzz_socket_diag(const uint8_t* data, size_t size) {
    if (size < 16)
        return 0;
    std::uint32_t sequence = 0;
    tSocketEnd local, remote;
    std::memcpy(&sequence, data, 4);
    std::memcpy(&local.address, data + 4, 4);
    std::memcpy(&local.port, data + 8, 2);
    std::memcpy(&remote.address, data + 10, 4);
    std::memcpy(&remote.port, data + 14, 2);
    // Copied, so that a read beyond the reply's bytes is one beyond an allocation of its size.
    const std::vector<uint8_t> reply(data + 16, data + size);
    std::uint32_t uid = 0;
    if (socketOwnerInDiagReply(reply.data(), reply.size(), sequence, local, remote, uid) ==
            tDiagAnswer::Owner &&
        reply.size() < 16)
        std::abort();
    return 0;
}
