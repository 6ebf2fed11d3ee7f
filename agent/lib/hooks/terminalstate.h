// What of its terminal the hooks of the terminal's own families may read. The terminal hands
// one to each hook it makes (families::TerminalFamilies), and a hook whose constructor takes
// it keeps what it reads. Everything is borrowed from the terminal, which makes its hooks after
// these members and ends them before.
#pragma once

#include <string>

#include "resolver.h"

struct TerminalState {
    // The code page of the session's 8-bit texts; changed by MESSAGE_VX_SETLANGUAGE.
    const std::string& charset;
    // The agent's own address towards the terminal's server; set by the setSrvInfo action.
    const std::string& localIp;
    // The terminal's share of the name-lookup slots, which its requests' lookups count against.
    const tLookupShare& lookups;
};
