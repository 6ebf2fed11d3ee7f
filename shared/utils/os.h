// Who and where the agent runs: the login name, a user-and-machine identifier and the host's
// canonical name.
#pragma once

#include <string>

namespace utils::os {

// The login name of the controlling terminal, or "".
std::string username();
// "S-" uid "-" euid "-" gid "-" egid "-" machine id (first line of /etc/machine-id, else of
// /var/lib/dbus/machine-id, else the host id in signed decimal).
std::string sid();
// The resolver's canonical name of the host name, or "" when either step fails. The flag has
// no effect on Linux.
std::string hostname(bool flag = false);

} // namespace utils::os
