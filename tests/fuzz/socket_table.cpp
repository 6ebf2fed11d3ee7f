// The kernel's socket table as the peer-owner check reads it (socketowner.h): any bytes are
// read without fault, and an owner found is a number the table spells. The first 12 bytes
// choose the two ends looked for (address and port of each, as they lie in memory), the rest
// is the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "socketowner.h"

int fuzz_socket_table(const uint8_t* data, size_t size) {
    if (size < 12)
        return 0;
    tSocketEnd local, remote;
    std::memcpy(&local.address, data, 4);
    std::memcpy(&local.port, data + 4, 2);
    std::memcpy(&remote.address, data + 6, 4);
    std::memcpy(&remote.port, data + 10, 2);
    const std::string_view table(reinterpret_cast<const char*>(data) + 12, size - 12);
    std::uint32_t uid = 0;
    if (socketOwnerInTable(table.data(), table.size(), local, remote, uid) &&
        table.find(std::to_string(uid)) == std::string_view::npos)
        std::abort();
    return 0;
}
