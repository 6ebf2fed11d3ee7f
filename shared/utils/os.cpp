/*
 * Reports who and where the process runs, asking the system afresh on every call. username and
 * hostname give "" on any failure, while sid always gives text, falling back from two machine-id
 * files to the host id.
 */
#include "utils/os.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <netdb.h>
#include <unistd.h>
#include <vector>

namespace utils::os {

namespace {

// The first line of the file, without its line end; false when it cannot be opened.
bool firstLine(const char* path, std::string& line) {
    std::ifstream in(path);
    if (!in.is_open())
        return false;
    // An empty file still counts as read and leaves line empty.
    line.clear();
    std::getline(in, line);
    return true;
}

} // namespace

std::string username() {
    char name[256];
    // Without a controlling terminal getlogin_r fails, and the result is "".
    if (getlogin_r(name, sizeof name) != 0)
        return std::string();
    return name;
}

std::string sid() {
    std::string machine;
    if (!firstLine("/etc/machine-id", machine) && !firstLine("/var/lib/dbus/machine-id", machine))
        machine = std::to_string(static_cast<int32_t>(gethostid()));
    auto id = [](unsigned value) { return std::to_string(static_cast<int>(value)); };
    return "S-" + id(getuid()) + "-" + id(geteuid()) + "-" + id(getgid()) + "-" + id(getegid()) +
           "-" + machine;
}

std::string hostname(bool /*flag*/) {
    char name[512] = {};
    // One byte short of a zeroed buffer, so even a cut name keeps its terminator.
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    // The re-entrant lookup: the agent asks from more than one thread.
    std::vector<char> buffer(2048);
    for (;;) {
        hostent entry{};
        hostent* found = nullptr;
        int lookupError = 0;
        int error =
            gethostbyname_r(name, &entry, buffer.data(), buffer.size(), &found, &lookupError);
        // The buffer grows fourfold from 2048 while under 1 MiB: 2048, 8192, 32768, 131072 and
        // 524288, then a last try with 2 MiB; a further ERANGE returns "".
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !found || !found->h_name)
            return std::string();
        return found->h_name;
    }
}

} // namespace utils::os
