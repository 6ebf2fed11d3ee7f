/*
 * Checks utils::os identity values against the system calls they come from. sid must be
 * "S-uid-euid-gid-egid-" followed by the machine id. That id is taken from /etc/machine-id, else
 * /var/lib/dbus/machine-id, else gethostid printed as a signed 32-bit number.
 */
#include "utils/os.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <unistd.h>

namespace {

TEST(Identity, SidHasIdsAndMachine) {
    std::string sid = utils::os::sid();
    std::string prefix = "S-" + std::to_string(static_cast<int>(getuid())) + "-" +
                         std::to_string(static_cast<int>(geteuid())) + "-" +
                         std::to_string(static_cast<int>(getgid())) + "-" +
                         std::to_string(static_cast<int>(getegid())) + "-";
    ASSERT_EQ(sid.compare(0, prefix.size(), prefix), 0) << sid;
    std::string machine = sid.substr(prefix.size());
    std::ifstream id("/etc/machine-id");
    std::ifstream dbus("/var/lib/dbus/machine-id");
    std::string line;
    if (id.is_open()) {
        std::getline(id, line);
        EXPECT_EQ(machine, line);
    } else if (dbus.is_open()) {
        std::getline(dbus, line);
        EXPECT_EQ(machine, line);
    } else {
        EXPECT_EQ(machine, std::to_string(static_cast<int32_t>(gethostid())));
    }
}

TEST(Identity, UsernameMatchesTheSystemCall) {
    char name[256];
    // getlogin_r can fail, for example without a controlling terminal, and username is then
    // expected to be empty.
    std::string expected = getlogin_r(name, sizeof name) == 0 ? name : "";
    EXPECT_EQ(utils::os::username(), expected);
}

TEST(Identity, HostnameIsEmptyOrAName) {
    // Both flag values are expected to give the same name on this machine.
    std::string host = utils::os::hostname(true);
    EXPECT_EQ(host, utils::os::hostname(false));
    EXPECT_EQ(host.find(' '), std::string::npos);
}

} // namespace
